// The manual pages generated from the command tree: the reference sections
// every page carries, in the usual order, and the sign-in help on the pages
// of the commands that sign in. (groff's own check of the pages is in the
// package test.)
#include "cli/manpage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/commands.hpp"

namespace vantler::cli::testing {
namespace {

std::vector<Command*> PagedCommands(Command& root) {
  std::vector<Command*> pages{&root};
  for (const auto& child : root.children()) {
    if (child->Runnable() && !child->hidden && !child->IsHelpCommand())
      pages.push_back(child.get());
  }
  return pages;
}

TEST(ManPages, EveryPageHasTheReferenceSectionsInOrder) {
  auto root = commands::NewRootCommand();
  const std::vector<std::string> sections = {".SH NAME",    ".SH SYNOPSIS",    ".SH DESCRIPTION",
                                             ".SH OPTIONS", ".SH EXIT STATUS", ".SH ENVIRONMENT",
                                             ".SH FILES",   ".SH SEE ALSO"};
  const std::vector<std::string> variables = {
      "HOME",   "PWD",         "NO_COLOR", "COLORTERM",
      "TERM",   "https_proxy", "no_proxy", "DBUS_SESSION_BUS_ADDRESS",
      "BROWSER"};
  const std::vector<Command*> pages = PagedCommands(*root);
  ASSERT_GE(pages.size(), 14U);  // the program and its runnable commands
  for (const Command* command : pages) {
    const std::string page = ManPage(*command);
    SCOPED_TRACE(PageName(*command));
    size_t last = 0;
    for (const std::string& section : sections) {
      const size_t at = page.find(section + "\n");
      ASSERT_NE(at, std::string::npos) << section;
      EXPECT_GT(at, last) << section << " out of order";
      last = at;
    }
    const std::string environment = page.substr(page.find(".SH ENVIRONMENT"));
    for (const std::string& variable : variables) {
      const bool named = environment.find(".B " + variable + "\n") != std::string::npos ||
                         environment.find(".BR " + variable + " ") != std::string::npos;
      EXPECT_TRUE(named) << variable;
    }
  }
}

TEST(ManPages, PagesOfCommandsThatSignInExplainSshAndTheSecretService) {
  auto root = commands::NewRootCommand();
  for (const Command* command : PagedCommands(*root)) {
    const std::string page = ManPage(*command);
    const bool signs_in = command == root.get() || command->Name() == "login";
    SCOPED_TRACE(PageName(*command));
    EXPECT_EQ(page.find("ssh \\-L 33421:localhost:33421 host\n") != std::string::npos, signs_in);
    EXPECT_EQ(page.find("dbus\\-run\\-session \\-\\- bash\n") != std::string::npos, signs_in);
  }
}

}  // namespace
}  // namespace vantler::cli::testing
