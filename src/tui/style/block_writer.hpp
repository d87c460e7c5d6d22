// The general line writer: lines that may hold SGR of their own, whose
// resets must not end the style's colours early.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "text/width.hpp"
#include "tui/style/sgr.hpp"

namespace vantler::tui::detail {

// Writes the lines of one block into `out`.
class BlockWriter {
 public:
  struct Look {
    std::string_view bg_open, fg_open, outer_params, fg_off;
    int pad;
    int block_width;  // 0: lines are not filled
  };

  // `head` and `blanks` are the caller's buffers, overwritten here.
  BlockWriter(std::string& out, const Look& look, std::string& head, std::string& blanks)
      : out_(out), look_(look), head_(head), blanks_(blanks) {
    // "<bg><left padding><fg>" before the text of a line, and blanks
    // followed by the reset after it, so that a line costs few appends.
    head_.clear();
    head_ += look.bg_open;
    head_.append(static_cast<size_t>(look.pad), ' ');
    head_blank_len_ = head_.size();
    head_ += look.fg_open;
    const size_t fill = static_cast<size_t>(std::max(look.block_width, 2 * look.pad));
    blanks_.assign(fill, ' ');
    if (!look.bg_open.empty()) blanks_ += kReset;
  }

  // One line of `cells` cells of text (which may hold SGR sequences).
  void Line(std::string_view text, int cells, bool escapes) {
    if (!first_) out_ += '\n';
    first_ = false;
    const int fill =
        look_.block_width > 0 ? std::max(0, look_.block_width - 2 * look_.pad - cells) : 0;
    const size_t rest = static_cast<size_t>(fill) + static_cast<size_t>(look_.pad);
    if (text.empty() && carried_.empty()) {
      if (rest == 0 && look_.pad == 0) return;  // nothing to draw
      out_.append(head_.data(), head_blank_len_);
      Blanks(rest);
      return;
    }
    out_ += head_;
    bool inner = false;
    if (!carried_.empty()) {
      out_ += carried_;
      inner = true;
    }
    if (escapes) {
      PutStyled(text);
      inner = true;
    } else {
      out_ += text;
    }
    if (look_.bg_open.empty()) {
      if (!look_.fg_open.empty() || inner) out_ += kReset;
    } else if (rest > 0) {
      if (inner) {
        out_ += kReset;
        out_ += look_.bg_open;
      } else {
        out_ += look_.fg_off;
      }
    }
    Blanks(rest);
  }

 private:
  // `n` blanks, then the reset when the line has a background.
  void Blanks(size_t n) {
    const size_t reset = look_.bg_open.empty() ? 0 : kReset.size();
    while (n + reset > blanks_.size()) {
      out_.append(blanks_.size() - reset, ' ');
      n -= blanks_.size() - reset;
    }
    out_.append(blanks_.data() + (blanks_.size() - reset - n), n + reset);
  }

  void PutStyled(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      const size_t esc = text.find('\x1b', i);
      const size_t stop = esc == std::string_view::npos ? text.size() : esc;
      out_.append(text.data() + i, stop - i);
      i = stop;
      if (i < text.size()) {
        const size_t len = text::EscapeLength(text, i);
        Escape(text.substr(i, len));
        i += len;
      }
    }
  }

  // An SGR of the text itself: after a reset in it, the outer style is set
  // again so that colours continue to the end of the line. The attributes
  // in effect are carried to the following lines.
  void Escape(std::string_view seq) {
    const std::string_view params = seq.substr(2, seq.size() - 3);
    const size_t after = AfterLastReset(params);
    if (after == std::string_view::npos) {
      out_ += seq;
      carried_ += seq;
      return;
    }
    const std::string_view rest =
        after < params.size() ? params.substr(after + 1) : std::string_view();
    out_ += "\x1b[0";
    if (!look_.outer_params.empty()) {
      out_ += ';';
      out_ += look_.outer_params;
    }
    if (!rest.empty()) {
      out_ += ';';
      out_ += rest;
    }
    out_ += 'm';
    carried_.clear();
    if (!rest.empty()) {
      carried_ += "\x1b[";
      carried_ += rest;
      carried_ += 'm';
    }
  }

  std::string& out_;
  Look look_;
  bool first_ = true;
  std::string carried_;
  size_t head_blank_len_ = 0;
  std::string& head_;
  std::string& blanks_;
};

}  // namespace vantler::tui::detail
