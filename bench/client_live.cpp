// Live view over loopback: a client board of this build fetches 1, 4, 16 and 32 test-board cameras
// at 352 x 288 and 704 x 576 from a server board of this build in the same process.
// - Live: the client cameras run as in the program; pictures per second of each client camera
//   against its source camera's rate, and the time from a source picture to its decoded client
//   picture (each source picture carries its number in large blocks, read back after decoding).
// - Always-new pictures: a source of noise, a key frame at every picture, and the server encoding
//   at every request (no wait for the next source picture); the bench takes each picture from the
//   slot as it lands, blocked on the slot until then as the plain side is blocked in its read, so
//   the receiver never waits on a camera and neither side spins. The process's CPU per picture
//   against the same work done plainly in the same run, with the same source camera still
//   capturing (its noise and its recording encodes on the same cores): per request, the source's
//   current picture copied in under its lock and encoded by the same compressor at the server's
//   quality, every picture a key frame, and sent back over a loopback TCP connection. The ratio is
//   ours over plain: lower is better.
//
// Usage: bench_client_live [seconds per run, default 3] [only this width: 352 or 704, 0 both]
//                          [live|new: only that part]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/system/wiring.h"
#include "bench/raw_encode.h"
#include "capture/board.h"
#include "capture/camera.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "capture/lists.h"
#include "capture/registry.h"
#include "core/system.h"
#include "remote/client_board.h"
#include "remote/server_board.h"
#include "tests/support/free_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using dvrbench::ProcessCpuSeconds;

constexpr int kFamily = 235, kModel = 236;
constexpr int kMaxCameras = 32;
constexpr int kBits = 16, kBlock = 16;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// When each numbered source picture of each camera was made.
std::array<std::array<std::atomic<int64_t>, 1 << kBits>, kMaxCameras>& SourceTimes() {
  static auto* t = new std::array<std::array<std::atomic<int64_t>, 1 << kBits>, kMaxCameras>();
  return *t;
}

// Mild noise around grey: large pictures that stay inside what one live picture may hold.
void NoisePicture(uint8_t* p, size_t bytes, uint64_t& seed) {
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    const uint64_t v = (seed & 0x0F0F0F0F0F0F0F0Full) + 0x7070707070707070ull;
    std::memcpy(p + i, &v, 8);
  }
}

class CounterBoard : public dvrBoard {
 public:
  int GetCameraModel(int) override { return kModel; }
};

// A test-board camera whose pictures carry their number as a row of white and black blocks.
class CounterCamera : public dvrCamera {
 public:
  // Pictures of noise: every picture new in every pixel.
  static inline std::atomic<bool> noise{false};
  CounterCamera(std::shared_ptr<dvrBoard> board, int rate) : dvrCamera(std::move(board), rate, 1) {
    dvrCamera::BuildResolutionChoices();
  }
  int Grab() override {
    if (!dvrCamera::Grab()) return 0;
    dvrImageBuffers* b = GetImage();
    if (!b || b->GetFormat() != DVR_PIXEL_UYVY) return 1;
    const int input = StoredInput() % kMaxCameras;
    const uint32_t n = count_++ & ((1u << kBits) - 1);
    uint8_t* p = b->GetBuffer(DVR_BUF_CURRENT);
    if (noise) NoisePicture(p, b->GetPictureBytes(), seed_);
    const int w = b->GetWidth(), top = b->GetHeight() - 3 * kBlock;
    for (int y = top; y < top + kBlock; ++y)
      for (int bit = 0; bit < kBits; ++bit) {
        const uint8_t luma = (n >> bit) & 1 ? 235 : 16;
        for (int x = bit * kBlock; x < (bit + 1) * kBlock && x + 1 < w; x += 2) {
          uint8_t* q = p + (static_cast<size_t>(y) * w + x) * 2;
          q[0] = 128, q[1] = luma, q[2] = 128, q[3] = luma;
        }
      }
    SourceTimes()[input][n].store(NowNs(), std::memory_order_release);
    return 1;
  }

 private:
  uint32_t count_ = 0;
  uint64_t seed_ = 0x9E3779B97F4A7C15ull;
};

// The number a decoded RGB24 client picture carries; -1 when the blocks cannot be read.
int ReadNumber(const uint8_t* rgb, int w, int h) {
  const int y = h - 3 * kBlock + kBlock / 2;
  if (y < 0 || kBits * kBlock > w) return -1;
  int n = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const uint8_t* q = rgb + (static_cast<size_t>(y) * w + bit * kBlock + kBlock / 2) * 3;
    const int luma = (q[0] + q[1] + q[2]) / 3;
    if (luma > 160) n |= 1 << bit;
    else if (luma > 96) return -1;
  }
  return n;
}

