// Writes the benchmarks' chat transcripts: transcript-N.json for N = 10, 100,
// 1,000 and 5,000 entries, each a JSON list of {"role", "content"} objects,
// each smaller file the first N entries of the largest. Entries alternate
// between the user and the reply; about one reply in twenty-two is an error
// entry of the system instead. The texts mix what real chats hold: English
// and Chinese prose, fenced code, long unbroken lines (hashes, base64, paths),
// URLs, emoji with skin tones, ZWJ sequences, flags, VS16 and combining marks.
//
// The output is the same byte for byte on every run and every machine: the
// generator draws from a PRNG of its own with integer arithmetic only (the
// standard distributions differ between standard libraries).
//
// Usage: vantler-transcript-gen OUT_DIR
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// SplitMix64: small, fast, and fully specified by its seed.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}

  // The state moves by an odd constant and wraps modulo 2^64, so it passes through all 2^64 values
  // before it repeats. Unsigned overflow is defined in C++, which keeps the sequence equal on
  // every platform.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // In [0, n); the modulo's bias is irrelevant here and fixed for all runs.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  // Both ends are included: Between(1, 4) is 1 + Below(4), so 1 to 4. low must not exceed high, or
  // the subtraction wraps around.
  size_t Between(size_t low, size_t high) { return low + Below(high - low + 1); }
  // Uses one draw whatever the outcome; 0 is never true and 100 always is.
  bool Percent(size_t p) { return Below(100) < p; }

 private:
  uint64_t state_;
};

// The size in the type has to match the number of texts: with too few, the rest of the array is
// empty views that would be drawn like the others. Adding, removing or reordering texts changes
// the generated files. Url cuts these sentences at byte positions, so they must stay plain ASCII,
// or a cut could split a character.
constexpr std::array<std::string_view, 24> kEnglish = {
    "Sure, let me walk through what is happening here.",
    "The simplest fix is to trim the input before checking whether it is empty.",
    "This is a classic off-by-one: the loop should stop one line earlier.",
    "Escape sequences count for nothing when the width of a line is measured.",
    "With a fixed width every line is padded with blanks, which is why the output is so large.",
    "The decoder accepts unknown fields by default; refuse them if you want strict parsing.",
    "I ran the benchmark three times and the median stayed within five percent.",
    "Keep the event loop free of blocking calls; return a command instead.",
    "Make sure the mutex is released on every path, including the early return on error.",
    "Your regular expression is greedy, so it swallows the closing quote as well.",
    "The request times out because the client never reads the response body to the end.",
    "I would keep the configuration loading in one place and pass the record by reference.",
    "Let me know if you want the same change applied to the other subcommands as well.",
    "Wide characters take two cells, so the cursor has to move by the display width.",
    "The second call is redundant: the first one already normalised the line endings.",
    "A session bus has to be running, because the keyring is reached over D-Bus.",
    "Copy the slice before handing it to the worker, or both will share the same buffer.",
    "The test hangs on CI because the fake server never closes its side of the socket.",
    "Reuse the buffer between frames; page faults are expensive on small machines.",
    "The balance goes negative when a refund arrives after the quota was reset.",
    "Splitting the long function into parsing and rendering makes both easier to test.",
    "Grapheme clusters, not code points, decide where the cursor may stop.",
    "Everything else looks fine, and the tests pass locally.",
    "After the change the program starts in about a millisecond on this machine.",
};

// ChineseParagraph joins these without a separator, so each sentence carries its own closing
// punctuation.
constexpr std::array<std::string_view, 20> kChinese = {
    "好的,我来解释一下这段代码在做什么。",
    "这个函数每一帧都会被调用,所以应该尽量少分配内存。",
    "测量行宽的时候,转义序列不计入宽度。",
    "可以考虑把这个很长的函数拆成解析和渲染两部分。",
    "在 Linux 上,密钥存储通过 D-Bus 访问,所以需要会话总线在运行。",
    "这里是一个典型的差一错误,循环应该在倒数第一行停下。",
    "中日韩文字的断行规则比按空格拆分要复杂得多。",
    "建议把配置的加载放在一个地方,然后按引用传递给其他模块。",
    "第二次调用是多余的,第一次已经把换行符统一了。",
    "其他部分看起来都没有问题,本地测试也全部通过了。",
    "修改之后,这个程序在这台机器上大约一毫秒就能启动。",
    "事件循环里不要做阻塞调用,应该返回一个命令让运行时去执行。",
    "宽字符占两个单元格,所以光标要按显示宽度移动。",
    "请求超时是因为客户端没有把响应体读完。",
    "余额变成负数,是因为退款在配额重置之后才到账。",
    "正则表达式是贪婪的,所以把结尾的引号也吞掉了。",
    "每一帧都复用同一个缓冲区,缺页中断在小机器上很贵。",
    "光标只能停在字素簇的边界上,而不是码点的边界上。",
    "测试在持续集成上卡住,是因为假服务器一直没有关闭连接。",
    "如果你愿意,我可以把同样的修改也应用到其他子命令上。",
};

