// The end-to-end harness; see harness.hpp.
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait.hpp"

// POSIX leaves this declaration to the program. Run passes it on, so tools such as secret-tool see
// the test's environment as it is at the time of the call.
extern char** environ;

namespace vantler::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pointers lead into the strings of `argv`, which must outlive the result; nothing is copied.
// The closing null is what exec needs to find the end.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// A file that doesn't exist reads as an empty string. The polling callers rely on that to mean
// "not there yet".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The explicit chmod gives the exact mode whatever the umask is, and also when the file existed
// before. The inner block closes the file first.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

// Makes one shell word of any text. A single quote can't stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A final newline adds no extra entry, while blank lines before it are kept: "a\n\nb\n" gives
// three entries and an empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

std::string Env(const char* name) {
  const char* v = ::getenv(name);
  return v ? v : "";
}

}  // namespace

// Spawns, writes the input, closes it, reads the output to its end and then reaps the process. The
// status stays -1 when a pipe or the spawn fails, and is -1 as well when a signal ended the
// program.
RunResult Run(const std::vector<std::string>& argv, const std::string& input, bool capture) {
  RunResult result;
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the pipe ends out of programs started elsewhere in the test. The copies
  // that dup2 makes on 0 and 1 don't carry the flag, so the child keeps those.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    // A daemon (the tmux server) would keep the pipe open for ever.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  pid_t pid = -1;
  auto args = Argv(argv);
  // The error number is returned directly, and `pid` is meaningful only when it is 0.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc == 0) {
    // Sent in a single write before any output is read, so this is meant for short input that fits
    // the pipe, such as a token. The `(void)!` discards a result that the compiler may insist on
    // using.
    if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
  }
  ::close(in_pipe[1]);
  char buffer[4096];
  // The loop ends when no process holds the write end any more, which is why the parent closed its
  // own copy above. Without capture the output is empty.
  ssize_t n;
  while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  ::close(out_pipe[0]);
  if (rc != 0) return result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A non-null result means only that fork worked. If a file can't be opened or the program can't be
