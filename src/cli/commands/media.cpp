// Media and data commands: each prints a one- or two-line summary of the
// request it stands for, built from its flags and its first positional
// argument (the subject). None calls the gateway or reads input files; ask
// alone loads the configuration, for its default model.
#include "cli/commands/commands.hpp"
#include "cli/commands/load.hpp"
#include "text/quote.hpp"
#include "text/runes.hpp"

namespace vantler::cli::commands {
namespace {

// A command with its flag values: the flags are bound to `options`, which
// the command keeps and the action shares.
template <class Options>
struct Definition {
  // Finish moves this pointer out, so a Definition can't be used again once it has been finished.
  std::unique_ptr<Command> command;
  // Held by shared_ptr so that the object stays at one address while the Definition is moved from
  // Define to Finish; the flags are bound to members of it by plain pointer.
  std::shared_ptr<Options> options = std::make_shared<Options>();
};

template <class Options>
Definition<Options> Define(std::string use, std::string short_text, std::string long_text = {}) {
  Definition<Options> definition{
      std::make_unique<Command>(std::move(use), std::move(short_text), std::move(long_text))};
  // The flags hold bare addresses inside `options`, so the command must own a share of it;
  // otherwise those pointers could outlast the Definition that made them.
  definition.command->KeepFlagValues(definition.options);
  return definition;
}

// Binds `run(options, args, io)`, which returns a core::Status, as the
// command's action.
template <class Options, class Run>
std::unique_ptr<Command> Finish(Definition<Options> definition, Run run) {
  // The capture copies the shared_ptr, so the action reads the same object the flags write to.
  // Values are looked up when the action runs, after Run in execute.cpp has parsed the flags, not
  // when the command is built.
  definition.command->action = [options = definition.options, run](
                                   Command&, const std::vector<std::string>& args, Io& io) {
    return run(*options, args, io);
  };
  return std::move(definition.command);
}

// Its declared return type matters: the lambdas below that write no return type need each of their
// returns to have the same type, and this one matches `return core::Status()`. A message failed
// this way is written to standard error by Run without the usage text, and the exit code is
// kExitFailure.
core::Status Complain(const char* message) { return core::Fail(message); }

struct AskOptions {
  // Empty means that the model from the configuration is used.
  std::string model;
};

struct MigrateOptions {
  std::string from;
};

struct TranscribeOptions {
  std::string model, lang, format, prompt, output;
  // When set, the action needs no audio file.
  bool realtime = false;
};

struct SpeakOptions {
  std::string model, voice, format, output;
  // The initializers in these structs repeat the defaults given when the flags are registered, so
  // change both places together.
  double speed = 1.0;
  bool stream = false;
};

struct DrawOptions {
  std::string model, size, quality, style, output;
  int64_t n = 1;
};

struct VideoOptions {
  std::string model, ratio, image, webhook, task, output;
  // Whole seconds; the action prints the number with an "s" after it.
  int64_t duration = 5;
  bool wait = true;
};

struct EmbedOptions {
  std::string model, batch, output;
  // 0 stands for the default dimension and is printed as 0, not replaced by a real size.
  int64_t dim = 0;
};

struct RerankOptions {
  std::string model;
  int64_t top = 5;
};

}  // namespace

std::unique_ptr<Command> newAskCmd() {
  auto d = Define<AskOptions>("ask [问题]", "一次性问答(非交互)");
  // Run checks this rule before it calls the action, which is why the action may take args.front()
  // without a test. A bare `ask` ends with "requires at least 1 arg(s), only received 0" and the
  // usage text.
  d.command->arg_rule = ArgRule::kAtLeast;
  d.command->min_args = 1;
  // The empty default lets the action tell a missing flag from a chosen model; an explicitly empty
  // value counts as missing too.
  d.command->flags().Text(&d.options->model, "model", 'm', "", "指定模型(覆盖默认)");
  return Finish(std::move(d),
                [](AskOptions& o, const std::vector<std::string>& args, Io& io) -> core::Status {
                  // Called with the default SaveWarning::kIgnore, so a first-use configuration
                  // that could not be written to disk still serves this command.
                  auto cfg = LoadForCommand();
                  if (!cfg) return core::Fail(cfg.error());
                  // Overrides only this run's local copy of the configuration; nothing is saved
                  // here.
                  if (!o.model.empty()) cfg->Defaults.Model = o.model;
                  // Only the first argument is used, so a question with spaces must be quoted in
                  // the shell: `ask 你好 世界` shows just 你好.
                  io.out.Write("使用 " + cfg->Defaults.Model + " 回答:" + args.front() + "\n");
                  return core::Status();
                });
}

std::unique_ptr<Command> newMigrateCmd() {
  auto d = Define<MigrateOptions>("migrate", "从其他 CLI 迁移配置");
  // A shorthand of 0 means that the flag has no one-letter form. The value is printed as given,
  // without being compared with the names in the help text.
  d.command->flags().Text(&d.options->from, "from", 0, "claude-code",
                          "源 CLI (claude-code / aider / cline)");
  return Finish(std::move(d), [](MigrateOptions& o, const std::vector<std::string>&, Io& io) {
    io.out.Write("正在从 " + o.from + " 迁移配置…\n");
    return core::Status();
  });
}

std::unique_ptr<Command> newTranscribeCmd() {
  auto d = Define<TranscribeOptions>(
      "transcribe [音频文件]", "ASR · 语音转文字(Whisper / 通义听悟 / Deepgram)",
      "转写音频文件为文本。\n"
      "\n"
      "示例:\n"
      "  vantler transcribe interview.mp3\n"
      "  vantler transcribe meeting.wav --lang zh --format srt > meeting.srt\n"
      "  vantler transcribe podcast.m4a --model whisper-large-v3\n"
      "  vantler transcribe --realtime    # 麦克风实时识别(开发态)\n");
  FlagSet& f = d.command->flags();
  // Refers to the shared options object, not to `d`, so the bindings below stay good after `d` is
  // moved into Finish. The action's parameter of the same name is that same object, passed in at
  // run time.
  TranscribeOptions& o = *d.options;
  f.Text(&o.model, "model", 'm', "whisper-large-v3", "ASR 模型");
  f.Text(&o.lang, "lang", 0, "", "语言代码(zh/en/...,留空自动检测)");
  f.Text(&o.format, "format", 0, "text", "输出格式:json/text/srt/vtt");
  f.Bool(&o.realtime, "realtime", 0, false, "麦克风实时识别");
  f.Text(&o.prompt, "prompt", 0, "", "上下文提示词,提升专业术语识别");
  f.Text(&o.output, "output", 'o', "", "输出文件(默认 stdout)");
  return Finish(
      std::move(d), [](TranscribeOptions& o, const std::vector<std::string>& args, Io& io) {
        // Tested before the arguments, because this mode needs no file; a file given along with
        // --realtime is ignored.
        if (o.realtime) {
          io.out.Write("→ 启动麦克风实时识别(按 Ctrl+C 停止)…\n");
          return core::Status();
        }
        // The test sits here and not in arg_rule because a file is required only without
        // --realtime. It must come before args.front(), which is undefined on an empty vector.
        if (args.empty()) return Complain("❌ 请指定音频文件,或加 --realtime");
        // An unset language leaves its place empty: `transcribe a.mp3` names whisper-large-v3 and
        // a.mp3, then shows nothing after "语言: ".
        io.out.Write("→ 使用 " + o.model + " 转写 " + args.front() + "(语言: " + o.lang + ")…\n");
        return core::Status();
      });
}

std::unique_ptr<Command> newSpeakCmd() {
  auto d = Define<SpeakOptions>("speak [文本]", "TTS · 文字转语音(OpenAI / ElevenLabs / CosyVoice)",
                                "把文本合成为语音。文本可以作为参数,也可以从 stdin 读取。\n"
                                "\n"
                                "示例:\n"
                                "  vantler speak \"你好,我是 Vantler\" > hello.mp3\n"
                                "  vantler speak \"...\" --voice nova --speed 1.2 -o out.mp3\n"
                                "  cat article.md | vantler speak --model tts-1-hd -o article.mp3\n"
                                "  vantler speak \"实时合成\" --stream | mpv -\n");
  FlagSet& f = d.command->flags();
  SpeakOptions& o = *d.options;
  f.Text(&o.model, "model", 'm', "tts-1", "TTS 模型");
  f.Text(&o.voice, "voice", 'v', "alloy",
         "音色(alloy/echo/fable/onyx/nova/shimmer 或自定义 voice_id)");
  f.Double(&o.speed, "speed", 0, 1.0, "语速(0.25-4.0)");
  f.Text(&o.format, "format", 0, "mp3", "输出格式:mp3/opus/aac/flac/wav/pcm");
  f.Text(&o.output, "output", 'o', "", "输出文件(默认 stdout)");
  f.Bool(&o.stream, "stream", 0, false, "流式输出(边合成边播)");
  return Finish(std::move(d), [](SpeakOptions& o, const std::vector<std::string>& args, Io& io) {
    // Counts characters, not bytes: 你好 gives 2, although it takes 6 bytes in UTF-8. With no
    // argument the count is 0 and the command still succeeds, whereas draw fails in that case.
    const size_t characters = args.empty() ? 0 : text::CountRunes(args.front());
    io.out.Write("→ 使用 " + o.model + " · 音色 " + o.voice + " · 合成 " +
                 std::to_string(characters) + " 字符…\n");
    return core::Status();
  });
}

std::unique_ptr<Command> newDrawCmd() {
  auto d = Define<DrawOptions>(
      "draw [提示词]", "Image Gen · 文生图(DALL-E / SD / Midjourney / 即梦)",
      "用文本提示词生成图像。\n"
      "\n"
      "示例:\n"
      "  vantler draw \"一只赛博朋克猫,霓虹灯光\" -o cat.png\n"
      "  vantler draw -m dall-e-3 --quality hd --size 1792x1024 \"...\" -o art.png\n"
      "  vantler draw -m midjourney \"...\" -n 4 -o cats/  # 生成 4 张\n");
  FlagSet& f = d.command->flags();
  DrawOptions& o = *d.options;
  f.Text(&o.model, "model", 'm', "dall-e-3", "图像模型");
  f.Text(&o.size, "size", 's', "1024x1024", "尺寸");
  f.Text(&o.quality, "quality", 'q', "standard", "质量:standard/hd");
  f.Text(&o.style, "style", 0, "vivid", "风格:vivid/natural");
  // The long name is itself one letter, so the flag is registered both as --n and as -n.
  f.Int64(&o.n, "n", 'n', 1, "生成数量");
  f.Text(&o.output, "output", 'o', "", "输出路径(文件或目录)");
  return Finish(std::move(d), [](DrawOptions& o, const std::vector<std::string>& args, Io& io) {
    // Guards both the summary and the args.front() below, so a missing prompt prints nothing on
    // standard output.
    if (args.empty()) return Complain("❌ 请提供提示词");
    io.out.Write("→ 使用 " + o.model + " · 尺寸 " + o.size + " · 生成 " + std::to_string(o.n) +
                 " 张…\n");
    // Written as a quoted literal so that the reader can see where the prompt begins and ends,
    // even if it contains spaces or quotes.
    io.out.Write("  prompt: " + text::QuoteLiteral(args.front()) + "\n");
    return core::Status();
  });
}

std::unique_ptr<Command> newVideoCmd() {
  auto d = Define<VideoOptions>(
      "video [提示词]", "Video Gen · 视频生成(可灵 / Runway / Sora)",
      "生成视频。视频生成是异步任务,可选择等待完成或后台查询。\n"
      "\n"
      "示例:\n"
      "  vantler video \"海豚跃出水面慢动作\" -d 5 -o ocean.mp4\n"
      "  vantler video \"...\" --image start.jpg -d 8 --ratio 9:16  # 图生视频\n"
      "  vantler video --task vid_01h8xxx         # 查询任务状态\n"
      "  vantler video \"...\" --webhook https://myapp.example.com/hooks/video  # 用 webhook\n");
  FlagSet& f = d.command->flags();
  VideoOptions& o = *d.options;
  f.Text(&o.model, "model", 'm', "kling-1.5", "视频模型");
  f.Int64(&o.duration, "duration", 'd', 5, "视频时长(秒)");
  f.Text(&o.ratio, "ratio", 'r', "16:9", "宽高比");
  f.Text(&o.image, "image", 0, "", "起始图(图生视频)");
  f.Text(&o.webhook, "webhook", 0, "", "完成回调 URL");
  f.Text(&o.task, "task", 0, "", "查询任务 ID");
  f.Text(&o.output, "output", 'o', "", "输出文件");
  f.Bool(&o.wait, "wait", 'w', true, "等待任务完成(默认 true)");
  return Finish(std::move(d), [](VideoOptions& o, const std::vector<std::string>& args, Io& io) {
    // A task id turns the command into a status query. It is tested first so that `video --task
    // ID` works without a prompt; if a prompt is given as well, it is not used.
    if (!o.task.empty()) {
      io.out.Write("→ 查询任务 " + o.task + "…\n");
      return core::Status();
    }
    // Reached only without a task id, when a prompt is required; the message therefore names both
    // ways to go on.
    if (args.empty()) return Complain("❌ 请提供提示词,或用 --task 查询任务");
    // With the defaults this line shows kling-1.5, 5s and 16:9; `-d 8 --ratio 9:16` changes the
    // last two to 8s and 9:16.
    io.out.Write("→ 使用 " + o.model + " · 时长 " + std::to_string(o.duration) + "s · 比例 " +
                 o.ratio + " · 提交任务…\n");
    io.out.Write("  prompt: " + text::QuoteLiteral(args.front()) + "\n");
    return core::Status();
  });
}

std::unique_ptr<Command> newEmbedCmd() {
  auto d = Define<EmbedOptions>("embed [文本]", "Embedding · 文本向量化",
                                "把文本转为向量(用于语义检索、聚类等)。\n"
                                "\n"
                                "示例:\n"
                                "  vantler embed \"智能路由\" > vec.json\n"
                                "  vantler embed \"...\" --model bge-m3 --dim 1024\n"
                                "  vantler embed --batch docs.txt -o embeddings.jsonl\n");
  FlagSet& f = d.command->flags();
  EmbedOptions& o = *d.options;
  f.Text(&o.model, "model", 'm', "text-embedding-3-large", "Embedding 模型");
  // 0 is also the registered default, so leaving the flag out and passing `--dim 0` look the same
  // to the action.
  f.Int64(&o.dim, "dim", 0, 0, "维度(0=默认)");
  f.Text(&o.batch, "batch", 0, "", "批量文件(每行一条)");
  f.Text(&o.output, "output", 'o', "", "输出 JSON/JSONL 文件");
  return Finish(std::move(d), [](EmbedOptions& o, const std::vector<std::string>& args, Io& io) {
    // The batch file wins over a text argument. With neither, the action prints nothing and still
    // returns success, so an argument is never demanded here.
    if (!o.batch.empty()) {
      io.out.Write("→ 批量处理 " + o.batch + "(每行一条)…\n");
    } else if (!args.empty()) {
      // `embed 智能路由 --dim 1024` shows the model name and 维度 1024; without the flag it shows 维度 0.
      io.out.Write("→ " + o.model + " 向量化(维度 " + std::to_string(o.dim) + ")\n");
    }
    return core::Status();
  });
}

std::unique_ptr<Command> newRerankCmd() {
  auto d = Define<RerankOptions>(
      "rerank [查询]", "Rerank · 文档重排序",
      "给一个查询和多个候选文档,返回相关性排序。文档从 stdin 读(每行一条)。\n"
      "\n"
      "示例:\n"
      "  echo -e \"智能路由\\n今天天气\\n智能调度\" | vantler rerank \"AI 路由\" --top 2\n"
      "  cat candidates.txt | vantler rerank \"...\" --model bge-reranker-v2-m3\n");
  FlagSet& f = d.command->flags();
  RerankOptions& o = *d.options;
  f.Text(&o.model, "model", 'm', "bge-reranker-v2-m3", "Rerank 模型");
  f.Int64(&o.top, "top", 'n', 5, "返回 top N");
  return Finish(std::move(d), [](RerankOptions& o, const std::vector<std::string>& args, Io& io) {
    // The query is the one required argument. A missing one fails through Complain, so the user
    // sees this message alone and not the usage text.
    if (args.empty()) return Complain("❌ 请提供查询");
    // Only the first argument is taken as the query; an unquoted query of several words would be
    // cut to its first word.
    io.out.Write("→ " + o.model + " · 查询 " + text::QuoteLiteral(args.front()) + "\n");
    return core::Status();
  });
}

}  // namespace vantler::cli::commands