// Short on purpose of contrast with the replies: UserText takes one line from here or from
// kUserChinese and may add a single extra to it.
constexpr std::array<std::string_view, 16> kUserEnglish = {
    "Why does this test hang on CI but not on my laptop?",
    "The output is garbled when the line contains Chinese characters, any idea?",
    "Write a unit test for the status bar with a negative balance.",
    "How do I make the transcript scroll to the bottom after each reply?",
    "Can you explain what this function does?",
    "hmm, still failing",
    "Why is this binary 12 MB?",
    "Please make the error message friendlier.",
    "Is there a way to avoid re-rendering the whole conversation for every message?",
    "thanks!",
    "That worked. Next: the spinner flickers in tmux.",
    "What does this stack trace mean?",
    "Rename the flag to --pure and keep the old one as an alias.",
    "ok",
    "Can we cache the width of each line?",
    "The keyring asks for my password every time, why?",
};

constexpr std::array<std::string_view, 12> kUserChinese = {
    "还是不行",
    "一行里有中文的时候输出就乱了,怎么回事?",
    "给状态栏写一个余额为负数的单元测试。",
    "这个二进制为什么有 12 MB?",
    "谢谢!",
    "能不能不要每条消息都重新渲染整个对话?",
    "解释一下这个函数是做什么的。",
    "这个测试为什么在持续集成上卡住了?",
    "把错误信息改得友好一点。",
    "好了,下一个问题:在 tmux 里加载动画会闪。",
    "这段堆栈是什么意思?",
    "每次都要输入密钥环的密码,为什么?",
};

// Emoji of every kind the width code has to get right: plain, with a skin
// tone, ZWJ sequences, flags, VS16, keycaps.
constexpr std::array<std::string_view, 22> kEmoji = {
    "😅",
    "✅",
    "📝",
    "🎉",
    "👍🏽",
    "👋🏻",
    "🙏🏿",
    "🤷🏼‍♀️",
    "👨‍👩‍👧‍👦",
    "🧑‍💻",
    "🏳️‍🌈",
    "👩🏾‍🔬",
    "🇨🇳",
    "🇺🇸",
    "🇩🇪",
    "🇯🇵",
    "❤️",
    "☀️",
    "✔️",
    "⚠️",
    "1️⃣",
    "🚀",
};

// Letters with combining marks (decomposed), and scripts built on them.
constexpr std::array<std::string_view, 8> kCombining = {
    "cafe\u0301",
    "nai\u0308ve",
    "Pokémon vs Poke\u0301mon",
    "Vie\u0323\u0302t Nam",
    "a\u0310\u0301\u0327 stacked",
    "Z\u0335\u0321a\u0337l\u0336g\u0338o\u0334",
    "\u0939\u093F\u0928\u094D\u0926\u0940",
    "\u1100\u1161\u11A8 (jamo)",
};

// One host has Chinese letters, so some URLs hold characters two cells wide.
constexpr std::array<std::string_view, 6> kHosts = {
    "docs.example.com", "example.org",  "git.example.net",
    "ci.example.com",   "例子.example", "api.example.com",
};

