/*
 * Tests the capture registry's command handlers: adding and deleting boards, cameras and users,
 * "set" lines, dome lines, starting and stopping capture, the digital I/O test, refresh and
 * logout. Each test gets a fresh registry from SetUp, with four test board families and one camera
 * model registered and the fixture's interpreter set as the global one. Lines are either tokenized
 * by Line and passed straight to a registry method, or run through Exec so the interpreter
 * dispatches them to the words the registry bound. The log capture gathers what each call logs,
 * and most tests clear it just before the call they check.
 */
#include "capture/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

// Family codes for the test boards below; SetUp registers each one and TearDown unregisters it.
constexpr int kIoFamily = 211;
constexpr int kOddModelFamily = 212;
constexpr int kFailStartFamily = 213;
constexpr int kFailSetupFamily = 214;
// Camera model that FailSetupBoard reports for its input 0; SetUp registers it with a factory that
// builds a bare dvrCamera.
constexpr int kNoSizeModel = 78;

// Tokenizes a line the way the interpreter does, so a test can call a registry handler directly
// and read its return value.
dvrCommandArgs Line(const std::string& text) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(text, a);
  return a;
}

// Alarm input a reads 1 while output a / 4 is on, for the outputs it wires.
class IoBoard : public dvrBoard {
 public:
  // Tests change outputs between cases to see how many groups the I/O test drives.
  int GetOutputCount() override { return outputs; }
  int GetAlarmInputCount() override { return 16; }
  // Indices outside the 64-entry arrays are refused with 0 and change nothing.
  int SetOutput(int output, int on) override {
    if (output < 0 || output >= 64) return 0;
    state[output] = on;
    // everOn remembers any output that was ever switched on, so a test can tell an output that was
    // never driven from one that was driven and then switched off.
    if (on) everOn[output] = 1;
    return 1;
  }
  // Example: input 6 is in group 6 / 4 = 1, so it reads 1 only when wired > 1 and output 1 is on.
  int GetAlarmInput(int a) override { return (a / 4 < wired && state[a / 4]) ? 1 : 0; }
  // Counts polls so the refresh test can check that each board was polled once per refresh.
  void Poll() override { ++polls; }
  int outputs = 16;
  // How many of the first outputs have their four alarm inputs connected; inputs in later groups
  // always read 0.
  int wired = 4;
  int state[64] = {};
  int everOn[64] = {};
  int polls = 0;
};

// Reports model 42 for every input; the test expects adding a camera on this board to fail and to
// name that model in the log.
class OddModelBoard : public dvrBoard {
 public:
  int GetCameraModel(int) override { return 42; }
};

class FailStartBoard : public dvrBoard {
 public:
  // A start must report this refusal and still start the other boards.
  int StartCapture() override { return 0; }
};

// Input 0 serves a camera model whose set-up has nothing to build with.
class FailSetupBoard : public dvrBoard {
 public:
  // Every input other than 0 reports the generic model, so a second camera on this board can still
  // be set up.
  int GetCameraModel(int input) override { return input == 0 ? kNoSizeModel : kModelGeneric; }
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBoardFamily(kIoFamily, [] { return std::make_shared<IoBoard>(); });
    RegisterBoardFamily(kOddModelFamily, [] { return std::make_shared<OddModelBoard>(); });
    RegisterBoardFamily(kFailStartFamily, [] { return std::make_shared<FailStartBoard>(); });
    RegisterBoardFamily(kFailSetupFamily, [] { return std::make_shared<FailSetupBoard>(); });
    // The factory only wraps the board and frame rate, which gives the camera that fails its
    // set-up at start.
    RegisterCameraModel(kNoSizeModel, [](std::shared_ptr<dvrBoard> b, int fps) {
      return std::make_shared<dvrCamera>(std::move(b), fps);
    });
    // Set before the registry is built, so the registry binds its words in this interpreter.
    g_interpreter = &interp_;
    // Records the identifier each close-window line names, in order; the DelCard test checks which
    // camera windows were closed.
    interp_.Bind(dvrWord::CloseWindow, [this](const dvrCommandArgs& a) {
      closed_.push_back(a.P(1));
      return 1;
    });
    reg_ = std::make_unique<dvrDeviceRegistry>();
    // Shortens the digital I/O pause to 1 ms so the I/O test runs quickly.
    reg_->SetDioPauseMs(1);
  }
  void TearDown() override {
    // The registry is destroyed while g_interpreter still points at interp_, so its destruction
    // can unbind its words; only then is the global cleared and the families unregistered.
    reg_.reset();
    g_interpreter = nullptr;
    UnregisterBoardFamily(kIoFamily);
    UnregisterBoardFamily(kOddModelFamily);
    UnregisterBoardFamily(kFailStartFamily);
    UnregisterBoardFamily(kFailSetupFamily);
    UnregisterCameraModel(kNoSizeModel);
  }
  // Goes through interpreter dispatch, unlike the direct handler calls, so the result is not
  // checked here.
  void Exec(const std::string& line) { interp_.Execute(line); }
  // Exact lookup by identifier, unlike the partial matching that dome lines use.
  std::shared_ptr<dvrCamera> Cam(const char* id) { return reg_->Cameras().FindExact(id); }
  int Count() { return reg_->Cameras().GetCount(); }

  dvrCommandInterpreter interp_;
  std::unique_ptr<dvrDeviceRegistry> reg_;
  std::vector<std::string> closed_;
  dvrtest::LogCapture log_;
};

