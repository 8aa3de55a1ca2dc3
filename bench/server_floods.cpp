// A real user's logins to the network server board while attackers flood it from many loopback
// source addresses (127.x.y.z), row by row: idle sockets, one byte then a stall, a header then a
// stall, a byte a second, wrong passwords for the real user (also from addresses that logged in
// before as another user), one failed login from each of many addresses, logged-in peers sending
// refused lines, and a descriptor limit lowered for a moment. Each row's time is a user's connect
// plus the login's answer, three from an address that logged in before as him and three from new
// addresses, one a second; they are printed (median / max) beside the 3 s goal and beside the
// same logins without a flood, measured first in the same run, with how many were let in,
// refused and left unanswered. The main tick runs at its 40 ms pace meanwhile: its period
// (median / max) is printed beside 40 ms.
//
// Usage: bench_server_floods [only the rows whose name contains this text]
// Run it as the server would run: taskset -c 0,1 bench_server_floods
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/system/wiring.h"
#include "capture/registry.h"
#include "core/system.h"
#include "platform/clock.h"
#include "remote/server_board.h"
#include "tests/remote/login_flood.h"
#include "tests/remote/protocol_peer.h"
#include "tests/support/free_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using dvrtest::FloodKind;

constexpr double kGoalSeconds = 3.0;
constexpr int kTickMs = 40;

struct Row {
  const char* name;
  FloodKind kind;
  int addresses, each, maxconns;
  int againMs;     // a refused attacker's pause before its next login
  int settleMs;    // the flood runs this long before the first login
  int seededAs = 0;     // the attackers' addresses logged in before as another user
  int burst = 0;        // logged-in peers sending refused lines
  bool lowLimit = false;  // the descriptor limit is lowered to 200 for a second of the flood
};

struct Tally {
  int in = 0, refused = 0, none = 0;
};

