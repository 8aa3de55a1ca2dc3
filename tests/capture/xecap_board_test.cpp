/*
 * Exercises the XeCap capture driver against the simulated board: opening and probing, how inputs
 * fall into groups, per-group frame-rate budgets and the slot tables built from them, monitor
 * switching, picture copying, alarms, watchdog and stall restart, and how capture threads share
 * the XeCap lock. Most tests open a board through the fixture's Open and call Use on each input
 * before StartCapture, because slot tables are built only when capture starts. Results are then
 * checked through the simulator's recorded calls, its slot tables and the headers of the pictures.
 */
#include "capture/xecap_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/capture/board_sim_fixture.h"

namespace {

using dvrsim::kXeCap;

class XeCapTest : public dvrtest::SimBoardTest {
 protected:
  // The board is destroyed before the base fixture's TearDown, so the board's own shutdown calls
  // run first.
  void TearDown() override {
    board_.reset();
    SimBoardTest::TearDown();
  }
  // Adds a simulated board of the given model and channel count, and sets "videostd" before Open.
  // The default 1 gives the 25 slots per group that these tests count on. Open must answer 1.
  dvrXeCapBoard& Open(int model, int channels, int videostd = 1) {
    dvrsim::AddXeCapBoard(model, channels);
    board_ = std::make_unique<dvrXeCapBoard>();
    UseClock(*board_);
    SetBoard(*board_, "videostd", videostd);
    EXPECT_EQ(board_->Open(), 1);
    board_->SetName("XeCap");
    return *board_;
  }
  // Claims the input only if it is not claimed yet, so a second Use on the same input only changes
  // its settings. Returns the rate SetFrameRate granted, which can be lower than the rate asked.
  int Use(int input, int resolution, int rate) {
    if (!board_->IsInputInUse(input)) {
      EXPECT_EQ(board_->ClaimInput(input), 1);
    }
    board_->SetResolution(input, resolution);
    board_->SetFormat(input, DVR_PIXEL_UYVY);
    return board_->SetFrameRate(input, rate);
  }
  std::unique_ptr<dvrXeCapBoard> board_;
};

TEST_F(XeCapTest, GroupsAndChannelsFromTheBoard) {
  struct Case {
    int model;
    int channels;
    int open;
    int groups;
    int perGroup;
  };
  // Each row is model, channels, the expected Probe and Open result, groups, and cameras per
  // group. Groups times cameras equals the channels: model 5 with 16 channels gives 8 groups of 2.
  // The last four rows are refused: 0 and 64 channels on model 3, 12 on model 5 and 2 on model 4.
  const Case cases[] = {
      {3, 8, 1, 2, 4}, {5, 16, 1, 8, 2}, {4, 16, 1, 4, 4}, {1, 32, 1, 4, 8},
      {3, 0, 0, 0, 0}, {3, 64, 0, 0, 0}, {5, 12, 0, 0, 0}, {4, 2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model) + ", " + std::to_string(c.channels) + " channels");
    // Starts each case from an empty simulator that holds only this one board.
    dvrsim::Reset();
    dvrsim::AddXeCapBoard(c.model, c.channels);
    dvrXeCapBoard b;
    EXPECT_EQ(b.Probe(), c.open);
    EXPECT_EQ(b.Open(), c.open);
    EXPECT_EQ(dvrsim::IsOpen(kXeCap), c.open == 1);
    if (!c.open) continue;
    EXPECT_EQ(b.GetGroups(), c.groups);
    EXPECT_EQ(b.GetCamerasPerGroup(), c.perGroup);
    EXPECT_EQ(b.GetInputCount(), c.channels);
  }
  dvrsim::Reset();
  dvrsim::AddXeCapBoard(4, 16);
  // A board whose detail query fails is refused. The failed Open leaves the simulated board closed
  // and the family not held.
  dvrsim::SetAnswer("CAT3DI_BDDetailInfo", 0);
  dvrXeCapBoard b;
  EXPECT_EQ(b.Open(), 0);
  EXPECT_FALSE(dvrsim::IsOpen(kXeCap));
  EXPECT_FALSE(b.HoldsFamily());
}

