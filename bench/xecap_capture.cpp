// XeCap cameras on a simulated board of 16 inputs in 4 converter groups (PAL): 4, 8 and 16
// cameras at 352 x 288 fill every group's 25 slots (25, 12 or 6 pictures a second each). Their
// capture threads run the whole recording road into a counting frame queue. For every camera the
// new pictures it took a second (by the pictures' own frame counters; repeats and skips counted)
// are set beside the pictures the library made for its input in the same run: the ratio is the
// share it got. Each count runs three ways: the XeCap lock held across wait, copy and release;
// the lock held only around copy and release; and the first input stalled (with the full lock).
// For the stalled run, "vs unstalled" sets the other cameras' new pictures a second beside the
// same cameras' in the first run (goal >= 0.90). Also printed: the lock's wait per camera-second
// and the time the capture stop took.
//
// Usage: bench_xecap_capture [seconds per run, default 20]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "capture/board_cameras.h"
#include "capture/capture_thread.h"
#include "capture/colour.h"
#include "capture/image_buffers.h"
#include "capture/xecap_board.h"
#include "core/system.h"
#include "platform/board_sim.h"
#include "platform/log.h"

namespace {

// An XeCap camera that notes the frame counter of every picture it grabs.
class CountingCamera : public dvrXeCapCamera {
 public:
  using dvrXeCapCamera::dvrXeCapCamera;
  int Grab() override {
    const int got = dvrXeCapCamera::Grab();
    dvrImageBuffers* b = GetImage();
    dvrsim::PictureHeader h;
    if (!got || !b || !dvrsim::ReadPictureHeader(b->GetBuffer(DVR_BUF_CURRENT), b->GetPictureBytes(), h)) return got;
    if (!seen) {
      first = h.counter;
      seen = true;
    } else if (h.counter == last) {
      ++repeats;
    } else {
      if (h.counter > last + 1) skips += h.counter - last - 1;
      ++fresh;
    }
    last = h.counter;
    return got;
  }
  bool seen = false;
  uint32_t first = 0, last = 0;
  int64_t fresh = 0, repeats = 0, skips = 0;
};

struct Result {
  double newPerSecond = 0;  // mean over the counted cameras
  double newPerSecondButFirst = 0;  // mean over every camera but the first
  double madePerSecond = 0;
  double worstRatio = 1;
  double meanRatio = 0;
  int64_t repeats = 0, skips = 0;
  double lockWaitMsPerCameraSecond = 0;
  double stopMs = 0;
  int64_t frames = 0;
};

Result Run(int cameras, double seconds, bool copyOnly, bool stalled) {
  dvrsim::Reset();
  dvrsim::AddXeCapBoard(4, 16);
  dvrXeCapBoard::SetLockAroundCopyOnly(copyOnly);
  auto board = std::make_shared<dvrXeCapBoard>();
  if (!board->Open()) {
    fprintf(stderr, "the simulated board did not open\n");
    std::exit(1);
  }
  board->SetName("bench");
  const int perGroup = cameras / 4;
  const int rate = 25 / perGroup;
  std::vector<std::shared_ptr<CountingCamera>> cams;
  for (int i = 0; i < cameras; ++i) {
    auto c = std::make_shared<CountingCamera>(board, rate);
    const int input = (i % 4) + 4 * (i / 4);
    if (!c->Attach(input)) std::exit(1);
    c->SetId("cam" + std::to_string(input));
    c->SetFrameRate(rate);
    if (!c->Setup()) std::exit(1);
    cams.push_back(c);
  }
  if (stalled) dvrsim::SetStall(dvrsim::kXeCap, 0, 0, true);
  std::atomic<int64_t> frames{0};
  SetFrameQueue([&](const uint8_t*, const dvrIndexRecord&, uint32_t) {
    ++frames;
    return 1;
  });
  board->StartCapture();
  dvrXeCapBoard::LockWaitNs() = 0;
  for (auto& c : cams) c->StartCapture();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto t0 = std::chrono::steady_clock::now();
  for (auto& c : cams) c->StopCapture();
  board->StopCapture();
  Result r;
  r.stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.lockWaitMsPerCameraSecond = dvrXeCapBoard::LockWaitNs().load() / 1e6 / (cameras * seconds);
  r.frames = frames;
  int counted = 0;
  double ratioSum = 0;
  for (size_t i = 0; i < cams.size(); ++i) {
    auto& c = *cams[i];
    if (i > 0) r.newPerSecondButFirst += c.fresh / seconds / (cams.size() - 1);
    if (stalled && i == 0) continue;  // the stalled input makes nothing to take
    const double made = c.seen ? static_cast<double>(c.last - c.first) : 0;
    const double ratio = made > 0 ? static_cast<double>(c.fresh) / made : 0;
    r.newPerSecond += c.fresh / seconds;
    r.madePerSecond += made / seconds;
    r.worstRatio = std::min(r.worstRatio, ratio);
    ratioSum += ratio;
    r.repeats += c.repeats;
    r.skips += c.skips;
    ++counted;
  }
  if (counted) {
    r.newPerSecond /= counted;
    r.madePerSecond /= counted;
    r.meanRatio = ratioSum / counted;
  }
  cams.clear();
  board.reset();
  SetFrameQueue(nullptr);
  dvrXeCapBoard::SetLockAroundCopyOnly(false);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  InitYuvTables();
  dvr::LogOpen("/dev/null");
  printf("XeCap capture, %g s a run; ratio = new pictures a camera took / pictures the library made for it (goal >= "
         "0.95)\n",
         seconds);
  printf("%-8s %-5s %-22s %8s %8s %7s %7s %8s %8s %13s %9s %13s\n", "cameras", "fps", "XeCap lock", "new/s",
         "made/s", "ratio", "worst", "repeats", "skips", "lock ms/cam-s", "stop ms", "vs unstalled");
  struct Variant {
    const char* name;
    bool copyOnly;
    bool stalled;
  };
  const Variant variants[] = {
      {"wait, copy, release", false, false}, {"copy and release only", true, false}, {"input 0 stalled", false, true}};
  for (int cameras : {4, 8, 16}) {
    double unstalled = 0;
    for (const auto& v : variants) {
      const Result r = Run(cameras, seconds, v.copyOnly, v.stalled);
      if (&v == &variants[0]) unstalled = r.newPerSecondButFirst;
      printf("%-8d %-5d %-22s %8.2f %8.2f %7.3f %7.3f %8lld %8lld %13.1f %9.1f", cameras, 25 / (cameras / 4), v.name,
             r.newPerSecond, r.madePerSecond, r.meanRatio, r.worstRatio, static_cast<long long>(r.repeats),
             static_cast<long long>(r.skips), r.lockWaitMsPerCameraSecond, r.stopMs);
      if (v.stalled && unstalled > 0) printf(" %13.3f", r.newPerSecond / unstalled);
      printf("\n");
      fflush(stdout);
    }
  }
  dvrsim::Reset();
  return 0;
}
