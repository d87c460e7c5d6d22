// Whole programs on a fake terminal: keyboard bytes go in through a pipe,
// the output is captured and fed to libvterm, a real terminal emulator, and
// the cells and terminal modes are checked.
#include "tui/runtime/program.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/wait.hpp"
#include "text/width.hpp"
#include "tui/style/style.hpp"
#include "tui/term/capabilities.hpp"
#include "tui/term/terminal.hpp"
#include "vterm_screen.hpp"

namespace vantler::tui {
namespace {

using namespace std::chrono_literals;

// DEC modes a running program sets, with the value the terminal reports for
// each while it runs (1 set, 2 reset); giving the terminal back reverses all.
struct ModeWhileRunning {
  int mode;
  int running;
};
const ModeWhileRunning kProgramModes[] = {
    {1047, 1},  // alternate screen (libvterm answers for 1049 under this number)
    {7, 2},     // auto-wrap off
    {25, 2},    // cursor hidden
    {1002, 1},  // mouse cell motion
    {1006, 1},  // SGR mouse coordinates
    {2004, 1},  // bracketed paste
};

void ExpectModes(testing::VtermScreen& screen, bool running, const std::string& context = "") {
  for (const ModeWhileRunning& m : kProgramModes) {
    const int given_back = m.running == 1 ? 2 : 1;
    EXPECT_EQ(screen.DecMode(m.mode), running ? m.running : given_back)
        << "mode " << m.mode << " " << context;
  }
}

// A model whose parts the test fills in; it records the messages it got.
class ScriptedModel : public Model {
 public:
  std::function<Cmd()> init = [] { return Cmd(); };
  std::function<Cmd(ScriptedModel&, const Msg&)> update = [](ScriptedModel&, const Msg&) {
    return Cmd();
  };
  std::function<std::string(ScriptedModel&)> view = [](ScriptedModel& m) { return m.text; };

  Cmd Init() override { return init(); }
  Cmd Update(const Msg& msg) override {
    {
      std::lock_guard lock(mutex);
      if (auto* key = std::any_cast<KeyMsg>(&msg)) keys.push_back(key->name);
      if (auto* paste = std::any_cast<PasteMsg>(&msg)) pastes.push_back(paste->text);
      if (auto* size = std::any_cast<WindowSizeMsg>(&msg)) sizes.push_back(*size);
      ++updates;
    }
    return update(*this, msg);
  }
  std::string View() override {
    ++views;
    return view(*this);
  }

  std::vector<std::string> Keys() {
    std::lock_guard lock(mutex);
    return keys;
  }

  std::mutex mutex;
  std::vector<std::string> keys;
  std::vector<std::string> pastes;
  std::vector<WindowSizeMsg> sizes;
  std::atomic<int> updates{0};
  std::atomic<int> views{0};
  std::string text = "ready";
};

// Runs a program on a thread against a pipe for input and a string for
// output.
class FakeTerminal {
 public:
  FakeTerminal() { EXPECT_EQ(pipe(input_), 0); }
  ~FakeTerminal() {
    if (thread_.joinable()) thread_.join();
    close(input_[0]);
    close(input_[1]);
  }

  ProgramOptions Options(int width = 40, int height = 10) {
    return {.alt_screen = true,
            .mouse_cell_motion = true,
            .input_fd = input_[0],
            .output =
                [this](std::string_view bytes) {
                  std::lock_guard lock(mutex_);
                  output_ += bytes;
                },
            .initial_size = WindowSizeMsg{width, height},
            .handle_signals = false,
            .esc_timeout = 5ms};
  }

  void Start(Program& program) {
    thread_ = std::thread([this, &program] {
      status_ = program.Run();
      done_ = true;
    });
  }
  core::Status Wait() {
    thread_.join();
    return status_;
  }