TEST_F(RegistryTest, AddCardKnowsItsTypeWordsInAnyCase) {
  struct Case {
    const char* line;
    int result;
    const char* logged;
  };
  // Type words match in any case, and board names clash without regard to case: "Null A" fails
  // because board a exists.
  const Case cases[] = {
      {"addcard null a", 1, nullptr},
      {"addcard NULL b", 1, nullptr},
      {"addcard Null A", 0, "a board of that name exists"},
      {"addcard camera z", 0, "unknown board type camera"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    EXPECT_EQ(reg_->AddCard(Line(c.line)), c.result) << c.line;
    if (c.logged) {
      EXPECT_TRUE(log_.Contains(c.logged)) << c.line;
    }
  }
  // Only a and b were created by the table above.
  EXPECT_EQ(reg_->Boards().GetCount(), 2);
  // A family whose boards this build lacks is refused with a line that says so.
  const std::pair<const char*, int> families[] = {{"hicap", kFamilyHiCap}, {"xecap", kFamilyXeCap},
                                                  {"usbcap", kFamilyUSBCap}, {"http", kFamilyHttp},
                                                  {"client", kFamilyClient}, {"server", kFamilyServer}};
  for (auto [word, code] : families) {
    // A family this build can make is skipped; only the missing ones are expected to be refused.
    if (MakeBoard(code)) continue;
    log_.Clear();
    EXPECT_EQ(reg_->AddCard(Line(std::string("addcard ") + word + " f" + word)), 0) << word;
    EXPECT_TRUE(log_.Contains("board type " + std::to_string(code) + " is not available")) << word;
  }
}

TEST_F(RegistryTest, SeekAndAddAllFindNoMissingHardware) {
  struct Case {
    const char* line;
    const char* logged;
  };
  const Case cases[] = {
      {"seekcards hicap", "No HiCap boards found."},
      {"seekcards XECAP", "No XeCap boards found."},
      {"seekcards usbcap", "No USBCap devices found."},
      {"seekcards null", nullptr},
  };
  for (const auto& c : cases) {
    log_.Clear();
    // Seeking answers 1 even when nothing is found; the null type seeks silently.
    EXPECT_EQ(reg_->SeekCards(Line(c.line)), 1);
    if (c.logged) {
      EXPECT_TRUE(log_.Contains(c.logged)) << c.line;
    } else {
      EXPECT_TRUE(log_.Lines().empty()) << c.line;
    }
  }
  EXPECT_EQ(reg_->AddAllCards(Line("addallcards")), 1);
  // With no hardware found, addallcards succeeds but adds no board.
  EXPECT_EQ(reg_->Boards().GetCount(), 0);
  EXPECT_EQ(reg_->AddAllCameras(Line("addallcameras")), 1);
}

TEST_F(RegistryTest, AddCameraFindsItsBoardAndBoundsItsNumbers) {
  Exec("addcard null FrontDoor");
  Exec("addcard null Front");
  struct Case {
    const char* line;
    int result;
    const char* id;
    const char* board;  // expected board of the camera
    int framerate;
  };
  // "Door" reaches FrontDoor by part of its name, while "Front" picks the board of exactly that
  // name. The frame rate defaults to 1 and is held to 1..25, so 400 gives 25 and -8 gives 1.
  const Case cases[] = {
      {"addcamera Door 0 c0", 1, "c0", "FrontDoor", 1},
      {"addcamera Front 0 c1 12", 1, "c1", "Front", 12},
      {"addcamera Front 1 c2 400", 1, "c2", "Front", 25},
      {"addcamera Front 2 c3 -8", 1, "c3", "Front", 1},
      {"addcamera Front 0 c4", 0, nullptr, nullptr, 0},   // input taken
      {"addcamera Front 32 c5", 0, nullptr, nullptr, 0},  // no such input
      {"addcamera Front -1 c6", 0, nullptr, nullptr, 0},
      {"addcamera Front x c7", 0, nullptr, nullptr, 0},
      {"addcamera Front 3 c8 fast", 0, nullptr, nullptr, 0},
      {"addcamera Back 3 c9", 0, nullptr, nullptr, 0},
      {"addcamera Front 3 c1", 0, nullptr, nullptr, 0},  // identifier used
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reg_->AddCamera(Line(c.line)), c.result) << c.line;
    if (!c.id) continue;
    auto cam = Cam(c.id);
    ASSERT_NE(cam, nullptr) << c.line;
    EXPECT_EQ(cam->GetBoard()->GetName(), c.board) << c.line;
    EXPECT_EQ(cam->GetSettings()->GetInt("framerate"), c.framerate) << c.line;
  }
  EXPECT_EQ(Count(), 4);
  // Input 3 is still free after the three failed lines that named it, so a failed add does not
  // claim its input.
  EXPECT_EQ(reg_->FindBoard("Front")->IsInputInUse(3), 0);
}

