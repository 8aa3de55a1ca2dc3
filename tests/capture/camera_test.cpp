/*
 * Tests dvrCamera, a camera built on a shared dvrBoard and attached to one of its inputs, whose
 * settings table drives what it captures. Set lines are tokenized as the interpreter does and
 * passed to SetSetting. SetSetting checks the type word and the value, clamps frame rates to the
 * standard's limit, and passes changes on to the board, to the input record's motion values, to
 * the encoder, or to a rebuild of the image buffers. Setup builds the buffers and the compressor
 * from the stored choices, and StartCapture and StopCapture run and end a grab thread that calls
 * the board's GetImage. Destroying a camera frees its input and may send a close-window command
 * through the global interpreter, which the WindowLines fixture catches.
 */
#include "capture/camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/board.h"
#include "capture/compressor.h"
#include "capture/dome.h"
#include "capture/image_buffers.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "tests/support/test_support.h"

namespace {

dvrCommandArgs Line(const std::string& text) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(text, a);
  return a;
}

// The videostd is stored before the board is used. Here 1 is the default, and 0 gives the 30-frame
// limit and the 1.467 aspect seen below.
std::shared_ptr<dvrBoard> Board(int videostd = 1) {
  auto b = std::make_shared<dvrBoard>();
  b->GetSettings()->SetInt("videostd", videostd);
  b->SetName("b");
  return b;
}

// A negative input skips Attach and leaves the camera unattached; any other input must attach. The
// id "cam" is the name every set line uses.
std::shared_ptr<dvrCamera> Generic(std::shared_ptr<dvrBoard> board, int rate = 25, int input = 0) {
  auto c = std::make_shared<dvrCamera>(std::move(board), rate, 1);
  if (input >= 0) {
    EXPECT_EQ(c->Attach(input), 1);
  }
  c->SetId("cam");
  return c;
}

// A model with two sizes and two formats, as the board models build them.
class ChoiceCamera : public dvrCamera {
 public:
  explicit ChoiceCamera(std::shared_ptr<dvrBoard> board) : dvrCamera(std::move(board), 25) {
    // Choice labels, sizes and formats are added in matching order, so choice k picks size k and
    // format k. Setting 1 selects 176 x 144, as a test below shows.
    BuildResolutionChoices();
    GetSettings()->AddChoice("352 x 288", 0);
    GetSettings()->AddChoice("176 x 144", 1);
    AddSize(352, 288);
    AddSize(176, 144);
    BuildFormatChoices();
    GetSettings()->AddChoice("UYVY", 0);
    GetSettings()->AddChoice("RGB24", 1);
    AddFormat(DVR_PIXEL_UYVY);
    AddFormat(DVR_PIXEL_RGB24);
    SetResolution(0);
    SetFormat(0);
  }
};

TEST(Camera, ANewCameraHasItsDefaults) {
  auto board = Board();
  dvrCamera c(board, 12, 1);
  dvrSettingTable* t = c.GetSettings();
  // An unattached camera has input -1, and its id starts as "temporary".
  EXPECT_EQ(c.GetInput().input.load(), -1);
  EXPECT_EQ(c.GetId(), "temporary");
  EXPECT_EQ(t->GetScope(), "camera");
  EXPECT_EQ(t->GetObjectName(), "temporary");
  const std::pair<const char*, int> ints[] = {
      {"mot_sens1", 4}, {"mot_sens2", 8}, {"mot_edge", 5}, {"mot_tol", 7},   {"compress", 95},
      {"domexspeed", 5}, {"domeyspeed", 5}, {"framerate", 12}, {"dometype", 0}, {"noclosewindow", 0},
  };
  for (auto [key, v] : ints) EXPECT_EQ(t->GetInt(key), v) << key;
  // The input record's motion values start from the table's mot_sens1 and mot_tol.
  EXPECT_EQ(c.GetInput().sens1.load(), 4);
  EXPECT_EQ(c.GetInput().tol.load(), 7);
  // The generic camera has no resolution or format record.
  EXPECT_LT(t->FindKey("resolution"), 0);
  EXPECT_LT(t->FindKey("format"), 0);
  // Even without resolution or format records, the camera holds two sizes, with UYVY as format 0.
  EXPECT_EQ(c.GetSizeCount(), 2);
  EXPECT_EQ(c.GetFormatCode(0), DVR_PIXEL_UYVY);
  EXPECT_EQ(t->GetString("name"), "");
  c.SetId("gate");
  EXPECT_EQ(t->GetString("name"), "gate");
  EXPECT_EQ(t->GetObjectName(), "gate");
  t->SetString("name", "Main gate");
  // While name is empty it follows the id. Once it holds its own text, a new id leaves it alone.
  c.SetId("gate2");
  EXPECT_EQ(t->GetString("name"), "Main gate");
  EXPECT_EQ(c.GetImage(), nullptr);
  EXPECT_EQ(c.GetCompressor(), nullptr);
  EXPECT_EQ(c.GetDome(), nullptr);
  EXPECT_FLOAT_EQ(c.GetPixelAspect(), 1.222f);
  dvrCamera ntsc(Board(0), 12, 1);
  EXPECT_FLOAT_EQ(ntsc.GetPixelAspect(), 1.467f);
}

