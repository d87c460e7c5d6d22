// Help, usage and version texts of the program's tree, byte for byte.
#include <gtest/gtest.h>

#include "cli_fixture.hpp"

namespace vantler::cli::testing {
namespace {

// Compares the program's help output with fixed texts, from plain calls such as `--help` to topics
// that do not exist. The constants hold expected output, and RunProgram supplies the actual
// streams and status. Short pages are compared whole. The longer media pages are checked by their
// opening in one test and by their closing flag table in another. The text for an unknown topic is
// cut out of kRootHelp, so an edit to that constant also changes what the last test expects.
constexpr const char* kRootHelp =
    "Vantler AI 编码 CLI · 国内最好用的 AI 编码助手\n"
    "\n"
    "Usage:\n"
    "  vantler [flags]\n"
    "  vantler [command]\n"
    "\n"
    "Available Commands:\n"
    "  ask         一次性问答(非交互)\n"
    "  balance     查询余额与套餐用量\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  draw        Image Gen · 文生图(DALL-E / SD / Midjourney / 即梦)\n"
    "  embed       Embedding · 文本向量化\n"
    "  help        Help about any command\n"
    "  init        在当前项目初始化 .vantler/\n"
    "  login       登录 Vantler 账户\n"
    "  logout      注销当前账户\n"
    "  migrate     从其他 CLI 迁移配置\n"
    "  plan        套餐管理\n"
    "  rerank      Rerank · 文档重排序\n"
    "  speak       TTS · 文字转语音(OpenAI / ElevenLabs / CosyVoice)\n"
    "  transcribe  ASR · 语音转文字(Whisper / 通义听悟 / Deepgram)\n"
    "  video       Video Gen · 视频生成(可灵 / Runway / Sora)\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for vantler\n"
    "  -v, --version   version for vantler\n"
    "\n"
    "Additional help topics:\n"
    "  vantler config     查看或修改配置\n"
    "  vantler trace      查看最近一次调用的路由 Trace\n"
    "\n"
    "Use \"vantler [command] --help\" for more information about a command.\n";

// Compared as a whole, so the column layout counts too. Flags are sorted by long name, and those
// without a letter are indented to line up with the rest. A text flag shows its default in quotes,
// while `--realtime`, a switch that is off by default, shows none.
constexpr const char* kTranscribeHelp =
    "转写音频文件为文本。\n"
    "\n"
    "示例:\n"
    "  vantler transcribe interview.mp3\n"
    "  vantler transcribe meeting.wav --lang zh --format srt > meeting.srt\n"
    "  vantler transcribe podcast.m4a --model whisper-large-v3\n"
    "  vantler transcribe --realtime    # 麦克风实时识别(开发态)\n"
    "\n"
    "Usage:\n"
    "  vantler transcribe [音频文件] [flags]\n"
    "\n"
    "Flags:\n"
    "      --format string   输出格式:json/text/srt/vtt (default \"text\")\n"
    "  -h, --help            help for transcribe\n"
    "      --lang string     语言代码(zh/en/...,留空自动检测)\n"
    "  -m, --model string    ASR 模型 (default \"whisper-large-v3\")\n"
    "  -o, --output string   输出文件(默认 stdout)\n"
    "      --prompt string   上下文提示词,提升专业术语识别\n"
    "      --realtime        麦克风实时识别\n";

// A number is shown bare, as in `(default 1)`, and a text in quotes. `--output` has no default to
// show, so its line ends with the description.
constexpr const char* kDrawHelp =
    "用文本提示词生成图像。\n"
    "\n"
    "示例:\n"
    "  vantler draw \"一只赛博朋克猫,霓虹灯光\" -o cat.png\n"
    "  vantler draw -m dall-e-3 --quality hd --size 1792x1024 \"...\" -o art.png\n"
    "  vantler draw -m midjourney \"...\" -n 4 -o cats/  # 生成 4 张\n"
    "\n"
    "Usage:\n"
    "  vantler draw [提示词] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help             help for draw\n"
    "  -m, --model string     图像模型 (default \"dall-e-3\")\n"
    "  -n, --n int            生成数量 (default 1)\n"
    "  -o, --output string    输出路径(文件或目录)\n"
    "  -q, --quality string   质量:standard/hd (default \"standard\")\n"
    "  -s, --size string      尺寸 (default \"1024x1024\")\n"
    "      --style string     风格:vivid/natural (default \"vivid\")\n";

// Holds the flag table without the lines above it, because the test matches it against the end of
// the output. The default speed is printed as `1`, with no decimal point, although the flag takes
// a float.
constexpr const char* kSpeakFlags =
    "Flags:\n"
    "      --format string   输出格式:mp3/opus/aac/flac/wav/pcm (default \"mp3\")\n"
    "  -h, --help            help for speak\n"
    "  -m, --model string    TTS 模型 (default \"tts-1\")\n"
    "  -o, --output string   输出文件(默认 stdout)\n"
    "      --speed float     语速(0.25-4.0) (default 1)\n"
    "      --stream          流式输出(边合成边播)\n"
    "  -v, --voice string    音色(alloy/echo/fable/onyx/nova/shimmer 或自定义 voice_id) (default "
    "\"alloy\")\n";

// Starts at `Usage:`, the heading where the expected opening of the video page stops, so the two
// checks meet there. `--wait` is on by default and therefore gets a printed `(default true)` after
// the one written in its own description.
constexpr const char* kVideoUsage =
    "Usage:\n"
    "  vantler video [提示词] [flags]\n"
    "\n"
    "Flags:\n"
    "  -d, --duration int     视频时长(秒) (default 5)\n"
    "  -h, --help             help for video\n"
    "      --image string     起始图(图生视频)\n"
    "  -m, --model string     视频模型 (default \"kling-1.5\")\n"
    "  -o, --output string    输出文件\n"
    "  -r, --ratio string     宽高比 (default \"16:9\")\n"
    "      --task string      查询任务 ID\n"
    "  -w, --wait             等待任务完成(默认 true) (default true)\n"
    "      --webhook string   完成回调 URL\n";

// One call and its expected output. Status and standard error have no field because the loop
// expects 0 and an empty text for every case.
struct HelpCase {
  std::vector<std::string> args;
  // Matched with ==, so the final newlines are part of the expectation.
  std::string out;
};

TEST(Help, PrintsDescriptionAndUsageOnStandardOutput) {
  // Several spellings must lead to one text: `--help`, `-h` and `help` for the root, and `help
  // transcribe` for a command. In the `x.mp3 -h --realtime` case help wins although a file and
  // another flag stand around it. `config` and `trace` answer with their description and an empty
  // line whatever words follow, so `config set x` changes nothing and still ends with status 0.
  const HelpCase cases[] = {
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"transcribe", "--help"}, kTranscribeHelp},
      {{"help", "transcribe"}, kTranscribeHelp},
      {{"transcribe", "x.mp3", "-h", "--realtime"}, kTranscribeHelp},
      {{"draw", "-h"}, kDrawHelp},
      {{"config"}, "查看或修改配置\n\n"},
      {{"config", "--help"}, "查看或修改配置\n\n"},
      {{"config", "set", "x"}, "查看或修改配置\n\n"},
      {{"trace", "last"}, "查看最近一次调用的路由 Trace\n\n"},
      {{"help", "trace"}, "查看最近一次调用的路由 Trace\n\n"},
      {{"--version"}, "vantler version 1.0.19\n"},
      {{"-v"}, "vantler version 1.0.19\n"},
      {{"plan", "--help"},
       "套餐管理\n\nUsage:\n  vantler plan [upgrade <plan_id>] [flags]\n\nFlags:\n"
       "  -h, --help   help for plan\n"},
      {{"help", "help"},
       "Help provides help for any command in the application.\n"
       "Simply type vantler help [path to command] for full details.\n\n"
       "Usage:\n  vantler help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n"},
      {{"ask", "--help"},
       "一次性问答(非交互)\n\nUsage:\n  vantler ask [问题] [flags]\n\nFlags:\n"
       "  -h, --help           help for ask\n"
       "  -m, --model string   指定模型(覆盖默认)\n"},
      {{"migrate", "-h"},
       "从其他 CLI 迁移配置\n\nUsage:\n  vantler migrate [flags]\n\nFlags:\n"
       "      --from string   源 CLI (claude-code / aider / cline) (default \"claude-code\")\n"
       "  -h, --help          help for migrate\n"},
  };
  for (const HelpCase& c : cases) {
    const RunResult r = RunProgram(c.args);
    // Set before the expectations so that a failure names the arguments of its case; the loop
    // otherwise gives no hint which one it was.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // Help that was asked for is a result, so nothing may reach standard error.
    EXPECT_EQ(r.err, "");
  }
}

