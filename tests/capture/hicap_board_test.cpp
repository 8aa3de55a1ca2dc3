/*
 * Exercises the HiCap capture board against a simulated library that logs every call, answers with
 * configured failures and keeps per-board alarms, signals, monitor outputs and slice words. The
 * HiCapTest fixture opens one board of a chosen simulated type on the test's clock, and Use claims
 * inputs and asks for frame rates. Most tests therefore open, claim, start capture and then poll
 * or grab. Probing, rate sharing per engine, failures while opening and starting, picture copying,
 * alarms, monitor switching, stall restarts, the watchdog, the output test and signal logging are
 * all checked through the calls the simulation saw or the lines logged and sent.
 */
#include "capture/hicap_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "capture/camera.h"
#include "capture/lists.h"
#include "capture/registry.h"
#include "platform/clock.h"
#include "tests/capture/board_sim_fixture.h"

namespace {

using dvrsim::kHiCap;

class HiCapTest : public dvrtest::SimBoardTest {
 protected:
  void TearDown() override {
    // The board is destroyed before the fixture's own teardown runs.
    board_.reset();
    SimBoardTest::TearDown();
  }
  // A board on a simulated board of that type, opened under the standard, on the test's clock.
  dvrHiCapBoard& Open(int type, int videostd = 1) {
    // Each call adds another simulated board, so tests that open more than once reset the
    // simulation first.
    dvrsim::AddHiCapBoard(type, 0x1234ABCD);
    board_ = std::make_unique<dvrHiCapBoard>();
    UseClock(*board_);
    // videostd is set before Open. In these tests 1 gives 25 frames per engine and 352 x 288
    // pictures at resolution 2, while 0 gives 30 frames and a height of 240.
    SetBoard(*board_, "videostd", videostd);
    EXPECT_EQ(board_->Open(), 1);
    board_->SetName("HiCap");
    return *board_;
  }
  // Claims an input with a resolution and asks for a rate; the rate granted.
  int Use(int input, int resolution, int rate) {
    // Claiming only a free input lets a test call Use again on the same input to change its rate.
    // The result is the rate granted, which can be less than asked.
    if (!board_->IsInputInUse(input)) {
      EXPECT_EQ(board_->ClaimInput(input), 1);
    }
    board_->SetResolution(input, resolution);
    return board_->SetFrameRate(input, rate);
  }
  std::unique_ptr<dvrHiCapBoard> board_;
};

TEST_F(HiCapTest, SearchAndProbeByStatusCountAndType) {
  struct Case {
    std::optional<int64_t> status;  // the search's answer, when not the simulated one
    int boards;
    int type;
    int probe;
    const char* printed;  // on the standard output
    const char* logged;   // null: no "Found" line
    int engines;
  };
  const Case cases[] = {
      {std::nullopt, 0, 12, 0, "No card found.\n", nullptr, 0},
      {31, 1, 12, 0, "No card found.\n", nullptr, 0},
      {32, 1, 12, 0, "Kernel operation failed.\n", nullptr, 0},
      {33, 1, 12, 0, "Driver version is invalid.\n", nullptr, 0},
      {7, 1, 12, 0, "", nullptr, 0},  // only 0 is success, whatever the record holds
      {std::nullopt, 1, 12, 1, "", "Found a HiCap25 board.", 1},
      {std::nullopt, 1, 7, 1, "", "Found a HiCap200 board.", 8},
      {std::nullopt, 1, 6, 1, "", "Found a Mid8 board.", 1},
      {std::nullopt, 1, 1, 1, "", "Found a HiCap compatible board (0).", 4},
      {std::nullopt, 1, 3, 1, "", "Found a HiCap100 board.", 4},
      {std::nullopt, 1, 4, 0, "", "Found a HiCap compatible board (5).", 0},
      {std::nullopt, 1, 9, 0, "", "Found a HiCap compatible board (5).", 0},
      {std::nullopt, 5, 12, 0, "", "Found a HiCap25 board.", 0},
  };
  // A given status overrides the search's answer. The values 31, 32 and 33 each print their own
  // text, and any other nonzero value, 7 here, fails without a word. Model and engine count follow
  // the type: 7 gives HiCap200 with 8 engines and 3 gives HiCap100 with 4. Types 4 and 9, and five
  // boards, are reported found but the probe fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.boards) + " boards of type " + std::to_string(c.type));
    dvrsim::Reset();
    for (int i = 0; i < c.boards; ++i) dvrsim::AddHiCapBoard(c.type);
    if (c.status) dvrsim::SetAnswer("HICAP25_dw_CArTBDSearch", *c.status);
    // The log is cleared for each row, so a "Found a" line from an earlier row cannot satisfy this
    // one.
    log_.Clear();
    dvrHiCapBoard b;
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.Probe(), c.probe);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    if (c.logged) {
      EXPECT_TRUE(log_.Contains(c.logged));
    } else {
      EXPECT_FALSE(log_.Contains("Found a"));
    }
    if (c.probe) {
      EXPECT_EQ(b.GetEngineCount(), c.engines);
    }
  }
  // A detail read that fails fails the probe.
  dvrsim::Reset();
  dvrsim::AddHiCapBoard(12);
  dvrsim::SetAnswer("HICAP25_dw_CArTBDDetailInfo", 1);
  dvrHiCapBoard b;
  EXPECT_EQ(b.Probe(), 0);
}

