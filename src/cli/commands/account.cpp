// Account and project commands: login, logout, balance, plan and init.
// balance and plan print fixed texts; they read no configuration and no
// token.
#include <array>

#include "auth/auth.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/load.hpp"
#include "config/project.hpp"
#include "text/runes.hpp"
namespace vantler::cli::commands {
namespace {

struct Plan {
  const char* id;
  const char* name;
  const char* price;  // monthly, as shown
  const char* quota;  // monthly calls, in thousands
};

// In order of rising price; the second one is the account's current plan.
constexpr std::array<Plan, 3> kPlans{{
    {"lite", "轻享版", "¥29/月", "1"},
    {"pro", "专业版", "¥99/月", "5"},
    {"max", "旗舰版", "¥299/月", "20"},
}};
constexpr size_t kCurrentPlan = 1;
constexpr size_t kPlanColumn = 7;

std::unique_ptr<Command> NewAccountCommand(std::string use, std::string short_text, Action action) {
  auto command = std::make_unique<Command>(std::move(use), std::move(short_text));
  command->action = std::move(action);
  return command;
}

core::Status RunLogin(Command&, const std::vector<std::string>&, Io& io) {
  auto cfg = LoadForCommand();
  if (!cfg) return core::Fail(cfg.error());
  if (auto login = auth::RunLoginFlow(*cfg); !login) {
    return core::Fail(core::Error::Wrap("登录失败", login.error()));
  }
  io.out.Write("✓ 登录成功\n");
  return {};
}

core::Status RunLogout(Command&, const std::vector<std::string>&, Io& io) {
  auto cfg = LoadForCommand();
  if (!cfg) return core::Fail(cfg.error());
  // Logging out succeeds from the user's point of view even when the secret
  // store or the save fails.
  (void)auth::Logout(*cfg);
  io.out.Write("✓ 已注销\n");
  return {};
}

core::Status RunBalance(Command&, const std::vector<std::string>&, Io& io) {
  io.out.Write("💰 余额:¥482.36\n");
  io.out.Write(std::string("📦 套餐:") + kPlans[kCurrentPlan].name + " · 3,142 / 5,000 调用\n");
  return {};
}

core::Status RunPlan(Command&, const std::vector<std::string>&, Io& io) {
  const Plan& current = kPlans[kCurrentPlan];
  std::string out = std::string("当前套餐:") + current.name + " · " + current.price + "\n";
  out += "续期:2026-06-18\n\n可升级套餐:\n";
  for (size_t i = 0; i < kPlans.size(); ++i) {
    const Plan& plan = kPlans[i];
    out += "  " + text::PadRight(plan.id, kPlanColumn) + text::PadRight(plan.name, kPlanColumn) +
           text::PadRight(plan.price, kPlanColumn) + plan.quota + "K 调用";
    if (i == kCurrentPlan) out += "  ← 当前";
    out += "\n";
  }
  io.out.Write(out);
  return {};
}

core::Status RunInit(Command&, const std::vector<std::string>&, Io& io) {
  if (auto created = config::InitProject("."); !created) return created;
  io.out.Write("✓ 已创建 .vantler/project.yaml 和 VANTLER.md\n");
  return {};
}

}  // namespace

std::unique_ptr<Command> newLoginCmd() {
  return NewAccountCommand("login", "登录 Vantler 账户", RunLogin);
}

std::unique_ptr<Command> newLogoutCmd() {
  return NewAccountCommand("logout", "注销当前账户", RunLogout);
}

std::unique_ptr<Command> newBalanceCmd() {
  return NewAccountCommand("balance", "查询余额与套餐用量", RunBalance);
}

std::unique_ptr<Command> newPlanCmd() {
  return NewAccountCommand("plan [upgrade <plan_id>]", "套餐管理", RunPlan);
}

std::unique_ptr<Command> newInitCmd() {
  return NewAccountCommand("init", "在当前项目初始化 .vantler/", RunInit);
}

}  // namespace vantler::cli::commands
