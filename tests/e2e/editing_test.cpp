// Editing the chat's input through the real binary in tmux: the line-break
// keys in the forms terminals send them, Enter still sending, and edits
// that step over whole visible characters. What was sent is read from the
// stand-in's record of requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace vantler::e2e {
namespace {

using Json = nlohmann::json;

std::string Dump(const std::vector<std::string>& screen) {
  std::string out;
  for (const auto& row : screen) out += row + "\n";
  return out;
}

// The user texts of the chat requests so far, last message of each.
std::vector<std::string> SentTexts(const ChatSession& chat) {
  std::vector<std::string> texts;
  for (const auto& line : chat.Requests()) {
    const Json request = Json::parse(line);
    if (request["path"] != "/v1/chat/completions") continue;
    const Json body = Json::parse(request["body"].get<std::string>());
    texts.push_back(body["messages"].back()["content"]);
  }
  return texts;
}

bool WaitForSent(const ChatSession& chat, size_t count) {
  return WaitFor([&] { return SentTexts(chat).size() >= count; });
}

TEST(Editing, LineBreakKeysInsertABreakAndEnterSends) {
  std::string error;
  auto chat = ChatSession::Start(ChatOptions{}, &error);
  ASSERT_NE(chat, nullptr) << error;
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());

  // Shift+Enter as the keyboard protocol and as modifyOtherKeys send it,
  // Alt+Enter, Ctrl+J: each only breaks the line.
  chat->Type("one");
  for (const char* key : {"\x1b[13;2u", "\x1b[27;2;13~", "\x1b\r", "\n"}) {
    chat->SendBytes(key);
    chat->Type("more");
  }
  ASSERT_TRUE(chat->WaitForText("5 more")) << Dump(chat->Screen());
  EXPECT_TRUE(SentTexts(*chat).empty());
  chat->Keys("Enter");
  ASSERT_TRUE(WaitForSent(*chat, 1)) << Dump(chat->Screen());
  EXPECT_EQ(SentTexts(*chat)[0], "one\nmore\nmore\nmore\nmore");
  ASSERT_TRUE(chat->WaitForText("收到: one")) << Dump(chat->Screen());

  chat->Keys("C-c");
  ASSERT_TRUE(chat->WaitForExit());
  EXPECT_EQ(chat->ExitStatus(), 0);
}

TEST(Editing, MovesAndDeletesStepOverWholeCharacters) {
  std::string error;
  auto chat = ChatSession::Start(ChatOptions{}, &error);
  ASSERT_NE(chat, nullptr) << error;
  ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());

  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  // Left once crosses the family; Backspace then takes all of it.
  chat->Type("x" + family + "y");
  chat->Keys("Left");
  chat->Keys("BSpace");
  // Backspace takes a whole flag; Left steps over the letter with its mark.
  chat->Type("🇨🇳🇯🇵");
  chat->Keys("BSpace");
  chat->Keys("End");
  chat->Type("cafe\u0301");
  chat->Keys("Left");
  chat->Type("!");
  chat->Keys("Enter");
  ASSERT_TRUE(WaitForSent(*chat, 1)) << Dump(chat->Screen());
  EXPECT_EQ(SentTexts(*chat)[0], "x🇨🇳ycaf!e\u0301");

  chat->Keys("C-d");
  ASSERT_TRUE(chat->WaitForExit());
  EXPECT_EQ(chat->ExitStatus(), 0);
}

// Fixed fault: a paste whose end marker never came swallowed every later
// key, so Ctrl+C and Ctrl+D could not end the chat.
TEST(Editing, PasteWithoutItsEndMarkerEndsAndTheQuitKeysWork) {
  for (const char* quit : {"C-c", "C-d"}) {
    SCOPED_TRACE(quit);
    std::string error;
    auto chat = ChatSession::Start(ChatOptions{}, &error);
    ASSERT_NE(chat, nullptr) << error;
    ASSERT_TRUE(chat->WaitForText("💰 ¥1288.00")) << Dump(chat->Screen());
    chat->SendBytes("\x1b[200~pasted text\rsecond line");
    ASSERT_TRUE(chat->WaitForText("2 second line")) << Dump(chat->Screen());
    EXPECT_TRUE(SentTexts(*chat).empty()) << "the pasted line break is no Enter";
    chat->Keys(quit);
    ASSERT_TRUE(chat->WaitForExit()) << Dump(chat->Screen());
    EXPECT_EQ(chat->ExitStatus(), 0);
  }
}

}  // namespace
}  // namespace vantler::e2e
