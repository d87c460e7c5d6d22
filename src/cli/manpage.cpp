/*
 * Builds roff manual pages from the command tree and writes them to a folder. ManPage joins the
 * sections in a fixed order: those drawn from the command (name, synopsis, description, options,
 * subcommands) and fixed ones on exit status, environment, files, signing in and line breaks. Text
 * from commands and flags mostly passes through Roff, while the fixed blocks are already roff
 * source and are appended as they stand. PageName supplies titles, file names and
 * cross-references, so these agree. Making a page also adds the command's default flags to it, so
 * it is not a purely reading operation.
 */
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
  // Works byte by byte on ASCII and by code point beyond it. For example, "-a" becomes "\-a", and
  // a line starting with ".nf" becomes "\&.nf", which prints the dot instead of running a request.
  std::string out;
  size_t i = 0;
  // True at the start too, since the text may be placed at the beginning of an output line. Where
  // it lands mid-line the \& does no harm: it has no width.
  bool line_start = true;
  while (i < text.size()) {
    // Unsigned, so that bytes from 0x80 up fail the ASCII test below even where char is signed.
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
    // A byte that does not decode becomes the replacement character, and the index moves by one so
    // that the loop still advances.
    if (size == 0) {
      out += "\\[uFFFD]";
      ++i;
      continue;
    }
    // At least four upper-case hex digits, as groff expects: U+5982 gives \[u5982], and U+1F600
    // gives \[u1F600].
    out += fmt::format("\\[u{:04X}]", static_cast<uint32_t>(rune));
    i += static_cast<size_t>(size);
  }
  return out;
}

// Paragraphs of a description: lines kept as they are (examples are indented
// code), with no filling so the layout of the examples stays.
std::string Description(const Command& command) {
  // Falls back to the one-line text when there is no long one. Trailing newlines and spaces are
  // trimmed so that no blank lines stand before .fi.
  std::string text = command.long_text.empty() ? command.short_text : command.long_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return ".nf\n" + Roff(text) + "\n.fi\n";
}

// One .TP entry: roff takes the line after .TP as the tag and what follows as the indented body,
// so the head must stay on a single line.
std::string Option(const Flag& flag) {
  std::string head = flag.shorthand != 0 ? fmt::format("\\fB\\-{}\\fR, ", flag.shorthand) : "";
  head += "\\fB\\-\\-" + Roff(flag.name) + "\\fR";
  if (const std::string type = FlagTypeName(flag.type); !type.empty()) {
    head += " \\fI" + type + "\\fR";
  }
  std::string body = Roff(flag.usage);
  // The same zero-value rule as in the help lines, but a text default stands here without quotes.
  if (!flag.DefaultIsZero()) body += " (default " + Roff(flag.default_text) + ")";
  return ".TP\n" + head + "\n" + body + "\n";
}

std::string Options(Command& command) {
  // Must run before the pointers are gathered: a flag added later could move the vector's storage
  // and leave them dangling. This call is also why the command is taken as non-const.
  command.AddDefaultFlags();
  std::vector<const Flag*> flags;
  for (const Flag& flag : command.flags().all()) flags.push_back(&flag);
  std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = ".SH OPTIONS\n";
  for (const Flag* flag : flags) out += Option(*flag);
  return out;
}

// The heading is written with the first child that is shown, so a command without visible children
// gives an empty string and no bare heading.
std::string Commands(const Command& command) {
  std::string out;
  for (const auto& child : command.children()) {
    if (child->hidden || child->IsHelpCommand()) continue;
    if (out.empty()) out = ".SH COMMANDS\n";
    out += ".TP\n\\fB" + Roff(child->Name()) + "\\fR\n" + Roff(child->short_text) + "\n";
    // Only runnable children get a page from NewManPagesCommand; the reference is left out for the
    // others, as it would lead nowhere.
    if (child->Runnable()) out += "See \\fB" + Roff(PageName(*child)) + "\\fR(1).\n";
  }
  return out;
}

