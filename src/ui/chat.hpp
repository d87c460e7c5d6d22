// Entry into the full-screen chat: builds the chat screen for a loaded
// configuration and runs it on the terminal until the user quits.
#pragma once

#include <memory>

#include "client/gateway.hpp"
#include "config/config.hpp"
#include "core/error.hpp"

namespace vantler::ui {

// Runs the chat on `gateway` with the alternate screen and mouse cell
// motion. Returns when the user quits; an error when the terminal could not
// be taken over.
core::Status RunChat(config::Config& cfg, std::shared_ptr<const client::Gateway> gateway);

}  // namespace vantler::ui