void Pump(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done() && Clock::now() < end) {
    ExecuteCommand("refresh");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::shared_ptr<dvrCamera> Cam(const std::string& id) { return g_registry->Cameras().FindExact(id); }

int64_t Tag(const std::string& id) {
  auto c = Cam(id);
  auto b = c ? c->GetImageRef() : nullptr;
  return b ? b->GetTag() : 0;
}

double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

// The server's cameras cam0.. at a resolution choice, the server and a connected client board.
struct Setup {
  std::vector<std::string> source, client;
  std::shared_ptr<dvrServerBoard> server;
  std::shared_ptr<dvrClientBoard> board;

  bool Make(int cameras, int resolution, const dvrServerTimeouts& timeouts, int keyFrameRate = 25) {
    g_registry->Boards().CreateBoard(kFamily, "sb");
    for (int i = 0; i < cameras; ++i) {
      source.push_back("cam" + std::to_string(100 + i));
      client.push_back("B_m" + std::to_string(100 + i));
      ExecuteCommand("addcamera sb " + std::to_string(i) + " " + source.back() + " 25");
      ExecuteCommand("set camera " + source.back() + " resolution int " + std::to_string(resolution));
    }
    const uint16_t port = dvrtest::FreeLoopbackPort();
    for (const std::string& line :
         {std::string("addcard server srv"), std::string("set board srv maxconns int 32"),
          "set board srv port int " + std::to_string(port), std::string("start"), std::string("addcard client cl"),
          std::string("set board cl ident string B"), std::string("set board cl host string 127.0.0.1"),
          "set board cl port int " + std::to_string(port), std::string("set board cl username string bench"),
          std::string("set board cl password string bench-pw"),
          "set board cl keyframerate int " + std::to_string(keyFrameRate), std::string("set board cl connect int 1")})
      ExecuteCommand(line);
    server = std::dynamic_pointer_cast<dvrServerBoard>(g_registry->FindBoard("srv"));
    board = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("cl"));
    if (!server || !board) return false;
    server->SetTimeouts(timeouts);
    Pump([&] {
      if (!board->IsConnected() || board->IsConnecting()) return false;
      for (auto& id : client)
        if (Tag(id) < 3) return false;
      return true;
    }, 30000);
    for (auto& id : client)
      if (Tag(id) < 3) {
        fprintf(stderr, "client camera %s shows nothing (%s)\n", id.c_str(),
                board->GetSettings()->GetString("lastmsg").c_str());
        return false;
      }
    return true;
  }
  void Remove() {
    board.reset();
    server.reset();
    ExecuteCommand("delcard cl");
    ExecuteCommand("stop");
    ExecuteCommand("delcard srv");
    ExecuteCommand("delcard sb");
  }
};

struct LiveFigures {
  double sourceRate = 0, clientRate = 0, worstRatio = 0, p50 = 0, p99 = 0;
  size_t samples = 0;
};

