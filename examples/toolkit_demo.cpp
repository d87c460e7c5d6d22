// A program to try the terminal toolkit by hand: type into the text area,
// "enter" appends the text to the viewport above it, the mouse wheel and the
// viewport's keys ("pgup", "pgdown", ...) scroll, "ctrl+c" quits. With
// --inline it draws below the prompt instead of on the alternate screen.
#include <cstdio>
#include <cstring>
#include <string>

#include "tui/components/spinner.hpp"
#include "tui/components/textarea.hpp"
#include "tui/components/viewport.hpp"
#include "tui/runtime/program.hpp"
#include "tui/style/style.hpp"

namespace {

using namespace vantler::tui;

// Update changes the state and View only reads it; entries_ holds the submitted texts, from which
// the viewport's content is rebuilt.
class Demo : public Model {
 public:
  // The viewport keeps 80 by 10 until the first WindowSizeMsg resizes it.
  Demo()
      : spinner_({"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}, std::chrono::milliseconds(100),
                 Style().Foreground(Color::Hex("#10B981"))),
        viewport_(80, 10) {
    input_.SetPlaceholder("Type here: enter adds the text above, ctrl+c quits");
    input_.SetHeight(3);
    input_.SetCharLimit(0);
    input_.Focus();
    viewport_.SetContent("Entries appear here. 中文 and emoji 🎉 keep their columns.");
  }

  Cmd Init() override { return Batch({spinner_.Tick(), input_.Blink()}); }

  // Enter and ctrl+c return early, so neither child sees them; a spinner tick goes to the spinner
  // alone. Everything else, resizes included, reaches both the text area and the viewport, and
  // their commands are batched.
  Cmd Update(const Msg& msg) override {
    std::vector<Cmd> cmds;
    if (auto* key = std::any_cast<KeyMsg>(&msg)) {
      if (key->name == "ctrl+c") return Quit();
      if (key->name == "enter") {
        AddEntry(input_.Value());
        input_.Reset();
        return {};
      }
    } else if (auto* size = std::any_cast<WindowSizeMsg>(&msg)) {
      width_ = size->width;
      input_.SetWidth(size->width);
      viewport_.SetWidth(size->width);
      // Six rows are taken by the title, the two rules and the three-row input: a height of 24
      // leaves 18, and a height of 5 is held at 1. Changing View's layout or the input's height
      // means changing this number.
      viewport_.SetHeight(std::max(1, size->height - 6));
      viewport_.GotoBottom();
    } else if (std::any_cast<SpinnerTickMsg>(&msg)) {
      return spinner_.Update(msg);
    }
    cmds.push_back(input_.Update(msg));
    cmds.push_back(viewport_.Update(msg));
    return Batch(std::move(cmds));
  }

  std::string View() override {
    Style title =
        Style().Bold().Foreground(Color::Hex("#FFFFFF")).Background(Color::Hex("#7D56F4"));
    // Clamped before the cast, since a negative width would become a huge size_t; before the first
    // resize the rule is empty.
    std::string rule(static_cast<size_t>(std::max(0, width_)), '-');
    return title.Render(" toolkit demo ") + " " + spinner_.View() + " " +
           std::to_string(entries_.size()) + " entries\n" + rule + "\n" + viewport_.View() + "\n" +
           rule + "\n" + input_.View();
  }

 private:
  // The first entry replaces the welcome text. Empty text adds nothing, though Update still resets
  // the input.
  void AddEntry(const std::string& text) {
    if (text.empty()) return;
    entries_.push_back(text);
    std::string content;
    for (const std::string& entry : entries_) {
      // Separates entries without a trailing line feed: "a" and "b" give "> a", then "> b".
      if (!content.empty()) content += '\n';
      content += Style().Bold().Foreground(Color::Hex("#10B981")).Render("> ") + entry;
    }
    viewport_.SetContent(content);
    viewport_.GotoBottom();
  }

  TextArea input_;
  Spinner spinner_;
  Viewport viewport_;
  std::vector<std::string> entries_;
  int width_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at.
  bool inline_mode = argc > 1 && std::strcmp(argv[1], "--inline") == 0;
  Demo demo;
  Program program(demo, {.alt_screen = !inline_mode, .mouse_cell_motion = true});
  if (auto status = program.Run(); !status) {
    std::fprintf(stderr, "%s\n", status.error().text().c_str());
    return 1;
  }
  return 0;
}
