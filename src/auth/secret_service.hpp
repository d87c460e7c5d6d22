// A small client of the freedesktop Secret Service (org.freedesktop.secrets
// on the D-Bus session bus): store, look up and delete one secret keyed by a
// service name and an account name. Every call opens its own bus connection
// and closes it, together with any Secret Service session, before returning;
// nothing is cached. The calls that never wait for a person share a 5 s
// limit; only waiting for the user to answer an unlock prompt is unbounded.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantler::auth::secret {

// Creates or replaces the item with the attributes {service, username}.
core::Status Store(std::string_view service, std::string_view account, std::string_view secret);

// The secret's text; an error of kind kNotFound when no item matches.
core::Result<std::string> Lookup(std::string_view service, std::string_view account);

// Deletes the item; an error of kind kNotFound when no item matches.
core::Status Delete(std::string_view service, std::string_view account);

}  // namespace vantler::auth::secret