LiveFigures Live(Setup& s, double seconds) {
  const size_t n = s.client.size();
  std::vector<int64_t> src0(n), cli0(n);
  for (size_t i = 0; i < n; ++i) src0[i] = Tag(s.source[i]), cli0[i] = Tag(s.client[i]);
  // The sampler notes each new client picture as soon as it is there.
  std::atomic<bool> stop{false};
  std::vector<double> latencyMs;
  std::thread sampler([&] {
    std::vector<std::shared_ptr<dvrImageBuffers>> buffers(n);
    std::vector<int64_t> seen(n, -1);
    std::vector<int> input(n, -1);
    for (size_t i = 0; i < n; ++i) {
      auto c = Cam(s.client[i]);
      buffers[i] = c ? c->GetImageRef() : nullptr;
      auto sc = Cam(s.source[i]);
      input[i] = sc ? sc->GetInput().input.load() : -1;
    }
    while (!stop) {
      for (size_t i = 0; i < n; ++i) {
        if (!buffers[i] || input[i] < 0 || buffers[i]->GetTag() == seen[i]) continue;
        std::lock_guard<std::recursive_mutex> lock(buffers[i]->Mutex());
        seen[i] = buffers[i]->GetTag();
        const int number = ReadNumber(buffers[i]->GetBuffer(DVR_BUF_CURRENT), buffers[i]->GetWidth(),
                                      buffers[i]->GetHeight());
        if (number < 0) continue;
        const int64_t made = SourceTimes()[input[i] % kMaxCameras][number].load(std::memory_order_acquire);
        if (made > 0) latencyMs.push_back((NowNs() - made) / 1e6);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  });
  Pump([] { return false; }, static_cast<int>(seconds * 1000));
  stop = true;
  sampler.join();
  LiveFigures f;
  f.worstRatio = 1e9;
  for (size_t i = 0; i < n; ++i) {
    const double src = (Tag(s.source[i]) - src0[i]) / seconds, cli = (Tag(s.client[i]) - cli0[i]) / seconds;
    f.sourceRate += src / n;
    f.clientRate += cli / n;
    f.worstRatio = std::min(f.worstRatio, src > 0 ? cli / src : 0);
  }
  f.samples = latencyMs.size();
  f.p50 = Percentile(latencyMs, 0.5);
  f.p99 = Percentile(latencyMs, 0.99);
  return f;
}

// What one side of the always-new run took: pictures, their bytes, the process's CPU, the time.
struct Taken {
  uint64_t pictures = 0, bytes = 0;
  double cpu = 0, seconds = 0;
  double CpuPerPicture() const { return pictures ? cpu / pictures : 0; }
};

// Pictures taken from the slot as they land, the consumer blocked on the slot in between, as the
// camera's capture thread would take them; their sizes.
Taken AlwaysNew(Setup& s, double seconds, std::vector<uint32_t>& sizes) {
  Taken t;
  auto cam = std::dynamic_pointer_cast<dvrClientCamera>(Cam(s.client[0]));
  if (!cam) return t;
  cam->StopCapture();
  dvrImageSlot& slot = cam->Slot();
  slot.ready.store(0, std::memory_order_release);
  s.board->Subscribe(slot.id, &slot);
  dvrClientBoard::NotifySlotFreed();
  std::atomic<bool> stop{false}, measuring{false};
  std::thread consumer([&] {
    while (true) {
      slot.ready.wait(0, std::memory_order_acquire);
      if (stop) return;
      if (measuring) {
        ++t.pictures;
        t.bytes += slot.size;
        if (sizes.size() < 4096) sizes.push_back(slot.size);
      }
      slot.ready.store(0, std::memory_order_release);
      dvrClientBoard::NotifySlotFreed();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the exchange in its stride
  const double c0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring = false;
  t.cpu = ProcessCpuSeconds() - c0;
  t.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // Unsubscribed first, so the receiver leaves the slot alone; then the consumer is let go.
  s.board->Unsubscribe(&slot);
  stop = true;
  slot.ready.store(1, std::memory_order_release);
  slot.ready.notify_all();
  consumer.join();
  return t;
}

// The baseline: each request answered by a fresh encode of the source's current picture, request
// and reply over a plain loopback TCP connection.
Taken RawLoopback(const std::shared_ptr<dvrCamera>& source, int w, int h, double seconds) {
  Taken t;
  std::shared_ptr<dvrImageBuffers> picture = source ? source->GetImageRef() : nullptr;
  if (!picture || picture->GetWidth() != w || picture->GetHeight() != h) return t;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return t;
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return t;
  const int server = accept(listener, nullptr, nullptr);
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto full = [](int fd, void* p, size_t n, bool send) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
      const ssize_t k = send ? ::send(fd, b, n, MSG_NOSIGNAL) : ::recv(fd, b, n, 0);
      if (k <= 0) return false;
      b += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  };
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    dvrImageBuffers own;
    own.Init(w, h, DVR_PIXEL_UYVY, 1);
    dvrFmpgCompressor encoder(&own, DVR_COMPRESS_ENCODE);
    encoder.SetKeyInterval(1);
    encoder.SetQuality(dvrProtocol::kDefaultQuality);  // the client board's, as the bench leaves it
    if (!encoder.Open()) return;
    std::vector<uint8_t> out(28 + dvrProtocol::kMaxLivePicture, 7);
    uint8_t request[32];
    while (!stop) {
      if (!full(server, request, sizeof request, false)) return;
      {
        std::lock_guard<std::recursive_mutex> lock(picture->Mutex());
        std::memcpy(own.GetBuffer(DVR_BUF_CURRENT), picture->GetBuffer(DVR_BUF_CURRENT), picture->GetPictureBytes());
      }
      const uint32_t size = encoder.Encode() ? static_cast<uint32_t>(own.GetCompressedSize()) : 0;
      std::memcpy(out.data() + 4, &size, 4);
      std::memcpy(out.data() + 28, own.GetCompressed(), size);
      if (!full(server, out.data(), 28 + size, true)) return;
    }
  });
  std::vector<uint8_t> in(28 + dvrProtocol::kMaxLivePicture);
  uint8_t request[32] = {42};
  // The same half second of warm-up as our side, then the same measured time.
  const auto start = Clock::now();
  const auto t0 = start + std::chrono::milliseconds(500);
  const auto end = t0 + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  double c0 = 0;
  bool measuring = false;
  while (true) {
    const auto now = Clock::now();
    if (now >= end) break;
    if (!measuring && now >= t0) {
      measuring = true;
      c0 = ProcessCpuSeconds();
    }
    if (!full(client, request, sizeof request, true) || !full(client, in.data(), 28, false)) break;
    uint32_t size = 0;
    std::memcpy(&size, in.data() + 4, 4);
    if (!full(client, in.data() + 28, size, false)) break;
    if (measuring) {
      ++t.pictures;
      t.bytes += size;
    }
  }
  if (measuring) {
    t.cpu = ProcessCpuSeconds() - c0;
    t.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  stop = true;
  shutdown(client, SHUT_RDWR);
  shutdown(server, SHUT_RDWR);
  serve.join();
  close(client);
  close(server);
  close(listener);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int onlyWidth = argc > 2 ? std::atoi(argv[2]) : 0;
  const std::string only = argc > 3 ? argv[3] : "";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_client_live_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
  setenv("DVR_DRIVES", (dir / "drives").c_str(), 1);
  InstallSubsystems();
  RegisterBoardFamily(kFamily, [] { return std::make_shared<CounterBoard>(); });
  RegisterCameraModel(kModel, [](std::shared_ptr<dvrBoard> b, int rate) {
    return std::make_shared<CounterCamera>(std::move(b), rate);
  });
  SystemStart();
  ExecuteCommand("adduser bench");
  ExecuteCommand("set user bench pass string bench-pw");
  ExecuteCommand("set user bench c_remote int 1");

  printf("Live, cameras at 25/s:\n%-9s %4s %9s %9s %7s %11s %9s %9s %8s\n", "size", "cams", "source/s", "client/s",
         "ratio", "worst ratio", "p50", "p99", "samples");
  for (int resolution : {0, 1}) {
    const int w = resolution ? 704 : 352, h = resolution ? 576 : 288;
    if ((onlyWidth && onlyWidth != w) || only == "new") continue;
    for (int cameras : {1, 4, 16, 32}) {
      Setup s;
      if (!s.Make(cameras, resolution, dvrServerTimeouts{})) return 1;
      LiveFigures f = Live(s, seconds);
      printf("%3dx%-5d %4d %9.2f %9.2f %7.3f %11.3f %7.1fms %7.1fms %8zu\n", w, h, cameras, f.sourceRate,
             f.clientRate, f.sourceRate > 0 ? f.clientRate / f.sourceRate : 0, f.worstRatio, f.p50, f.p99,
             f.samples);
      fflush(stdout);
      s.Remove();
    }
  }
  printf("\nAlways-new pictures, one camera (CPU per picture, ours/plain):\n%-9s %10s %11s %11s %11s %11s %8s\n",
         "size", "picture", "ours pic/s", "plain pic/s", "ours cpu", "plain cpu", "ratio");
  for (int resolution : {0, 1}) {
    const int w = resolution ? 704 : 352, h = resolution ? 576 : 288;
    if ((onlyWidth && onlyWidth != w) || only == "live") continue;
    Setup s;
    dvrServerTimeouts t;
    t.liveWaitMs = 0;
    // Noise in key frames only: each request is answered by a fresh encode of a full picture.
    CounterCamera::noise = true;
    if (!s.Make(1, resolution, t, 1)) return 1;
    std::vector<uint32_t> sizes;
    const Taken ours = AlwaysNew(s, seconds, sizes);
    // The source goes on capturing for the baseline; the client camera and the server are idle.
    const Taken plain = RawLoopback(Cam(s.source[0]), w, h, seconds);
    s.Remove();
    CounterCamera::noise = false;
    const double mean = ours.pictures ? static_cast<double>(ours.bytes) / ours.pictures : 0;
    printf("%3dx%-5d %8.0f B %11.1f %11.1f %8.2f ms %8.2f ms %8.3f\n", w, h, mean,
           ours.seconds > 0 ? ours.pictures / ours.seconds : 0, plain.seconds > 0 ? plain.pictures / plain.seconds : 0,
           ours.CpuPerPicture() * 1e3, plain.CpuPerPicture() * 1e3,
           plain.CpuPerPicture() > 0 ? ours.CpuPerPicture() / plain.CpuPerPicture() : 0);
    fflush(stdout);
  }
  SystemShutdown();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
