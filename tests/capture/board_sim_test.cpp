// The simulated hardware itself: the simulation file, what ends a picture wait, pacing, locked
// pictures and the pictures' content, seen through the libraries' own calls.
#include "platform/board_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "capture/xecap_board.h"
#include "platform/cat3di.h"
#include "platform/comart2d.h"
#include "tests/capture/board_sim_fixture.h"

namespace {

using dvrsim::kHiCap;
using dvrsim::kXeCap;

class BoardSim : public dvrtest::SimBoardTest {
 protected:
  // Board 0 a HiCap25, opened under PAL with input 0 full size and input 1 half size, capturing.
  void StartHiCap25() {
    dvrsim::AddHiCapBoard(12);
    int32_t codes[COMART2D_INPUTS] = {3, 3};
    ASSERT_EQ(HICAP25_dw_BoardOpen(0, 0, codes), 0u);
    ASSERT_EQ(HICAP25_dw_BoardInitEx(0), 0u);
    ASSERT_EQ(HICAP25_dw_CaptureVideoTransferON(), 0u);
  }
  bool WaitForLog(const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (log_.Contains(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(BoardSim, TheFileAppliesItsGoodLinesAndNamesTheBadOnes) {
  const std::string text =
      "# two HiCap boards and one XeCap board\n"
      "hicap 12 0x1A2B3C4D\n"
      "hicap 3\n"
      "\n"
      "xecap 3 8\n"
      "bogus 1\n"
      "hicap 300\n"
      "xecap 3 64\n"
      "signal hicap 2 0 off\n"
      "signal hicap 0 16 off\n"
      "signal xecap 0 2 maybe\n"
      "alarm xecap 0 1 on\n"
      "at -1 signal hicap 0 1 off\n"
      "stall hicap 0\n" +
      std::string(300, 'x') +
      "\n"
      "wiring hicap 0 on\n"
      "answer HICAP25_dw_HWIDRead 77\n"
      "signal hicap 1 4 off\r\n"
      "picture xecap 0 3 still\n";
  const int refused = dvrsim::LoadText("sim.txt", text);
  struct Bad {
    int line;
    const char* reason;
  };
  const Bad bad[] = {
      {6, "unknown statement \"bogus\""},
      {7, "board type \"300\" is not a number from 0 to 255"},
      {8, "channel count \"64\" is not a number from 1 to 32"},
      {9, "no HiCap board 2 above this line"},
      {10, "input \"16\" is not a number from 0 to 15"},
      {11, "expected on or off, not \"maybe\""},
      {12, "only HiCap boards have alarm inputs"},
      {13, "time \"-1\" is not a number of seconds"},
      {14, "\"stall\" takes a family, a board, an input and a state"},
      {15, "the line is longer than 256 characters"},
  };
  EXPECT_EQ(refused, static_cast<int>(std::size(bad)));
  for (const auto& b : bad)
    EXPECT_TRUE(log_.Contains("sim.txt:" + std::to_string(b.line) + ": " + b.reason)) << b.line;
  EXPECT_EQ(dvrsim::BoardCount(kHiCap), 2);
  EXPECT_EQ(dvrsim::BoardCount(kXeCap), 1);
  EXPECT_EQ(HICAP25_dw_HWIDRead(), 77u);
}

// A file over the size limit is refused as a whole: -1, and no board is added. An unreadable path
// also gives -1. Inside one text, nine XeCap boards refuse only the ninth line, so LoadText
// returns 1.
TEST_F(BoardSim, AFileIsReadWholeOrNotAtAll) {
  dvrtest::TempDir dir;
  std::string big;
  while (big.size() <= static_cast<size_t>(dvrsim::kMaxFileBytes)) big += "hicap 12\n# padding padding padding\n";
  dvrtest::WriteFile(dir / "big.txt", big);
  EXPECT_EQ(dvrsim::LoadFile(dir / "big.txt"), -1);
  EXPECT_TRUE(log_.Contains("is larger than 65536 bytes; nothing of it applies"));
  EXPECT_EQ(dvrsim::BoardCount(kHiCap), 0);
  EXPECT_EQ(dvrsim::LoadFile(dir / "missing.txt"), -1);
  EXPECT_TRUE(log_.Contains("cannot be read"));
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "xecap 4 16\n";
  EXPECT_EQ(dvrsim::LoadText("nine", nine), 1);
  EXPECT_TRUE(log_.Contains("nine:9: a family has at most 8 boards"));
}

TEST_F(BoardSim, ATimedSignalLossIsAppliedAndLogged) {
  // The "at 0.15" statement applies the loss 0.15 s after loading. Before it, input 2 still
  // reports a signal.
  dvrsim::LoadText("timed", "xecap 4 16\nat 0.15 signal xecap 0 2 off\n");
  dvrXeCapBoard board;
  ASSERT_EQ(board.Open(), 1);
  EXPECT_EQ(board.HasSignal(2), 1);
  // WaitForLog polls every 10 ms for up to about 3 s, which leaves room for the 0.15 s delay. Only
  // input 2 changes; input 3 keeps its signal.
  ASSERT_TRUE(WaitForLog("Board simulation: XeCap board 0 input 2: signal lost."));
  EXPECT_EQ(board.HasSignal(2), 0);
  EXPECT_EQ(board.HasSignal(3), 1);
  // Its pictures are black: no counter, no mark.
  board.ClaimInput(2);
  board.SetResolution(2, 7);
  board.SetFrameRate(2, 25);
  ASSERT_EQ(board.StartCapture(), 1);
  auto b = Buffers(352, 288);
  ASSERT_EQ(board.GetImage(2, b.get()), 1);
  dvrsim::PictureHeader h;
  // A picture from an input without signal carries no header, so ReadPictureHeader fails on it.
  EXPECT_FALSE(dvrsim::ReadPictureHeader(b->GetBuffer(DVR_BUF_CURRENT), b->GetPictureBytes(), h));
  EXPECT_EQ(b->GetBuffer(DVR_BUF_CURRENT)[1000 * 2 + 1], 16);
}

TEST_F(BoardSim, WhatEndsAPictureWait) {
  StartHiCap25();
  // With input 0 stalled, no picture arrives. A wait can then end only through one of the calls
  // below or through the time-out, and each way gives its own failure code.
  dvrsim::SetStall(kHiCap, 0, 0, true);
  struct Case {
    const char* what;
    std::function<void()> end;
    uint32_t answer;  // the wait's failure code
  };
  const Case cases[] = {
      {"cancel", [] { HICAP25_no_CancelLockWait4GetImageAddr(0); }, 16 + 1},
      {"transfer off", [] { HICAP25_no_CaptureVideoTransferOFF(); }, 16 + 4},
      {"close", [] { HICAP25_no_BoardClose(); }, 16 + 3},
  };
  // Each case starts the wait on a second thread and ends it from this one. It must return within
  // 600 ms, well short of the time-out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<uint32_t> answer{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread wait([&] {
      uint8_t* address = nullptr;
      answer = HICAP25_dw_LockWait4GetImageAddr(0, &address);
    });
    // The 50 ms sleep lets the other thread enter the wait first, so the end call meets a wait in
    // progress rather than one not yet begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.end();
    wait.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_LT(MsSince(t0), 600.0);
    // Open and start again for the next case.
    int32_t codes[COMART2D_INPUTS] = {3, 3};
    // Only the close case leaves the board shut. Init and transfer-on are redone after every case.
    if (!dvrsim::IsOpen(kHiCap)) {
      ASSERT_EQ(HICAP25_dw_BoardOpen(0, 0, codes), 0u);
    }
    HICAP25_dw_BoardInitEx(0);
    ASSERT_EQ(HICAP25_dw_CaptureVideoTransferON(), 0u);
  }
  // Nothing ends it: the time-out.
  uint8_t* address = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  // With nothing to end it, the wait runs for kWaitTimeoutMs (50 ms of slack allowed) and leaves
  // the address null.
  EXPECT_EQ(HICAP25_dw_LockWait4GetImageAddr(0, &address), 16u + 2);
  EXPECT_GE(MsSince(t0), dvrsim::kWaitTimeoutMs - 50.0);
  EXPECT_EQ(address, nullptr);
}

TEST_F(BoardSim, ACancelBeforeTheWaitEndsItUnlessItTidiesTheCallersOwnFailure) {
  StartHiCap25();
  dvrsim::SetStall(kHiCap, 0, 0, true);
  uint8_t* address = nullptr;
  // From another thread, before any wait: the next wait ends at once.
  std::thread([] { HICAP25_no_CancelLockWait4GetImageAddr(0); }).join();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(HICAP25_dw_LockWait4GetImageAddr(0, &address), 0u);
  EXPECT_LT(MsSince(t0), 100.0);
  // The caller's own cancel after that failure arms nothing: the next wait really waits.
  HICAP25_no_CancelLockWait4GetImageAddr(0);
  dvrsim::SetStall(kHiCap, 0, 0, false);
  EXPECT_EQ(HICAP25_dw_LockWait4GetImageAddr(0, &address), 0u);
  EXPECT_NE(address, nullptr);
}

TEST_F(BoardSim, LockedPicturesStayUntilReleased) {
  StartHiCap25();
  uint8_t* first = nullptr;
  uint8_t* second = nullptr;
  ASSERT_EQ(HICAP25_dw_LockWait4GetImageAddr(0, &first), 0u);
  // The copy is taken while the first picture is locked. After the second lock the first memory
  // must be unchanged, not reused for the newer picture.
  std::vector<uint8_t> copy(first, first + 352 * 288 * 2);
  ASSERT_EQ(HICAP25_dw_LockWait4GetImageAddr(0, &second), 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(std::memcmp(first, copy.data(), copy.size()), 0);
  dvrsim::PictureHeader a, b;
  ASSERT_TRUE(dvrsim::ReadPictureHeader(first, copy.size(), a));
  ASSERT_TRUE(dvrsim::ReadPictureHeader(second, copy.size(), b));
  // Header counters grow with each picture, so the later lock has the larger counter.
  EXPECT_GT(b.counter, a.counter);
  HICAP25_no_UnLockWait4GetImageAddr(0);
}

TEST_F(BoardSim, PicturesComeAtTheSliceWordsRate) {
  StartHiCap25();
  int32_t words[COMART2D_INPUTS] = {100, 20};
  // The slice words 100 and 20 are expected to give 25 and 5 pictures a second on inputs 0 and 1,
  // the rates checked below.
  ASSERT_EQ(HICAP25_bl_CaptureGroupSliceCtrl(0, words), 1);
  // Each wait gives the newest picture: counters advance by the rate times the time between.
  auto counter = [](int input) {
    uint8_t* address = nullptr;
    EXPECT_EQ(HICAP25_dw_LockWait4GetImageAddr(input, &address), 0u);
    dvrsim::PictureHeader h;
    EXPECT_TRUE(address && dvrsim::ReadPictureHeader(address, 8, h));
    HICAP25_no_UnLockWait4GetImageAddr(input);
    return std::pair{static_cast<double>(h.counter), std::chrono::steady_clock::now()};
  };
  for (auto [input, rate] : {std::pair{0, 25.0}, {1, 5.0}}) {
    const auto [c0, t0] = counter(input);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto [c1, t1] = counter(input);
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    // Over about 0.8 s, input 0 should advance by about 20 and input 1 by about 4, each within 2.
    EXPECT_NEAR(c1 - c0, rate * seconds, 2.0) << "input " << input;
  }
}

TEST_F(BoardSim, XeCapPicturesComeOnePerOwnedSlot) {
  dvrsim::AddXeCapBoard(4, 16);
  ASSERT_EQ(CAT3DI_BDOpen(0, 2, 0), CAT3DI_OK);
  int32_t table[25];
  // Slots 0, 5, 10, 15 and 20 of the 25 go to input 4; the rest are idle.
  for (int s = 0; s < 25; ++s) table[s] = s % 5 == 0 ? 4 : CAT3DI_IDLE_SLOT;
  ASSERT_EQ(CAT3DI_VideoSliceCtrl(0, 0, table, 25, 0), CAT3DI_OK);
  ASSERT_EQ(CAT3DI_CaptureVideoTransferON(0, 4, 8, 0), CAT3DI_OK);
  EXPECT_EQ(dvrsim::PictureWidth(kXeCap, 4), 352);
  EXPECT_EQ(dvrsim::PictureHeight(kXeCap, 4), 288);
  uint8_t* address = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(CAT3DI_LockWait4GetImageAddress(0, 4, &address, 0), CAT3DI_OK);
    CAT3DI_CancelLockWait4GetImageAddress(0, 4);
  }
  // Five slots a second: four pictures need at least three slot periods.
  EXPECT_GE(MsSince(t0), 3 * 200.0 - 50.0);
  // A board index other than 0 and an input the board lacks are refused.
  EXPECT_NE(CAT3DI_CaptureVideoTransferON(1, 4, 8, 0), CAT3DI_OK);
  // The board was added with 16 channels, so input 16 lies past its last input, 15.
  EXPECT_NE(CAT3DI_CaptureVideoTransferON(0, 16, 8, 0), CAT3DI_OK);
  EXPECT_NE(CAT3DI_CaptureVideoTransferON(0, 4, 13, 0), CAT3DI_OK);
}

TEST_F(BoardSim, AModelsExportsWorkOnlyForThatModel) {
  // A type-12 board answers the HICAP25 exports only. The HICAP100 open fails and its TV-out
  // returns 0, and a second HICAP25 open fails while the first is open.
  dvrsim::AddHiCapBoard(12);
  int32_t codes[COMART2D_INPUTS] = {};
  EXPECT_NE(HICAP100_dw_BoardOpen(0, 0, codes), 0u);
  EXPECT_EQ(HICAP100_bl_TVOUT(0), 0);
  EXPECT_EQ(HICAP25_dw_BoardOpen(0, 0, codes), 0u);
  EXPECT_NE(HICAP25_dw_BoardOpen(0, 0, codes), 0u);  // already open
  EXPECT_EQ(HICAP25_bl_TVOUT(3), 1);
  // The TV-out choice 3 is recorded in the board's monitor history.
  EXPECT_EQ(dvrsim::MonitorHistory(kHiCap, 0), std::vector<int>{3});
  int32_t record[COMART2D_SEARCH_WORDS] = {};
  EXPECT_EQ(MID8n16_dw_CArTBDSearch(record), 0u);  // the search answers under every prefix
  // The search record's second word is the board type, 12, given to AddHiCapBoard.
  EXPECT_EQ(record[1], 12);
}

TEST_F(BoardSim, AWatchdogThatRunsOutIsLogged) {
  dvrsim::AddHiCapBoard(12);
  int32_t codes[COMART2D_INPUTS] = {};
  ASSERT_EQ(HICAP25_dw_BoardOpen(0, 0, codes), 0u);
  // Enabling with 1 arms the watchdog. Since nothing feeds it, the simulation logs its expiry
  // after 1 s, disarms it and counts one expiry.
  ASSERT_EQ(HICAP25_bl_WDOGEnable(1), 1);
  EXPECT_TRUE(dvrsim::Watchdog(kHiCap).armed);
  ASSERT_TRUE(WaitForLog("Board simulation: the watchdog of HiCap board 0 ran out after 1 s."));
  const auto w = dvrsim::Watchdog(kHiCap);
  EXPECT_FALSE(w.armed);
  EXPECT_EQ(w.expiries, 1);
}

TEST_F(BoardSim, MarkCellsSurviveWherePixelsLandInTheirCells) {
  // Every family, board and input has its own word, read back from the picture's cells.
  StartHiCap25();
  uint8_t* address = nullptr;
  ASSERT_EQ(HICAP25_dw_LockWait4GetImageAddr(1, &address), 0u);
  // The word read from input 1's picture must match MarkWord for HiCap board 0, input 1.
  EXPECT_EQ(dvrsim::ReadMarkCells(address, 352, 288), dvrsim::MarkWord(kHiCap, 0, 1));
  // Blurred a little, as a lossy codec leaves it, the cells still read the same.
  std::vector<uint8_t> noisy(address, address + 352 * 288 * 2);
  // Only odd bytes are shifted, by (i % 7) * 6 - 18, a range of -18 to +18, clamped to 0..255. For
  // example, byte 1 moves by -12 and byte 3 by 0.
  for (size_t i = 1; i < noisy.size(); i += 2)
    noisy[i] = static_cast<uint8_t>(std::clamp(noisy[i] + static_cast<int>(i % 7) * 6 - 18, 0, 255));
  EXPECT_EQ(dvrsim::ReadMarkCells(noisy.data(), 352, 288), dvrsim::MarkWord(kHiCap, 0, 1));
  // Words differ between boards and between families, so one source's picture cannot read as
  // another's.
  EXPECT_NE(dvrsim::MarkWord(kHiCap, 0, 1), dvrsim::MarkWord(kHiCap, 1, 1));
  EXPECT_NE(dvrsim::MarkWord(kXeCap, 0, 1), dvrsim::MarkWord(kHiCap, 0, 1));
  // Read with a width of 100 instead of the picture's 352, the reader answers -1, not a word.
  EXPECT_EQ(dvrsim::ReadMarkCells(address, 100, 288), -1);
}

}  // namespace