struct Times {
  std::vector<double> known, fresh, ticks;  // seconds to the answer; unanswered count as 10 s
  Tally knownTally, freshTally;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Seconds from the connect to the login's answer (let in and served, or refused); 10 when it was
// never answered.
double TimedLogin(uint16_t port, const std::string& source, Tally* tally) {
  using Answer = dvrtest::ProtocolPeer::Answer;
  const auto t0 = Clock::now();
  dvrtest::ProtocolPeer p(port, 10000, source.c_str());
  Answer a = p.Connected() ? p.LoginAnswer("bench", "bench-pw") : Answer::kNone;
  if (a == Answer::kIn && p.Days() != 0) a = Answer::kNone;
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  p.Disconnect();
  tally->in += a == Answer::kIn;
  tally->refused += a == Answer::kRefused;
  tally->none += a == Answer::kNone;
  return a == Answer::kNone ? 10.0 : s;
}

// Runs the main tick at its pace until done; the periods between ticks go to ticks.
template <typename F>
void Tick(F done, std::vector<double>* ticks) {
  auto next = Clock::now();
  auto last = next;
  while (!done()) {
    const auto now = Clock::now();
    if (ticks && now != last) ticks->push_back(std::chrono::duration<double>(now - last).count());
    last = now;
    ExecuteCommand("refresh");
    next += std::chrono::milliseconds(kTickMs);
    std::this_thread::sleep_until(next);
    if (Clock::now() > next) next = Clock::now();
  }
}

Times Measure(uint16_t port, int row) {
  Times t;
  auto logins = std::async(std::launch::async, [&] {
    Times got;
    for (int i = 0; i < 3; ++i) {
      got.known.push_back(TimedLogin(port, "127.0.0.3", &got.knownTally));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const std::string fresh = "127.0.0." + std::to_string(10 + (row * 3 + i) % 240);
      got.fresh.push_back(TimedLogin(port, fresh, &got.freshTally));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return got;
  });
  std::vector<double> ticks;
  Tick([&] { return logins.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, &ticks);
  t = logins.get();
  t.ticks = std::move(ticks);
  return t;
}

void Print(const char* name, const Times& t, const Times& quiet) {
  const double base = Median(quiet.known);
  auto tally = [](const Tally& x) {
    return std::to_string(x.in) + "/" + std::to_string(x.refused) + "/" + std::to_string(x.none);
  };
  std::printf("%-52s %6.2f / %5.2f s %-6s %6.2f / %5.2f s %-6s %5.1fx  %5.0f / %4.0f ms\n", name, Median(t.known),
              Max(t.known), tally(t.knownTally).c_str(), Median(t.fresh), Max(t.fresh), tally(t.freshTally).c_str(),
              base > 0 ? Median(t.known) / base : 0, Median(t.ticks) * 1e3, Max(t.ticks) * 1e3);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_server_floods_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
  // The floods' connections and the server's share this process's descriptors.
  dvrtest::RaiseDescriptorLimit();
  InstallSubsystems();
  SystemStart();
  for (const char* line : {"adduser bench", "set user bench pass string bench-pw", "set user bench c_remote int 1",
                           "adduser other", "set user other pass string other-pw", "set user other c_remote int 1",
                           "addcard server srv"})
    ExecuteCommand(line);
  const uint16_t port = dvrtest::FreeLoopbackPort();
  ExecuteCommand("set board srv port int " + std::to_string(port));
  const Row rows[] = {
      {"idle sockets, 64 x 1", FloodKind::kIdle, 64, 1, 4, 50, 1000},
      {"idle sockets, 1,024 x 1", FloodKind::kIdle, 1024, 1, 4, 50, 1000},
      {"idle sockets, 1,024 x 4, maxconns 4", FloodKind::kIdle, 1024, 4, 4, 50, 1000},
      {"idle sockets, 1,024 x 4, maxconns 32", FloodKind::kIdle, 1024, 4, 32, 50, 1000},
      {"2,000 silent sockets at once", FloodKind::kIdle, 2000, 1, 4, 50, 1000},
      {"one byte then stall, 256 x 4", FloodKind::kOneByte, 256, 4, 4, 50, 1000},
      {"one byte then stall, 1,024 x 1", FloodKind::kOneByte, 1024, 1, 4, 50, 1000},
      {"one byte then stall, 1,024 x 4", FloodKind::kOneByte, 1024, 4, 4, 50, 1000},
      {"header then stall, 256 x 4", FloodKind::kHeader, 256, 4, 32, 50, 1000},
      {"a byte a second, 256 x 4", FloodKind::kByteASecond, 256, 4, 32, 50, 1000},
      {"wrong passwords, 256 addresses", FloodKind::kWrongPassword, 256, 1, 32, 50, 2000},
      {"wrong passwords, 400 addresses", FloodKind::kWrongPassword, 400, 1, 32, 50, 2000},
      {"wrong passwords, 1,024 addresses", FloodKind::kWrongPassword, 1024, 1, 32, 50, 2000},
      {"wrong passwords, 300 addresses in before as other", FloodKind::kWrongPassword, 300, 1, 32, 50, 2000, 300},
      {"wrong passwords, 1,030 addresses in before as other", FloodKind::kWrongPassword, 1030, 1, 32, 50, 2000, 1030},
      {"refused lines from 6 logged-in peers", FloodKind::kIdle, 1, 1, 32, 50, 2000, 0, 6},
      {"descriptor limit 200 for 1 s, idle 512 x 1", FloodKind::kIdle, 512, 1, 4, 50, 2000, 0, 0, true},
      // The guard's table fills within the first pass.
      {"a failed login from 4,400 addresses / 15 s", FloodKind::kFailedLogin, 4400, 1, 4, 15000, 16000},
  };
  // The address that logs in before every row, and the logins without a flood.
  ExecuteCommand("set board srv maxconns int 4");
  bool ok = false;
  // With the tick running: a server may need it to accept.
  auto first = std::async(std::launch::async, [&] {
    Tally t;
    TimedLogin(port, "127.0.0.3", &t);
    ok = t.in == 1;
  });
  Tick([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, nullptr);
  if (!ok) {
    std::fprintf(stderr, "login refused\n");
    return 1;
  }
  std::printf("%-52s %22s %22s %6s  %14s\n", "flood (goal: logins within 3 s, tick 40 ms)",
              "logged in before", "new address", "ratio", "tick period");
  std::printf("%-52s %22s %22s\n", "", "median / max, in/refused/none", "median / max, in/refused/none");
  // The first ticks after the start do more than the rest.
  const auto warm = Clock::now() + std::chrono::seconds(1);
  Tick([&] { return Clock::now() >= warm; }, nullptr);
  const Times quiet = Measure(port, 0);
  Print("no flood (the baseline)", quiet, quiet);
  int row = 1;
  for (const Row& r : rows) {
    ++row;
    if (!only.empty() && std::string(r.name).find(only) == std::string::npos) continue;
    ExecuteCommand("set board srv maxconns int " + std::to_string(r.maxconns));
    auto board = std::dynamic_pointer_cast<dvrServerBoard>(g_registry->FindBoard("srv"));
    {
      // Each row's attackers from addresses of their own (127.0.32.0 on), so none begins blocked.
      const std::vector<std::string> sources = dvrtest::LoopbackSources(8192 + 4608 * row, r.addresses);
      for (int i = 0; i < r.seededAs; ++i) {
        const uint64_t now = dvr::MonotonicMs();
        if (board->LoginGuard().Begin(sources[i], now)) board->LoginGuard().End(sources[i], now, false, "other");
      }
      std::unique_ptr<dvrtest::RefusedLineBurst> burst;
      if (r.burst)
        burst = std::make_unique<dvrtest::RefusedLineBurst>(port, dvrtest::LoopbackSources(4096 + 16 * row, r.burst),
                                                              "other", "other-pw");
      dvrtest::LoginFlood flood(port, r.kind, sources, r.each, "bench", r.againMs);
      const auto settled = Clock::now() + std::chrono::milliseconds(r.settleMs);
      Tick([&] { return Clock::now() >= settled; }, nullptr);
      if (r.lowLimit) {
        rlimit l{};
        getrlimit(RLIMIT_NOFILE, &l);
        const rlim_t high = l.rlim_cur;
        l.rlim_cur = 200;
        setrlimit(RLIMIT_NOFILE, &l);
        const auto back = Clock::now() + std::chrono::seconds(1);
        Tick([&] { return Clock::now() >= back; }, nullptr);
        l.rlim_cur = high;
        setrlimit(RLIMIT_NOFILE, &l);
      }
      Print(r.name, Measure(port, row), quiet);
    }
    // The next row begins without this one's connections.
    const auto end = Clock::now() + std::chrono::seconds(15);
    Tick([&] { return board->GetConnectionCount() == 0 || Clock::now() > end; }, nullptr);
  }
  std::printf("goal: %.0f s for each login; the main tick every %d ms\n", kGoalSeconds, kTickMs);
  SystemShutdown();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
