#include "cli/manpage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/fs.hpp"
#include "text/runes.hpp"

namespace vantler::cli {

namespace {

// Escapes text for roff: backslashes, hyphens as \-, a leading dot or quote
// guarded with \&, non-ASCII code points as \[uXXXX].
std::string Roff(std::string_view text) {
  std::string out;
  size_t i = 0;
  bool line_start = true;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\e";
      } else if (c == '-') {
        out += "\\-";
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const int size = text::DecodeRuneAt(text, i, &rune);
    if (size == 0) {
      out += "\\[uFFFD]";
      ++i;
      continue;
    }
    out += fmt::format("\\[u{:04X}]", static_cast<uint32_t>(rune));
    i += static_cast<size_t>(size);
  }
  return out;
}

// Paragraphs of a description: lines kept as they are (examples are indented
// code), with no filling so the layout of the examples stays.
std::string Description(const Command& command) {
  std::string text = command.long_text.empty() ? command.short_text : command.long_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return ".nf\n" + Roff(text) + "\n.fi\n";
}

std::string Option(const Flag& flag) {
  std::string head = flag.shorthand != 0 ? fmt::format("\\fB\\-{}\\fR, ", flag.shorthand) : "";
  head += "\\fB\\-\\-" + Roff(flag.name) + "\\fR";
  if (const std::string type = FlagTypeName(flag.type); !type.empty()) {
    head += " \\fI" + type + "\\fR";
  }
  std::string body = Roff(flag.usage);
  if (!flag.DefaultIsZero()) body += " (default " + Roff(flag.default_text) + ")";
  return ".TP\n" + head + "\n" + body + "\n";
}

std::string Options(Command& command) {
  command.AddDefaultFlags();
  std::vector<const Flag*> flags;
  for (const Flag& flag : command.flags().all()) flags.push_back(&flag);
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = ".SH OPTIONS\n";
  for (const Flag* flag : flags) out += Option(*flag);
  return out;
}

std::string Commands(const Command& command) {
  std::string out;
  for (const auto& child : command.children()) {
    if (child->hidden || child->IsHelpCommand()) continue;
    if (out.empty()) out = ".SH COMMANDS\n";
    out += ".TP\n\\fB" + Roff(child->Name()) + "\\fR\n" + Roff(child->short_text) + "\n";
    if (child->Runnable()) out += "See \\fB" + Roff(PageName(*child)) + "\\fR(1).\n";
  }
  return out;
}

constexpr const char* kFiles =
    ".SH FILES\n"
    ".TP\n.I ~/.vantler/config.yaml\n"
    "The user configuration: gateway base URL, default model, routing preferences.\n"
    ".TP\n.I ~/.vantler/sessions/\n"
    "Every chat session, written as a JSON file named after the session.\n"
    ".TP\n.I VANTLER.md\n"
    "Project memory: the nearest one in the working directory or its parents is sent as the "
    "system message of every chat request.\n";

}  // namespace

std::string PageName(const Command& command) {
  std::string name = command.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string ManPageFileName(const Command& command) { return PageName(command) + ".1"; }

std::string ManPage(const Command& command) {
  Command& cmd = const_cast<Command&>(command);
  const std::string title = PageName(command);
  std::string upper = title;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string version = cmd.Root().version;

  std::string page =
      fmt::format(".TH \"{}\" \"1\" \"\" \"vantler {}\" \"User Commands\"\n", Roff(upper), version);
  page += ".SH NAME\n" + Roff(title) + " \\- " + Roff(command.short_text) + "\n";
  page += ".SH SYNOPSIS\n.nf\n\\fB" + Roff(command.UseLine()) + "\\fR\n";
  if (command.HasAvailableSubCommands())
    page += "\\fB" + Roff(command.CommandPath()) + " [command]\\fR\n";
  page += ".fi\n.SH DESCRIPTION\n" + Description(command);
  page += Options(cmd);
  page += Commands(command);
  page += kFiles;
  if (command.parent() != nullptr) page += ".SH SEE ALSO\n\\fBvantler\\fR(1)\n";
  return page;
}

std::unique_ptr<Command> NewManPagesCommand() {
  auto command = std::make_unique<Command>(std::string(kManPagesCommand) + " <dir>",
                                           "Write the manual pages into a folder");
  command->hidden = true;
  command->arg_rule = ArgRule::kAtLeast;
  command->min_args = 1;
  command->action = [](Command& self, const std::vector<std::string>& args, Io&) -> core::Status {
    const std::string& dir = args.front();
    if (auto made = core::MakeDirs(dir, 0755); !made) return made;
    std::vector<const Command*> pages = {&self.Root()};
    for (const auto& child : self.Root().children()) {
      if (child->Runnable() && !child->hidden && !child->IsHelpCommand())
        pages.push_back(child.get());
    }
    for (const Command* page : pages) {
      const std::string path = dir + "/" + ManPageFileName(*page);
      if (auto written = core::WriteFile(path, ManPage(*page), 0644); !written) return written;
    }
    return core::Status();
  };
  return command;
}

}  // namespace vantler::cli