// run, the child ends with 127, so callers must wait for a sign of life. execv does not search
// PATH: argv[0] has to be a path.
std::unique_ptr<Child> Child::Start(const std::vector<std::string>& argv,
                                    const std::string& stdout_path) {
  const std::string out = stdout_path.empty() ? "/dev/null" : stdout_path;
  const std::string err = stdout_path.empty() ? "/dev/null" : stdout_path + ".err";
  // Built before the fork, as are both file names, so the child needs no memory allocation between
  // fork and exec. That could hang if another thread held the allocator's lock.
  auto args = Argv(argv);
  std::unique_ptr<Child> child(new Child());
  child->pid_ = ::fork();
  if (child->pid_ < 0) return nullptr;
  if (child->pid_ == 0) {
    // Ends with the test, even when the test itself is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers that the child inherited from the test
    // process.
    if (in < 0 || o < 0 || e < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return child;
}

Child::~Child() {
  // The guard matters: kill with -1 would signal every process it may, and with 0 the test's own
  // process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // This waitpid also reaps the child. After two seconds without success it is killed outright and
  // waited for.
  if (WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 2s)) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  return vantler::testing::WaitUntil(ready, limit, 20ms);
}

std::unique_ptr<ChatSession> ChatSession::Start(const ChatOptions& options, std::string* error) {
  std::unique_ptr<ChatSession> chat(new ChatSession());
  chat->keyring_ =
      testing::PrivateKeyring::Start(testing::PrivateKeyring::Provider::kGnomeKeyring, error);
  if (!chat->keyring_) return nullptr;
  chat->work_ = std::make_unique<testing::TempDir>();
  const std::string work = chat->work_->path();
  const std::string bin_dir = VANTLER_BINARY_DIR;

  // The stand-in prints its port first.
  std::vector<std::string> standin = {bin_dir + "/vantler-gateway-standin", "--port", "0",
                                      "--record", work + "/record.jsonl"};
  standin.insert(standin.end(), options.standin_args.begin(), options.standin_args.end());
  chat->standin_ = Child::Start(standin, work + "/standin.port");
  std::string port;
  // Waiting for the newline keeps a half-written port from being taken; the newline is cut off
  // below.
  if (!chat->standin_ || !WaitFor([&] {
        port = ReadFile(work + "/standin.port");
        return port.find('\n') != std::string::npos;
      })) {
    *error = "the gateway stand-in did not start";
    return nullptr;
  }
  port.pop_back();

  if (options.token) {
    // secret-tool takes the secret from standard input. The attributes must be the same as in
    // StoredToken, or the lookup would not find it.
    RunResult stored = Run({"secret-tool", "store", "--label=vantler", "service", "vantler-cli",
                            "username", "default"},
                           "tok-e2e");
    if (stored.status != 0) {
      *error = "secret-tool store failed";
      return nullptr;
    }
  }

  const std::string home = chat->keyring_->home();
  fs::create_directories(home + "/.vantler");
  ::chmod((home + "/.vantler").c_str(), 0700);
  const std::string config = "auth:\n    base_url: http://127.0.0.1:" + port +
                             "\ndefaults:\n    model: claude-opus-4-7\n    theme: dark\n"
                             "    language: zh-CN\nrouting:\n    pure_mode: " +
                             (options.pure_mode ? "true" : "false") +
                             "\n    prefer_speed: false\nhooks: []\nmcp:\n    servers: []\n";
  fs::create_directories(work + "/project");
  fs::create_directories(work + "/bin");
  // work/bin comes first in the chat's PATH, so a call of xdg-open runs the demo script and no
  // real browser.
  fs::create_symlink(std::string(VANTLER_SOURCE_DIR) + "/scripts/demo-browser",
                     work + "/bin/xdg-open");
  if (!WriteFile(home + "/.vantler/config.yaml", config, 0600) ||
      (!options.project_memory.empty() &&
       !WriteFile(work + "/project/VANTLER.md", options.project_memory, 0644))) {
    *error = "cannot write the configuration";
    return nullptr;
  }

  // The pane prints a marker, runs the chat with a small fixed environment,
  // records its exit status and stays open so the screen can be read.
  std::string env = "env -i";
  // env -i drops everything, so the variables that lead to the private home and bus are copied
  // back in. One that is unset here is passed on as empty.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                           "DBUS_SESSION_BUS_ADDRESS"}) {
    env += std::string(" ") + name + "=" + Quote(Env(name));
  }
  env += " PATH=" + Quote(work + "/bin:/usr/local/bin:/usr/bin:/bin");
  env += " TERM=xterm-256color COLORTERM=truecolor LANG=C.UTF-8";
  const std::string chat_command = env + " " + Quote(bin_dir + "/vantler");
  // Must directly follow the chat, or $? would belong to another command. The mv makes the file
  // appear complete, so ExitStatus can't read it half-written.
  const std::string record_status = "echo $? > " + Quote(work + "/status.tmp") + "; mv " +
                                    Quote(work + "/status.tmp") + " " + Quote(work + "/status");
  std::string script = "cd " + Quote(work + "/project") + "\nprintf 'BEFORE-CHAT\\n'\n";
  switch (options.launch) {
    case ChatOptions::Launch::kScript:
      script += chat_command + "\n" + record_status + "\nexec sleep 600\n";
      break;
    // `time` counts tenths of a second, so 10 is one second. With `min 0` a silent read returns
    // nothing, which cat takes as the end of its input; the mv then publishes the complete result
    // for LeftoverInput.
    case ChatOptions::Launch::kScriptThenReadInput:
      // Raw, with reads that give up after a second of silence.
      script += chat_command + "\n" + record_status + "\nstty raw -echo min 0 time 10\ncat > " +
                Quote(work + "/leftover.tmp") + "\nmv " + Quote(work + "/leftover.tmp") + " " +
                Quote(work + "/leftover") + "\nexec sleep 600\n";
      break;
    case ChatOptions::Launch::kNoControllingTerminal:
      // -w makes setsid wait and return the chat's own exit status, so the recorded $? is still
      // the right one.
      script += "setsid -w " + chat_command + "\n" + record_status + "\nexec sleep 600\n";
      break;
    // No status file is written in this mode, so ExitStatus stays at -1 and WaitForExit can't
    // succeed.
    case ChatOptions::Launch::kJobControlShell:
      // The shell runs the chat itself, as its foreground job.
      script +=
          "exec env -i PATH=/usr/bin:/bin TERM=xterm-256color PS1='$ ' " + options.job_shell + "\n";
      break;
  }
  if (!WriteFile(work + "/run.sh", script, 0700)) {
    *error = "cannot write the run script";
    return nullptr;
  }
  if (!chat->StartTerminal(options, work + "/run.sh", error)) return nullptr;
  if (options.launch == ChatOptions::Launch::kJobControlShell) {
    auto prompt = [&] {
      for (const auto& row : chat->Screen()) {
        if (row == "$") return true;  // "$ " with its blank trimmed
      }
      return false;
    };
    // The command is typed only once the prompt shows that the shell is ready to take it.
    if (!WaitFor(prompt)) {
      *error = "the shell did not start";
      return nullptr;
    }
    chat->Type(chat_command);
    chat->Keys("Enter");
  }
  return chat;
}