TEST(Camera, FrameRatesStayInsideTheModelsLimits) {
  struct Case {
    int videostd;
    bool attached;
    const char* line;
    int framerate;
  };
  // Rates clamp to 1..25 under videostd 1 and to at most 30 under 0, attached or not, and the set
  // line still returns 1. An attached camera also stores the clamped rate on the board for its
  // input.
  const Case cases[] = {
      {1, true, "set camera cam framerate int 12", 12},   {1, true, "set camera cam framerate int 25", 25},
      {1, true, "set camera cam framerate int 26", 25},   {1, true, "set camera cam framerate int 100000", 25},
      {1, true, "set camera cam framerate int 0", 1},     {1, true, "set camera cam framerate int -5", 1},
      {0, true, "set camera cam framerate int 30", 30},
      {0, true, "set camera cam framerate int 31", 30},   {1, false, "set camera cam framerate int -5", 1},
      {1, false, "set camera cam framerate int 99", 25},
  };
  for (const auto& c : cases) {
    auto board = Board(c.videostd);
    auto cam = Generic(board, 10, c.attached ? 0 : -1);
    EXPECT_EQ(cam->SetSetting(Line(c.line)), 1);
    EXPECT_EQ(cam->GetSettings()->GetInt("framerate"), c.framerate) << c.line;
    EXPECT_EQ(cam->ClampedFrameRate(), c.framerate) << c.line;
    if (c.attached) {
      EXPECT_EQ(board->GetStoredFrameRate(0), c.framerate) << c.line;
    }
  }
  // The constructor's rate is kept inside the limits too.
  const std::pair<int, int> built[] = {{-3, 1}, {0, 1}, {25, 25}, {60, 25}};
  for (auto [asked, kept] : built) EXPECT_EQ(dvrCamera(Board(), asked, 1).GetSettings()->GetInt("framerate"), kept);
}

TEST(Camera, SetLinesApplyWhatTheyChange) {
  auto board = Board();
  auto cam = Generic(board);
  struct Case {
    const char* line;
    const char* key;
    int value;
  };
  // Keys and type words are matched without regard to case (MOT_SENS1, INT).
  const Case cases[] = {
      {"set camera cam mot_tol int 12", "mot_tol", 12},
      {"set camera cam MOT_SENS1 int 9", "mot_sens1", 9},
      {"set camera cam mot_sens2 INT 3", "mot_sens2", 3},
      {"set camera cam mot_edge int 6", "mot_edge", 6},
      {"set camera cam brightness int 50", "brightness", 50},
      {"set camera cam group int 3", "group", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cam->SetSetting(Line(c.line)), 1) << c.line;
    EXPECT_EQ(cam->GetSettings()->GetInt(c.key), c.value) << c.line;
  }
  // The mot_* lines also reach the camera's input record, not only the table.
  EXPECT_EQ(cam->GetInput().tol.load(), 12);
  EXPECT_EQ(cam->GetInput().sens1.load(), 9);
  EXPECT_EQ(cam->GetInput().sens2.load(), 3);
  EXPECT_EQ(cam->GetInput().edge.load(), 6);
  // A string value keeps the double space between its words.
  cam->SetSetting(Line("set camera cam name string Main  gate"));
  EXPECT_EQ(cam->GetSettings()->GetString("name"), "Main  gate");
}

