/*
 * Tests the board and camera lists: which names, identifiers, inputs and models they refuse, how
 * lookups choose between an exact name and a partial one, how deletion matches, and how probing,
 * starting and setting up run over every entry. The fixture registers two test board families and
 * a camera model before each test and unregisters them afterwards, and it empties the recorded
 * start and stop names, so each test sees only its own calls. Refusals and failures are checked
 * through the captured log. The last test has a second thread read the lists while the main thread
 * deletes them.
 */
#include "capture/lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "platform/log.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

// Family and model numbers that exist only while the fixture has registered them.
constexpr int kProbeFamily = 201;
constexpr int kFailStartFamily = 202;
constexpr int kNoSizeModel = 77;

// -1 until a ProbeBoard is destroyed; then 1 or 0 for whether that board had been opened.
std::atomic<int> g_probeDestroyedOpened{-1};
// Names in the order the calls reached the boards; global because the boards are built by
// registered factories, not by the tests.
std::vector<std::string> g_started;
std::vector<std::string> g_stopped;

class ProbeBoard : public dvrBoard {
 public:
  ~ProbeBoard() override { g_probeDestroyedOpened = WasOpened() ? 1 : 0; }
};

// Fails StartCapture when its name begins with "bad"; records its StartCapture and StopCapture calls.
class StartBoard : public dvrBoard {
 public:
  int StartCapture() override {
    g_started.push_back(GetName());
    // rfind from position 0 is a prefix test, and 0 is the failure answer.
    return GetName().rfind("bad", 0) == 0 ? 0 : 1;
  }
  int StopCapture() override {
    g_stopped.push_back(GetName());
    return 1;
  }
  // Inputs 1 and 3 serve a camera model whose setup has nothing to build with.
  int GetCameraModel(int input) override { return input == 1 || input == 3 ? kNoSizeModel : kModelGeneric; }
};

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBoardFamily(kProbeFamily, [] { return std::make_shared<ProbeBoard>(); });
    RegisterBoardFamily(kFailStartFamily, [] { return std::make_shared<StartBoard>(); });
    // The model builds a plain dvrCamera from the board and frame rate.
    RegisterCameraModel(kNoSizeModel, [](std::shared_ptr<dvrBoard> b, int fps) {
      return std::make_shared<dvrCamera>(std::move(b), fps);
    });
    g_started.clear();
    g_stopped.clear();
  }
  // Unregistering keeps these families and the model out of later tests.
  void TearDown() override {
    UnregisterBoardFamily(kProbeFamily);
    UnregisterBoardFamily(kFailStartFamily);
    UnregisterCameraModel(kNoSizeModel);
  }
  dvrtest::LogCapture log_;
};

// Names go into the settings script and the log as they are: control characters are refused,
// as for users; a tab stays part of the word.
TEST_F(ListsTest, NamesAndIdentifiersWithControlCharactersAreRefused) {
  dvrBoardList boards;
  dvrCameraList cameras;
  // The board every camera in the loop is offered to.
  ASSERT_EQ(boards.CreateBoard(kFamilyNull, "nb"), 1);
  auto board = boards.FindByName("nb");
  // Literals are split after hex escapes so that the following "b" or "ca" is not read as more hex
  // digits.
  const std::string bad[] = {"a\x01", "a\x0B" "b", "\x0C" "cam", "x\x1B[2J", "del\x7F", "two\nlines", "cr\r"};
  int input = 0;
  for (const auto& name : bad) {
    log_.Clear();
    EXPECT_EQ(boards.CreateBoard(kFamilyNull, name), 0) << dvr::EscapeControl(name);
    EXPECT_TRUE(log_.Contains("not added: a board name may not hold control characters.")) << dvr::EscapeControl(name);
    EXPECT_EQ(cameras.CreateCamera(kModelGeneric, input, name, board, 5), 0) << dvr::EscapeControl(name);
    EXPECT_TRUE(log_.Contains("not added: a camera identifier may not hold control characters."));
    // Refused names must not reach the log raw, so no captured line may hold a control character.
    for (const auto& l : log_.Lines()) EXPECT_FALSE(dvr::HasControlChar(l)) << dvr::EscapeControl(l);
  }
  EXPECT_EQ(boards.GetCount(), 1);
  EXPECT_EQ(cameras.GetCount(), 0);
  // None of the refused cameras kept input 0.
  EXPECT_EQ(board->IsInputInUse(0), 0);
  // A tab is not refused, unlike the characters above.
  EXPECT_EQ(boards.CreateBoard(kFamilyNull, "tab\tboard"), 1);
  EXPECT_EQ(cameras.CreateCamera(kModelGeneric, input, "tab\tcam", board, 5), 1);
}

