// The root command and the assembly of the tree.
#include "cli/commands/commands.hpp"
#include "cli/manpage.hpp"

#ifndef VANTLER_VERSION
#define VANTLER_VERSION "0.0.0"
#endif

namespace vantler::cli::commands {
namespace {

// A command that has no action of its own and only shows its description.
std::unique_ptr<Command> NewTopic(std::string use, std::string short_text) {
  return std::make_unique<Command>(std::move(use), std::move(short_text));
}

}  // namespace

std::unique_ptr<Command> NewRootCommand() {
  auto root =
      std::make_unique<Command>(kProgramName, "Vantler AI 编码 CLI · 国内最好用的 AI 编码助手");
  root->version = VANTLER_VERSION;
  root->action = runInteractive;
  root->AddCommand(newLoginCmd());
  root->AddCommand(newLogoutCmd());
  root->AddCommand(newAskCmd());
  root->AddCommand(newBalanceCmd());
  root->AddCommand(newPlanCmd());
  root->AddCommand(NewTopic("config", "查看或修改配置"));
  root->AddCommand(newInitCmd());
  root->AddCommand(NewTopic("trace [last]", "查看最近一次调用的路由 Trace"));
  root->AddCommand(newMigrateCmd());
  root->AddCommand(newTranscribeCmd());
  root->AddCommand(newSpeakCmd());
  root->AddCommand(newDrawCmd());
  root->AddCommand(newVideoCmd());
  root->AddCommand(newEmbedCmd());
  root->AddCommand(newRerankCmd());
  root->AddCommand(NewManPagesCommand());
  return root;
}

}  // namespace vantler::cli::commands
