// The input decoder over time: the ESC wait, pastes read as they arrive,
// pastes whose end marker never comes, and pastes past the size bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/input/stream.hpp"

namespace vantler::tui {
namespace {

using namespace std::chrono_literals;
using Clock = InputStream::Clock;

const Clock::time_point kStart{};

std::string Describe(const std::vector<InputEvent>& events) {
  std::string out;
  for (const InputEvent& e : events) {
    if (auto* k = std::get_if<KeyMsg>(&e)) out += "key{" + k->name + "} ";
    if (auto* p = std::get_if<PasteMsg>(&e)) out += "paste{" + p->text + "} ";
  }
  return out;
}

TEST(InputStream, LoneEscWaitsForItsTimeout) {
  InputStream stream;
  std::vector<InputEvent> events;
  stream.Feed("\x1b", kStart, events);
  EXPECT_EQ(stream.Deadline(), kStart + 40ms);
  stream.Expire(kStart + 39ms, events);
  EXPECT_EQ(Describe(events), "");
  stream.Expire(kStart + 40ms, events);
  EXPECT_EQ(Describe(events), "key{esc} ");
  EXPECT_EQ(stream.Deadline(), std::nullopt);
}

TEST(InputStream, PasteWithItsMarkerCutAnywhere) {
  const std::string bytes = "a\x1b[200~x\ry\x1b[201~\x03";
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    for (size_t cut2 = cut; cut2 <= bytes.size(); ++cut2) {
      InputStream stream;
      std::vector<InputEvent> events;
      stream.Feed(bytes.substr(0, cut), kStart, events);
      stream.Feed(bytes.substr(cut, cut2 - cut), kStart + 1ms, events);
      stream.Feed(bytes.substr(cut2), kStart + 2ms, events);
      EXPECT_EQ(Describe(events), "key{a} paste{x\ry} key{ctrl+c} ") << cut << " " << cut2;
    }
  }
}

// Fixed fault: a paste whose end marker never came swallowed every later
// key, Ctrl+C and Ctrl+D included.
TEST(InputStream, SilentPasteEndsAsIfItsMarkerCame) {
  struct Case {
    const char* bytes;
    const char* pasted;
  };
  const std::vector<Case> cases = {
      {"\x1b[200~abc", "abc"},
      {"\x1b[200~abc\x1b[20", "abc"},  // the marker cut short is no text
      {"\x1b[200~", ""},
      {"\x1b[200~a\x1b[A", "a\x1b[A"},
  };
  for (const Case& c : cases) {
    InputStream stream;
    std::vector<InputEvent> events;
    stream.Feed(c.bytes, kStart, events);
    EXPECT_EQ(stream.Deadline(), kStart + 500ms);
    stream.Expire(kStart + 499ms, events);
    EXPECT_EQ(Describe(events), "") << c.bytes;
    stream.Expire(kStart + 500ms, events);
    stream.Feed("\x03", kStart + 600ms, events);
    stream.Feed("\x04", kStart + 601ms, events);
    EXPECT_EQ(Describe(events), "paste{" + std::string(c.pasted) + "} key{ctrl+c} key{ctrl+d} ")
        << c.bytes;
  }
}

TEST(InputStream, PasteThatKeepsComingIsNotCutBySilenceChecks) {
  InputStream stream;
  std::vector<InputEvent> events;
  stream.Feed("\x1b[200~a", kStart, events);
  for (int i = 1; i <= 10; ++i) {
    stream.Feed("b", kStart + i * 400ms, events);
    stream.Expire(kStart + i * 400ms + 100ms, events);
  }
  stream.Feed("\x1b[201~", kStart + 5s, events);
  EXPECT_EQ(Describe(events), "paste{abbbbbbbbbb} ");
}

// A paste past the bound comes in pieces; its line breaks stay text and
// no piece splits a character, a CR LF pair or the end marker.
TEST(InputStream, LongPasteComesInPiecesThatAddUpToIt) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "é\r\n你";
  for (size_t limit : {16u, 17u, 18u, 19u, 23u}) {
    for (size_t read = 1; read <= 7; ++read) {
      InputStream stream({.paste_limit = limit});
      std::vector<InputEvent> events;
      const std::string bytes = "\x1b[200~" + text + "\x1b[201~\r";
      for (size_t at = 0; at < bytes.size(); at += read) {
        stream.Feed(bytes.substr(at, read), kStart, events);
      }
      std::string joined;
      ASSERT_GE(events.size(), 2u);
      for (size_t i = 0; i + 1 < events.size(); ++i) {
        const std::string& piece = std::get<PasteMsg>(events[i]).text;
        EXPECT_LE(piece.size(), limit);
        if (i > 0) {
          ASSERT_FALSE(piece.empty());
          EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xc0, 0x80u) << "a split character";
          EXPECT_FALSE(joined.ends_with('\r') && piece.starts_with('\n')) << "a split CR LF";
        }
        joined += piece;
      }
      EXPECT_EQ(joined, text);
      EXPECT_EQ(std::get<KeyMsg>(events.back()).name, "enter");
    }
  }
}

}  // namespace
}  // namespace vantler::tui