// Transcript puts the error prefix in front, so the texts here leave it out.
constexpr std::array<std::string_view, 14> kErrors = {
    "gateway returned 429: rate limit exceeded, retry after 20s",
    "gateway returned 502: bad gateway",
    "gateway returned 402: insufficient balance",
    "gateway returned 401: token expired, run `vantler login`",
    "gateway returned 500: internal error (request id 7f3c9a)",
    "gateway returned 503: upstream overloaded",
    "Post \"http://127.0.0.1:8080/v1/chat/completions\": connection refused",
    "Post \"http://127.0.0.1:8080/v1/chat/completions\": EOF",
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
    "未登录",
    "网络错误: 连接被重置",
    "reply is not valid JSON: unexpected end of input at byte 8192",
    "no reply within 120 s",
    "the keyring is locked",
};

// The body has to end with a newline, because Fenced appends the closing fence directly after it.
// An empty language gives a fence with no tag.
struct CodeBlock {
  std::string_view language;
  std::string_view body;
};

// The outer braces are for std::array and the inner ones for the C array it holds; with nested
// initialisers like these the inner pair cannot be left out.
constexpr std::array<CodeBlock, 6> kCode = {{
    {"python",
     "import sys\nfrom pathlib import Path\n\n\ndef load_transcript(path: Path) -> list[dict]:\n"
     "    with path.open(encoding=\"utf-8\") as f:\n        return json.load(f)\n\n\n"
     "def main(argv: list[str]) -> int:\n    total = 0\n    for name in argv[1:]:\n"
     "        entries = load_transcript(Path(name))\n"
     "        total += sum(len(e[\"content\"].encode(\"utf-8\")) for e in entries)\n"
     "    print(f\"{total} bytes\")\n    return 0\n"},
    {"go",
     "func (m model) Update(msg tea.Msg) (tea.Model, tea.Cmd) {\n"
     "    switch msg := msg.(type) {\n    case tea.KeyMsg:\n        if msg.String() == \"enter\" "
     "{\n"
     "            return m, m.send(m.input.Value())\n        }\n"
     "    case replyMsg:\n        m.loading = false\n"
     "        m.messages = append(m.messages, msg.message)\n    }\n    return m, nil\n}\n"},
    {"cpp",
     "std::string Pad(std::string_view line, int width) {\n"
     "  std::string out(line);\n  const int used = DisplayWidth(line);\n"
     "  if (used < width) out.append(static_cast<size_t>(width - used), ' ');\n"
     "  return out;  // 中文占两列\n}\n"},
    {"bash",
     "set -euo pipefail\nfor f in build/bench-corpus/*.json; do\n"
     "  printf '%s %s\\n' \"$(wc -c <\"$f\")\" \"$f\"\ndone | sort -n\n"},
    {"json",
     "{\n  \"model\": \"vantler-auto\",\n  \"messages\": [\n"
     "    {\"role\": \"user\", \"content\": \"你好 👋\"}\n  ],\n"
     "  \"vantler\": {\"pure_mode\": false}\n}\n"},
    {"", "$ vantler\n❌ 错误:未登录\n$ vantler login\n✓ 已登录\n"},
}};

// LongLine indexes this with Below(64) and kHex with Below(16), so their lengths must stay 64 and
// 16.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHex = "0123456789abcdef";

// Takes exactly one draw. The returned view points into the literals of a table, so it stays valid
// after the call.
template <class T, size_t N>
std::string_view PickView(Prng& rng, const std::array<T, N>& items) {
  return items[rng.Below(N)];
}

