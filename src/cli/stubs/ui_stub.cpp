// Stand-in for the chat screen while it is not part of the build.
#include "ui/chat.hpp"

namespace vantler::ui {

core::Status RunChat(config::Config&) { return core::Fail("not built"); }

}  // namespace vantler::ui