TEST_F(XeCapTest, OpenFailuresAreLogged) {
  EXPECT_EQ(dvrXeCapBoard().Open(), 0);  // no board: nothing logged
  EXPECT_FALSE(log_.Contains("XeCap board"));
  dvrsim::AddXeCapBoard(4, 16);
  // When a board is present but the library's open call fails, the driver logs that the board was
  // not found.
  dvrsim::SetAnswer("CAT3DI_BDOpen", 0);
  EXPECT_EQ(dvrXeCapBoard().Open(), 0);
  EXPECT_TRUE(log_.Contains("XeCap board not found."));
  dvrsim::ClearAnswer("CAT3DI_BDOpen");
  Open(4, 16);
  EXPECT_TRUE(log_.Contains("XeCap board added."));
  EXPECT_TRUE(log_.Contains("Adc groups: 4, adc cams: 4, max chans: 16"));
  // While one board is open, a second driver object cannot open another, and the log says why.
  dvrXeCapBoard second;
  EXPECT_EQ(second.Open(), 0);
  EXPECT_TRUE(log_.Contains("the library drives one board of this type"));
}

TEST_F(XeCapTest, FrameRatesAreSharedPerGroupWithinTheOpensSlots) {
  Open(3, 8);  // two groups: inputs 0, 2, 4, 6 form group 0
  struct Step {
    int input;
    int asked;
    int granted;
  };
  // Each group has 25 slots. Input 0 takes 20, input 2 gets the 5 left, and input 4 gets none.
  // Input 1 is in group 1 and gets its full 25. A negative rate gets 0. Input 0 asking for 30 gets
  // back only its own 20, because input 2 still holds 5.
  const Step steps[] = {{0, 20, 20}, {2, 20, 5}, {4, 10, 0}, {1, 25, 25}, {6, -5, 0}, {0, 30, 20}};
  for (const auto& s : steps) EXPECT_EQ(Use(s.input, 7, s.asked), s.granted) << "input " << s.input;
  // "videostd" changed to NTSC while open: the budget stays the 25 slots the board has.
  SetBoard(*board_, "videostd", 0);
  EXPECT_EQ(board_->SetFrameRate(1, 30), 25);
  ASSERT_EQ(board_->StartCapture(), 1);
  // Group 0's table has one entry per slot. Slots that belong to neither input hold 99, the value
  // that fills every slot of an unused group in the next test.
  const std::vector<int> g0 = dvrsim::SlotTable(0);
  ASSERT_EQ(g0.size(), 25u);
  int zero = 0, two = 0;
  for (int v : g0) {
    EXPECT_TRUE(v == 0 || v == 2 || v == 99) << v;
    zero += v == 0;
    two += v == 2;
  }
  EXPECT_EQ(zero, 20);
  EXPECT_EQ(two, 5);
  EXPECT_EQ(dvrsim::SlotTable(1), std::vector<int>(25, 1));
}

TEST_F(XeCapTest, CameraKOfAGroupIsInputKTimesGroupsPlusG) {
  Open(4, 16);  // four groups
  Use(14, 7, 5);  // camera 3 of group 2
  Use(2, 7, 10);  // camera 0 of group 2
  ASSERT_EQ(board_->StartCapture(), 1);
  // With four groups, input 14 is 3 × 4 + 2 and input 2 is 0 × 4 + 2. Both therefore take slots in
  // group 2's table, 5 and 10 of its 25, while unused group 0 stays all 99.
  const std::vector<int> t = dvrsim::SlotTable(2);
  ASSERT_EQ(t.size(), 25u);
  int fourteen = 0, two = 0;
  for (int v : t) {
    fourteen += v == 14;
    two += v == 2;
  }
  EXPECT_EQ(fourteen, 5);
  EXPECT_EQ(two, 10);
  EXPECT_EQ(dvrsim::SlotTable(0), std::vector<int>(25, 99));
}