// The snapshot models are built at 25 pictures a second whatever the add line says; a later
// "framerate" line sets their own.
TEST_F(RegistryTest, SnapshotCamerasStartAtTwentyFivePicturesASecond) {
  Exec("addcard http hb");
  const std::pair<const char*, const char*> cases[] = {
      {"addcamera hb 0 ax1", "ax1"}, {"addcamera hb 1 url1", "url1"}, {"addcamera hb 1 url2 3", "url2"}};
  for (const auto& [line, id] : cases) {
    ASSERT_EQ(reg_->AddCamera(Line(line)), 1) << line;
    // The requested rate of 3 for url2 is ignored as well.
    EXPECT_EQ(Cam(id)->GetSettings()->GetInt("framerate"), 25) << line;
  }
  Exec("set camera ax1 framerate int 4");
  EXPECT_EQ(Cam("ax1")->GetSettings()->GetInt("framerate"), 4);
}

TEST_F(RegistryTest, AddCameraForAModelWithoutAClassFails) {
  // Creates the board by family code directly, since no addcard type word names the test families.
  ASSERT_EQ(reg_->Boards().CreateBoard(kOddModelFamily, "odd"), 1);
  EXPECT_EQ(reg_->AddCamera(Line("addcamera odd 0 c0")), 0);
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(log_.Contains("camera model 42"));
  // The failed add gives its input back.
  EXPECT_EQ(reg_->FindBoard("odd")->IsInputInUse(0), 0);
}

TEST_F(RegistryTest, DelCardDeletesExactlyTheBoardWhoseCamerasGo) {
  Exec("addcard null FrontDoor");
  Exec("addcard null Front");
  Exec("addcamera FrontDoor 0 door0");
  Exec("addcamera Front 0 front0");
  Exec("addcamera Front 1 front1");
  ASSERT_EQ(Count(), 3);
  struct Case {
    const char* line;
    int result;
    int boards;
    std::vector<const char*> cameras;
  };
  // Unlike addcamera, delcard takes no part of a name and no empty name, but the name matches in
  // any case. Deleting Front removes its two cameras, and a second delete of frontdoor fails.
  const Case cases[] = {
      {"delcard Fro", 0, 2, {"door0", "front0", "front1"}},
      {"delcard Door", 0, 2, {"door0", "front0", "front1"}},
      {"delcard", 0, 2, {"door0", "front0", "front1"}},
      {"delcard fRONT", 1, 1, {"door0"}},
      {"delcard frontdoor", 1, 0, {}},
      {"delcard frontdoor", 0, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reg_->DelCard(Line(c.line)), c.result) << c.line;
    EXPECT_EQ(reg_->Boards().GetCount(), c.boards) << c.line;
    ASSERT_EQ(Count(), static_cast<int>(c.cameras.size())) << c.line;
    for (const char* id : c.cameras) EXPECT_NE(Cam(id), nullptr) << c.line << " " << id;
  }
  // Front's cameras are closed when Front goes, then door0 when FrontDoor goes.
  EXPECT_EQ(closed_, (std::vector<std::string>{"front0", "front1", "door0"}));
}