TEST_F(ListsTest, BoardLookupsPreferTheExactName) {
  dvrBoardList list;
  ASSERT_EQ(list.CreateBoard(kFamilyNull, "FrontDoor"), 1);
  ASSERT_EQ(list.CreateBoard(kFamilyNull, "Front"), 1);
  struct Case {
    const char* text;
    const char* found;  // null: none
  };
  // An exact name wins even when another name contains it; otherwise the first board whose name
  // contains the text is found, so "Fro" gives FrontDoor, made first, though "Front" holds it too;
  // the search is case sensitive and empty text finds nothing.
  const Case cases[] = {
      {"Front", "Front"}, {"FrontDoor", "FrontDoor"}, {"Door", "FrontDoor"}, {"Fro", "FrontDoor"},
      {"front", nullptr}, {"", nullptr},             {"Back", nullptr},
  };
  for (const auto& c : cases) {
    auto b = list.FindByName(c.text);
    if (c.found) {
      ASSERT_NE(b, nullptr) << c.text;
      EXPECT_EQ(b->GetName(), c.found) << c.text;
    } else {
      EXPECT_EQ(b, nullptr) << c.text;
    }
  }
  // Whole names ignoring case: "Fro" matches no board here.
  EXPECT_EQ(list.FindEqualNoCase("frontdoor")->GetName(), "FrontDoor");
  EXPECT_EQ(list.FindEqualNoCase("Fro"), nullptr);
  // Delete matches the whole name ignoring case, not part of it.
  EXPECT_EQ(list.Delete("frontdoor"), 1);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetArray()[0]->GetName(), "Front");
  EXPECT_EQ(list.Delete("Fro"), 0);
}

TEST_F(ListsTest, BoardsAreRefusedForBadNamesAndAFullList) {
  dvrBoardList list;
  ASSERT_EQ(list.CreateBoard(kFamilyNull, "Front"), 1);
  // A name that differs from an existing one only in case is refused.
  EXPECT_EQ(list.CreateBoard(kFamilyNull, "front"), 0);
  EXPECT_EQ(list.CreateBoard(kFamilyNull, ""), 0);
  EXPECT_EQ(list.CreateBoard(199, "Hi"), 0);
  EXPECT_TRUE(log_.Contains("board type 199 is not available"));
  // Names are compared as they are kept: cut to 31 characters.
  EXPECT_EQ(list.CreateBoard(kFamilyNull, std::string(31, 'x') + "1"), 1);
  // Cut to 31 characters, this name equals the one before.
  EXPECT_EQ(list.CreateBoard(kFamilyNull, std::string(31, 'x') + "2"), 0);
  // Fill the list to kMax so that one more is refused.
  for (int i = list.GetCount(); i < dvrBoardList::kMax; ++i)
    ASSERT_EQ(list.CreateBoard(kFamilyNull, "b" + std::to_string(i)), 1);
  EXPECT_EQ(list.CreateBoard(kFamilyNull, "onemore"), 0);
  EXPECT_EQ(list.GetCount(), dvrBoardList::kMax);
  EXPECT_EQ(list.FindByName("onemore"), nullptr);
}

TEST_F(ListsTest, ProbedBoardsAreNeverOpenedButCreatedOnesAre) {
  dvrBoardList list;
  g_probeDestroyedOpened = -1;
  EXPECT_EQ(list.ProbeFamily(kFamilyNull), 1);
  EXPECT_EQ(list.ProbeFamily(kFamilyHiCap), 0);
  EXPECT_EQ(list.ProbeFamily(kFamilyClient), 0);
  // Only the families that have hardware to look for are probed.
  EXPECT_EQ(list.ProbeFamily(kProbeFamily), 0);
  // Under the USB family the probe finds one board, builds it and destroys it without opening it,
  // as the next check shows.
  RegisterBoardFamily(kFamilyUSBCap, [] { return std::make_shared<ProbeBoard>(); });
  EXPECT_EQ(list.ProbeFamily(kFamilyUSBCap), 1);
  EXPECT_EQ(g_probeDestroyedOpened.load(), 0);
  ASSERT_EQ(list.CreateBoard(kFamilyUSBCap, "usb"), 1);
  // The board made by CreateBoard was opened, so its destruction records 1.
  list.DeleteAll(0);
  EXPECT_EQ(g_probeDestroyedOpened.load(), 1);
  // The fixture does not unregister this family itself.
  UnregisterBoardFamily(kFamilyUSBCap);
}