TEST_F(HiCapTest, ABoardKeepsItsOwnModelWhateverLaterSearchesFind) {
  dvrHiCapBoard& b = Open(7);
  ASSERT_EQ(b.GetEngineCount(), 8);
  // A "seekcards" probes a board of its own; its search fails here.
  dvrsim::SetAnswer("HICAP25_dw_CArTBDSearch", 31);
  dvrBoardList list;
  testing::internal::CaptureStdout();
  EXPECT_EQ(list.ProbeFamily(kFamilyHiCap), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.GetModel(), dvrHiCapBoard::kHICAP200);
  EXPECT_EQ(b.GetEngineCount(), 8);
  // Still shared by 8 engines (a count of 0 would divide by zero), still its model's exports.
  EXPECT_EQ(Use(0, 2, 20), 20);
  // Inputs 0 and 8 share engine 0's 25 frames, so 20 to input 0 leaves 5 for input 8.
  EXPECT_EQ(Use(8, 2, 10), 5);
  dvrsim::ClearCalls();
  EXPECT_EQ(b.HasSignal(0), 1);
  // The signal test goes once to the HiCap200 export.
  EXPECT_EQ(dvrsim::CountCalls("HICAP200_bl_CAMERA_SIGNAL"), 1);
}

TEST_F(HiCapTest, FrameRatesAreSharedPerEngine) {
  struct Step {
    int input;
    int asked;
    int granted;
  };
  struct Case {
    int type;
    int videostd;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // HiCap200 under PAL: inputs 0 and 8 share engine 0, input 1 is on engine 1.
      {7, 1, {{0, 20, 20}, {8, 10, 5}, {1, 10, 10}, {0, 40, 20}, {9, -3, 0}}},
      // HiCap25 under NTSC: one engine of 30 for all 16 inputs.
      {12, 0, {{0, 30, 30}, {5, 1, 0}}},
      {12, 0, {{3, 12, 12}, {4, 12, 12}, {5, 12, 6}}},
  };
  for (const auto& c : cases) {
    dvrsim::Reset();
    board_.reset();
    Open(c.type, c.videostd);
    // In the first row engine 0 holds 25 frames. Input 0 takes 20 and input 8 gets the 5 left.
    // When 0 then asks for 40 it gets only 20, since 8 holds 5, and a negative ask grants 0. The
    // last row leaves 30 - 12 - 12 = 6 for input 5.
    for (const auto& s : c.steps) EXPECT_EQ(Use(s.input, 2, s.asked), s.granted) << c.type << " input " << s.input;
  }
}