TEST(Help, ShowsEveryFlagWithTypeAndDefault) {
  const RunResult speak = RunProgram({"speak", "--help"});
  // The two newlines in front require an empty line above the `Flags:` heading. This search
  // accepts a match anywhere; the next check ties the table to the end of the output.
  EXPECT_NE(speak.out.find(std::string("\n\n") + kSpeakFlags), std::string::npos) << speak.out;
  EXPECT_TRUE(speak.out.ends_with(kSpeakFlags));
  const RunResult video = RunProgram({"video", "--help"});
  EXPECT_TRUE(video.out.ends_with(kVideoUsage)) << video.out;
  const RunResult embed = RunProgram({"embed", "--help"});
  // `--dim` has 0 as its default and shows no `(default 0)`; the description itself explains the
  // zero.
  EXPECT_TRUE(embed.out.ends_with(
      "Flags:\n"
      "      --batch string    批量文件(每行一条)\n"
      "      --dim int         维度(0=默认)\n"
      "  -h, --help            help for embed\n"
      "  -m, --model string    Embedding 模型 (default \"text-embedding-3-large\")\n"
      "  -o, --output string   输出 JSON/JSONL 文件\n"))
      << embed.out;
}

TEST(Help, LongDescriptionsOfTheMediaCommands) {
  // Each text runs up to the `Usage:` heading and leaves what follows open. In the rerank example
  // `\\n` stands for a backslash and an n on the screen, since the user is meant to type them for
  // `echo -e`.
  const std::pair<const char*, const char*> cases[] = {
      {"speak",
       "把文本合成为语音。文本可以作为参数,也可以从 stdin 读取。\n\n示例:\n"
       "  vantler speak \"你好,我是 Vantler\" > hello.mp3\n"
       "  vantler speak \"...\" --voice nova --speed 1.2 -o out.mp3\n"
       "  cat article.md | vantler speak --model tts-1-hd -o article.mp3\n"
       "  vantler speak \"实时合成\" --stream | mpv -\n\nUsage:\n"},
      {"video",
       "生成视频。视频生成是异步任务,可选择等待完成或后台查询。\n\n示例:\n"
       "  vantler video \"海豚跃出水面慢动作\" -d 5 -o ocean.mp4\n"
       "  vantler video \"...\" --image start.jpg -d 8 --ratio 9:16  # 图生视频\n"
       "  vantler video --task vid_01h8xxx         # 查询任务状态\n"
       "  vantler video \"...\" --webhook https://myapp.example.com/hooks/video  # 用 webhook\n"
       "\nUsage:\n"},
      {"embed",
       "把文本转为向量(用于语义检索、聚类等)。\n\n示例:\n"
       "  vantler embed \"智能路由\" > vec.json\n"
       "  vantler embed \"...\" --model bge-m3 --dim 1024\n"
       "  vantler embed --batch docs.txt -o embeddings.jsonl\n\nUsage:\n"},
      {"rerank",
       "给一个查询和多个候选文档,返回相关性排序。文档从 stdin 读(每行一条)。\n\n示例:\n"
       "  echo -e \"智能路由\\n今天天气\\n智能调度\" | vantler rerank \"AI 路由\" --top 2\n"
       "  cat candidates.txt | vantler rerank \"...\" --model bge-reranker-v2-m3\n\nUsage:\n"},
  };
  for (const auto& [command, start] : cases) {
    const RunResult r = RunProgram({command, "--help"});
    EXPECT_TRUE(r.out.starts_with(start)) << r.out;
  }
}

TEST(Help, UnknownTopicGoesToStandardErrorWithTheRootUsage) {
  const RunResult r = RunProgram({"help", "hello"});
  // An unknown topic is not a failure: the status stays 0, although the message goes to standard
  // error.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The root has not run, so its own flags are not part of this usage.
  std::string usage = kRootHelp;
  // Drops the description above the first `Usage:`.
  usage = usage.substr(usage.find("Usage:"));
  // Begins with the line end of the last command and stops before the line end of the version
  // flag. Once it is cut out, the remaining newlines still leave exactly one empty line before
  // `Additional help topics:`.
  const std::string flags =
      "\n\nFlags:\n  -h, --help      help for vantler\n"
      "  -v, --version   version for vantler";
  // The text must match kRootHelp exactly. Otherwise find returns npos and erase throws
  // std::out_of_range.
  usage.erase(usage.find(flags), flags.size());
  // 18 is the length of `  vantler [flags]\n`: two blanks, seven letters, a blank, seven
  // characters and the newline. It must change together with the search text.
  usage.replace(usage.find("  vantler [flags]\n"), 18, "  vantler\n");
  EXPECT_EQ(r.err, "Unknown help topic [`hello`]\n" + usage);
}

}  // namespace
}  // namespace vantler::cli::testing