  void Type(std::string_view bytes) {
    ASSERT_EQ(write(input_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

  // Waits (up to a generous limit, not a speed check) until `ready` holds.
  static bool Eventually(const std::function<bool()>& ready) {
    return vantler::testing::WaitUntil(ready, 5s, 1ms);
  }

  bool done() const { return done_; }

 private:
  int input_[2];
  std::mutex mutex_;
  std::string output_;
  std::thread thread_;
  core::Status status_;
  std::atomic<bool> done_{false};
};

Cmd QuitOnCtrlC(ScriptedModel& model, const Msg& msg) {
  if (auto* key = std::any_cast<KeyMsg>(&msg)) {
    if (key->name == "ctrl+c") return Quit();
    model.text += key->text;
  }
  return {};
}

TEST(Program, TypedKeysReachUpdateAndTheScreen) {
  ScriptedModel model;
  model.text = "> ";
  model.update = QuitOnCtrlC;
  FakeTerminal term;
  Program program(model, term.Options());
  term.Start(program);
  term.Type("hi 你");
  testing::VtermScreen screen(10, 40);
  ASSERT_TRUE(FakeTerminal::Eventually([&] {
    testing::VtermScreen now(10, 40);
    now.Feed(term.Output());
    return now.RowText(0) == "> hi 你";
  }));
  term.Type("\x03");
  ASSERT_TRUE(term.Wait());
  EXPECT_EQ(model.Keys(), (std::vector<std::string>{"h", "i", "space", "你", "ctrl+c"}));
  ASSERT_FALSE(model.sizes.empty());
  EXPECT_EQ(model.sizes.front(), (WindowSizeMsg{40, 10}));
}

TEST(Program, ScreenShowsColoursBoldAndCutsWideLines) {
  ScriptedModel model;
  Style bold_green = Style().Bold().Foreground(Color::Hex("#10B981"));
  model.view = [&](ScriptedModel&) {
    return bold_green.Render("ok") + " plain\n" + std::string(12, 'x') + "\n" + "abcdefghi你好";
  };
  FakeTerminal term;
  Program program(model, term.Options(10, 5));
  term.Start(program);
  program.Send(QuitMsg{});
  ASSERT_TRUE(term.Wait());
  // The frame as drawn, before the program left the alternate screen.
  std::string output = term.Output();
  std::string frame = output.substr(0, output.rfind(term::kClearAndLeaveAltScreen));
  testing::VtermScreen screen(5, 10);
  screen.Feed(frame);
  EXPECT_EQ(screen.RowText(0), "ok plain");
  EXPECT_TRUE(screen.Bold(0, 0));
  EXPECT_EQ(screen.Fg(0, 1), Color::Hex("#10B981"));
  EXPECT_FALSE(screen.Bold(0, 3));
  EXPECT_EQ(screen.Fg(0, 3), std::nullopt);
  EXPECT_EQ(screen.RowText(1), "xxxxxxxxxx");  // cut at the edge, no wrap
  EXPECT_EQ(screen.RowText(2), "abcdefghi");   // 你 would straddle the edge
  EXPECT_EQ(screen.RowText(3), "");
}

TEST(Program, QuitGivesTheScreenAndModesBack) {
  ScriptedModel model;
  model.update = QuitOnCtrlC;
  FakeTerminal term;
  Program program(model, term.Options(20, 5));
  testing::VtermScreen screen(5, 20);
  screen.Feed("shell prompt $");
  term.Start(program);
  ASSERT_TRUE(
      FakeTerminal::Eventually([&] { return term.Output().find("ready") != std::string::npos; }));
  std::string running = term.Output();
  screen.Feed(running);
  EXPECT_TRUE(screen.alt_screen());
  ExpectModes(screen, true);
  EXPECT_EQ(screen.RowText(0), "ready");
  term.Type("\x03");
  ASSERT_TRUE(term.Wait());
  const std::string after = term.Output().substr(running.size());
  screen.Feed(after);
  EXPECT_FALSE(screen.alt_screen());
  ExpectModes(screen, false);
  EXPECT_EQ(screen.RowText(0), "shell prompt $");
  // Each mode is given back once.
  EXPECT_EQ(after.find("\x1b[?1049l"), after.rfind("\x1b[?1049l"));
}

TEST(Program, OnlyChangedLinesAreWritten) {
  ScriptedModel model;
  model.text = "first line\nsecond line\nthird line";
  model.update = [](ScriptedModel& m, const Msg& msg) -> Cmd {
    if (auto* key = std::any_cast<KeyMsg>(&msg)) {
      if (key->name == "x") m.text = "first line\nSECOND\nthird line";
      if (key->name == "y") m.text = "first line";
      if (key->name == "ctrl+c") return Quit();
    }
    return {};
  };
  FakeTerminal term;
  Program program(model, term.Options(20, 5));
  term.Start(program);
  ASSERT_TRUE(
      FakeTerminal::Eventually([&] { return term.Output().find("third") != std::string::npos; }));
  size_t before = term.Output().size();
  term.Type("x");
  ASSERT_TRUE(
      FakeTerminal::Eventually([&] { return term.Output().find("SECOND") != std::string::npos; }));
  std::string update = term.Output().substr(before);
  EXPECT_EQ(update.find("first"), std::string::npos);
  EXPECT_EQ(update.find("third"), std::string::npos);
  term.Type("y");
  ASSERT_TRUE(FakeTerminal::Eventually([&] { return model.Keys().size() == 2; }));
  term.Type("\x03");
  ASSERT_TRUE(term.Wait());
  std::string output = term.Output();
  testing::VtermScreen screen(5, 20);
  screen.Feed(output.substr(0, output.rfind(term::kClearAndLeaveAltScreen)));
  EXPECT_EQ(screen.RowText(0), "first line");
  EXPECT_EQ(screen.RowText(1), "");  // the shorter frame cleared the rest
  EXPECT_EQ(screen.RowText(2), "");
}

TEST(Program, ResizeRedrawsAndReachesTheModel) {
  ScriptedModel model;
  model.text = "0123456789abcdef";
  FakeTerminal term;
  Program program(model, term.Options(8, 3));
  term.Start(program);
  ASSERT_TRUE(FakeTerminal::Eventually([&] { return model.updates.load() == 1; }));
  program.Send(WindowSizeMsg{12, 3});
  ASSERT_TRUE(FakeTerminal::Eventually([&] { return model.updates.load() >= 2; }));
  program.Quit();
  ASSERT_TRUE(term.Wait());
  EXPECT_EQ(model.sizes.back(), (WindowSizeMsg{12, 3}));
  std::string output = term.Output();
  testing::VtermScreen screen(3, 12);
  screen.Feed(output.substr(0, output.rfind(term::kClearAndLeaveAltScreen)));
  EXPECT_EQ(screen.RowText(0), "0123456789ab");
}

TEST(Program, PasteAndLoneEscArriveAsEvents) {
  ScriptedModel model;
  model.update = QuitOnCtrlC;
  FakeTerminal term;
  Program program(model, term.Options());
  term.Start(program);
  term.Type("\x1b[200~line one\nline two\x1b[201~");
  term.Type("\x1b");  // resolved as "esc" once the short wait runs out
  ASSERT_TRUE(FakeTerminal::Eventually([&] { return !model.Keys().empty(); }));
  term.Type("\x1b[A\x03");
  ASSERT_TRUE(term.Wait());
  EXPECT_EQ(model.pastes, (std::vector<std::string>{"line one\nline two"}));
  EXPECT_EQ(model.Keys(), (std::vector<std::string>{"esc", "up", "ctrl+c"}));
}

struct Result {
  int value;
};

// Fault guarded: a paste whose end marker never came swallowed every later
// key, Ctrl+C included.
TEST(Program, APasteWithoutItsEndMarkerStillLetsCtrlCQuit) {
  ScriptedModel model;
  model.update = QuitOnCtrlC;
  FakeTerminal term;
  Program program(model, term.Options());
  term.Start(program);
  term.Type("\x1b[200~pasted, end marker lost");
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::lock_guard lock(model.mutex);
    return !model.pastes.empty();
  }));
  term.Type("\x03");
  ASSERT_TRUE(term.Wait());
  EXPECT_EQ(model.pastes, (std::vector<std::string>{"pasted, end marker lost"}));
  EXPECT_EQ(model.Keys(), (std::vector<std::string>{"ctrl+c"}));
}

TEST(Program, BlockingCommandsStallNeitherOthersNorQuit) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto blocking_finished = std::make_shared<std::atomic<bool>>(false);
  ScriptedModel model;
  model.init = [&] {
    // The command owns what it uses, so it may outlive the program.
    Cmd blocking = [released, blocking_finished] {
      released.wait();
      *blocking_finished = true;
      return Msg(Result{1});
    };
    Cmd quick = [] { return Msg(Result{2}); };
    return Batch({blocking, Cmd(), quick});
  };
  std::vector<int> results;
  model.update = [&](ScriptedModel&, const Msg& msg) -> Cmd {
    if (auto* r = std::any_cast<Result>(&msg)) {
      results.push_back(r->value);
      return Quit();
    }
    return {};
  };
  FakeTerminal term;
  Program program(model, term.Options());
  term.Start(program);
  ASSERT_TRUE(term.Wait());  // quit after the quick result, the other still blocked
  EXPECT_EQ(results, (std::vector<int>{2}));
  EXPECT_FALSE(*blocking_finished);
  release->set_value();
  EXPECT_TRUE(FakeTerminal::Eventually([&] { return blocking_finished->load(); }));
}

TEST(Program, TimersNeitherHoldWorkersNorDelayOtherCommands) {
  ScriptedModel model;
  model.init = [] {
    std::vector<Cmd> cmds;
    // Far more waiting timers than worker threads (a blink per key press).
    for (int i = 0; i < 500; ++i) cmds.push_back(Tick(1h, [] { return Msg(Result{-1}); }));
    cmds.push_back(Tick(1ms, [] { return Msg(Result{1}); }));
    cmds.push_back([] { return Msg(Result{2}); });
    return Batch(std::move(cmds));
  };
  std::vector<int> results;
  model.update = [&](ScriptedModel&, const Msg& msg) -> Cmd {
    if (auto* r = std::any_cast<Result>(&msg)) results.push_back(r->value);
    return results.size() == 2 ? Quit() : Cmd();
  };
  FakeTerminal term;
  Program program(model, term.Options());
  term.Start(program);
  ASSERT_TRUE(term.Wait());
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<int>{1, 2}));
}

