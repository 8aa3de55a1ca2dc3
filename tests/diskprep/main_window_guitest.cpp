// The drive tool's window on a real display: its list, the reservation from a row, and closing.
#include "utils/diskprep/main_window.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/listctrl.h>

#include "tests/diskprep/diskprep_fixture.h"

namespace {

// Small page files, so reservations through the window cost little disk.
constexpr dpPageFileSizes kSmall{8192, 65536};

// The window with its dialogs answered by the test.
class ScriptedWindow : public dpMainWindow {
 public:
  // The destructor sets the caller's flag, so a test can see that Close really destroyed the
  // window.
  explicit ScriptedWindow(bool* destroyed) : dpMainWindow(kSmall), destroyed_(destroyed) {}
  ~ScriptedWindow() override { *destroyed_ = true; }
  // The index AskPageChoice returns, with -1 for Cancel. offered keeps the choices the window
  // passed in.
  int answer = -1;
  std::vector<std::string> offered;
  std::vector<std::string> messages;
  std::vector<std::string> errors;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }

 protected:
  int AskPageChoice(const std::vector<std::string>& choices) override {
    offered = choices;
    return answer;
  }

 private:
  bool* destroyed_;
};

// Runs a fixed 20 rounds of pending events, idle handling and yields, so layout and deferred work
// such as destruction after Close can finish.
void Settle() {
  for (int i = 0; i < 20; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    wxYield();
  }
}

// Settles until `done` holds or the deadline passes; whether it held.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  // Polls every 5 ms or so. It returns false once the deadline passes with done still false.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Settle();
    wxMilliSleep(5);
  }
  return true;
}

void Activate(wxListCtrl* list, int row) {
  // Sends the activation event straight through the list's handler, synchronously, as a
  // double-click or Enter on that row would.
  wxListEvent ev(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
  ev.SetEventObject(list);
  ev.m_itemIndex = row;
  list->GetEventHandler()->ProcessEvent(ev);
}

std::string Cell(wxListCtrl* list, int row, int col) { return list->GetItemText(row, col).utf8_string(); }

// Converts available blocks to KiB and asks whether the largest offer exceeds pages. Tests skip
// when the temp file system has too little room.
bool RoomForPages(const std::string& path, int64_t pages) {
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return false;
  return dpMaxOffer(static_cast<int64_t>(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / 1024)) > pages;
}

TEST(DpMainWindow, ListsDrivesInSixColumns) {
  dptest::DataDir data;
  data.AddRecorderFolder();
  data.AddDrive('d');
  data.MakePage('d', 0);
  data.MakePage('d', 1);
  data.WriteDriveList("D\n2\n###\n");
  bool destroyed = false;
  auto* w = new ScriptedWindow(&destroyed);
  Settle();
  EXPECT_TRUE(w->IsShown());
  EXPECT_EQ(w->GetTitle(), "Vantor DVR Disk Prep");
  EXPECT_FALSE(w->HasFlag(wxRESIZE_BORDER));
  EXPECT_FALSE(w->HasFlag(wxMINIMIZE_BOX));
  EXPECT_FALSE(w->HasFlag(wxMAXIMIZE_BOX));
  wxListCtrl* list = w->GetList();
  EXPECT_TRUE(list->HasFlag(wxLC_REPORT));
  EXPECT_TRUE(list->HasFlag(wxLC_SINGLE_SEL));
  EXPECT_GE(list->GetSize().x, 600);
  EXPECT_GE(list->GetSize().y, 300);
  const char* headings[] = {"Drive", "Size", "Free space", "Used space", "Image pages", "Stored images"};
  ASSERT_EQ(list->GetColumnCount(), 6);
  for (int c = 0; c < 6; ++c) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
    ASSERT_TRUE(list->GetColumn(c, item));
    EXPECT_EQ(item.GetText(), headings[c]);
    EXPECT_EQ(item.GetAlign(), wxLIST_FORMAT_LEFT) << c;
    // Wide enough for its heading.
    EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(headings[c]).x) << c;
  }
  // The drive column has a fixed width of 150.
  EXPECT_EQ(list->GetColumnWidth(0), 150);
  // No column is cut at the list's right edge: the headings and texts all show.
  int right = 0;
  // The column widths added up must fit inside the list's client width.
  for (int c = 0; c < 6; ++c) right += list->GetColumnWidth(c);
  EXPECT_LE(right, list->GetClientSize().x) << "the list is " << list->GetClientSize().x << " wide";
  ASSERT_EQ(list->GetItemCount(), 2);
  EXPECT_EQ(Cell(list, 0, 0).rfind("[C:] ", 0), 0u) << Cell(list, 0, 0);
  EXPECT_EQ(Cell(list, 1, 0).rfind("[D:] ", 0), 0u) << Cell(list, 1, 0);
  for (int row = 0; row < 2; ++row) {
    // List rows follow the table's order, so row i shows dpRowTexts of drive i.
    std::vector<std::string> texts = dpRowTexts(w->GetTable()->GetDrive(row));
    for (int c = 0; c < 6; ++c) EXPECT_EQ(Cell(list, row, c), texts[c]) << row << "," << c;
    for (int c = 1; c <= 3; ++c) EXPECT_NE(Cell(list, row, c).find(" MB"), std::string::npos);
  }
  EXPECT_EQ(Cell(list, 0, 4), "0");
  EXPECT_EQ(Cell(list, 1, 4), "2");
  EXPECT_EQ(Cell(list, 1, 5), "0 K");
  // Closing destroys the window, and with it the drive table and its store.
  w->Close(true);
  Settle();
  EXPECT_TRUE(destroyed);
}