// The pty case returns early and leaves tmux out. GNU screen runs inside tmux, so that case only
// wraps the command, and the rest of the setup is shared.
bool ChatSession::StartTerminal(const ChatOptions& options, const std::string& run_script,
                                std::string* error) {
  const std::string work = work_->path();
  if (options.terminal == ChatOptions::Terminal::kPty) {
    pty_ = PtyTerminal::Start(options.emulator, {"/bin/sh", run_script}, options.width,
                              options.height, error, options.link);
    return pty_ != nullptr;
  }
  std::string command = "sh " + Quote(run_script);
  if (options.terminal == ChatOptions::Terminal::kGnuScreen) {
    // Sockets in a folder of the test's own; no configuration of ours
    // beyond UTF-8, so the alternate screen stays off as by default.
    screen_dir_ = work + "/screens";
    if (::mkdir(screen_dir_.c_str(), 0700) != 0 ||
        !WriteFile(work + "/screenrc",
                   "defutf8 on\nstartup_message off\nlogfile " + work +
                       "/output.log\nlogfile flush 0\ndeflog on\n",
                   0600)) {
      *error = "cannot prepare GNU screen";
      return false;
    }
    command = "env SCREENDIR=" + Quote(screen_dir_) + " screen -U -c " + Quote(work + "/screenrc") +
              " -S vantler-e2e " + command;
  }
  // Without the status line the pane has every row of the requested height, and with escape-time 0
  // tmux doesn't hold back an ESC to see what follows. The extra options come last, so they can
  // override both.
  const std::string tmux_conf =
      "set -g status off\nset -g escape-time 0\n" + options.tmux_options + "\n";
  if (!WriteFile(work + "/tmux.conf", tmux_conf, 0600)) {
    *error = "cannot write the tmux configuration";
    return false;
  }
  socket_ = work + "/tmux.sock";
  // The session starts detached, with no client to take a size from, so -x and -y set it.
  RunResult started =
      Run({"tmux", "-S", socket_, "-f", work + "/tmux.conf", "new-session", "-d", "-s", "chat",
           "-x", std::to_string(options.width), "-y", std::to_string(options.height), command},
          "", false);
  if (started.status != 0) {
    *error = "tmux new-session failed";
    return false;
  }
  // Set only after success, so the destructor won't address a server that never ran.
  tmux_started_ = true;
  if (options.terminal == ChatOptions::Terminal::kTmux) {
    // Copies the pane's raw output to the file that AlternateScreenSwitches counts in. For GNU
    // screen, the logfile setting above fills the same file.
    Tmux({"pipe-pane", "-t", "chat", "cat >> " + Quote(work + "/output.log")});
  }
  return true;
}

// The chat's terminal goes first, then the gateway and keyring the chat talks to. The working
// folder is a member and is removed after this body, when nothing started here needs its files.
ChatSession::~ChatSession() {
  pty_.reset();
  // A GNU screen session outlives its terminal (it detaches), so it is ended first.
  if (!screen_dir_.empty()) {
    Run({"env", "SCREENDIR=" + screen_dir_, "screen", "-S", "vantler-e2e", "-X", "quit"});
  }
  if (tmux_started_) Tmux({"kill-server"});
  standin_.reset();
  keyring_.reset();
}

RunResult ChatSession::Tmux(std::vector<std::string> args) const {
  args.insert(args.begin(), {"tmux", "-S", socket_});
  return Run(args);
}

std::vector<std::string> ChatSession::Screen() const {
  if (pty_) return pty_->Screen().Text();
  return SplitLines(Tmux({"capture-pane", "-p", "-t", "chat"}).output);
}

TerminalScreen ChatSession::Cells() const { return pty_ ? pty_->Screen() : TerminalScreen{}; }

// -e keeps the colour sequences and -N the trailing blanks, without which a background running to
// the edge would be lost. There is no pty branch, so this is for sessions in tmux.
std::string ChatSession::ScreenWithEscapes() const {
  return Tmux({"capture-pane", "-p", "-e", "-N", "-t", "chat"}).output;
}