TEST(Program, EmptyResultsAreDroppedUnseen) {
  ScriptedModel model;
  model.init = [] { return Batch({[] { return Msg(); }, [] { return Msg(Result{3}); }}); };
  model.update = [](ScriptedModel&, const Msg& msg) -> Cmd {
    if (std::any_cast<Result>(&msg)) return Quit();
    return {};
  };
  FakeTerminal term;
  Program program(model, term.Options());
  term.Start(program);
  ASSERT_TRUE(term.Wait());
  EXPECT_EQ(model.updates.load(), 2);  // the window size and the result
}

TEST(Program, ViewsAreCoalesced) {
  ScriptedModel model;
  model.update = [](ScriptedModel& m, const Msg& msg) -> Cmd {
    if (auto* r = std::any_cast<Result>(&msg)) m.text = std::to_string(r->value);
    if (std::any_cast<KeyMsg>(&msg)) return Quit();
    return {};
  };
  FakeTerminal term;
  Program program(model, term.Options());
  for (int i = 0; i < 1000; ++i) program.Send(Result{i});
  term.Start(program);
  term.Type("q");
  ASSERT_TRUE(term.Wait());
  EXPECT_EQ(model.updates.load(), 1002);
  EXPECT_LT(model.views.load(), 100);
  testing::VtermScreen screen(10, 40);
  std::string output = term.Output();
  screen.Feed(output.substr(0, output.rfind(term::kClearAndLeaveAltScreen)));
  EXPECT_EQ(screen.RowText(0), "999");  // the last state is drawn before quitting
}