TEST(DpMainWindow, ActivatingARowReserves) {
  struct Case {
    const char* name;
    int answer;  // chosen index, -1 for Cancel
    std::vector<std::string> messages;
    const char* pagesAfter;
  } cases[] = {
      {"cancel", -1, {}, "2"},
      {"the empty first entry", 0, {"Created 0 pages."}, "2"},
      {"one page", 1, {"Created 1 page."}, "3"},
      {"two pages", 2, {"Created 2 pages."}, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dptest::DataDir data;
    data.AddRecorderFolder();
    data.AddDrive('d');
    data.MakePage('d', 0);
    data.MakePage('d', 1);
    data.WriteDriveList("D\n2\n###\n");
    if (!RoomForPages(data.Drive('d'), 3)) GTEST_SKIP() << "too little free space for an offer";
    bool destroyed = false;
    auto* w = new ScriptedWindow(&destroyed);
    w->answer = c.answer;
    Settle();
    wxListCtrl* list = w->GetList();
    ASSERT_EQ(list->GetItemCount(), 2);
    // A stale cell that only a rebuild can replace, including after Cancel.
    list->SetItem(1, 4, "stale");  // every outcome rebuilds the list
    Activate(list, 1);
    Settle();
    ASSERT_GE(w->offered.size(), 3u);
    EXPECT_EQ(w->offered[0], "");
    EXPECT_EQ(w->offered[1], "1");
    // The last entry's number equals the count of numbered entries, so the numbers run from 1
    // without gaps.
    EXPECT_EQ(w->offered.back(), std::to_string(w->offered.size() - 1));
    EXPECT_EQ(w->messages, c.messages);
    EXPECT_TRUE(w->errors.empty());
    EXPECT_EQ(Cell(list, 1, 4), c.pagesAfter);
    EXPECT_EQ(data.ReadDriveList(), std::string("D\n") + c.pagesAfter + "\n###\n");
    w->Close(true);
    Settle();
    EXPECT_TRUE(destroyed);
  }
}

// A drive without room for a page answers its activation with how much room a page needs, and
// asks nothing. The drive is a small file system of its own.
TEST(DpMainWindow, ADriveWithoutRoomSaysWhatAPageNeeds) {
  dptest::DataDir data;
  data.AddRecorderFolder();
  const std::string small = data.Path("small");
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  // A 4 MiB tmpfs needs the right to mount. Without it the test skips.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "no small file system to mount";
  // Declared after data, so the unmount runs before DataDir removes its temp folder, and also on
  // an early ASSERT return.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{small};
  // drives/e as a link to the mount point, which the drive listing accepts as a drive.
  ASSERT_EQ(::symlink(small.c_str(), data.Drive('e').c_str()), 0);
  bool destroyed = false;
  auto* w = new ScriptedWindow(&destroyed);
  wxListCtrl* list = w->GetList();
  int row = -1;
  // Waits up to 30 s for the window to show and for E's row to appear, and keeps that row's index.
  ASSERT_TRUE(PumpUntil([&] {
    for (int i = 0; i < list->GetItemCount(); ++i)
      if (Cell(list, i, 0).rfind("[E:] ", 0) == 0) row = i;
    return w->IsShownOnScreen() && row >= 0;
  }, 30000));
  Activate(list, row);
  // Waits for either a message or an offer, so that "no offer" below is checked after something
  // happened.
  PumpUntil([&] { return !w->messages.empty() || !w->offered.empty(); }, 30000);
  EXPECT_TRUE(w->offered.empty());
  ASSERT_EQ(w->messages.size(), 1u);
  // The 4 MB free is the size of the tmpfs.
  EXPECT_NE(w->messages[0].find("Drive E: has no room for a page: it has 4 MB free, and reserving a page needs 3084 MB"),
            std::string::npos)
      << w->messages[0];
  w->Close(true);
  EXPECT_TRUE(PumpUntil([&] { return destroyed; }, 30000));
}

TEST(DpMainWindow, CreatedByItsClassName) {
  dptest::DataDir data;
  data.AddRecorderFolder();
  // Works only for a class registered with wxWidgets' dynamic class info, built through its
  // default constructor.
  wxObject* made = wxCreateDynamicObject("dpMainWindow");
  ASSERT_NE(made, nullptr);
  auto* w = wxDynamicCast(made, dpMainWindow);
  ASSERT_NE(w, nullptr);
  Settle();
  EXPECT_TRUE(w->IsShown());
  // Only the recorder's drive C exists, so the list holds one row.
  EXPECT_EQ(w->GetList()->GetItemCount(), 1);
  w->Close(true);
  Settle();
}

}  // namespace
