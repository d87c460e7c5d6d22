// The toolkit demo in a real terminal: tmux runs it in a detached session of
// known size on a private server; keys go in with send-keys and the screen
// comes back with capture-pane. Also: the terminal is given back after quit
// and after a terminating signal from outside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kDemo = std::string(VANTLER_BINARY_DIR) + "/toolkit_demo";

// Concatenation that g++ 12 does not mistake for an overlapping copy.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(Cat({command, " 2>/dev/null"}).c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// One tmux server of our own, ended with the test.
class Tmux {
 public:
  Tmux() {
    static int count = 0;
    socket_ = Cat({"vantler-tui-", std::to_string(getpid()), "-", std::to_string(++count)});
  }
  ~Tmux() { Run("kill-server"); }

  std::string Run(const std::string& args) { return Shell(Cat({"tmux -L ", socket_, " ", args})); }

  void Start(int width, int height, const std::string& command) {
    Run(Cat({"new-session -d -s t -x ", std::to_string(width), " -y ", std::to_string(height), " '",
             command, "'"}));
  }
  std::string Screen() { return Run("capture-pane -p -t t"); }
  bool AltScreen() { return Run("display -p -t t '#{alternate_on}'").starts_with("1"); }
  // The pane's cursor, mouse and auto-wrap modes as tmux sees them.
  std::string Modes() {
    return Run("display -p -t t 'cursor=#{cursor_flag} mouse=#{mouse_any_flag} wrap=#{wrap_flag}'");
  }
  void Keys(const std::string& keys) { Run(Cat({"send-keys -t t ", keys})); }

  // Waits (a generous limit, not a speed check) until `ready` holds.
  // Each look at the screen runs tmux: ask every 20 ms.
  static bool Eventually(const std::function<bool()>& ready) {
    return vantler::testing::WaitUntil(ready, 10s, 20ms);
  }
  bool ScreenHas(const std::string& text) {
    return Eventually([&] { return Screen().find(text) != std::string::npos; });
  }

 private:
  std::string socket_;
};

class DemoInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    if (!std::filesystem::exists(kDemo)) GTEST_SKIP() << "toolkit_demo is not built";
    dir_ = std::filesystem::temp_directory_path() /
           Cat({"vantler-tui-e2e-", std::to_string(getpid())});
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A plain shell in the pane; the demo started from it records its pid.
  void StartShell(Tmux& tmux) {
    tmux.Start(60, 10, "env PS1=\"$ \" bash --norc --noprofile");
    ASSERT_TRUE(tmux.ScreenHas("$"));
  }
  // A script that runs the demo between two snapshots of the terminal
  // settings. It runs under sh (dash), which goes on after a child ended by
  // SIGINT, where an interactive bash would drop the rest of the line.
  std::string DemoScript() const {
    std::ofstream(dir_ / "run.sh") << "stty -g > before\n"
                                   << "sh -c 'echo $$ > pid; exec " << kDemo << "'\n"
                                   << "echo status=$?\n"
                                   << "stty -g > after\n";
    return Cat({"cd ", dir_.string(), " && sh run.sh"});
  }
  std::string Read(const char* name) const {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(DemoInTmux, TypesScrollsResizesAndQuits) {
  Tmux tmux;
  StartShell(tmux);
  tmux.Keys(Cat({"'", kDemo, "; echo status=$?' Enter"}));
  ASSERT_TRUE(tmux.ScreenHas("toolkit demo"));
  EXPECT_TRUE(tmux.AltScreen());

  // Wide characters keep the columns after them in place.
  tmux.Keys("-l 'hello 你好 world'");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.ScreenHas("> hello 你好 world"));
  for (int i = 2; i <= 6; ++i) {
    tmux.Keys(Cat({"-l entry", std::to_string(i)}));
    tmux.Keys("Enter");
  }
  ASSERT_TRUE(tmux.ScreenHas("> entry6"));
  EXPECT_EQ(tmux.Screen().find("> hello"), std::string::npos);  // scrolled off the top

  // Mouse wheel up, as the terminal reports it (SGR), scrolls back.
  for (int i = 0; i < 3; ++i) tmux.Run("send-keys -t t -H 1b 5b 3c 36 34 3b 35 3b 35 4d");
  ASSERT_TRUE(tmux.ScreenHas("> hello 你好 world"));

  // A narrower window redraws everything at the new width.
  tmux.Run("resize-window -t t -x 30 -y 10");
  ASSERT_TRUE(tmux.Eventually([&] {
    std::string screen = tmux.Screen();
    return screen.find(Cat({std::string(30, '-'), "\n"})) != std::string::npos &&
           screen.find(std::string(31, '-')) == std::string::npos;
  })) << tmux.Screen();

  tmux.Keys("C-c");
  ASSERT_TRUE(tmux.ScreenHas("status=0"));
  EXPECT_FALSE(tmux.AltScreen());
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("echo status=$?"), std::string::npos) << screen;  // the shell's lines
  EXPECT_EQ(screen.find("toolkit demo"), std::string::npos);
}

TEST_F(DemoInTmux, TerminatingSignalsRestoreTheTerminal) {
  const struct {
    const char* name;
    int status;
  } cases[] = {{"TERM", 143}, {"HUP", 129}, {"INT", 130}};
  for (const auto& c : cases) {
    Tmux tmux;
    StartShell(tmux);
    std::filesystem::remove(dir_ / "pid");
    tmux.Keys(Cat({"'", DemoScript(), "' Enter"}));
    ASSERT_TRUE(tmux.ScreenHas("toolkit demo")) << c.name;
    ASSERT_TRUE(tmux.Eventually([&] { return tmux.AltScreen(); }));
    std::string pid = Read("pid");
    ASSERT_FALSE(pid.empty());
    Shell(Cat({"kill -", c.name, " ", pid}));
    ASSERT_TRUE(tmux.ScreenHas(Cat({"status=", std::to_string(c.status)}))) << c.name << "\n"
                                                                            << tmux.Screen();
    EXPECT_FALSE(tmux.AltScreen()) << c.name;
    EXPECT_EQ(tmux.Modes(), "cursor=1 mouse=0 wrap=1\n") << c.name;
    ASSERT_TRUE(tmux.Eventually([&] { return !Read("after").empty(); }));
    EXPECT_EQ(Read("before"), Read("after")) << c.name << ": terminal settings differ";
  }
}

TEST(DemoWithoutTerminal, FailsWithAMessage) {
  if (!std::filesystem::exists(kDemo)) GTEST_SKIP() << "toolkit_demo is not built";
  if (Shell("command -v setsid").empty()) GTEST_SKIP() << "setsid is not installed";
  // No controlling terminal and no terminal on stdin: nothing to take over.
  std::string out = Shell(Cat({"setsid -w ", kDemo, " </dev/null 2>&1; echo rc=$?"}));
  EXPECT_EQ(out, "could not open a new TTY: open /dev/tty: no such device or address\nrc=1\n");
}

}  // namespace