TEST_F(RegistryTest, DelCardKeepsCaptureAsItWas) {
  Exec("addcard null a");
  Exec("addcard null b");
  Exec("addcamera a 0 ca 25");
  Exec("addcamera b 0 cb 25");
  Exec("start");
  ASSERT_EQ(reg_->IsCapturing(), 1);
  // A failed delete leaves capture running, and deleting one board leaves the other board's camera
  // running.
  EXPECT_EQ(reg_->DelCard(Line("delcard x")), 0);
  EXPECT_EQ(reg_->IsCapturing(), 1);
  EXPECT_EQ(Cam("ca")->IsRunning(), 1);
  EXPECT_EQ(reg_->DelCard(Line("delcard a")), 1);
  EXPECT_EQ(reg_->IsCapturing(), 1);
  EXPECT_EQ(Cam("cb")->IsRunning(), 1);
  EXPECT_EQ(reg_->Stop(Line("stop")), 1);
  EXPECT_EQ(reg_->IsCapturing(), 0);
  EXPECT_EQ(Cam("cb")->IsRunning(), 0);
}

TEST_F(RegistryTest, DelCardsStopsCaptureAndSaysWhatItDid) {
  // With no boards, delcards fails and logs the failure.
  EXPECT_EQ(reg_->DelCards(Line("delcards")), 0);
  EXPECT_TRUE(log_.Contains("Board delete failed!"));
  Exec("addcard null a");
  Exec("addcamera a 0 ca 25");
  Exec("start");
  // Holding a reference keeps the camera alive after the registry drops it, so its running state
  // can be checked.
  auto held = Cam("ca");
  log_.Clear();
  EXPECT_EQ(reg_->DelCards(Line("delcards")), 1);
  EXPECT_TRUE(log_.Contains("All boards deleted."));
  EXPECT_EQ(reg_->IsCapturing(), 0);
  EXPECT_EQ(held->IsRunning(), 0);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(reg_->Boards().GetCount(), 0);
}

TEST_F(RegistryTest, CameraWordsUseTheirOwnMatchRules) {
  Exec("addcard null a");
  Exec("addcamera a 0 cam10");
  Exec("addcamera a 1 cam1");
  struct Case {
    const char* line;
    int result;
    int cameras;
  };
  // delcamera needs the exact identifier in its case: neither "cam" nor "CAM1" deletes anything. A
  // second delcameras with no cameras left answers 0.
  const Case cases[] = {
      {"delcamera cam", 0, 2},
      {"delcamera CAM1", 0, 2},
      {"dome cam ptz 1 2 3", 0, 2},  // reaches cam10, which has no dome yet
      {"delcamera cam1", 1, 1},
      {"delcameras", 1, 0},
      {"delcameras", 0, 0},
  };
  for (const auto& c : cases) {
    int r = 0;
    dvrCommandArgs a = Line(c.line);
    // Dispatches by the command word by hand so each handler's own return value can be checked.
    if (dvr::EqualsNoCase(a.command, "delcamera")) r = reg_->DelCamera(a);
    if (dvr::EqualsNoCase(a.command, "delcameras")) r = reg_->DelCameras(a);
    if (dvr::EqualsNoCase(a.command, "dome")) r = reg_->Dome(a);
    EXPECT_EQ(r, c.result) << c.line;
    EXPECT_EQ(Count(), c.cameras) << c.line;
  }
}

TEST_F(RegistryTest, DomeReachesACameraByPartOfItsIdentifier) {
  Exec("addcard null a");
  Exec("addcamera a 0 gate01");
  // With dometype 0 the partial name reaches gate01 and the line succeeds; with dometype 2 it
  // fails, as does a name that matches no camera.
  EXPECT_EQ(reg_->Dome(Line("dome gate ptz 0 0 0")), 0);  // no dome yet
  Exec("set camera gate01 dometype int 0");
  EXPECT_EQ(reg_->Dome(Line("dome gate ptz 0 0 0")), 1);
  Exec("set camera gate01 dometype int 2");
  EXPECT_EQ(reg_->Dome(Line("dome gate ptz 0 0 0")), 0);
  EXPECT_EQ(reg_->Dome(Line("dome back ptz 0 0 0")), 0);
}