TEST_F(XeCapTest, OneSlotTableSentPerRateChangeWhileCapturing) {
  Open(4, 16);
  Use(0, 7, 10);
  dvrsim::ClearCalls();
  board_->SetFrameRate(0, 12);
  EXPECT_EQ(dvrsim::CountCalls("VideoSliceCtrl"), 0);  // tables are built at the start
  ASSERT_EQ(board_->StartCapture(), 1);
  dvrsim::ClearCalls();
  // During capture, a rate change resends the whole 25-slot table of the input's group in one
  // call. Setting the same rate again sends nothing, so the count stays at 1.
  board_->SetFrameRate(0, 8);
  auto calls = dvrsim::CallsNamed("VideoSliceCtrl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[1], 0);   // group
  EXPECT_EQ(calls[0].args[2], 25);  // slots
  board_->SetFrameRate(0, 8);
  EXPECT_EQ(dvrsim::CountCalls("VideoSliceCtrl"), 1);
}

TEST_F(XeCapTest, MonitorOutputsAndTheirSwitching) {
  Open(4, 16);
  struct Case {
    int output, number, result;
  };
  // Outputs 0 and 1 accept camera numbers 1 to 16 on this board. Numbers 0, 17 and 33 are refused,
  // and so are outputs 2 and -1. The history records inputs counted from zero, so number 1 shows
  // as 0 and number 16 as 15.
  const Case cases[] = {{0, 1, 1}, {1, 16, 1}, {0, 0, 0}, {0, 33, 0}, {0, 17, 0}, {2, 1, 0}, {-1, 1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(board_->SelectMonitor(c.output, c.number), c.result) << c.output << " " << c.number;
  EXPECT_EQ(dvrsim::MonitorHistory(kXeCap, 0), std::vector<int>{0});
  EXPECT_EQ(dvrsim::MonitorHistory(kXeCap, 1), std::vector<int>{15});
  EXPECT_EQ(board_->SetNoSwitch(0, 32, 1), 0);
  EXPECT_EQ(board_->SetNoSwitch(2, 3, 1), 0);

  // Inputs 3, 6 and 9 run at rate 2. SetNoSwitch then keeps input 6 out of output 0's cycle and
  // input 9 out of output 1's.
  for (int input : {3, 6, 9}) Use(input, 7, 2);
  EXPECT_EQ(board_->SetNoSwitch(0, 6, 1), 1);
  EXPECT_EQ(board_->SetNoSwitch(1, 9, 1), 1);
  SetBoard(*board_, "switch", 1);
  SetBoard(*board_, "switchtime", 2);
  // Three polls 2000 ms apart, with a 2-second switch time, move each output one step per poll.
  // Output 0 goes 3, 9, 3 and output 1 goes 3, 6, 3, each skipping its excluded input.
  for (int k = 0; k < 3; ++k) {
    board_->Poll();
    clock_ += 2000;
  }
  EXPECT_EQ(dvrsim::MonitorHistory(kXeCap, 0), (std::vector<int>{0, 3, 9, 3}));
  EXPECT_EQ(dvrsim::MonitorHistory(kXeCap, 1), (std::vector<int>{15, 3, 6, 3}));
}

TEST_F(XeCapTest, GetImageCopiesOnlyPicturesOfTheBuffersSize) {
  Open(4, 16);
  Use(5, 7, 25);
  // Buffers of 352 × 288 match the picture of resolution 7 while "videostd" is 1.
  auto buffers = Buffers(352, 288);
  EXPECT_EQ(board_->GetImage(5, buffers.get()), 0);  // not capturing
  ASSERT_EQ(board_->StartCapture(), 1);
  ASSERT_EQ(board_->GetImage(5, buffers.get()), 1);
  const auto h = Header(*buffers);
  EXPECT_EQ(h.family, kXeCap);
  EXPECT_EQ(h.input, 5);
  // A camera rebuilt for NTSC while the board still delivers its PAL size.
  SetBoard(*board_, "videostd", 0);
  auto ntsc = Buffers(352, 240);
  EXPECT_EQ(board_->GetImage(5, ntsc.get()), 0);
  EXPECT_TRUE(log_.Contains("no picture is copied"));
  // The picture was released: the next wait gets the next one.
  EXPECT_EQ(board_->GetImage(5, buffers.get()), 1);
  EXPECT_GT(Header(*buffers).counter, h.counter);
  // A quarter size picture.
  Use(6, 9, 10);
  board_->StopCapture();
  ASSERT_EQ(board_->StartCapture(), 1);
  auto quarter = Buffers(180, 144);
  EXPECT_EQ(board_->GetImage(6, quarter.get()), 1);
  // The marks read back from the picture's cells must be the ones the simulator paints for input
  // 6.
  EXPECT_EQ(dvrsim::ReadMarkCells(quarter->GetBuffer(DVR_BUF_CURRENT), 180, 144), dvrsim::MarkWord(kXeCap, 0, 6));
}

TEST_F(XeCapTest, AnInputWithoutSlotsAnswersAtOnceWithoutTheLock) {
  Open(4, 16);
  Use(0, 7, 25);
  Use(4, 7, 10);  // same group: granted 0
  ASSERT_EQ(board_->StartCapture(), 1);
  auto buffers = Buffers(352, 288);
  // The test holds the XeCap lock itself. If GetImage on an input with no slots tried to take that
  // lock, the async call would still be waiting after 5 seconds.
  std::unique_lock<std::mutex> held(dvrXeCapBoard::XeCapLock());
  auto result = std::async(std::launch::async, [&] { return board_->GetImage(4, buffers.get()); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
}

TEST_F(XeCapTest, AlarmInputsAndOutputsAreAsTheBoardReportsThem) {
  Open(4, 16);
  // The simulated 16-channel board reports 16 alarm inputs and one output.
  EXPECT_EQ(board_->GetAlarmInputCount(), 16);
  EXPECT_EQ(board_->GetOutputCount(), 1);
  EXPECT_EQ(board_->GetAlarmInput(0), 1);
  EXPECT_EQ(board_->GetAlarmInput(15), 1);
  EXPECT_EQ(board_->SetOutput(0, 1), 1);
  EXPECT_EQ(board_->UpdateIO(), 1);
}

TEST_F(XeCapTest, StallRestartAndWatchdog) {
  Open(4, 16);
  Use(0, 7, 10);
  // Before capture starts, 90 seconds of silence make Poll stop or start nothing. With
  // "watchdogtime" 0, the simulator sees a 10-second watchdog.
  SetBoard(*board_, "watchdog", 1);
  SetBoard(*board_, "watchdogtime", 0);
  clock_ += 90000;
  board_->Poll();
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(dvrsim::Watchdog(kXeCap).seconds, 10);
  ASSERT_EQ(board_->StartCapture(), 1);
  // During capture, no picture for just over 60 seconds makes Poll stop capture and start it
  // again, logged as "stop" and "start".
  clock_ += 60001;
  board_->Poll();
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"stop", "start"}));
}

TEST_F(XeCapTest, DestructionStopsAndClosesAnOpenBoardOnly) {
  Open(4, 16);
  Use(0, 7, 10);
  ASSERT_EQ(board_->StartCapture(), 1);
  dvrsim::ClearCalls();
  // Destroying an open, capturing board turns transfers off once, disables the watchdog once and
  // closes the simulated board. Destroying an unopened board makes no library calls.
  board_.reset();
  EXPECT_FALSE(dvrsim::IsOpen(kXeCap));
  EXPECT_EQ(dvrsim::CountCalls("CAT3DI_CaptureVideoTransferOFF"), 1);
  EXPECT_EQ(dvrsim::CountCalls("CAT3DI_WDOGDisable"), 1);
  dvrsim::ClearCalls();
  { dvrXeCapBoard unopened; }
  EXPECT_EQ(dvrsim::Calls().size(), 0u);
}

// Four capture threads on four groups: the XeCap lock lets one wait run at a time, and each
// thread gets its own input's pictures in order.
TEST_F(XeCapTest, FourThreadsOnFourGroupsWaitOneAtATime) {
  // With four groups, inputs 0 to 3 are camera 0 of groups 0 to 3, each at the full 25, so every
  // wait finds pictures. Four threads of eight waits each must get all 32 pictures.
  Open(4, 16);
  for (int input = 0; input < 4; ++input) Use(input, 9, 25);
  ASSERT_EQ(board_->StartCapture(), 1);
  std::atomic<int> wrongMark{0}, notRising{0}, got{0};
  std::vector<std::thread> threads;
  for (int input = 0; input < 4; ++input) {
    threads.emplace_back([&, input] {
      auto b = Buffers(180, 144);
      uint32_t last = 0;
      for (int k = 0; k < 8; ++k) {
        if (!board_->GetImage(input, b.get())) continue;
        ++got;
        dvrsim::PictureHeader h;
        // A picture counts as wrong if its header cannot be read or names another input. Counters
        // must rise within each thread.
        if (!dvrsim::ReadPictureHeader(b->GetBuffer(DVR_BUF_CURRENT), b->GetPictureBytes(), h) || h.input != input)
          ++wrongMark;
        if (h.counter <= last) ++notRising;
        last = h.counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(got, 32);
  EXPECT_EQ(wrongMark, 0);
  EXPECT_EQ(notRising, 0);
  // At most one wait ran at any moment, which is the effect of the lock.
  EXPECT_EQ(dvrsim::MaxOverlappingWaits(kXeCap), 1);
}

TEST_F(XeCapTest, StopInputEndsAStalledWait) {
  Open(4, 16);
  Use(1, 7, 25);
  ASSERT_EQ(board_->StartCapture(), 1);
  // Input 1 is made to stall. The lambda given to the helper stops and restarts the whole capture,
  // and input 1's transfer stays off afterwards.
  dvrsim::SetStall(kXeCap, 0, 1, true);
  auto buffers = Buffers(352, 288);
  ExpectStopInputEndsAStalledWait(*board_, 1, *buffers, [this] {
    board_->StopCapture();
    ASSERT_EQ(board_->StartCapture(), 1);
  });
  EXPECT_EQ(board_->IsTransferOn(1), 0);
}

// A wait on a stalled input holds the XeCap lock until the library's time-out; a capture stop and
// a rate change wait for it, and no longer.
TEST_F(XeCapTest, StopCaptureAndRateChangesWaitOnlyForTheRunningWait) {
  Open(4, 16);
  Use(1, 7, 25);
  ASSERT_EQ(board_->StartCapture(), 1);
  dvrsim::SetStall(kXeCap, 0, 1, true);
  auto buffers = Buffers(352, 288);
  // While a grab thread waits on the stalled input, pass 0 changes the rate and pass 1 stops
  // capture. The 50 ms sleep lets the grab thread start waiting first. Each call must return
  // within the library's wait time-out plus 500 ms.
  for (int which = 0; which < 2; ++which) {
    std::thread grab([&] { board_->GetImage(1, buffers.get()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    if (which == 0) {
      board_->SetFrameRate(1, 10);
    } else {
      board_->StopCapture();
    }
    EXPECT_LT(MsSince(t0), dvrsim::kWaitTimeoutMs + 500.0) << which;
    grab.join();
  }
  EXPECT_EQ(board_->IsCapturing(), 0);
}

// Healthy inputs keep their pictures beside a stalled one: the stalled input's waits give the
// XeCap lock up while they last. Counted over the same time with and without the stall.
TEST_F(XeCapTest, AStalledInputLeavesTheOtherInputsTheirPictures) {
  Open(3, 8);
  const int inputs[] = {0, 1, 4};
  for (int input : inputs) Use(input, 9, 10);
  ASSERT_EQ(board_->StartCapture(), 1);
  // Model 3 with 8 channels has two groups: inputs 0 and 4 share group 0, and input 1 is in group
  // 1. count runs one thread per input for 4 seconds, then ends the waits with the stop flag and
  // StopInput, joins the threads, and starts the inputs again so the second count begins from the
  // same state.
  auto count = [&](bool stalled) {
    dvrsim::SetStall(kXeCap, 0, 4, stalled);
    std::atomic<bool> stop{false};
    std::vector<int> got(3, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k) {
      threads.emplace_back([&, k] {
        auto b = Buffers(180, 144);
        while (!stop) got[k] += board_->GetImage(inputs[k], b.get());
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    stop = true;
    for (int input : inputs) board_->StopInput(input);
    for (auto& t : threads) t.join();
    for (int input : inputs) board_->StartInput(input);
    return got;
  };
  const auto without = count(false);
  const auto with = count(true);
  // The stalled input gets nothing. Each healthy input needs more than 10 pictures without the
  // stall and at least 80% of that number beside it: 40 without means at least 32 with.
  EXPECT_EQ(with[2], 0);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("input " + std::to_string(inputs[k]));
    EXPECT_GT(without[k], 10);
    EXPECT_GE(with[k] * 10, without[k] * 8) << with[k] << " pictures beside the stall, " << without[k] << " without";
  }
}

}  // namespace