// Ready roff source that does not pass through Roff, so new text here must be escaped by hand, and
// a line must not begin with a dot or quote unless a request is meant. The same holds for the two
// blocks below.
constexpr const char* kFiles =
    ".SH FILES\n"
    ".TP\n.I ~/.vantler/config.yaml\n"
    "The user configuration: gateway base URL, default model, routing preferences.\n"
    ".TP\n.I ~/.vantler/sessions/\n"
    "Every chat session, written as a JSON file named after the session.\n"
    ".TP\n.I VANTLER.md\n"
    "Project memory: the nearest one in the working directory or its parents is sent as the "
    "system message of every chat request.\n";

constexpr const char* kExitStatus =
    ".SH EXIT STATUS\n"
    ".TP\n.B 0\nSuccess.\n"
    ".TP\n.B 1\n"
    "Any failure: a fault in the command line (an unknown command or flag, a missing argument), "
    "a configuration that cannot be loaded, a failed sign\\-in or a failed command.\n"
    ".PP\n"
    "The chat, ended by SIGTERM, SIGHUP, SIGINT or SIGQUIT, restores the terminal and ends by "
    "that signal; the shell reports 128 plus the signal's number.\n";

// .BR alternates bold and roman, so the variable names are bold and the quoted ", " between them
// roman. In the same way .IR sets the path in italics and joins the colon to it without a space.
constexpr const char* kEnvironment =
    ".SH ENVIRONMENT\n"
    ".TP\n.B HOME\n"
    "The folder that holds\n.IR .vantler/ :\n"
    "the configuration and the sessions. Unset or empty: .vantler in the working directory.\n"
    ".TP\n.B PWD\n"
    "The working directory as the shell names it (symbolic links kept), where the search for "
    "VANTLER.md starts; used only while it names the current directory.\n"
    ".TP\n.B NO_COLOR\n"
    "Set and not empty: the chat draws without colour.\n"
    ".TP\n.B COLORTERM\n"
    "truecolor or 24bit: the chat uses 24\\-bit colour.\n"
    ".TP\n.B TERM\n"
    "Unset or dumb: no colour; a name containing 256color: 256 colours; otherwise the 16 basic "
    "colours.\n"
    ".TP\n.BR https_proxy \", \" HTTPS_PROXY \", \" http_proxy \", \" all_proxy \", \" ALL_PROXY\n"
    "The proxy for calls to the gateway, as libcurl reads them (http_proxy in lower case "
    "only).\n"
    ".TP\n.BR no_proxy \", \" NO_PROXY\n"
    "Hosts reached without the proxy. Loopback addresses (localhost, 127.0.0.0/8, ::1) are "
    "always reached directly.\n"
    ".TP\n.B DBUS_SESSION_BUS_ADDRESS\n"
    "The D\\-Bus session bus on which the Secret Service keeps the token. Unset: the bus at\n"
    ".IR $XDG_RUNTIME_DIR/bus .\n"
    ".TP\n.B BROWSER\n"
    "Read by\n.BR xdg\\-open (1),\n"
    "which opens the login page: outside a desktop environment it tries the browsers listed "
    "here, separated by colons.\n";