TEST_F(HiCapTest, SliceWordsFollowTheGrantedRates) {
  struct Case {
    int type;
    int videostd;
    std::vector<std::pair<int, int>> inputs;  // input, rate
    int engine;
    std::vector<int> words;  // empty: no slice call on that engine
  };
  const Case cases[] = {
      {12, 0, {{0, 30}}, 0, {99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // 30 x 3.333 = 99.99
      {12, 1, {{0, 10}, {2, 15}}, 0, {40, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {3, 1, {{1, 20}, {5, 5}}, 1, {80, 20, 0, 0}},
      {3, 1, {{1, 25}}, 0, {}},  // engine 0 has no camera
      {6, 1, {{0, 25}}, 0, {}},  // Mid8: no slice export, capture starts anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    dvrsim::Reset();
    board_.reset();
    Open(c.type, c.videostd);
    // In these rows an input lands on engine input mod the engine count, at word input divided by
    // that count. The word holds its rate times 100 over the standard's rate: 10 of 25 gives 40
    // and 20 of 25 gives 80.
    for (auto [input, rate] : c.inputs) Use(input, 2, rate);
    ASSERT_EQ(board_->StartCapture(), 1);
    EXPECT_EQ(board_->IsCapturing(), 1);
    EXPECT_EQ(dvrsim::SliceWords(c.engine), c.words);
    if (c.type == 6) {
      EXPECT_EQ(dvrsim::CountCalls("SliceCtrl"), 0);
    }
  }
}

TEST_F(HiCapTest, OpenFailuresLeaveNothingOpen) {
  struct Case {
    const char* call;  // answered with a failure; null: no board at all
    const char* logged;
  };
  const Case cases[] = {
      {nullptr, "[HICAP] No board found!"},
      {"HICAP25_dw_BoardOpen", "[HICAP] BoardOpen failed"},
      {"HICAP25_dw_BoardInitEx", "[HICAP] BoardInit failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call ? c.call : "no board");
    dvrsim::Reset();
    // With no call named, no board is added at all.
    if (c.call) {
      dvrsim::AddHiCapBoard(12);
      dvrsim::SetAnswer(c.call, 1);
    }
    log_.Clear();
    {
      dvrHiCapBoard b;
      testing::internal::CaptureStdout();
      EXPECT_EQ(b.Open(), 0);
      testing::internal::GetCapturedStdout();
      EXPECT_TRUE(log_.Contains(c.logged));
      EXPECT_EQ(b.IsOpen(), 0);
      EXPECT_FALSE(dvrsim::IsOpen(kHiCap));
      EXPECT_FALSE(b.HoldsFamily());
      // Calls are cleared inside the scope, so the check after it sees only what the destructor
      // did.
      dvrsim::ClearCalls();
    }
    // Destroying it touches nothing.
    EXPECT_EQ(dvrsim::Calls().size(), 0u);
  }
}

TEST_F(HiCapTest, OneOpenBoardDrivesTheLibrary) {
  dvrHiCapBoard& first = Open(12);
  dvrHiCapBoard second;
  log_.Clear();
  // A second board cannot open while one of the same type is open. Once the first is destroyed, it
  // can.
  EXPECT_EQ(second.Open(), 0);
  EXPECT_TRUE(log_.Contains("the library drives one board of this type"));
  EXPECT_EQ(first.IsOpen(), 1);
  board_.reset();
  EXPECT_EQ(second.Open(), 1);
}

TEST_F(HiCapTest, UnopenedBoardsTouchNoHardware) {
  dvrsim::AddHiCapBoard(12);
  {
    dvrBoardList list;
    EXPECT_EQ(list.ProbeFamily(kFamilyHiCap), 1);
  }
  // Probing through the list may only search and read details, never make any other library call.
  for (const auto& call : dvrsim::Calls())
    EXPECT_TRUE(call.name.find("Search") != std::string::npos || call.name.find("DetailInfo") != std::string::npos)
        << call.name;
  dvrsim::ClearCalls();
  {
    // Without Open, every step below gives 0 or nothing and makes no library call, even with IO
    // and the watchdog switched on.
    dvrHiCapBoard b;
    UseClock(b);
    SetBoard(b, "IOenable", 1);
    SetBoard(b, "watchdog", 1);
    b.Poll();
    EXPECT_EQ(b.StartCapture(), 0);
    EXPECT_EQ(b.HasSignal(0), 0);
    EXPECT_EQ(b.SetBrightness(0, 100), 0);
    b.StopCapture();
  }
  EXPECT_EQ(dvrsim::Calls().size(), 0u);
}

TEST_F(HiCapTest, StartCaptureTracksWhatTheLibraryDid) {
  Open(12);
  // No camera: nothing to capture, and the other boards still start.
  dvrsim::ClearCalls();
  // With no camera, StartCapture still reports success so the other boards start. Nothing is
  // captured, though, and the transfer is never turned on.
  EXPECT_EQ(board_->StartCapture(), 1);
  EXPECT_EQ(board_->IsCapturing(), 0);
  EXPECT_EQ(dvrsim::CountCalls("TransferON"), 0);
  EXPECT_TRUE(log_.Contains("HiCap board HiCap has no cameras"));
  EXPECT_EQ(board_->IsOpen(), 1);

  Use(0, 2, 10);
  // A failing BoardInitEx during start leaves the board closed, both here and in the simulation.
  dvrsim::SetAnswer("HICAP25_dw_BoardInitEx", 1);
  EXPECT_EQ(board_->StartCapture(), 0);
  EXPECT_EQ(board_->IsOpen(), 0);
  EXPECT_FALSE(dvrsim::IsOpen(kHiCap));
  dvrsim::ClearAnswer("HICAP25_dw_BoardInitEx");

  // A failing transfer start returns 0 and leaves the board not capturing. Both forced answers are
  // cleared, so the last start succeeds.
  dvrsim::SetAnswer("HICAP25_dw_CaptureVideoTransferON", 1);
  EXPECT_EQ(board_->StartCapture(), 0);
  EXPECT_EQ(board_->IsCapturing(), 0);
  dvrsim::ClearAnswer("HICAP25_dw_CaptureVideoTransferON");

  EXPECT_EQ(board_->StartCapture(), 1);
  EXPECT_EQ(board_->IsCapturing(), 1);
  EXPECT_EQ(dvrsim::PictureWidth(kHiCap, 0), 352);
  EXPECT_EQ(dvrsim::PictureHeight(kHiCap, 0), 288);
}

TEST_F(HiCapTest, GetImageCopiesOnlyWhatFits) {
  Open(12);
  Use(0, 2, 25);
  auto buffers = Buffers(352, 288);
  EXPECT_EQ(board_->GetImage(0, buffers.get()), 0);  // not capturing
  ASSERT_EQ(board_->StartCapture(), 1);
  uint32_t last = 0;
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(board_->GetImage(0, buffers.get()), 1);
    const auto h = Header(*buffers);
    EXPECT_EQ(h.family, kHiCap);
    EXPECT_EQ(h.board, 0);
    EXPECT_EQ(h.input, 0);
    // Each grab writes a header naming family, board and input, with a counter that grows with
    // every picture.
    EXPECT_GT(h.counter, last);
    last = h.counter;
  }
  // The picture's mark cells must encode the same family, board and input.
  EXPECT_EQ(dvrsim::ReadMarkCells(buffers->GetBuffer(DVR_BUF_CURRENT), 352, 288), dvrsim::MarkWord(kHiCap, 0, 0));
  // The camera's size changed while the library still delivers the size it was opened with.
  auto other = Buffers(704, 576);
  log_.Clear();
  // A buffer of another size gets no picture, and the refusal is logged only once however many
  // grabs fail.
  EXPECT_EQ(board_->GetImage(0, other.get()), 0);
  EXPECT_EQ(board_->GetImage(0, other.get()), 0);
  int lines = 0;
  for (const auto& l : log_.Lines()) lines += l.find("no picture is copied") != std::string::npos;
  EXPECT_EQ(lines, 1);
  // A "videostd" change alone: the board now computes 352 x 240, the library still gives 352 x 288.
  SetBoard(*board_, "videostd", 0);
  EXPECT_EQ(board_->GetInputHeight(0), 240);
  auto ntsc = Buffers(352, 240);
  EXPECT_EQ(board_->GetImage(0, ntsc.get()), 0);
  // Buffers of the size the library delivers still get a picture.
  EXPECT_EQ(board_->GetImage(0, buffers.get()), 1);
}

TEST_F(HiCapTest, AlarmsActOnEveryChangeInInputOrder) {
  struct Case {
    int ioact;
    std::vector<std::string> risingLines;
    std::vector<int> risingMonitor;
    std::vector<std::string> fallingLines;
  };
  const Case cases[] = {
      {0, {}, {3, 7}, {}},
      {1, {"enlargewindow 3 4 HiCap", "enlargewindow 7 4 HiCap"}, {}, {"deenlargewindow 3 HiCap", "deenlargewindow 7 HiCap"}},
      {2, {"enlargewindow 3 4 HiCap", "enlargewindow 7 4 HiCap"}, {3, 7}, {"deenlargewindow 3 HiCap", "deenlargewindow 7 HiCap"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ioact " + std::to_string(c.ioact));
    dvrsim::Reset();
    board_.reset();
    Open(12);
    SetBoard(*board_, "IOenable", 1);
    SetGlobal("ioact", c.ioact);
    SetGlobal("iodef", 0);
    board_->Poll();  // the first read is the rest state
    TakeLines();
    // Two inputs change in the same tick: both are handled, in input order.
    dvrsim::SetAlarm(kHiCap, 0, 7, true);
    dvrsim::SetAlarm(kHiCap, 0, 3, true);
    // As the rows show, ioact 0 only switches the monitor to each raised input, 1 only sends the
    // window lines, and 2 does both. Falling inputs only send lines.
    board_->Poll();
    EXPECT_EQ(TakeLines(), c.risingLines);
    EXPECT_EQ(dvrsim::MonitorHistory(kHiCap, 0), c.risingMonitor);
    EXPECT_EQ(board_->GetAlarmInput(3), 1);
    // A poll with no change repeats nothing.
    board_->Poll();
    EXPECT_TRUE(TakeLines().empty());
    dvrsim::SetAlarm(kHiCap, 0, 3, false);
    dvrsim::SetAlarm(kHiCap, 0, 7, false);
    board_->Poll();
    EXPECT_EQ(TakeLines(), c.fallingLines);
  }
}

TEST_F(HiCapTest, InvertedInputsRaiseNoAlarmAtStart) {
  Open(12);
  SetBoard(*board_, "IOenable", 1);
  SetGlobal("ioact", 1);
  SetGlobal("iodef", 1);
  // The first poll only records the state, so every input already reading active raises nothing.
  board_->Poll();
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(board_->GetAlarmInput(0), 1);  // an open contact reads as active
  dvrsim::SetAlarm(kHiCap, 0, 2, true);
  // Closing input 2 makes it inactive, which sends the falling line.
  board_->Poll();
  EXPECT_EQ(TakeLines(), std::vector<std::string>{"deenlargewindow 2 HiCap"});
  // Changing "iodef" flips every input: a new rest state, not sixteen alarms.
  SetGlobal("iodef", 0);
  board_->Poll();
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(HiCapTest, MonitorSwitchingSkipsMarkedInputsOnTheSecond) {
  Open(3);
  for (int input : {2, 5, 9}) Use(input, 2, 5);
  EXPECT_EQ(board_->SetNoSwitch(5, 1), 1);
  // Input 16 is out of range and refused.
  EXPECT_EQ(board_->SetNoSwitch(16, 1), 0);
  SetBoard(*board_, "switch", 1);
  SetBoard(*board_, "switchtime", 5);
  board_->Poll();  // the first switch
  const uint32_t t0 = clock_;
  // With switchtime 5, a switch comes every 5000 clock units after the first. So 4999 and 9999
  // change nothing, while 5000, 10000 and 15000 switch. Input 5 is skipped, which gives 2, 9, 2,
  // 9.
  for (uint32_t at : {4999u, 5000u, 9999u, 10000u, 15000u}) {
    clock_ = t0 + at;
    board_->Poll();
  }
  EXPECT_EQ(dvrsim::MonitorHistory(kHiCap, 0), (std::vector<int>{2, 9, 2, 9}));
}

TEST_F(HiCapTest, StallRestartOnlyWhileCapturing) {
  Open(12);
  Use(0, 2, 10);
  // While not capturing, even a long silence restarts nothing.
  clock_ += 120000;
  board_->Poll();
  EXPECT_TRUE(TakeLines().empty());  // not capturing: nothing to restart
  ASSERT_EQ(board_->StartCapture(), 1);
  // The stall limit is 60000 units: exactly 60000 passes quietly and 60001 restarts. The restart
  // starts the count again, so 30000 later nothing happens.
  clock_ += 60000;
  board_->Poll();
  EXPECT_TRUE(TakeLines().empty());
  clock_ += 1;
  board_->Poll();
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"stop", "start"}));
  EXPECT_TRUE(log_.Contains("Jummaa - restarting."));
  clock_ += 30000;
  board_->Poll();
  EXPECT_TRUE(TakeLines().empty());
  board_->StopCapture();
  clock_ += 120000;
  board_->Poll();
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(HiCapTest, WatchdogTimeIsKeptToItsRange) {
  Open(12);
  Use(0, 2, 10);
  ASSERT_EQ(board_->StartCapture(), 1);
  SetBoard(*board_, "watchdog", 1);
  // The seconds sent are kept within 10..60 in these rows: 5 becomes 10, 99 becomes 60 and 30
  // stays.
  for (auto [set, sent] : {std::pair{5, 10}, {99, 60}, {30, 30}}) {
    SetBoard(*board_, "watchdogtime", set);
    board_->Poll();
    EXPECT_EQ(dvrsim::Watchdog(kHiCap).seconds, sent);
    EXPECT_TRUE(dvrsim::Watchdog(kHiCap).armed);
  }
  SetBoard(*board_, "watchdog", 0);
  board_->Poll();
  EXPECT_FALSE(dvrsim::Watchdog(kHiCap).armed);
}

TEST_F(HiCapTest, StopInputEndsAStalledWait) {
  Open(12);
  Use(0, 2, 25);
  ASSERT_EQ(board_->StartCapture(), 1);
  dvrsim::SetStall(kHiCap, 0, 0, true);
  auto buffers = Buffers(352, 288);
  ExpectStopInputEndsAStalledWait(*board_, 0, *buffers, [] {});
  // The next wait is not ended by those cancels.
  dvrsim::SetStall(kHiCap, 0, 0, false);
  EXPECT_EQ(board_->GetImage(0, buffers.get()), 1);
}

TEST_F(HiCapTest, DioTestLightsEveryGroupOnlyWithTheWiring) {
  dvrsim::AddHiCapBoard(12);
  dvrDeviceRegistry registry;
  registry.SetDioPauseMs(1);
  interp_.Execute("addcard hicap HiCap");
  ASSERT_NE(registry.FindBoard("HiCap"), nullptr);
  for (bool wired : {true, false}) {
    SCOPED_TRACE(wired ? "wired" : "not wired");
    dvrsim::SetOutputWiring(kHiCap, 0, wired);
    EXPECT_EQ(registry.DIOTest([] {
      dvrCommandArgs a;
      dvrCommandInterpreter::Tokenize("diotest HiCap", a);
      return a;
    }()), 1);
    // With the wiring all 16 results are 1, and without it all are 0. Either way every output is
    // left off.
    for (int a = 0; a < 16; ++a) EXPECT_EQ(registry.GetDioResult(a), wired ? 1 : 0) << a;
    EXPECT_EQ(dvrsim::OutputBits(), 0);
  }
}

// Counts the log lines that contain the text anywhere, so the text also matches inside longer
// lines.
int CountLines(const dvrtest::LogCapture& log, const std::string& text) {
  const auto lines = log.Lines();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Finding the boards and opening the one found announce its model once.
TEST_F(HiCapTest, AddingAllCardsAnnouncesTheBoardOnce) {
  dvrsim::AddHiCapBoard(7);
  dvrDeviceRegistry registry;
  log_.Clear();
  interp_.Execute("addallcards");
  ASSERT_NE(registry.FindBoard("HiCap"), nullptr);
  // Exactly one line is expected, though both the search and the open see the board.
  EXPECT_EQ(CountLines(log_, "Found a HiCap200 board."), 1);
}

// The recorder itself says when a camera's input loses its picture and when it comes back, once
// each, naming the camera.
TEST_F(HiCapTest, AnInputThatLosesItsSignalIsLoggedOnceEachWayForItsCamera) {
  dvrsim::AddHiCapBoard(12);
  dvrDeviceRegistry registry;
  interp_.Execute("addcard hicap h");
  interp_.Execute("addcamera h 2 door 10");
  auto cam = registry.FindCamera("door");
  ASSERT_NE(cam, nullptr);
  interp_.Execute("start");
  // Every picture grabbed is tested for motion, a black one too.
  auto grabsMore = [&](uint32_t more) {
    const uint32_t target = cam->GetStatistics().motionTests.load() + more;
    const uint64_t until = dvr::MonotonicMs() + 60000;
    while (cam->GetStatistics().motionTests.load() < target && dvr::MonotonicMs() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cam->GetStatistics().motionTests.load() >= target;
  };
  ASSERT_TRUE(grabsMore(2));
  EXPECT_EQ(CountLines(log_, "door"), 0) << "a camera with its signal says nothing";
  // Input 2 loses its signal for at least four grabs and then gets it back for four more. Each
  // change must be logged exactly once.
  dvrsim::SetSignal(kHiCap, 0, 2, false);
  ASSERT_TRUE(grabsMore(4));
  dvrsim::SetSignal(kHiCap, 0, 2, true);
  ASSERT_TRUE(grabsMore(4));
  interp_.Execute("stop");
  EXPECT_EQ(CountLines(log_, "Camera door lost its signal."), 1);
  EXPECT_EQ(CountLines(log_, "Camera door has its signal again."), 1);
}

}  // namespace