TEST_F(RegistryTest, SetLinesReachTheObjectTheyName) {
  Exec("addcard null front");
  Exec("addcamera front 0 cam10");
  Exec("addcamera front 1 cam1");
  Exec("adduser Alice");
  struct Case {
    const char* line;
    int result;
  };
  const Case cases[] = {
      {"set camera cam1 mot_tol int 12", 1},  {"set camera nosuch mot_tol int 3", 0},
      {"set board front videostd int 0", 1},  {"set board back videostd int 0", 0},
      {"set vcamera x mot_tol int 3", 1},     {"set locale fi_FI a b c", 1},
      {"set user Alice c_live int 1", 1},     {"set user nobody c_live int 1", 0},
      {"set global global customer string Gate", 1},
  };
  // A vcamera line answers 1 although no camera x was added.
  for (const auto& c : cases) EXPECT_EQ(reg_->Set(Line(c.line)), c.result) << c.line;
  EXPECT_EQ(Cam("cam1")->GetInput().tol.load(), 12);
  // Setting cam1 leaves cam10 at 7 even though cam1 is a prefix of cam10.
  EXPECT_EQ(Cam("cam10")->GetInput().tol.load(), 7);
  EXPECT_EQ(reg_->FindBoard("front")->GetVideoStandard(), 0);
  EXPECT_EQ(reg_->Users().Find("Alice")->GetInt("c_live"), 1);
}

TEST_F(RegistryTest, UserWords) {
  EXPECT_EQ(reg_->AddUser(Line("adduser Alice")), 1);
  EXPECT_EQ(reg_->AddUser(Line("adduser Alice")), 0);
  // Alice counts as one user, so this loop fills the list to exactly kMaxUsers.
  for (int i = 1; i < dvrUserList::kMaxUsers; ++i) ASSERT_EQ(reg_->AddUser(Line("adduser u" + std::to_string(i))), 1);
  EXPECT_EQ(reg_->AddUser(Line("adduser onemore")), 0);
  // deluser matches the name in any case.
  EXPECT_EQ(reg_->DelUser(Line("deluser alice")), 1);
  EXPECT_EQ(reg_->DelUser(Line("deluser alice")), 0);
  EXPECT_EQ(reg_->DelUsers(Line("delusers")), 1);
  EXPECT_TRUE(reg_->GetUsers().empty());
}

TEST_F(RegistryTest, StartAndStopCapture) {
  Exec("addcard null a");
  Exec("addcamera a 0 c0 25");
  Exec("addcamera a 1 c1 25");
  EXPECT_EQ(reg_->Start(Line("start")), 1);
  EXPECT_EQ(reg_->IsCapturing(), 1);
  EXPECT_EQ(Cam("c0")->IsRunning(), 1);
  EXPECT_NE(Cam("c0")->GetImage(), nullptr);
  // A second start restarts cleanly.
  EXPECT_EQ(reg_->Start(Line("start")), 1);
  EXPECT_EQ(Cam("c1")->IsRunning(), 1);
  EXPECT_EQ(reg_->Stop(Line("stop")), 1);
  EXPECT_EQ(reg_->IsCapturing(), 0);
  EXPECT_EQ(Cam("c0")->IsRunning(), 0);
}

TEST_F(RegistryTest, AStartThatOneBoardRefusesStillRecordsTheOthers) {
  ASSERT_EQ(reg_->Boards().CreateBoard(kFailStartFamily, "broken"), 1);
  Exec("addcard null a");
  Exec("addcamera a 0 c0 25");
  log_.Clear();
  // Start answers 0 for the refusing board, yet capture is on and the null board's camera runs.
  EXPECT_EQ(reg_->Start(Line("start")), 0);
  EXPECT_EQ(reg_->IsCapturing(), 1);
  EXPECT_EQ(Cam("c0")->IsRunning(), 1);
  EXPECT_TRUE(log_.Contains("Board broken failed to start capture."));
  EXPECT_EQ(reg_->Stop(Line("stop")), 1);
}