// Where users get stuck signing in: over SSH, and without a Secret Service.
std::string SigningIn() {
  // Mixes ready roff with program messages passed through Roff. The \% before an address keeps
  // roff from hyphenating it, and \- prints a real minus sign, so the commands shown can be
  // copied.
  std::string out =
      ".SH SIGNING IN OVER SSH\n"
      "The login page sends the browser back to \\%http://localhost:33421/callback, where the "
      "program waits. When the program runs on a machine reached over SSH, the browser runs on "
      "your own machine, where nothing listens on that port. Forward it when you connect:\n"
      ".PP\n.RS\n.nf\n"
      "ssh \\-L 33421:localhost:33421 host\n"
      ".fi\n.RE\n.PP\n"
      "and sign in there. No browser opens on the remote machine: open the address printed "
      "under \\(lq";
  // Stands directly between the opening and closing quote escapes, so no newline may be added on
  // either side. Readers are told to look for this text, so it has to match what the program
  // prints.
  out += Roff("如果浏览器未自动打开,请访问:");
  out +=
      "\\(rq (the base URL of config.yaml followed by "
      "\\%/cli/login?callback=http://localhost:33421/callback) in the browser of your own machine. "
      "After you sign in, the browser's request to localhost:33421 travels through the forward "
      "and the program stores the token.\n"
      ".SH NO SECRET SERVICE\n"
      "The token is kept in the Secret Service of the session (gnome\\-keyring, or KeePassXC "
      "with its Secret Service integration on), reached over the D\\-Bus session bus. On a "
      "server, in a container or under WSL there is often no session bus, or no Secret Service "
      "on it. Signing in then ends, after the browser step, with\n"
      ".PP\n.RS\n.nf\n";
  out += Roff("登录失败: 保存 token 失败: connect to the D-Bus session bus: ...");
  out += "\n.fi\n.RE\n.PP\nwhen there is no session bus, or\n.PP\n.RS\n.nf\n";
  // The two literals join into one line, so ".service" falls in the middle of it and its dot needs
  // no guard.
  out += Roff(
      "登录失败: 保存 token 失败: The name org.freedesktop.secrets was not provided by any "
      ".service files");
  out +=
      "\n.fi\n.RE\n.PP\n"
      "when nothing on the bus provides the Secret Service; the chat then finds no token and "
      "starts signing in again. Install a Secret Service (for example the gnome\\-keyring "
      "package) and run it in the session. In a shell without a session bus, start one with "
      "the keyring inside it:\n"
      ".PP\n.RS\n.nf\n"
      "dbus\\-run\\-session \\-\\- bash\n"
      "read \\-rsp 'keyring password: ' pw; printf %s \"$pw\" |\n"
      "  gnome\\-keyring\\-daemon \\-\\-unlock \\-\\-components=secrets; unset pw\n"
      ".fi\n.RE\n.PP\n"
      "The first unlock creates the keyring with that password; later sessions unlock it the "
      "same way. Then sign in from that shell; the keyring daemon stops when the shell ends.\n";
  return out;
}

// Which keys break a line in the chat's input, and how to make Shift+Enter
// do it where the terminal sends it as plain Enter.
std::string LineBreaks() {
  std::string out =
      ".SH LINE BREAKS IN THE CHAT\n"
      "Enter sends the message. These keys insert a line break instead:\n"
      ".TP\n.B Ctrl+J\n"
      "in every terminal.\n"
      ".TP\n.B Alt+Enter\n"
      "sent as ESC CR, or, in XTerm's default 8\\-bit meta mode, as U+008D. XTerm's default "
      "translations bind Alt+Enter to full\\-screen mode, so there no byte reaches the chat "
      "until that binding is left out: add XTerm*omitTranslation: fullscreen to ~/.Xresources "
      "and run xrdb \\-merge ~/.Xresources.\n"
      ".TP\n.B Shift+Enter\n"
      "where the terminal tells it from Enter: terminals with the progressive keyboard "
      "protocol, and XTerm (the chat asks for its modifyOtherKeys mode). VS Code's terminal "
      "(xterm.js) and rxvt\\-unicode send Shift+Enter as plain Enter; make it send Alt+Enter "
      "there. In VS Code, add to keybindings.json:\n"
      ".PP\n.RS\n.nf\n";
  out += Roff(kVsCodeShiftEnterBinding);
  out +=
      "\n.fi\n.RE\n.PP\n"
      "For rxvt\\-unicode, add to ~/.Xresources and run xrdb \\-merge ~/.Xresources:\n"
      ".PP\n.RS\n.nf\n";
  // Escaped for the same reason: \033\015 would otherwise be read by roff and not reach the page
  // as typed.
  out += Roff(kUrxvtShiftEnterResource);
  out += "\n.fi\n.RE\n";
  return out;
}