// Rows are not joined, so a text that wraps onto a second row is not found.
bool ChatSession::ScreenHas(const std::string& text) const {
  if (pty_) {
    for (const std::string& row : Screen()) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
  return Tmux({"capture-pane", "-p", "-t", "chat"}).output.find(text) != std::string::npos;
}

bool ChatSession::WaitForText(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitFor([&] { return ScreenHas(text); }, limit);
}

// -l sends the text literally: "Enter" arrives as five letters, whereas Keys would press the key.
void ChatSession::Type(const std::string& literal) const {
  if (pty_) return pty_->Input(literal);
  Tmux({"send-keys", "-t", "chat", "-l", literal});
}

// tmux knows its key names itself; a pty needs the bytes, and only the four listed here are known.
// Any other name fails the test, so a key can't go missing silently.
void ChatSession::Keys(const std::string& tmux_key) const {
  if (pty_) {
    static const std::vector<std::pair<std::string, std::string>> kBytes = {
        {"Enter", "\r"}, {"C-c", "\x03"}, {"C-d", "\x04"}, {"C-z", "\x1a"}};
    for (const auto& [name, bytes] : kBytes) {
      if (name == tmux_key) return pty_->Input(bytes);
    }
    ADD_FAILURE() << "no bytes for key " << tmux_key;
    return;
  }
  Tmux({"send-keys", "-t", "chat", tmux_key});
}

void ChatSession::SendBytes(const std::string& bytes) const {
  if (pty_) return pty_->Input(bytes);
  std::vector<std::string> args = {"send-keys", "-t", "chat", "-H"};
  // unsigned char prevents sign extension: 0xe4 must give "e4", not "ffffffe4", which would be cut
  // to fit the buffer of two digits and a terminator.
  for (unsigned char c : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    args.emplace_back(hex);
  }
  Tmux(std::move(args));
}

void ChatSession::Resize(int width, int height) const {
  if (pty_) return pty_->Resize(width, height);
  Tmux({"resize-window", "-t", "chat", "-x", std::to_string(width), "-y", std::to_string(height)});
}

void ChatSession::CloseTerminal() {
  if (pty_) return pty_->Close();
  Tmux({"kill-server"});
  // Keeps the destructor from sending a second kill-server.
  tmux_started_ = false;
}

pid_t ChatSession::ChatPid() const {
  // The chat of this session is the one with this session's home.
  const std::string home = "HOME=" + Home() + '\0';
  const RunResult found = Run({"pgrep", "-f", std::string(VANTLER_BINARY_DIR) + "/vantler$"});
  for (const std::string& line : SplitLines(found.output)) {
    if (line.empty()) continue;
    // pgrep can also find the chats of other sessions, so the home decides. Entries in environ end
    // with a zero byte; including it in the search keeps /tmp/a1 from matching /tmp/a12.
    if (ReadFile("/proc/" + line + "/environ").find(home) != std::string::npos) {
      return static_cast<pid_t>(std::stol(line));
    }
  }
  return 0;
}

std::string ChatSession::PaneFlags(const std::vector<std::string>& names) const {
  std::string format;
  // For alternate_on this builds "alternate_on=#{alternate_on}", and tmux replaces the part in
  // braces with the value.
  for (const auto& name : names) format += (format.empty() ? "" : " ") + name + "=#{" + name + "}";
  std::string out = Tmux({"display-message", "-p", "-t", "chat", format}).output;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

ChatSession::Switches ChatSession::AlternateScreenSwitches() const {
  if (pty_) {
    const TerminalScreen screen = pty_->Screen();
    return {screen.alternate_enters, screen.alternate_leaves};
  }
  const std::string output = ReadFile(work_->path() + "/output.log");
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  return {count("\x1b[?1049h"), count("\x1b[?1049l")};
}

// No file yet gives -1, which WaitForExit takes as still running; "0\n" gives 0.
int ChatSession::ExitStatus() const {
  const std::string text = ReadFile(work_->path() + "/status");
  if (text.empty()) return -1;
  return std::stoi(text);
}

bool ChatSession::WaitForExit(std::chrono::milliseconds limit) const {
  return WaitFor([&] { return ExitStatus() >= 0; }, limit);
}

std::optional<std::string> ChatSession::LeftoverInput() const {
  const std::string path = work_->path() + "/leftover";
  // Tells "not read yet" (no value) from "read, and nothing was there" (an empty string).
  if (!fs::exists(path)) return std::nullopt;
  return ReadFile(path);
}

// Reads the file afresh on each call, so a caller can poll until a request turns up.
std::vector<std::string> ChatSession::Requests() const {
  return SplitLines(ReadFile(work_->path() + "/record.jsonl"));
}

std::string ChatSession::StoredToken() const {
  return Run({"secret-tool", "lookup", "service", "vantler-cli", "username", "default"}).output;
}

}  // namespace vantler::e2e
