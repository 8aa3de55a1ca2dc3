// A fixture for the boards on the simulated makers' libraries: an empty simulated machine, the
// global settings, an interpreter whose "stop", "start" and window words only note their lines,
// and a millisecond clock the test steps by hand.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/image_buffers.h"
#include "capture/maker_board.h"
#include "core/global_settings.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/board_sim.h"
#include "tests/support/test_support.h"

namespace dvrtest {

class SimBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dvrsim::Reset();
    RegisterGlobalSettings(global_);
    g_globalSettings = &global_;
    g_interpreter = &interp_;
    for (dvrWord w : {dvrWord::Stop, dvrWord::Start, dvrWord::EnlargeWindow, dvrWord::DeEnlargeWindow}) {
      interp_.Bind(w, [this](const dvrCommandArgs& a) {
        std::string line = a.command;
        for (int i = 0; i < a.count; ++i) line += std::string(" ") + a.P(i);
        lines_.push_back(line);
        return 1;
      });
    }
  }
  void TearDown() override {
    g_interpreter = nullptr;
    g_globalSettings = nullptr;
    dvrsim::Reset();
  }
  // Hands the board the test's clock.
  void UseClock(dvrMakerBoard& board) {
    board.SetClock([this] { return clock_; });
  }
  void SetBoard(dvrBoard& board, const char* key, int value) { board.GetSettings()->SetInt(key, value); }
  void SetGlobal(const char* key, int value) { global_.SetInt(key, value); }
  // The lines executed since the last call.
  std::vector<std::string> TakeLines() {
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  static std::unique_ptr<dvrImageBuffers> Buffers(int width, int height) {
    auto b = std::make_unique<dvrImageBuffers>();
    EXPECT_TRUE(b->Init(width, height, DVR_PIXEL_UYVY, 2));
    return b;
  }
  static dvrsim::PictureHeader Header(dvrImageBuffers& b) {
    dvrsim::PictureHeader h;
    EXPECT_TRUE(dvrsim::ReadPictureHeader(b.GetBuffer(DVR_BUF_CURRENT), b.GetPictureBytes(), h));
    return h;
  }
  static double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  // A GetImage waiting on a stalled input ends well inside the library's time-out when StopInput
  // comes from another thread during the wait, and when it comes just before the wait begins.
  static void ExpectStopInputEndsAStalledWait(dvrBoard& board, int input, dvrImageBuffers& buffers,
                                              const std::function<void()>& restart) {
    for (bool beforeTheWait : {false, true}) {
      SCOPED_TRACE(beforeTheWait ? "stop just before the wait" : "stop during the wait");
      restart();
      if (beforeTheWait) {
        dvrsim::SetWaitHook([&board](dvrsim::Family, int in) { std::thread([&board, in] { board.StopInput(in); }).join(); });
      }
      std::atomic<int> result{-1};
      const auto t0 = std::chrono::steady_clock::now();
      std::thread grab([&] { result = board.GetImage(input, &buffers); });
      if (!beforeTheWait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        board.StopInput(input);
      }
      grab.join();
      dvrsim::SetWaitHook(nullptr);
      EXPECT_EQ(result, 0);
      EXPECT_LT(MsSince(t0), 600.0);
    }
  }

  uint32_t clock_ = 1000000;
  dvrSettingTable global_;
  dvrCommandInterpreter interp_;
  std::vector<std::string> lines_;
  LogCapture log_;
};

}  // namespace dvrtest