// Concatenation without `"literal" + std::string` temporaries. Every draw
// of the generator is its own statement: the order in which the operands of
// one expression are evaluated is unspecified, and the output must not
// depend on the compiler.
std::string Cat(std::initializer_list<std::string_view> parts) {
  // The parts are copied before the call returns, so views of temporaries such as
  // std::to_string(...) are fine as arguments.
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

// Brings its own leading blank, so callers append it without a separator.
std::string Emoji(Prng& rng) { return Cat({" ", PickView(rng, kEmoji)}); }

// A line with no blank to break at.
std::string LongLine(Prng& rng) {
  std::string line;
  // The three shapes are equally likely. The hash is 7 + 64 to 192 bytes, thus 71 to 199; the data
  // URL is 22 + 120 to 400, thus 142 to 422; the path has 6 to 14 generated folders.
  switch (rng.Below(3)) {
    case 0:
      line = "sha256:";
      // The length is drawn once, in the loop's initialiser; drawing it in the condition would use
      // up a number per pass and change all later output.
      for (size_t i = 0, n = rng.Between(64, 192); i < n; ++i) line += kHex[rng.Below(16)];
      break;
    case 1:
      line = "data:image/png;base64,";
      for (size_t i = 0, n = rng.Between(120, 400); i < n; ++i) line += kBase64[rng.Below(64)];
      break;
    default:
      line = "/home/user/projects/vantler/build";
      for (size_t i = 0, n = rng.Between(6, 14); i < n; ++i) {
        line += "/";
        line += kHex[rng.Below(16)];
        line += Cat({"dir_", std::to_string(rng.Below(1000))});
      }
      line += Cat({"/transcript_renderer_test.cpp:", std::to_string(rng.Between(1, 999))});
      break;
  }
  return line;
}

std::string Url(Prng& rng) {
  std::string url = Cat({"https://", PickView(rng, kHosts)});
  for (size_t i = 0, n = rng.Between(1, 4); i < n; ++i) {
    const std::string_view words = PickView(rng, kEnglish);
    // Takes the first 3 to 12 bytes of a sentence and replaces blanks and punctuation, so the URL
    // has no break inside: 8 bytes of "Keep the event loop" become "Keep-the".
    std::string segment(words.substr(0, rng.Between(3, 12)));
    for (char& c : segment) {
      if (c == ' ' || c == ',' || c == ':' || c == ';' || c == '.') c = '-';
    }
    url += '/';
    url += segment;
  }
  if (rng.Percent(50)) {
    // Drawn ahead of the Cat call, which then holds a single draw for the line number.
    const std::string query = std::to_string(rng.Below(100000));
    url += Cat({"?q=", query, "&lang=zh-CN#L", std::to_string(rng.Between(1, 400))});
  }
  return url;
}

std::string EnglishParagraph(Prng& rng) {
  std::string text;
  for (size_t i = 0, n = rng.Between(2, 6); i < n; ++i) {
    if (i) text += ' ';
    text += PickView(rng, kEnglish);
    // The two chances are independent and apply to each sentence, so a sentence may get both an
    // emoji and a combining-mark sample.
    if (rng.Percent(8)) text += Emoji(rng);
    if (rng.Percent(5)) text += Cat({" (", PickView(rng, kCombining), ")"});
  }
  return text;
}

std::string ChineseParagraph(Prng& rng) {
  std::string text;
  // No blank goes between sentences, as Chinese text has none; the line breaker meets long runs
  // without spaces. The code span and the emoji come at most once, after the last sentence.
  for (size_t i = 0, n = rng.Between(2, 7); i < n; ++i) text += PickView(rng, kChinese);
  if (rng.Percent(30)) text += " `updateViewport()`";
  if (rng.Percent(15)) text += Emoji(rng);
  return text;
}

std::string BulletList(Prng& rng) {
  std::string text;
  for (size_t i = 0, n = rng.Between(2, 5); i < n; ++i) {
    if (i) text += '\n';
    text += "- ";
    // Only the chosen branch of the conditional runs, so a bullet costs two draws in either
    // language.
    text += rng.Percent(70) ? PickView(rng, kEnglish) : PickView(rng, kChinese);
  }
  return text;
}

std::string Fenced(Prng& rng) {
  const CodeBlock& block = kCode[rng.Below(kCode.size())];
  return Cat({"```", block.language, "\n", block.body, "```"});
}

std::string Paragraph(Prng& rng) {
  // One draw picks the kind through cumulative bounds: 30% English, 28% Chinese, 14% bullets, 16%
  // code, 5% a URL, 4% a long line, and 3% an emoji with a combining sample. A kind of 60, for
  // example, passes 30 and 58 and stops at the bullets. Moving one bound changes the shares on
  // both sides of it.
  const size_t kind = rng.Below(100);
  if (kind < 30) return EnglishParagraph(rng);
  if (kind < 58) return ChineseParagraph(rng);
  if (kind < 72) return BulletList(rng);
  if (kind < 88) return Fenced(rng);
  if (kind < 93) return Cat({"See ", Url(rng), " for the details."});
  if (kind < 97) return LongLine(rng);
  const std::string_view emoji = PickView(rng, kEmoji);
  return Cat({emoji, " ", PickView(rng, kCombining)});
}

// One reply in five is a sentence or two; the rest are a few KB.
std::string Reply(Prng& rng) {
  if (rng.Percent(20)) {
    std::string text(PickView(rng, kEnglish));
    // The English sentence is drawn first even when a Chinese one replaces it, so that draw is
    // part of the fixed sequence. With the next line a short reply can mix both languages.
    if (rng.Percent(50)) text = PickView(rng, kChinese);
    if (rng.Percent(40)) text += Cat({" ", PickView(rng, kEnglish)});
    return text;
  }
  // The target counts bytes, not characters; a Chinese character takes three in UTF-8. The size is
  // checked before a paragraph is added, so the reply ends at or above the target: at 690 of 700
  // bytes one more whole paragraph follows.
  const size_t target = rng.Between(700, 2700);
  std::string text;
  while (text.size() < target) {
    if (!text.empty()) text += "\n\n";
    text += Paragraph(rng);
  }
  return text;
}

std::string UserText(Prng& rng) {
  std::string text(rng.Percent(55) ? PickView(rng, kUserEnglish) : PickView(rng, kUserChinese));
  if (rng.Percent(15)) text += Emoji(rng);
  // A single draw chooses at most one extra, because the ranges below do not overlap: 6% a long
  // line, 4% a URL, 6% code, 6% Chinese, 4% English. The remaining 74% add nothing.
  const size_t extra = rng.Below(100);
  if (extra < 6) text += Cat({"\n", LongLine(rng)});
  if (extra >= 6 && extra < 10) text += Cat({" ", Url(rng)});
  if (extra >= 10 && extra < 16) text += Cat({"\n\n", Fenced(rng)});
  if (extra >= 16 && extra < 22) text += Cat({" ", ChineseParagraph(rng)});
  if (extra >= 22 && extra < 26) text += Cat({" ", EnglishParagraph(rng)});
  return text;
}

// role is a view and must refer to storage that outlives the entry; Transcript uses string
// literals. content is owned.
struct Entry {
  std::string_view role;
  std::string content;
};

// All entries come from one generator in order, and count only decides where it stops, so
// Transcript(10) equals the first ten entries of Transcript(5000). A draw added anywhere shifts
// the entries after it.
std::vector<Entry> Transcript(size_t count) {
  Prng rng(0x76616E746C6572ULL);
  std::vector<Entry> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Even indices are the user's, so a transcript opens with a user entry. Only odd ones draw for
    // an error, with a chance of 40 in 1000, and an error takes the place of the reply, which
    // keeps the alternation.
    if (i % 2 == 0) {
      entries.push_back({"user", UserText(rng)});
    } else if (rng.Below(1000) < 40) {
      entries.push_back({"system", Cat({"❌ 错误:", PickView(rng, kErrors)})});
    } else {
      entries.push_back({"assistant", Reply(rng)});
    }
  }
  return entries;
}

