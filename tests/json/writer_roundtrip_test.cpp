// Round trip of the JSON writer through an independent reader: random texts
// (ASCII, controls, markup characters, line and paragraph separators,
// multi-byte UTF-8 and invalid bytes) are written with our writer and read
// back with nlohmann-json; what comes back must be the text with each byte
// that is not valid UTF-8 replaced by U+FFFD. Random documents written
// indented must match nlohmann-json's own two-space layout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "json/writer.hpp"

namespace vantler::json {
namespace {

// The expected reading of `text`: valid UTF-8 kept, every other byte U+FFFD.
// Written apart from the writer's own validation, from the UTF-8 table.
std::string Sanitized(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned min = 0;
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    if ((b0 & 0xE0) == 0xC0) length = 2, min = 0x80;
    if ((b0 & 0xF0) == 0xE0) length = 3, min = 0x800;
    if ((b0 & 0xF8) == 0xF0) length = 4, min = 0x10000;
    unsigned code = length == 2 ? b0 & 0x1F : length == 3 ? b0 & 0x0F : b0 & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      code = (code << 6) | (b & 0x3F);
    }
    valid = valid && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> kPieces = {
      "a", "Z", " ", "\"", "\\", "/", "<", ">", "&", "\n", "\r", "\t", "\b", "\f",
      std::string(1, '\0'), "\x01", "\x1f", "\x7f", "é", "中文", "😀", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xEF\xBF\xBD", "\xEF\xBB\xBF",
      // invalid: lone continuation, truncated sequences, overlong, surrogate, beyond U+10FFFF
      "\x80", "\xBF", "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xC0\xAF", "\xE0\x80\xAF",
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "\xFE"};
  std::string text;
  const int pieces = static_cast<int>(rng() % 24);
  for (int i = 0; i < pieces; ++i) {
    if (rng() % 4 == 0) {
      text.push_back(static_cast<char>(rng()));  // any byte at all
    } else {
      text += kPieces[rng() % kPieces.size()];
    }
  }
  return text;
}

TEST(JsonWriterRoundTrip, RandomTextsReadBackAsSanitizedText) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = RandomText(rng);
    std::string written;
    AppendJsonString(written, text);
    nlohmann::json read;
    ASSERT_NO_THROW(read = nlohmann::json::parse(written)) << written;
    ASSERT_TRUE(read.is_string());
    ASSERT_EQ(read.get<std::string>(), Sanitized(text)) << written;
    // Nothing that must be escaped is left raw.
    for (const char c : written) {
      ASSERT_FALSE(c == '<' || c == '>' || c == '&' || static_cast<unsigned char>(c) < 0x20)
          << written;
    }
    ASSERT_EQ(written.find("\xE2\x80\xA8"), std::string::npos);
    ASSERT_EQ(written.find("\xE2\x80\xA9"), std::string::npos);
  }
}

// A random document, built both ways: with our writer and as nlohmann's value.
void WriteRandom(std::mt19937& rng, int depth, Writer& writer, nlohmann::ordered_json& value) {
  const unsigned kind = depth >= 4 ? rng() % 4 : rng() % 6;
  switch (kind) {
    case 0: {
      const std::string text = "s" + std::to_string(rng() % 1000);
      writer.String(text);
      value = text;
      break;
    }
    case 1: {
      const auto number = static_cast<int64_t>(rng()) - static_cast<int64_t>(rng());
      writer.Int(number);
      value = number;
      break;
    }
    case 2: {
      const bool flag = rng() % 2 == 0;
      writer.Bool(flag);
      value = flag;
      break;
    }
    case 3:
      writer.Null();
      value = nullptr;
      break;
    case 4: {
      writer.BeginArray();
      value = nlohmann::ordered_json::array();
      const unsigned count = rng() % 4;
      for (unsigned i = 0; i < count; ++i) {
        nlohmann::ordered_json element;
        WriteRandom(rng, depth + 1, writer, element);
        value.push_back(std::move(element));
      }
      writer.EndArray();
      break;
    }
    default: {
      writer.BeginObject();
      value = nlohmann::ordered_json::object();
      const unsigned count = rng() % 4;
      for (unsigned i = 0; i < count; ++i) {
        const std::string key = "k" + std::to_string(i);
        writer.Key(key);
        WriteRandom(rng, depth + 1, writer, value[key]);
      }
      writer.EndObject();
      break;
    }
  }
}

TEST(JsonWriterRoundTrip, LayoutMatchesAnIndependentWriter) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    // The same document twice: the generator state is replayed.
    std::mt19937 write_rng(rng());
    std::string compact;
    std::string indented;
    nlohmann::ordered_json value;
    nlohmann::ordered_json unused;
    {
      std::mt19937 first = write_rng;
      Writer writer(compact);
      WriteRandom(first, 0, writer, value);
    }
    {
      std::mt19937 second = write_rng;
      Writer writer(indented, 2);
      WriteRandom(second, 0, writer, unused);
    }
    ASSERT_EQ(nlohmann::ordered_json::parse(compact), value) << compact;
    ASSERT_EQ(compact, nlohmann::ordered_json::parse(compact).dump()) << compact;
    ASSERT_EQ(indented, nlohmann::ordered_json::parse(compact).dump(2)) << indented;
  }
}

}  // namespace
}  // namespace vantler::json
