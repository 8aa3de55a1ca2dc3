// Live pictures served by the network server board: 1, 4, 16 and 32 clients with the same login
// values fetch every camera in turn, from 1 and 16 capturing test-board cameras at 352 x 288 and
// 704 x 576. The server's connection threads and its live channels' encoding threads are timed by
// their own CPU clocks. Beside each configuration, in the same process, libavcodec encodes the
// same test pictures directly with the same key-frame interval, converted from UYVY by the
// recorder's own conversion as the recompression converts: the CPU per new source picture is given
// as a ratio to that one encode, together with the encodes made per new source picture.
//
// Usage: bench_server_live [seconds per run, default 3] [largest client count, default 32]
//                          [only this width: 352 or 704] [only this camera count: 1 or 16]
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/system/wiring.h"
#include "bench/raw_encode.h"
#include "capture/board.h"
#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/lists.h"
#include "capture/registry.h"
#include "core/system.h"
#include "platform/log.h"
#include "remote/live_encoder.h"
#include "remote/server_board.h"
#include "tests/remote/protocol_peer.h"
#include "tests/remote/sized_camera.h"
#include "tests/support/free_port.h"

namespace {

constexpr int kKeyFrameRate = 25;
constexpr int kQuality = 60;

void Pump(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    ExecuteCommand("refresh");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int64_t TagSum(const std::vector<std::string>& ids) {
  int64_t sum = 0;
  for (auto& id : ids) {
    auto c = g_registry->Cameras().FindExact(id);
    auto b = c ? c->GetImageRef() : nullptr;
    if (b) sum += b->GetTag();
  }
  return sum;
}

struct Figures {
  long served = 0;
  long sources = 0;
  uint64_t encodes = 0;
  double cpuMs = 0;
};

Figures Run(dvrServerBoard& board, uint16_t port, const std::vector<std::string>& ids, int clients,
            double seconds) {
  std::vector<std::unique_ptr<dvrtest::ProtocolPeer>> peers;
  for (int i = 0; i < clients; ++i) {
    const uint64_t before = board.GetAcceptedCount();
    peers.push_back(std::make_unique<dvrtest::ProtocolPeer>(port));
    Pump([&] { return board.GetAcceptedCount() > before; }, 5000);
    if (!peers.back()->Login("bench", "bench-pw", kKeyFrameRate, kQuality)) {
      fprintf(stderr, "login refused\n");
      std::exit(1);
    }
  }
  // Every client has its first pictures before the clock starts.
  for (auto& p : peers)
    for (auto& id : ids) {
      dvrtest::ProtocolPeer::Picture pic;
      p->Live(id, pic);
    }
  std::atomic<bool> stop{false};
  std::atomic<long> served{0};
  const int64_t cpu0 = board.ConnectionCpuNs() + dvrLiveChannel::TotalThreadCpuNs();
  const uint64_t enc0 = dvrLiveChannel::TotalEncodes();
  const int64_t tags0 = TagSum(ids);
  std::vector<std::thread> threads;
  for (auto& p : peers)
    threads.emplace_back([&, peer = p.get()] {
      while (!stop) {
        for (auto& id : ids) {
          dvrtest::ProtocolPeer::Picture pic;
          if (!peer->Live(id, pic)) return;
          if (pic.ok) ++served;
        }
      }
    });
  Pump([] { return false; }, static_cast<int>(seconds * 1000));
  stop = true;
  for (auto& t : threads) t.join();
  Figures f;
  f.served = served.load();
  f.sources = static_cast<long>(TagSum(ids) - tags0);
  f.encodes = dvrLiveChannel::TotalEncodes() - enc0;
  f.cpuMs = (board.ConnectionCpuNs() + dvrLiveChannel::TotalThreadCpuNs() - cpu0) / 1e6;
  for (auto& p : peers) p->Disconnect();
  peers.clear();
  Pump([&] { return board.GetConnectionCount() == 0; }, 10000);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int maxClients = argc > 2 ? std::atoi(argv[2]) : 32;
  const int onlyWidth = argc > 3 ? std::atoi(argv[3]) : 0;
  const int onlyCameras = argc > 4 ? std::atoi(argv[4]) : 0;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench_server_live_" +
                                                                               std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
  InstallSubsystems();
  dvrtest::RegisterSizedCameras();
  SystemStart();
  ExecuteCommand("adduser bench");
  ExecuteCommand("set user bench pass string bench-pw");
  ExecuteCommand("set user bench c_remote int 1");
  printf("%-9s %4s %7s %9s %9s %10s %12s %12s %10s %8s\n", "size", "cams", "clients", "served/s", "source/s",
         "enc/source", "cpu/served", "cpu/source", "raw enc", "ratio");
  for (int resolution : {0, 1}) {
    const int w = resolution ? 704 : 352, h = resolution ? 576 : 288;
    if (onlyWidth && onlyWidth != w) continue;
    // libavcodec alone on the same test pictures with the recompression's key-frame interval and bit
    // rate, each picture copied in first as the recompression copies its source's; the test board's
    // fill is the source's capture thread's work, counted on neither side.
    const double raw = dvrbench::RawEncodeCpuPerFrame(w, h, 200, kKeyFrameRate,
                                                      dvrbench::RecorderBitRate(kQuality, w, kKeyFrameRate),
                                                      false, true) * 1e6;
    for (int cameras : {1, 16}) {
      if (onlyCameras && onlyCameras != cameras) continue;
      g_registry->Boards().CreateBoard(dvrtest::kSizedFamily, "sb");
      std::vector<std::string> ids;
      for (int i = 0; i < cameras; ++i) {
        ids.push_back("cam" + std::to_string(i));
        ExecuteCommand("addcamera sb " + std::to_string(i) + " " + ids.back() + " 25");
        ExecuteCommand("set camera " + ids.back() + " resolution int " + std::to_string(resolution));
      }
      ExecuteCommand("addcard server srv");
      ExecuteCommand("set board srv maxconns int 32");
      const uint16_t port = dvrtest::FreeLoopbackPort();
      ExecuteCommand("set board srv port int " + std::to_string(port));
      ExecuteCommand("start");
      auto board = std::dynamic_pointer_cast<dvrServerBoard>(g_registry->FindBoard("srv"));
      for (int clients : {1, 4, 16, 32}) {
        if (clients > maxClients) break;
        const Figures f = Run(*board, port, ids, clients, seconds);
        const double perServed = f.served ? f.cpuMs * 1000 / f.served : 0;
        const double perSource = f.sources ? f.cpuMs * 1000 / f.sources : 0;
        printf("%3dx%-5d %4d %7d %9.1f %9.1f %10.2f %10.0fus %10.0fus %8.0fus %7.2fx\n", w, h, cameras, clients,
               f.served / seconds, f.sources / seconds, f.sources ? double(f.encodes) / f.sources : 0, perServed,
               perSource, raw, raw > 0 ? perSource / raw : 0);
        fflush(stdout);
      }
      board.reset();
      ExecuteCommand("stop");
      ExecuteCommand("delcard srv");
      ExecuteCommand("delcard sb");
    }
  }
  SystemShutdown();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
