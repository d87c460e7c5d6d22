// The program against a session bus that misbehaves: `vantler logout`, which
// looks the stored token up over D-Bus as the chat's start does, run with
// DBUS_SESSION_BUS_ADDRESS pointing at a bus socket played here.
//   - A stuck bus (one that accepts the connection and never answers, or
//     answers the handshake and then nothing) costs at most the D-Bus
//     client's 5 s limit. The target is 5.5 s of wall time for the whole
//     command: the half second covers the program's own start and a busy
//     machine, so the verdict stays the same run after run, while a limit
//     that is not kept shows as 10 s or more.
//   - A bus that floods replies to calls nobody made keeps the program under
//     16 MiB resident at its peak (the kernel's record of the child).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dbus/message.hpp"
#include "fakes/keyring.hpp"
#include "report.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vantler::bench::ReportAtMost;
using vantler::testing::TempDir;

constexpr const char* kBench = "hostile_bus";
constexpr const char* kGuid = "0123456789abcdef0123456789abcdef";

bool Write(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads until the line of the handshake ends; false when the client left.
bool ReadLine(int fd) {
  char c = 0;
  char previous = 0;
  while (::read(fd, &c, 1) == 1) {
    if (previous == '\r' && c == '\n') return true;
    previous = c;
  }
  return false;
}

void ReadUntilHangUp(int fd) {
  char buffer[65536];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// What the bus does with its one client.
using Behaviour = std::function<void(int client)>;

void Silent(int client) { ReadUntilHangUp(client); }

void SilentAfterHandshake(int client) {
  if (ReadLine(client) && Write(client, std::string("OK ") + kGuid + "\r\n")) {
    ReadUntilHangUp(client);
  }
}

void FloodOfForeignReplies(int client) {
  if (!ReadLine(client) || !Write(client, std::string("OK ") + kGuid + "\r\n")) return;
  std::thread drain([client] { ReadUntilHangUp(client); });
  vantler::dbus::Message reply;
  reply.type = vantler::dbus::MessageType::kMethodReturn;
  reply.signature = "ay";
  vantler::dbus::ValueWriter body;
  body.Bytes(std::string(64 * 1024, 'x'));
  reply.body = std::move(body.bytes());
  std::string burst;
  for (uint32_t serial = 1; serial <= 64; ++serial) {
    reply.serial = serial;
    reply.reply_serial = 100000 + serial;  // never a call of the client
    burst += vantler::dbus::EncodeMessage(reply);
  }
  while (Write(client, burst)) {
  }
  drain.join();
}

struct Outcome {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs `vantler logout` against a bus that behaves as `behaviour`.
Outcome RunAgainst(const Behaviour& behaviour) {
  TempDir dir;
  const std::string socket_path = dir.path() + "/bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    std::perror("bus socket");
    std::exit(1);
  }
  std::thread bus([&] {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    behaviour(client);
    ::close(client);
  });
  // Everything the child needs is made before the fork: the bus thread is
  // running, so the child must not allocate.
  const std::vector<std::string> environment = {
      "HOME=" + dir.path(), "PATH=/usr/bin:/bin",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket_path + ",guid=" + kGuid};
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const char* program = VANTLER_BINARY_DIR "/vantler";
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execle(program, program, "logout", static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  ::close(null);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  ::shutdown(listener, SHUT_RDWR);
  bus.join();
  ::close(listener);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vantler logout ended with status %d\n", status);
    std::exit(1);
  }
  return outcome;
}

}  // namespace

int main() {
  const vantler::bench::LoadWatch load(kBench);
  ::signal(SIGPIPE, SIG_IGN);
  const Outcome stuck = RunAgainst(Silent);
  ReportAtMost(kBench, "stuck bus, no handshake: logout", stuck.seconds, 5.5, "s");
  const Outcome mute = RunAgainst(SilentAfterHandshake);
  ReportAtMost(kBench, "stuck bus, no replies: logout", mute.seconds, 5.5, "s");
  const Outcome flood = RunAgainst(FloodOfForeignReplies);
  ReportAtMost(kBench, "flood of foreign replies: peak resident", flood.peak_mib, 16, "MiB");
  ReportAtMost(kBench, "flood of foreign replies: logout", flood.seconds, 5.5, "s");
  return 0;
}