TEST(Program, FailuresEndTheRunAndStillRestore) {
  struct Case {
    const char* name;
    std::function<void(ScriptedModel&)> arm;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"update throws",
       [](ScriptedModel& m) {
         m.update = [](ScriptedModel&, const Msg& msg) -> Cmd {
           if (std::any_cast<KeyMsg>(&msg)) throw std::runtime_error("boom");
           return {};
         };
       },
       "program failed: boom"},
      {"command throws",
       [](ScriptedModel& m) {
         m.init = [] { return Cmd([]() -> Msg { throw std::runtime_error("bad"); }); };
       },
       "command failed: bad"},
      {"command fails",
       [](ScriptedModel& m) {
         m.init = [] { return QuitWithError(core::Error("no route to the gateway")); };
       },
       "no route to the gateway"},
  };
  for (const Case& c : cases) {
    ScriptedModel model;
    c.arm(model);
    FakeTerminal term;
    Program program(model, term.Options());
    term.Start(program);
    term.Type("k");
    core::Status status = term.Wait();
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().text(), c.error);
    testing::VtermScreen screen(10, 40);
    screen.Feed(term.Output());
    EXPECT_FALSE(screen.alt_screen()) << c.name;
    ExpectModes(screen, false, c.name);
  }
}

// The program asks whether the terminal lays text out by grapheme clusters
// (DEC mode 2027) without waiting; a "set" or "reset" answer switches the
// mode on (and off again on the way out), any other answer changes nothing.
// The answer is never the model's, and the frame stays in place.
TEST(Program, GraphemeClusterModeFollowsTheTerminalsAnswer) {
  struct Case {
    const char* reply;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"\x1b[?2027;1$y", true},  {"\x1b[?2027;2$y", true},  {"\x1b[?2027;0$y", false},
      {"\x1b[?2027;4$y", false}, {"\x1b[?2026;2$y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedModel model;
    model.text = "top\nmiddle 👍🏽\nbottom";
    model.update = QuitOnCtrlC;
    FakeTerminal term;
    Program program(model, term.Options(20, 4));
    term.Start(program);
    ASSERT_TRUE(FakeTerminal::Eventually(
        [&] { return term.Output().find("bottom") != std::string::npos; }));
    EXPECT_NE(term.Output().find("\x1b[?2027$p"), std::string::npos) << "asked at start";
    term.Type(std::string(c.reply) + "k");
    ASSERT_TRUE(FakeTerminal::Eventually([&] { return !model.Keys().empty(); }));
    term.Type("\x03");
    ASSERT_TRUE(term.Wait());
    EXPECT_EQ(model.Keys(), (std::vector<std::string>{"k", "ctrl+c"}));
    EXPECT_EQ(model.updates.load(), 3) << "the size and two keys, no report";
    const std::string output = term.Output();
    EXPECT_EQ(output.find("\x1b[?2027h") != std::string::npos, c.enabled);
    EXPECT_EQ(output.find("\x1b[?2027l") != std::string::npos, c.enabled);
    testing::VtermScreen screen(4, 20);
    screen.Feed(output.substr(0, output.rfind("\x1b[?2026l")));
    EXPECT_EQ(screen.RowText(0), "top");
    EXPECT_EQ(screen.RowText(2), "bottomk");  // the typed key drew a new frame
  }
  text::SetWidthMode(text::WidthMode::kTable);
}