// Escapes what JSON requires and copies the other bytes as they are, so UTF-8 text stays readable
// and its byte count is kept.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes are negative and would pass the test for control
    // characters below; 0xC3 would be -61.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Puts one entry on each line. Taking a span lets main write a prefix of the list without copying
// it.
std::string Json(std::span<const Entry> entries) {
  std::string out = "[\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    out += "  {\"role\":";
    AppendJsonString(out, entries[i].role);
    out += ",\"content\":";
    AppendJsonString(out, entries[i].content);
    // JSON allows no comma after the last element, so the last entry closes without one.
    out += i + 1 < entries.size() ? "},\n" : "}\n";
  }
  return out + "]\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  // The error_code overload does not throw. A folder that could not be made shows up below, when
  // the file in it fails to open.
  std::filesystem::create_directories(dir, error);
  // Generated once at the largest size; the sizes in the loop must not exceed this count, as
  // first(n) requires n to be within the span.
  const std::vector<Entry> entries = Transcript(5000);
  for (const size_t n : {10, 100, 1000, 5000}) {
    const auto path = dir / Cat({"transcript-", std::to_string(n), ".json"});
    // Binary mode stops newline translation, which would make the bytes differ between platforms;
    // trunc replaces an earlier run's file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Json(std::span(entries).first(n));
    // A failed open also leaves the stream in a failed state, so this one test covers it too. The
    // program stops at the first such file, and those already written stay.
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
