// The manual pages generated from the command tree: the reference sections
// every page carries, in the usual order, and the sign-in help on the pages
// of the commands that sign in. (groff's own check of the pages is in the
// package test.)
#include "cli/manpage.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/commands.hpp"
#include "tui/components/textarea.hpp"
#include "tui/input/decode.hpp"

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

// The bytes a documented snippet makes the terminal send. VS Code's JSON
// text ("\\u001b\\r") and rxvt-unicode's octal escapes ("\\033\\015").
std::string SentByVsCode(std::string_view binding) {
  const std::string_view marker = "\"text\": \"";
  std::string_view text = binding.substr(binding.find(marker) + marker.size());
  text = text.substr(0, text.find('"'));
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
    } else if (text[i + 1] == 'u') {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 4)), nullptr, 16));
      i += 5;
    } else {
      bytes += text[i + 1] == 'r' ? '\r' : text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    }
  }
  return bytes;
}

std::string SentByUrxvt(std::string_view resource) {
  std::string_view value = resource.substr(resource.find(": ") + 2);
  std::string bytes;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      bytes += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 3)), nullptr, 8));
      i += 3;
    } else {
      bytes += value[i];
    }
  }
  return bytes;
}

// Each line with its leading blanks dropped (the README indents code).
std::string Unindented(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && c == ' ') continue;
    line_start = c == '\n';
    out += c;
  }
  return out;
}

std::string ReadSourceFile(const std::string& name) {
  std::ifstream in(std::string(VANTLER_SOURCE_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// As the page writes it in roff: backslashes as \e, hyphens as \-.
std::string AsRoff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// The snippets that make Shift+Enter work in VS Code and rxvt-unicode send
// what the chat takes as a line break, and the README and the program's
// page show them word for word.
TEST(ManPages, ShiftEnterSnippetsSendALineBreak) {
  struct Snippet {
    const char* terminal;
    std::string_view text;
    std::string sent;
  };
  const std::vector<Snippet> snippets = {
      {"VS Code", kVsCodeShiftEnterBinding, SentByVsCode(kVsCodeShiftEnterBinding)},
      {"rxvt-unicode", kUrxvtShiftEnterResource, SentByUrxvt(kUrxvtShiftEnterResource)},
  };
  auto root = commands::NewRootCommand();
  const std::string page = ManPage(*root);
  const std::string readme = Unindented(ReadSourceFile("README.md"));
  for (const Snippet& snippet : snippets) {
    SCOPED_TRACE(snippet.terminal);
    EXPECT_EQ(snippet.sent, "\x1b\r");
    const tui::Decoded decoded = tui::Decode(snippet.sent);
    EXPECT_EQ(decoded.consumed, snippet.sent.size());
    const auto* key = std::get_if<tui::KeyMsg>(&decoded.event);
    ASSERT_NE(key, nullptr);
    tui::TextArea input;
    input.Focus();
    input.SetValue("ab");
    input.Update(tui::KeyMsg{"left", ""});
    input.Update(*key);
    EXPECT_EQ(input.Value(), "a\nb");
    EXPECT_NE(readme.find(Unindented(snippet.text)), std::string::npos);
    EXPECT_NE(page.find(AsRoff(snippet.text)), std::string::npos);
  }
}

}  // namespace
}  // namespace vantler::cli::testing