size_t Count(std::string_view text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The terminal's answers to the widths questions (here as xterm.js with its
// Unicode 6 widths answers them) reach only the runtime: the frame is drawn
// again once, whole, with the widths they give, and the model sees no
// report. A cursor report nobody asked for at row 1 is modified F3.
TEST(Program, TerminalsAnswersSetItsWidthsWithOneRepaint) {
  ScriptedModel model;
  model.text = "💰 ok";
  text::Widths while_running;
  model.update = [&](ScriptedModel& m, const Msg& msg) -> Cmd {
    if (auto* key = std::any_cast<KeyMsg>(&msg); key && key->name == "k") {
      while_running = text::CurrentWidths();
    }
    return QuitOnCtrlC(m, msg);
  };
  FakeTerminal term;
  Program program(model, term.Options(20, 4));
  term.Start(program);
  ASSERT_TRUE(
      FakeTerminal::Eventually([&] { return term.Output().find("ok") != std::string::npos; }));
  const std::string before = term.Output();
  const std::string questions =
      term::ProbeRound(term::ProbeOptions{.own_screen = true}).Questions();
  EXPECT_NE(before.find(questions), std::string::npos);
  EXPECT_LT(before.find(questions), before.find("ok"))
      << "asked before the first frame, which does not wait for the answers";
  term.Type("\x1b[2;3R\x1b[2;4R\x1b[2;2R\x1b[2;2R\x1b[2;2R\x1b[2;3R\x1b[2;4R\x1b[2;3R");
  term.Type("\x1b[?62;22c");
  term.Type("k\x1b[1;5R\x03");
  ASSERT_TRUE(term.Wait());
  EXPECT_EQ(model.Keys(), (std::vector<std::string>{"k", "ctrl+f3", "ctrl+c"}));
  EXPECT_EQ(model.updates.load(), 4) << "the size and three keys, no report";
  EXPECT_EQ(while_running, (text::Widths{.emoji = 1, .vs16 = 1, .modifier = 1, .joined = false}));
  EXPECT_EQ(text::CurrentWidths(), text::Widths{}) << "the table again once the program ended";
  const std::string after = term.Output().substr(before.size());
  EXPECT_EQ(Count(after, "\x1b[2J"), 2U) << "one repaint, and the clear on the way out";
  testing::VtermScreen screen(4, 20);
  screen.Feed(term.Output().substr(0, term.Output().rfind(term::kClearAndLeaveAltScreen)));
  EXPECT_EQ(screen.RowText(0), "💰 okk");
}

// The answers of xterm.js with its Unicode 6 widths, on the samples' row.
const char* const kUnicode6Answers[] = {"\x1b[?2027;0$y", "\x1b[2;3R",   "\x1b[2;4R", "\x1b[2;2R",
                                        "\x1b[2;2R",      "\x1b[2;2R",   "\x1b[2;3R", "\x1b[2;4R",
                                        "\x1b[2;3R",      "\x1b[?62;22c"};

// Faults guarded: over a slow link each answer's ESC came long before its
// rest and the answers were typed into the input as text; a Ctrl+F3
// (CSI 1;5R, a cursor report at row 1) pressed before the answers was
// taken as the first sample, shifting every later one. However the answers
// are cut and whatever key comes between them, the model sees only the
// keys, and the widths are the terminal's.
TEST(Program, AnswersCutAnywhereOrMixedWithKeysAreAnswersOnly) {
  struct Case {
    const char* name;
    std::chrono::milliseconds esc_ahead;  // each ESC this long before its rest
    const char* before;                   // typed between questions and answers
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"whole", 0ms, "", {"k", "ctrl+c"}},
      {"ESC 60 ms ahead", 60ms, "", {"k", "ctrl+c"}},
      {"ctrl+f3 first", 0ms, "\x1b[1;5R", {"ctrl+f3", "k", "ctrl+c"}},
      {"ctrl+f3 and ESC ahead", 30ms, "\x1b[1;5R", {"ctrl+f3", "k", "ctrl+c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModel model;
    text::Widths while_running;
    model.update = [&](ScriptedModel& m, const Msg& msg) -> Cmd {
      if (auto* key = std::any_cast<KeyMsg>(&msg); key && key->name == "k") {
        while_running = text::CurrentWidths();
      }
      return QuitOnCtrlC(m, msg);
    };
    FakeTerminal term;
    Program program(model, term.Options(20, 4));
    term.Start(program);
    ASSERT_TRUE(FakeTerminal::Eventually([&] { return model.views.load() > 0; }));
    term.Type(c.before);
    for (std::string_view answer : kUnicode6Answers) {
      if (c.esc_ahead > 0ms) {
        term.Type(answer.substr(0, 1));
        std::this_thread::sleep_for(c.esc_ahead);
        answer.remove_prefix(1);
      }
      term.Type(answer);
    }
    // The widths are in once the repaint they cause is out.
    ASSERT_TRUE(FakeTerminal::Eventually([&] { return Count(term.Output(), "\x1b[2J") >= 2; }));
    term.Type("k\x03");
    ASSERT_TRUE(term.Wait());
    EXPECT_EQ(model.Keys(), c.keys);
    EXPECT_EQ(while_running, (text::Widths{.emoji = 1, .vs16 = 1, .modifier = 1, .joined = false}));
  }
}

// libvterm, a real terminal, answers the questions itself; with its
// answers every row of fixed width ends in its last column on its screen,
// whatever the row holds.
TEST(Program, RowsEndInTheirColumnWithTheWidthsLibvtermAnswers) {
  constexpr int kRow = 20;
  const std::vector<std::string> rows = {"💰 📦 🤖", "👍🏽 a ❤️ b",
                                         "👨‍👩‍👧 c 🇨🇳", "─│·█┃ d",
                                         "e\u0301 中文"};
  const Style filled = Style().Background(Color::Hex("#13181F")).Width(kRow);
  ScriptedModel model;
  model.view = [&](ScriptedModel&) {
    std::string frame;
    for (const std::string& row : rows) frame += filled.Render(row) + "\n";
    return frame;
  };
  model.update = QuitOnCtrlC;
  FakeTerminal term;
  Program program(model, term.Options(30, 6));
  term.Start(program);
  ASSERT_TRUE(FakeTerminal::Eventually([&] { return model.views.load() > 0; }));
  ASSERT_TRUE(FakeTerminal::Eventually(
      [&] { return term.Output().find("\x1b[?2026l") != std::string::npos; }));
  testing::VtermScreen asked(6, 30);
  asked.Feed(term.Output());
  const std::string answers = asked.TakeReplies();
  ASSERT_NE(answers.find("R"), std::string::npos) << "libvterm reports its cursor";
  term.Type(answers);
  term.Type("k");
  ASSERT_TRUE(FakeTerminal::Eventually([&] { return !model.Keys().empty(); }));
  term.Type("\x03");
  ASSERT_TRUE(term.Wait());
  const std::string output = term.Output();
  testing::VtermScreen screen(6, 30);
  screen.Feed(output.substr(0, output.rfind(term::kClearAndLeaveAltScreen)));
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    EXPECT_TRUE(screen.Bg(row, kRow - 1).has_value()) << rows[row];
    EXPECT_FALSE(screen.Bg(row, kRow).has_value()) << rows[row];
  }
}

// Leaving the alternate screen clears it and homes the cursor first, so
// that a host without one (GNU screen's default) shows a clean screen.
TEST(Program, LeavingClearsTheScreenFirst) {
  ScriptedModel model;
  model.text = "frame";
  model.update = QuitOnCtrlC;
  FakeTerminal term;
  Program program(model, term.Options(20, 4));
  term.Start(program);
  ASSERT_TRUE(
      FakeTerminal::Eventually([&] { return term.Output().find("frame") != std::string::npos; }));
  term.Type("\x03");
  ASSERT_TRUE(term.Wait());
  // As a host that ignores the alternate screen sees it.
  std::string output = term.Output();
  for (std::string_view mode : {"\x1b[?1049h", "\x1b[?1049l"}) {
    for (size_t at = output.find(mode); at != std::string::npos; at = output.find(mode)) {
      output.erase(at, mode.size());
    }
  }
  testing::VtermScreen screen(4, 20);
  screen.Feed(output);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(screen.RowText(row), "") << row;
  EXPECT_EQ(screen.cursor_row(), 0);
  EXPECT_EQ(screen.cursor_col(), 0);
}

TEST(Batch, DropsEmptyCommandsAndUnwrapsASingleOne) {
  EXPECT_FALSE(Batch({}));
  EXPECT_FALSE(Batch({Cmd(), Cmd()}));
  Cmd single = Batch({Cmd(), [] { return Msg(Result{7}); }});
  EXPECT_EQ(std::any_cast<Result>(single()).value, 7);
  Msg batch = Batch({[] { return Msg(Result{1}); }, Cmd(), [] { return Msg(Result{2}); }})();
  ASSERT_TRUE(std::any_cast<BatchMsg>(&batch));
  EXPECT_EQ(std::any_cast<BatchMsg>(batch).cmds.size(), 2u);
  EXPECT_TRUE(std::any_cast<QuitMsg>(&static_cast<const Msg&>(Quit()())));
}

}  // namespace
}  // namespace vantler::tui