// A line the camera cannot take is refused with a log line that names the camera and the key,
// and changes nothing.
TEST(Camera, LinesItCannotTakeAreRefusedAndLogged) {
  struct Case {
    const char* line;
    const char* key;
    const char* why;
  };
  // Refusals cover an unknown key, a wrong type word, an empty or non-numeric value, a number
  // beyond range, and a type that differs from the entry's own.
  const Case cases[] = {
      {"set camera cam resolution int 1", "resolution", "no such setting"},  // one size, no record
      {"set camera cam framerate int x", "framerate", "\"x\" is not a whole number"},
      {"set camera cam compress int ", "compress", "\"\" is not a whole number"},
      {"set camera cam compress int 99999999999999999999", "compress", "is not a whole number"},
      {"set camera cam group bool 7", "group", "the type \"bool\""},
      {"set camera cam nosuchkey string x", "nosuchkey", "no such setting"},
      {"set camera cam mot_tol float 2.5", "mot_tol", "it holds a whole number"},
      {"set camera cam brightness string 7", "brightness", "it holds a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto cam = Generic(Board(), 10);
    // Setup first, so that after each refusal the check below can show the buffers were not
    // rebuilt.
    ASSERT_EQ(cam->Setup(), 1);
    auto before = cam->GetImageRef();
    const int32_t value = cam->GetSettings()->GetInt(c.key);
    dvrtest::LogCapture log;
    EXPECT_EQ(cam->SetSetting(Line(c.line)), 0);
    EXPECT_TRUE(log.Contains(std::string("Setting ") + c.key + " of camera cam refused")) << log.Text();
    EXPECT_TRUE(log.Contains(c.why)) << log.Text();
    EXPECT_EQ(cam->GetSettings()->GetInt(c.key), value);
    EXPECT_EQ(cam->GetImageRef(), before) << "not set up again";
  }
}

TEST(Camera, QualityChangesReachTheEncoderAtOnce) {
  auto cam = Generic(Board());
  ASSERT_EQ(cam->Setup(), 1);
  ASSERT_NE(cam->GetCompressor(), nullptr);
  EXPECT_EQ(cam->GetCompressor()->GetQuality(), 95);
  EXPECT_EQ(cam->GetCompressor()->GetKeyInterval(), 1);
  // The compressor reports quality 50 straight after the set line, with no Setup in between.
  cam->SetSetting(Line("set camera cam compress int 50"));
  ASSERT_NE(cam->GetCompressor(), nullptr);
  EXPECT_EQ(cam->GetCompressor()->GetQuality(), 50);
  // The new encoder works.
  auto buffers = cam->GetImageRef();
  // Encode runs while holding the buffers' recursive mutex, as the camera's own users do.
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  EXPECT_EQ(cam->GetCompressor()->Encode(), 1);
  EXPECT_GT(buffers->GetCompressedSize(), 0);
}

TEST(Camera, SetupBuildsFromTheStoredChoicesAndFallsBackToTheFirst) {
  struct Case {
    const char* line;
    int width;
    int format;
    bool logged;
  };
  // A stored choice outside the list falls back to the first (352, UYVY) and logs "is not one of
  // its choices", yet the set line returns 1. Every line rebuilds the image and the compressor.
  const Case cases[] = {
      {"set camera cam resolution int 1", 176, DVR_PIXEL_UYVY, false},
      {"set camera cam resolution int 0", 352, DVR_PIXEL_UYVY, false},
      {"set camera cam resolution int 7", 352, DVR_PIXEL_UYVY, true},
      {"set camera cam resolution int -1", 352, DVR_PIXEL_UYVY, true},
      {"set camera cam format int 1", 352, DVR_PIXEL_RGB24, false},
      {"set camera cam format int 3", 352, DVR_PIXEL_UYVY, true},
  };
  for (const auto& c : cases) {
    dvrtest::LogCapture log;
    auto board = Board();
    auto cam = std::make_shared<ChoiceCamera>(board);
    ASSERT_EQ(cam->Attach(0), 1);
    cam->SetId("cam");
    EXPECT_EQ(cam->SetSetting(Line(c.line)), 1);
    ASSERT_NE(cam->GetImage(), nullptr) << c.line;
    EXPECT_EQ(cam->GetImage()->GetWidth(), c.width) << c.line;
    EXPECT_EQ(cam->GetImage()->GetFormat(), c.format) << c.line;
    EXPECT_EQ(log.Contains("is not one of its choices"), c.logged) << c.line;
    EXPECT_NE(cam->GetCompressor(), nullptr) << c.line;
  }
  // The generic camera has no resolution record: it always captures 352 x 288 UYVY.
  auto g = Generic(Board());
  ASSERT_EQ(g->Setup(), 1);
  // The generic camera refuses a resolution line, since it has no such record.
  EXPECT_EQ(g->SetSetting(Line("set camera cam resolution int 1")), 0);
  ASSERT_NE(g->GetImage(), nullptr);
  EXPECT_EQ(g->GetImage()->GetWidth(), 352);
  EXPECT_EQ(g->GetImage()->GetHeight(), 288);
  EXPECT_EQ(g->GetImage()->GetFormat(), DVR_PIXEL_UYVY);
  // SetFormat refuses an index outside the choices.
  EXPECT_EQ(g->SetFormat(3), 0);
  EXPECT_EQ(g->SetFormat(-1), 0);
}

TEST(Camera, SetupWithoutABoardBuildsButFails) {
  dvrCamera c(nullptr, 10, 1);
  EXPECT_EQ(c.Attach(5), 1);
  // Without a board, Setup returns 0 yet still builds the image buffers.
  EXPECT_EQ(c.Setup(), 0);
  EXPECT_NE(c.GetImage(), nullptr);
}

TEST(Camera, DomeLinesFollowTheDomeType) {
  auto cam = Generic(Board());
  struct Case {
    const char* set;  // null: no set line
    const char* dome;
    int result;
  };
  // A new camera has no dome (GetDome is null), so ptz fails before any dometype line, even though
  // dometype reads 0. After setting 0, ptz, preset and text work. dometype 2 refuses ptz, and
  // focus returns 1 but is logged as unhandled.
  const Case cases[] = {
      {nullptr, "dome cam ptz 10 0 0", 0},
      {"set camera cam dometype int 0", "dome cam ptz 10 0 0", 1},
      {nullptr, "dome cam preset goto 3", 1},
      {nullptr, "dome cam text clear", 1},
      {"set camera cam dometype int 2", "dome cam ptz 10 0 0", 0},
      {"set camera cam dometype int 0", "dome cam focus 1", 1},
  };
  dvrtest::LogCapture log;
  for (const auto& c : cases) {
    if (c.set) cam->SetSetting(Line(c.set));
    EXPECT_EQ(cam->DomeCommand(Line(c.dome)), c.result) << c.dome;
  }
  EXPECT_TRUE(log.Contains("[DOME CONTROL] Unhandled dome command `focus'."));
}

TEST(Camera, TryLockTakesEachPictureOnce) {
  auto cam = Generic(Board());
  ASSERT_EQ(cam->Setup(), 1);
  auto buffers = cam->GetImageRef();
  // While holding the lock, each Grab allows one successful TryLock. A second TryLock without a
  // new Grab fails.
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  EXPECT_EQ(cam->Grab(), 1);
  EXPECT_EQ(cam->TryLock(), 1);
  EXPECT_EQ(cam->TryLock(), 0);
  EXPECT_EQ(cam->Grab(), 1);
  EXPECT_EQ(cam->TryLock(), 1);
}

class WindowLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's interpreter becomes g_interpreter, and CloseWindow records its two words, so
    // the close command of a destroyed camera can be seen. TearDown clears the global again.
    g_interpreter = &interp_;
    interp_.Bind(dvrWord::CloseWindow, [this](const dvrCommandArgs& a) {
      closed_.push_back(std::string(a.P(0)) + " " + a.P(1));
      return 1;
    });
  }
  void TearDown() override { g_interpreter = nullptr; }
  dvrCommandInterpreter interp_;
  std::vector<std::string> closed_;
};