TEST_F(ListsTest, DeleteAllNeedsAZeroFlag) {
  dvrBoardList boards;
  // An empty list answers 0.
  EXPECT_EQ(boards.DeleteAll(0), 0);
  boards.CreateBoard(kFamilyNull, "a");
  // A nonzero flag deletes nothing.
  EXPECT_EQ(boards.DeleteAll(1), 0);
  EXPECT_EQ(boards.GetCount(), 1);
  EXPECT_EQ(boards.DeleteAll(0), 1);
  EXPECT_EQ(boards.GetCount(), 0);
}

TEST_F(ListsTest, ABoardThatFailsToStartLeavesTheOthersRecording) {
  dvrBoardList list;
  for (const char* n : {"one", "two", "bad3", "four"}) ASSERT_EQ(list.CreateBoard(kFailStartFamily, n), 1);
  // The answer is 0 when any board fails, yet every board was asked to start, in list order, and
  // none was stopped.
  EXPECT_EQ(list.StartAll(), 0);
  EXPECT_EQ(g_started, (std::vector<std::string>{"one", "two", "bad3", "four"}));
  EXPECT_TRUE(g_stopped.empty());
  EXPECT_TRUE(log_.Contains("Board bad3 failed to start capture."));
}

class CameraListTest : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    // A board outside any list, for tests that only need a camera's owner.
    board_ = std::make_shared<dvrBoard>();
    board_->SetName("b");
  }
  std::shared_ptr<dvrBoard> board_;
};

TEST_F(CameraListTest, CameraLookupsPreferTheExactIdentifier) {
  dvrCameraList list;
  ASSERT_EQ(list.CreateCamera(kModelGeneric, 0, "cam10", board_, 5), 1);
  ASSERT_EQ(list.CreateCamera(kModelGeneric, 1, "cam1", board_, 5), 1);
  // The same rules as for boards: "am1" and "cam" find cam10, made first.
  const std::pair<const char*, const char*> cases[] = {
      {"cam1", "cam1"}, {"cam10", "cam10"}, {"am1", "cam10"}, {"cam", "cam10"}, {"", nullptr}, {"CAM1", nullptr},
  };
  for (auto [text, found] : cases) {
    auto c = list.FindByName(text);
    if (found) {
      ASSERT_NE(c, nullptr) << text;
      EXPECT_EQ(c->GetId(), found) << text;
    } else {
      EXPECT_EQ(c, nullptr) << text;
    }
  }
  // Delete needs the whole identifier.
  EXPECT_EQ(list.Delete("cam"), 0);
  EXPECT_EQ(list.Delete("cam1"), 1);
  EXPECT_EQ(list.FindExact("cam1"), nullptr);
  EXPECT_NE(list.FindExact("cam10"), nullptr);
}

TEST_F(CameraListTest, CamerasAreRefusedForBadIdentifiersInputsAndModels) {
  dvrCameraList list;
  ASSERT_EQ(list.CreateCamera(kModelGeneric, 0, "cam1", board_, 5), 1);
  EXPECT_EQ(list.CreateCamera(kModelGeneric, 1, "cam1", board_, 5), 0);  // identifier used
  // A camera refused for its identifier does not claim its input.
  EXPECT_EQ(board_->IsInputInUse(1), 0);
  EXPECT_EQ(list.CreateCamera(kModelGeneric, 2, "", board_, 5), 0);
  EXPECT_EQ(list.CreateCamera(kModelGeneric, 0, "cam2", board_, 5), 0);  // input taken
  // Input 32 and input -1 are both refused.
  EXPECT_EQ(list.CreateCamera(kModelGeneric, 32, "cam3", board_, 5), 0);
  EXPECT_EQ(list.CreateCamera(kModelGeneric, -1, "cam4", board_, 5), 0);
  EXPECT_EQ(list.CreateCamera(42, 5, "cam5", board_, 5), 0);  // no class for the model
  EXPECT_TRUE(log_.Contains("camera model 42 is not available"));
  EXPECT_EQ(list.GetCount(), 1);
  // The refused camera did not take the input from its first holder.
  EXPECT_EQ(board_->IsInputInUse(0), 1);
  EXPECT_EQ(board_->IsInputInUse(5), 0);
  EXPECT_EQ(list.Delete("cam1"), 1);
  EXPECT_EQ(board_->IsInputInUse(0), 0);
}