// A camera that cannot be set up is named in the log and makes the start answer the failure;
// the cameras after it are set up and record all the same.
TEST_F(RegistryTest, AStartWithACameraThatFailsItsSetUpStillRecordsTheOthers) {
  ASSERT_EQ(reg_->Boards().CreateBoard(kFailSetupFamily, "fs"), 1);
  // broken sits on input 0 and gets kNoSizeModel; after sits on input 1 and gets the generic
  // model.
  Exec("addcamera fs 0 broken 25");
  Exec("addcamera fs 1 after 25");
  ASSERT_NE(Cam("broken"), nullptr);
  ASSERT_NE(Cam("after"), nullptr);
  log_.Clear();
  EXPECT_EQ(reg_->Start(Line("start")), 0);
  EXPECT_EQ(reg_->IsCapturing(), 1);
  EXPECT_TRUE(log_.Contains("Camera broken init failed!"));
  EXPECT_FALSE(log_.Contains("Camera after init failed!"));
  // The camera added after the failed one still delivers an image.
  EXPECT_NE(Cam("after")->GetImage(), nullptr);
  EXPECT_EQ(reg_->Stop(Line("stop")), 1);
}

TEST_F(RegistryTest, DioTestLightsEachGroupOfFour) {
  ASSERT_EQ(reg_->Boards().CreateBoard(kIoFamily, "io"), 1);
  auto* io = static_cast<IoBoard*>(reg_->FindBoard("io").get());
  struct Case {
    int outputs;
    int wired;
    int result;
  };
  // With {16, 2, 1}, groups 0 and 1 read 1 while groups 2 and 3 are driven but read 0. With {1, 1,
  // 1}, only inputs 0 to 3 read 1. With no outputs the test answers 0 and the input checks are
  // skipped.
  const Case cases[] = {{16, 4, 1}, {16, 2, 1}, {8, 4, 1}, {1, 1, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    io->outputs = c.outputs;
    io->wired = c.wired;
    // everOn is cleared so each case sees only the outputs it drove itself.
    std::fill(std::begin(io->everOn), std::end(io->everOn), 0);
    SCOPED_TRACE(std::to_string(c.outputs) + " outputs, " + std::to_string(c.wired) + " wired");
    EXPECT_EQ(reg_->DIOTest(Line("diotest io")), c.result);
    for (int a = 0; a < 16 && c.result; ++a) {
      const int group = a / 4;
      // Only the first min(outputs, 4) groups are driven, and a driven group reads 1 only if it is
      // wired.
      const bool tested = group < std::min(c.outputs, 4);
      EXPECT_EQ(reg_->GetDioResult(a), (tested && group < c.wired) ? 1 : 0) << a;
    }
    // Outputs beyond the four groups are never driven, and every output ends off.
    for (int o = 4; o < 64; ++o) EXPECT_EQ(io->everOn[o], 0) << o;
    for (int o = 0; o < 64; ++o) EXPECT_EQ(io->state[o], 0) << o;
  }
  // A board name that matches nothing fails.
  EXPECT_EQ(reg_->DIOTest(Line("diotest nosuch")), 0);
}

TEST_F(RegistryTest, RefreshPollsEveryBoardAndLogoutLogsOut) {
  ASSERT_EQ(reg_->Boards().CreateBoard(kIoFamily, "io1"), 1);
  ASSERT_EQ(reg_->Boards().CreateBoard(kIoFamily, "io2"), 1);
  Exec("refresh");
  Exec("refresh");
  // Two refresh lines give each board exactly two polls.
  for (const char* n : {"io1", "io2"}) EXPECT_EQ(static_cast<IoBoard*>(reg_->FindBoard(n).get())->polls, 2) << n;
  Exec("adduser bob");
  // bob is made current so that logout has a user to clear.
  ASSERT_EQ(reg_->Users().SetCurrentUser(reg_->Users().Find("bob")), 1);
  Exec("logout");
  EXPECT_EQ(reg_->GetCurrentUser(), nullptr);
}

TEST_F(RegistryTest, DestructionUnbindsTheWordsAndDeletesEverything) {
  Exec("addcard null a");
  Exec("addcamera a 0 c0 25");
  Exec("start");
  auto held = Cam("c0");
  reg_.reset();
  EXPECT_EQ(held->IsRunning(), 0);
  // Destruction unbinds the registry's words such as addcard, while set stays bound.
  EXPECT_FALSE(interp_.IsBound(dvrWord::AddCard));
  EXPECT_TRUE(interp_.IsBound(dvrWord::Set));
  log_.Clear();
  Exec("addcard null b");
  // An unbound word is answered by a line naming it as not available.
  EXPECT_TRUE(log_.Contains("AddCard: not available"));
}

}  // namespace
