// The scaffolding's two templates and the order in which they are written.
#include "config/project.hpp"

#include <string_view>

#include "core/fs.hpp"

namespace vantler::config {

namespace {

// Sets up a project folder with a settings file and a memory file, both taken from texts compiled
// into the program. InitProject makes the settings folder first because the settings file goes
// inside it, and writes the memory file last, beside that folder. Each step runs only if the one
// before succeeded, and nothing is undone, so a failure can leave earlier results on disk.
constexpr std::string_view kProjectTemplate =
    "project: my-project\n"
    "languages: [go]\n"
    "\n"
    "# 项目级记忆文件:每次会话开始时作为上下文读取\n"
    "memory_file: ./VANTLER.md\n"
    "\n"
    "models:\n"
    "  default: claude-opus-4-7\n"
    "  for_simple: qwen-3-6-flash\n"
    "\n"
    "ignore:\n"
    "  - node_modules/\n"
    "  - .git/\n"
    "  - \"*.log\"\n"
    "\n"
    "tools:\n"
    "  bash:\n"
    "    timeout: 30s\n"
    "    allowed_commands: [\"go\", \"npm\", \"git\", \"pnpm\"]\n";

// The settings template points to this text as ./VANTLER.md, so a rename has to change that entry
// and the path in InitProject together.
constexpr std::string_view kMemoryTemplate =
    "# 项目记忆 · Vantler CLI\n"
    "\n"
    "> Vantler CLI 会在每次会话开始时读取本文件,作为上下文。\n"
    "> 请在这里记录项目背景、编码规范、关键决策等信息。\n"
    "\n"
    "## 项目背景\n"
    "\n"
    "(在这里描述你的项目:它做什么、面向谁、主要技术栈)\n"
    "\n"
    "## 编码规范\n"
    "\n"
    "- 优先使用现有工具,避免引入新的依赖\n"
    "- 函数不超过 50 行,文件不超过 500 行\n"
    "- 提交信息使用中文,遵循 Conventional Commits 格式\n"
    "\n"
    "## 关键命令\n"
    "\n"
    "```bash\n"
    "make build   # 构建\n"
    "make test    # 测试\n"
    "make lint    # 静态检查\n"
    "```\n";

}  // namespace

core::Status InitProject(const std::string& dir) {
  const std::string settings_dir = core::JoinPath({dir, ".vantler"});
  if (auto made = core::MakeDirs(settings_dir, 0755); !made) return made;
  const std::string settings = core::JoinPath({settings_dir, "project.yaml"});
  if (auto written = core::WriteFile(settings, kProjectTemplate, 0644); !written) return written;
  return core::WriteFile(core::JoinPath({dir, "VANTLER.md"}), kMemoryTemplate, 0644);
}

}  // namespace vantler::config