TEST_F(WindowLines, ADeletedCameraClosesItsWindowsUnlessTold) {
  auto board = Board();
  for (int keep : {0, 1}) {
    closed_.clear();
    auto cam = Generic(board, 25, 3);
    // With noclosewindow set to 1 no close is sent. Either way the destroy frees input 3.
    cam->GetSettings()->SetInt("noclosewindow", keep);
    cam.reset();
    EXPECT_EQ(closed_, keep ? std::vector<std::string>{} : std::vector<std::string>{"camera cam"});
    // The input is free again either way.
    EXPECT_EQ(board->IsInputInUse(3), 0);
  }
  // A camera that never entered a list (no identifier) has no window to close.
  closed_.clear();
  { dvrCamera c(board, 10, 1); }
  EXPECT_TRUE(closed_.empty());
}

// GetImage blocks until StopInput cancels the wait, as a board waiting for its next picture does.
class WaitingBoard : public dvrBoard {
 public:
  // Counts the call and wakes WaitForCall, so the test knows the grab thread is waiting. It then
  // blocks until StopInput sets cancelled_, clears the flag so the next call waits again, and
  // returns 0 with no picture.
  int GetImage(int input, dvrImageBuffers* buffers) override {
    std::unique_lock<std::mutex> lock(m_);
    ++calls;
    entered_.notify_all();
    cv_.wait(lock, [this] { return cancelled_; });
    cancelled_ = false;
    return 0;
  }
  int StopInput(int input) override {
    std::lock_guard<std::mutex> lock(m_);
    cancelled_ = true;
    cv_.notify_all();
    return 1;
  }
  void WaitForCall() {
    std::unique_lock<std::mutex> lock(m_);
    entered_.wait(lock, [this] { return calls > 0; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_, entered_;
  bool cancelled_ = false;
  int calls = 0;
};

TEST(Camera, StopCancelsAPendingPictureWait) {
  auto board = std::make_shared<WaitingBoard>();
  auto cam = std::make_shared<dvrCamera>(board, 25, 1);
  ASSERT_EQ(cam->Attach(0), 1);
  cam->SetId("cam");
  ASSERT_EQ(cam->Setup(), 1);
  ASSERT_EQ(cam->StartCapture(), 1);
  board->WaitForCall();
  // Returns only because StopInput ends the wait (the test's time-out catches a hang).
  EXPECT_EQ(cam->StopCapture(), 1);
  EXPECT_EQ(cam->IsRunning(), 0);
  // If the call count stays the same over 50 ms, the grab thread ended with StopCapture.
  const int calls = board->Calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(board->Calls(), calls) << "the thread still grabs after the stop";
}

TEST(Camera, SetupKeepsARunningCameraRunning) {
  auto cam = Generic(Board());
  ASSERT_EQ(cam->Setup(), 1);
  ASSERT_EQ(cam->StartCapture(), 1);
  auto before = cam->GetImageRef();
  // A second Setup while running swaps in new buffers and leaves the camera running.
  ASSERT_EQ(cam->Setup(), 1);
  EXPECT_EQ(cam->IsRunning(), 1);
  EXPECT_NE(cam->GetImageRef(), before);
  // The old buffers stay whole for whoever still holds them.
  std::lock_guard<std::recursive_mutex> lock(before->Mutex());
  EXPECT_NE(before->Convert(DVR_PIXEL_RGB24), nullptr);
  EXPECT_EQ(cam->StopCapture(), 1);
}

TEST(Camera, MasksTravelThroughTheSettings) {
  auto cam = Generic(Board());
  // A mask row is 264 characters of 'A' and 'B'. The row stored before Setup shows up in the
  // image's mask text.
  std::string row(264, 'A');
  row[5] = 'B';
  cam->SetSetting(Line("set camera cam mask0 string " + row));
  ASSERT_EQ(cam->Setup(), 1);
  char text[265];
  cam->GetImage()->GetMaskText(0, text);
  EXPECT_EQ(std::string(text), row);
  cam->GetImage()->SetMaskCell(7, 0, 1);
  // SaveMasks writes the image's masks back to the settings, so the cell set at column 7 of row 0
  // becomes a 'B' at position 7 of mask0.
  cam->SaveMasks();
  row[7] = 'B';
  EXPECT_EQ(cam->GetSettings()->GetString("mask0"), row);
  std::string out;
  // WriteSettingsAs names the camera as it is given ("remote1") and leaves out noclosewindow.
  cam->WriteSettingsAs(out, "remote1");
  EXPECT_NE(out.find("set camera remote1 mask0 string " + row + "\n"), std::string::npos);
  EXPECT_EQ(out.find("noclosewindow"), std::string::npos);
}

}  // namespace