// A subcommand's page points to the program's page, which in turn lists its visible runnable
// children. Each entry ends in ", " because the fixed list of other tools follows.
std::string SeeAlso(const Command& command) {
  std::string out = ".SH SEE ALSO\n";
  if (command.parent() != nullptr) {
    out += "\\fBvantler\\fR(1), ";
  } else {
    for (const auto& child : command.children()) {
      // The same test as in NewManPagesCommand; keep the two alike, or the page will refer to
      // pages that are not written.
      if (child->Runnable() && !child->hidden && !child->IsHelpCommand()) {
        out += "\\fB" + Roff(PageName(*child)) + "\\fR(1), ";
      }
    }
  }
  return out +
         "\\fBxdg\\-open\\fR(1), \\fBssh\\fR(1), \\fBdbus\\-run\\-session\\fR(1), "
         "\\fBgnome\\-keyring\\-daemon\\fR(1)\n";
}

}  // namespace

// Joins the command path with hyphens: "vantler ask" becomes "vantler-ask".
std::string PageName(const Command& command) {
  std::string name = command.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string ManPageFileName(const Command& command) { return PageName(command) + ".1"; }

std::string ManPage(const Command& command) {
  // Root() and Options are called on a non-const command, and Options adds flags to it. The
  // command passed in must therefore not be an object declared const.
  Command& cmd = const_cast<Command&>(command);
  const std::string title = PageName(command);
  std::string upper = title;
  // std::toupper is defined only for values of unsigned char and EOF, hence the parameter type.
  // "vantler-ask" becomes "VANTLER-ASK".
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string version = cmd.Root().version;

  // The third field of .TH is the date. It is left empty, so the page does not change with the day
  // it is generated.
  std::string page =
      fmt::format(".TH \"{}\" \"1\" \"\" \"vantler {}\" \"User Commands\"\n", Roff(upper), version);
  // The form "name \- description" on one line is what the man page indexers behind apropos and
  // whatis read.
  page += ".SH NAME\n" + Roff(title) + " \\- " + Roff(command.short_text) + "\n";
  page += ".SH SYNOPSIS\n.nf\n\\fB" + Roff(command.UseLine()) + "\\fR\n";
  // A second synopsis line for commands with subcommands; the .nf above keeps the two lines from
  // being joined.
  if (command.HasAvailableSubCommands()) {
    page += "\\fB" + Roff(command.CommandPath()) + " [command]\\fR\n";
  }
  page += ".fi\n.SH DESCRIPTION\n" + Description(command);
  page += Options(cmd);
  page += Commands(command);
  page += kExitStatus;
  page += kEnvironment;
  page += kFiles;
  // The program itself starts signing in when no token is stored.
  if (command.parent() == nullptr || command.Name() == "login") page += SigningIn();
  if (command.parent() == nullptr) page += LineBreaks();
  page += SeeAlso(command);
  return page;
}

std::unique_ptr<Command> NewManPagesCommand() {
  auto command = std::make_unique<Command>(std::string(kManPagesCommand) + " <dir>",
                                           "Write the manual pages into a folder");
  command->hidden = true;
  command->arg_rule = ArgRule::kAtLeast;
  command->min_args = 1;
  // Takes the tree from `self` when it runs, since the command has no parent yet while it is being
  // built here. args.front() relies on the rule of at least one argument set above; further
  // arguments are ignored.
  command->action = [](Command& self, const std::vector<std::string>& args, Io&) -> core::Status {
    const std::string& dir = args.front();
    if (auto made = core::MakeDirs(dir, 0755); !made) return made;
    // The program's own page comes first without any test. Only direct children of the root
    // follow, so deeper commands get no page.
    std::vector<const Command*> pages = {&self.Root()};
    for (const auto& child : self.Root().children()) {
      if (child->Runnable() && !child->hidden && !child->IsHelpCommand()) {
        pages.push_back(child.get());
      }
    }
    for (const Command* page : pages) {
      const std::string path = dir + "/" + ManPageFileName(*page);
      // The first failed write ends the run with its fault; pages written before it stay in the
      // folder.
      if (auto written = core::WriteFile(path, ManPage(*page), 0644); !written) return written;
    }
    return core::Status();
  };
  return command;
}

}  // namespace vantler::cli