TEST_F(CameraListTest, CamerasOfBoardGivesEachCallerItsOwnList) {
  auto other = std::make_shared<dvrBoard>();
  dvrCameraList list;
  list.CreateCamera(kModelGeneric, 0, "a0", board_, 5);
  list.CreateCamera(kModelGeneric, 0, "b0", other, 5);
  list.CreateCamera(kModelGeneric, 1, "a1", board_, 5);
  // Each call returns a new vector of the board's cameras in creation order; a null board gives
  // none.
  auto mine = list.CamerasOfBoard(board_.get());
  auto theirs = list.CamerasOfBoard(other.get());
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]->GetId(), "a0");
  EXPECT_EQ(mine[1]->GetId(), "a1");
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0]->GetId(), "b0");
  EXPECT_TRUE(list.CamerasOfBoard(nullptr).empty());
}

// A camera that fails its set-up keeps none of the others from theirs: each failure is logged
// with its camera's identifier, and the answer is the failure.
TEST_F(CameraListTest, EveryCameraIsSetUpAndEachFailureIsLogged) {
  struct Case {
    std::vector<int> inputs;  // 1 and 3 fail
    int answer;
    std::vector<std::string> failed;
  };
  // Inputs 1 and 3 get kNoSizeModel through StartBoard::GetCameraModel; the order of creation does
  // not stop the cameras after a failure from being set up.
  const Case cases[] = {
      {{0, 1, 2}, 0, {"c1"}},
      {{1, 0, 3, 2}, 0, {"c1", "c3"}},
      {{0, 2}, 1, {}},
  };
  for (const Case& c : cases) {
    dvrBoardList boards;
    ASSERT_EQ(boards.CreateBoard(kFailStartFamily, "sb"), 1);
    auto sb = boards.FindByName("sb");
    dvrCameraList list;
    for (int input : c.inputs)
      ASSERT_EQ(list.CreateCamera(sb->GetCameraModel(input), input, "c" + std::to_string(input), sb, 5), 1);
    log_.Clear();
    EXPECT_EQ(list.SetupAll(), c.answer) << c.inputs.size();
    for (int input : c.inputs) {
      const std::string id = "c" + std::to_string(input);
      const bool fails = std::find(c.failed.begin(), c.failed.end(), id) != c.failed.end();
      EXPECT_EQ(log_.Contains("Camera " + id + " init failed!"), fails) << id;
      // A camera whose setup failed has no image; the others have one.
      EXPECT_EQ(list.FindExact(id)->GetImage() != nullptr, !fails) << id << " set up";
    }
  }
}

TEST_F(CameraListTest, AReaderKeepsItsSnapshotWhileTheListDeletes) {
  dvrBoardList boards;
  ASSERT_EQ(boards.CreateBoard(kFamilyNull, "front"), 1);
  dvrCameraList list;
  auto board = boards.FindByName("front");
  for (int i = 0; i < 8; ++i) ASSERT_EQ(list.CreateCamera(kModelGeneric, i, "c" + std::to_string(i), board, 5), 1);
  // Drops the test's own reference, so the cameras and the list hold the board.
  board.reset();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // Reads whatever each GetArray call returns while the main thread empties both lists.
  std::thread reader([&] {
    while (!done) {
      for (auto& c : list.GetArray()) {
        // Everything a peer reads from a camera and its board.
        if (!c->GetId().empty() && c->GetBoard() && !c->GetBoard()->GetName().empty()) ++reads;
        c->GetSettings()->GetInt("framerate");
      }
      for (auto& b : boards.GetArray()) b->GetName();
    }
  });
  // The snapshot taken before deletion keeps its cameras and, through them, their board alive.
  auto held = list.GetArray();
  EXPECT_EQ(list.DeleteAll(0), 1);
  EXPECT_EQ(boards.DeleteAll(0), 1);
  // The deleted camera and its board are still whole for the one who holds them.
  EXPECT_EQ(held[3]->GetId(), "c3");
  EXPECT_EQ(held[3]->GetBoard()->GetName(), "front");
  done = true;
  reader.join();
}

}  // namespace
