// Layout files and the "&Remote" menu of the live view on a real display, with test-board
// cameras each filling its picture with a colour of its own: saving and loading the windows'
// places and states, files that are not layouts, names outside the folder, a file written from
// the format alone (Python), and remote items that keep their boards.
#include "gui/live/live_window.h"

#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/timer.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/toolbar.h>

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "capture/board.h"
#include "capture/lists.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/live/camera_window.h"
#include "gui/live/layout_file.h"
#include "gui/live/mdi_area.h"
#include "platform/tcp_socket.h"
#include "remote/client_board.h"
#include "tests/gui/fake_windows.h"
#include "tests/live/live_view_test_util.h"
#include "tests/support_gui/expect_dialogs.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;
namespace fs = std::filesystem;

const std::string kLong(255, 'L');

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// What a user sees of a window: its camera, place, size and state, and where it returns to.
struct Seen {
  std::string camera;
  wxRect rect, normal;
  bool iconized, maximized;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << s.camera << " rect " << s.rect.x << "," << s.rect.y << " " << s.rect.width << "x" << s.rect.height
           << " normal " << s.normal.x << "," << s.normal.y << " " << s.normal.width << "x" << s.normal.height
           << (s.iconized ? " iconized" : "") << (s.maximized ? " maximized" : "");
}
Seen Look(dvrCameraWindow* w) {
  return {w->GetCameraId(), w->GetRect(), w->GetNormalRect(), w->IsIconized(), w->IsMaximized()};
}

class Layouts : public lvtest::LiveViewFixture {
 protected:
  void Start(int cameras, const std::string& extra = "") {
    std::string autoexec = "addcard Null nb\n";
    for (int i = 0; i < cameras; ++i)
      autoexec += "addcamera nb " + std::to_string(i) + " cam" + std::to_string(i + 1) + " 25\n";
    StartLive(autoexec + extra);
    const auto cams = g_registry->GetCameras();
    for (size_t i = 0; i < cams.size(); ++i) lvtest::PaintCamera(cams[i], lvtest::kColours[i % 5], &colour_[i]);
    ASSERT_TRUE(PumpUntil([&] {
      for (int i = 0; i < Live()->GetCount(); ++i)
        if (!Live()->GetWindowAt(i)->IsShownOnScreen()) return false;
      return true;
    }));
  }
  std::string LayoutsDir() const { return *rec_ / dvrGuiManager::kLayoutsFolder; }
  std::vector<Seen> Windows() const {
    std::vector<Seen> out;
    for (int i = 0; i < Live()->GetCount(); ++i) out.push_back(Look(Live()->GetWindowAt(i)));
    return out;
  }
  std::vector<dvrCameraWindow*> WindowPointers() const {
    std::vector<dvrCameraWindow*> out;
    for (int i = 0; i < Live()->GetCount(); ++i) out.push_back(Live()->GetWindowAt(i));
    return out;
  }
  std::vector<std::string> Listed() const {
    std::vector<std::string> out;
    wxComboBox* c = Live()->GetLayoutCombo();
    for (unsigned i = 0; i < c->GetCount(); ++i) out.push_back(c->GetString(i).utf8_string());
    return out;
  }
  // Picks an entry of "Select view." as the user does.
  void Choose(const std::string& name) {
    wxComboBox* c = Live()->GetLayoutCombo();
    const int i = c->FindString(wxString::FromUTF8(name), true);
    ASSERT_NE(i, wxNOT_FOUND) << name;
    c->SetSelection(i);
    wxCommandEvent e(wxEVT_COMBOBOX, dvrCameraParentWindow::kLayoutCombo);
    e.SetEventObject(c);
    e.SetInt(i);
    e.SetString(c->GetString(i));
    c->GetEventHandler()->ProcessEvent(e);
    PumpUntilIdle();  // the closes the layout posts
  }
  uint32_t ColourOf(const std::string& cameraId) const {
    const auto cams = g_registry->GetCameras();
    for (size_t i = 0; i < cams.size(); ++i)
      if (cams[i]->GetId() == cameraId) return colour_.at(i);
    return 0;
  }

  // On screen, the middle of every window's content shows its camera's colour.
  void ExpectPicturesShown() const {
    const auto shows = [&](const Screenshot& s, dvrCameraWindow* w) {
      const wxRect c = w->GetContentRect();
      return bool(lvtest::Looks(s, w, wxPoint(c.x + c.width / 2, c.y + c.height / 2), ColourOf(w->GetCameraId()), 12));
    };
    const Screenshot shot = lvtest::ShotWhen([&](const Screenshot& s) {
      for (dvrCameraWindow* w : WindowPointers())
        if (!shows(s, w)) return false;
      return true;
    });
    for (dvrCameraWindow* w : WindowPointers()) {
      const wxRect c = w->GetContentRect();
      EXPECT_TRUE(lvtest::Looks(shot, w, wxPoint(c.x + c.width / 2, c.y + c.height / 2), ColourOf(w->GetCameraId()), 12))
          << w->GetCameraId() << " shows its picture";
    }
  }

  std::map<size_t, uint32_t> colour_;
};

TEST_F(Layouts, FoldersAreMadeAtStartAndTheToolsAreOn) {
  Start(1);
  EXPECT_TRUE(fs::is_directory(LayoutsDir()));
  EXPECT_TRUE(fs::is_directory(*rec_ / "Gallery"));
  wxToolBar* tb = Live()->GetToolBar();
  EXPECT_TRUE(tb->GetToolEnabled(dvrCameraParentWindow::kToolSaveView));
  EXPECT_TRUE(Live()->GetLayoutCombo()->IsEnabled());
}

TEST_F(Layouts, NormalMaximizedAndIconizedWindowsComeBackExactly) {
  Start(3);
  dvrLiveWindow* live = Live();
  ASSERT_EQ(live->GetCount(), 3);
  const int T = live->GetToolBarHeight();
  ASSERT_GT(T, 0);
  // The start-up arrangement may have iconized some: each is given its normal place first.
  for (int i = 0; i < 3; ++i) live->GetWindowAt(i)->Restore();
  live->GetWindowAt(0)->SetSize(30, 40, 400, 300);
  live->GetWindowAt(1)->SetSize(450, 60, 360, 280);
  live->GetWindowAt(1)->Maximize(true);
  live->GetWindowAt(2)->SetSize(100, 380, 300, 220);
  live->GetWindowAt(2)->Iconize(true);
  PumpUntil([&] { return live->GetWindowAt(1)->IsMaximized() && live->GetWindowAt(2)->IsIconized(); });
  PumpUntilIdle();
  const std::vector<Seen> before = Windows();
  ASSERT_TRUE(live->SaveLayoutAs(wxString::FromUTF8(LayoutsDir()), "three"));
  // The file holds the top less 2T and each window's normal rectangle.
  auto file = [T](int x0, int top0) {
    return "3\ncam1 " + std::to_string(x0) + " " + std::to_string(top0 - 2 * T) + " 400 300 0\ncam2 450 " +
           std::to_string(60 - 2 * T) + " 360 280 1\ncam3 100 " + std::to_string(380 - 2 * T) + " 300 220 2\n";
  };
  const std::string want = file(30, 40);
  EXPECT_EQ(ReadFile(LayoutsDir() + "/three"), want);
  EXPECT_EQ(Listed(), std::vector<std::string>{"three"});

  // Something else on screen, one window fewer; then the layout again.
  live->Arrange(0, 0, 2);
  live->GetWindowAt(2)->Close();
  PumpUntil([&] { return live->GetCount() == 2; });
  Choose("three");
  EXPECT_EQ(Windows(), before);

  // Saving over it asks first: No keeps the file, Yes replaces it.
  live->GetWindowAt(0)->Move(31, 41);
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  bool saved = true;
  wxTEST_DIALOG(saved = live->SaveLayoutAs(wxString::FromUTF8(LayoutsDir()), "three"), ExpectMessage(seen, wxID_NO));
  EXPECT_FALSE(saved);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE((*seen)[0].message.find("already exists. Replace it?"), std::string::npos) << (*seen)[0].message;
  EXPECT_EQ(ReadFile(LayoutsDir() + "/three"), want);
  wxTEST_DIALOG(saved = live->SaveLayoutAs(wxString::FromUTF8(LayoutsDir()), "three"), ExpectMessage(seen, wxID_YES));
  EXPECT_TRUE(saved);
  EXPECT_EQ(ReadFile(LayoutsDir() + "/three"), file(31, 41));
}

// A file written from the format's own example (T = 28: left 0, top 0, 470 x 380 is "0 -56 470
// 380 0") with this toolbar's T: the window's top is at y + 2T, and the pictures show there.
TEST_F(Layouts, FileWrittenByPythonPlacesTheWindowsOnScreen) {
  Start(2);
  dvrLiveWindow* live = Live();
  const int T = live->GetToolBarHeight();
  const std::string path = LayoutsDir() + "/python view";
  const std::string script =
      "import sys\n"
      "T = int(sys.argv[2])\n"
      "with open(sys.argv[1], 'w') as f:\n"
      "    f.write('%d\\n' % 2)\n"
      "    f.write('%s %d %d %d %d %d\\n' % ('cam1', 0, 0 - 2 * T, 470, 380, 0))\n"
      "    f.write('%s %d %d %d %d %d\\n' % ('cam2', 520, 120 - 2 * T, 300, 250, 0))\n";
  WriteFile(*rec_ / "write_layout.py", script);
  const std::string cmd = "python3 '" + (*rec_ / "write_layout.py") + "' '" + path + "' " + std::to_string(T);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  if (T == 28) {
    EXPECT_EQ(ReadFile(path), "2\ncam1 0 -56 470 380 0\ncam2 520 64 300 250 0\n");
  }
  live->FillLayoutList(wxEmptyString);
  Choose("python view");
  ASSERT_EQ(live->GetCount(), 2);
  dvrCameraWindow* a = live->GetWindowAt(0);
  dvrCameraWindow* b = live->GetWindowAt(1);
  EXPECT_EQ(a->GetRect(), wxRect(0, 0, 470, 380));
  EXPECT_EQ(b->GetRect(), wxRect(520, 120, 300, 250));
  a->MarkFrameDue();
  b->MarkFrameDue();
  const auto filled = [&](const Screenshot& s) {
    for (dvrCameraWindow* w : {a, b}) {
      const wxRect c = w->GetContentRect();
      for (wxPoint p : {c.GetTopLeft() + wxPoint(4, 4), c.GetBottomRight() - wxPoint(4, 4)})
        if (!lvtest::Looks(s, w, p, ColourOf(w->GetCameraId()), 12)) return false;
    }
    return true;
  };
  const Screenshot shot = lvtest::ShotWhen(filled);
  // Each picture fills its window's content; the area between them stays black.
  for (dvrCameraWindow* w : {a, b}) {
    const wxRect c = w->GetContentRect();
    const uint32_t want = ColourOf(w->GetCameraId());
    for (wxPoint p : {c.GetTopLeft() + wxPoint(4, 4), c.GetBottomRight() - wxPoint(4, 4),
                      wxPoint(c.x + c.width / 2, c.y + c.height / 2)})
      EXPECT_TRUE(lvtest::Looks(shot, w, p, want, 12)) << w->GetCameraId();
  }
  EXPECT_TRUE(lvtest::Looks(shot, live->GetArea(), wxPoint(495, 200), 0x000000, 8));
  EXPECT_TRUE(lvtest::Looks(shot, live->GetArea(), wxPoint(600, 60), 0x000000, 8));
}

// Each line opens its own window and only that window takes the line's place: a line naming no
// camera moves nothing; -1 keeps what the new window has (50, 50, 352 x 300); identifiers are
// whole up to 255 characters.
TEST_F(Layouts, EachLinePlacesOnlyTheWindowItOpened) {
  Start(2, "addcamera nb 2 " + kLong + " 25\naddcamera nb 3 cam12 25\n");
  dvrLiveWindow* live = Live();
  const int T = live->GetToolBarHeight();
  auto y = [T](int top) { return std::to_string(top - 2 * T); };
  WriteFile(LayoutsDir() + "/mixed", "5\r\n"
                                     "cam1 10 " + y(20) + " 400 300 2\r\n"
                                     "ghost 600 " + y(10) + " 123 45 0\r\n"
                                     "cam1 1 2 3\r\n" +
                                     kLong + " -1 " + y(150) + " 300 -1 0\r\n"
                                     "cam2 -1 -1 200 210 1\r\n");
  ASSERT_TRUE(live->LoadLayout("mixed"));
  PumpUntilIdle();
  const std::vector<Seen> got = Windows();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].camera, "cam1");
  EXPECT_TRUE(got[0].iconized);
  EXPECT_EQ(got[0].normal, wxRect(10, 20, 400, 300));
  EXPECT_EQ(got[1].camera, kLong);
  EXPECT_EQ(got[1], (Seen{kLong, wxRect(50, 150, 300, 300), wxRect(50, 150, 300, 300), false, false}));
  EXPECT_EQ(got[2].camera, "cam2");
  EXPECT_TRUE(got[2].maximized);
  EXPECT_EQ(got[2].normal, wxRect(50, 50, 200, 210));
  EXPECT_EQ(got[2].rect.GetSize(), live->GetArea()->GetClientSize());
}

// Files that are not layouts are refused before any window closes, with a message.
TEST_F(Layouts, FilesThatAreNotLayoutsCloseNothing) {
  Start(2);
  dvrLiveWindow* live = Live();
  const std::string dir = LayoutsDir();
  WriteFile(dir + "/zero", "0\n");
  WriteFile(dir + "/three hundred", "300\ncam1 0 0 100 100 0\n");
  WriteFile(dir + "/empty", "");
  WriteFile(dir + "/malformed", "2\ncam1 0 0 100\ncam2 zero 0 100 100 0\n");
  fs::create_directory(dir + "/folder");
  WriteFile(dir + "/.hidden", "1\ncam1 0 0 100 100 0\n");
  WriteFile(dir + "/good", "1\ncam2 0 0 100 100 0\n");
  live->FillLayoutList(wxEmptyString);
  // Folders and hidden entries are not offered.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"empty", "good", "malformed", "three hundred", "zero"}));
  const std::vector<dvrCameraWindow*> open = WindowPointers();
  const std::vector<Seen> before = Windows();
  for (const char* name : {"zero", "three hundred", "empty", "malformed", "folder"}) {
    auto seen = std::make_shared<std::vector<ShownMessage>>();
    bool loaded = true;
    wxTEST_DIALOG(loaded = live->LoadLayout(name), ExpectMessage(seen, wxID_OK));
    Pump(100);  // a moment in which a wrong change would show
    EXPECT_FALSE(loaded) << name;
    ASSERT_EQ(seen->size(), 1u) << name;
    EXPECT_NE((*seen)[0].message.find("is not a layout file"), std::string::npos) << (*seen)[0].message;
    EXPECT_EQ(WindowPointers(), open) << name;
    EXPECT_EQ(Windows(), before) << name;
  }
  // Names outside the folder are not read at all (no message: no dialog offers them).
  WriteFile(*rec_ / "outside", "1\ncam1 0 0 100 100 0\n");
  for (const char* name : {"../outside", "a/b", ".hidden", ".."}) {
    EXPECT_FALSE(live->LoadLayout(name)) << name;
    EXPECT_EQ(WindowPointers(), open) << name;
  }
  EXPECT_TRUE(live->LoadLayout("good"));
  EXPECT_EQ(live->GetCount(), 1);
}

// A damaged or hostile layout cannot put a window where nobody can reach it or make it larger
// than the area: places and sizes are fitted to the area, with the device-context view too.
TEST_F(Layouts, FarOffPlacesAndHugeSizesAreFittedToTheArea) {
  Start(2, "set global global drawmode int 1\n");
  dvrLiveWindow* live = Live();
  const int T = live->GetToolBarHeight();
  WriteFile(LayoutsDir() + "/hostile", "2\ncam1 20000 " + std::to_string(20000 - 2 * T) + " 30000 30000 0\n" +
                                           "cam2 -30000 " + std::to_string(-30000 - 2 * T) + " 300 250 0\n");
  ASSERT_TRUE(live->LoadLayout("hostile"));
  ASSERT_EQ(live->GetCount(), 2);
  const wxRect area(live->GetArea()->GetClientSize());
  for (dvrCameraWindow* w : WindowPointers()) {
    EXPECT_TRUE(area.Contains(w->GetRect())) << Look(w);
    w->MarkFrameDue();
  }
  EXPECT_EQ(live->GetWindowAt(1)->GetSize(), wxSize(300, 250)) << "a size that fits is kept";
  ExpectPicturesShown();
}

// "Save view" asks for the file in Layouts and writes it there.
TEST_F(Layouts, SaveViewToolWritesTheChosenFile) {
  Start(2);
  dvrLiveWindow* live = Live();
  wxCommandEvent e(wxEVT_TOOL, dvrCameraParentWindow::kToolSaveView);
  e.SetEventObject(live->GetToolBar());
  wxTEST_DIALOG(live->GetEventHandler()->ProcessEvent(e),
                wxExpectModal<wxFileDialog>(wxString::FromUTF8(LayoutsDir() + "/by tool")));
  PumpUntil([&] { return fs::exists(LayoutsDir() + "/by tool"); });
  const dvrLayoutRead r = ParseLayout(ReadFile(LayoutsDir() + "/by tool"), live->GetToolBarHeight());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.windows.size(), 2u);
  EXPECT_EQ(r.windows[0].cameraId, "cam1");
  EXPECT_EQ(r.windows[1].cameraId, "cam2");
  EXPECT_EQ(Listed(), std::vector<std::string>{"by tool"});
  // Cancelled: nothing is written.
  wxTEST_DIALOG(live->GetEventHandler()->ProcessEvent(e),
                wxExpectModal<wxFileDialog>(wxString::FromUTF8(LayoutsDir() + "/cancelled"), wxID_CANCEL));
  EXPECT_FALSE(fs::exists(LayoutsDir() + "/cancelled"));
}

// The names the desktop's file dialog lists, read from its own tree views. The toolkit is loaded
// with the window library; its functions are looked up by name, as no headers of it are built in.
class DialogNames {
 public:
  DialogNames() {
    Find(forall_, "gtk_container_forall");
    Find(isA_, "g_type_is_a");
    Find(containerType_, "gtk_container_get_type");
    Find(treeType_, "gtk_tree_view_get_type");
    Find(model_, "gtk_tree_view_get_model");
    Find(first_, "gtk_tree_model_get_iter_first");
    Find(next_, "gtk_tree_model_iter_next");
    Find(columns_, "gtk_tree_model_get_n_columns");
    Find(columnType_, "gtk_tree_model_get_column_type");
    Find(value_, "gtk_tree_model_get_value");
    Find(string_, "g_value_get_string");
    Find(unset_, "g_value_unset");
  }
  bool Ok() const { return ok_; }
  // Every text of every row of the tree views under `widget`.
  std::vector<std::string> Of(void* widget) {
    std::vector<std::string> out;
    if (ok_ && widget) Walk(widget, out);
    return out;
  }

 private:
  using GType = size_t;
  struct Iter {
    int stamp;
    void *a, *b, *c;
  };
  struct Value {
    GType type;
    uint64_t data[2];
  };
  static constexpr GType kString = 16 << 2;
  template <class F>
  void Find(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    ok_ = ok_ && f;
  }
  static GType TypeOf(void* instance) { return **static_cast<GType**>(instance); }
  void Walk(void* w, std::vector<std::string>& out) {
    if (isA_(TypeOf(w), treeType_())) Rows(model_(w), out);
    if (!isA_(TypeOf(w), containerType_())) return;
    std::vector<void*> kids;
    forall_(w, [](void* child, void* list) { static_cast<std::vector<void*>*>(list)->push_back(child); }, &kids);
    for (void* k : kids) Walk(k, out);
  }
  void Rows(void* model, std::vector<std::string>& out) {
    if (!model) return;
    const int n = columns_(model);
    Iter it{};
    for (bool more = first_(model, &it); more; more = next_(model, &it))
      for (int c = 0; c < n; ++c) {
        if (columnType_(model, c) != kString) continue;
        Value v{};
        value_(model, &it, c, &v);
        if (const char* text = string_(&v)) out.push_back(text);
        unset_(&v);
      }
  }
  bool ok_ = true;
  void (*forall_)(void*, void (*)(void*, void*), void*) = nullptr;
  int (*isA_)(GType, GType) = nullptr;
  GType (*containerType_)() = nullptr;
  GType (*treeType_)() = nullptr;
  void* (*model_)(void*) = nullptr;
  int (*first_)(void*, Iter*) = nullptr;
  int (*next_)(void*, Iter*) = nullptr;
  int (*columns_)(void*) = nullptr;
  GType (*columnType_)(void*, int) = nullptr;
  void (*value_)(void*, Iter*, int, Value*) = nullptr;
  const char* (*string_)(const Value*) = nullptr;
  void (*unset_)(Value*) = nullptr;
};

class SaveViewDialog : public Layouts, public ::testing::WithParamInterface<const char*> {};

// A saved view is a file without an extension: "Save view" opened again lists it beside one with
// a dot, so the user sees the views there are and can pick one to replace.
TEST_P(SaveViewDialog, ListsTheViewsSavedBefore) {
  const std::string settings = std::string("set locale ") + GetParam() + " a b c\n";
  StartLive("addcard Null nb\naddcamera nb 0 cam1 25\naddcamera nb 1 cam2 25\n", settings);
  dvrLiveWindow* live = Live();
  wxCommandEvent e(wxEVT_TOOL, dvrCameraParentWindow::kToolSaveView);
  e.SetEventObject(live->GetToolBar());
  wxTEST_DIALOG(live->GetEventHandler()->ProcessEvent(e),
                wxExpectModal<wxFileDialog>(wxString::FromUTF8(LayoutsDir() + "/gate")));
  ASSERT_TRUE(fs::exists(LayoutsDir() + "/gate"));
  WriteFile(LayoutsDir() + "/yard.view", ReadFile(LayoutsDir() + "/gate"));

  DialogNames names;
  ASSERT_TRUE(names.Ok());
  // Looks at the dialog once it is up and its folder has been read (in the background: the view
  // with a dot shows once it has been), then cancels it.
  class Look : public wxTimer, public wxModalDialogHook {
   public:
    Look(DialogNames& names, std::string shot) : names_(names), shot_(std::move(shot)) {
      Register();
      Start(50);
    }
    ~Look() override { Unregister(); }
    int Enter(wxDialog* d) override {
      if (auto* f = dynamic_cast<wxFileDialog*>(d)) dialog = f;
      return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
    void Notify() override {
      if (!dialog || looked) return;
      listed = names_.Of(dialog->GetHandle());
      const bool read = std::find(listed.begin(), listed.end(), "yard.view") != listed.end();
      if (!read && ++waits_ < 400) return;
      Stop();
      looked = true;
      Settle(300);
      title = dialog->GetMessage().utf8_string();
      EXPECT_TRUE(TakeScreenshot(shot_).Ok());
      dialog->EndModal(wxID_CANCEL);
    }
    bool looked = false;
    std::vector<std::string> listed;
    std::string title;

   private:
    wxFileDialog* dialog = nullptr;
    DialogNames& names_;
    std::string shot_;
    int waits_ = 0;
  } look(names, lvtest::TestName());
  live->GetEventHandler()->ProcessEvent(e);
  const std::vector<std::string>& listed = look.listed;
  const std::string& title = look.title;
  ASSERT_TRUE(look.looked);
  auto shown = [&](const char* name) { return std::find(listed.begin(), listed.end(), name) != listed.end(); };
  EXPECT_TRUE(shown("yard.view")) << "the folder was never read";
  EXPECT_TRUE(shown("gate")) << "the saved view is hidden";
  EXPECT_EQ(title, std::string(GetParam()) == "fi_FI" ? "Tiedosto" : "File");
  EXPECT_TRUE(fs::exists(LayoutsDir() + "/gate"));
}

INSTANTIATE_TEST_SUITE_P(Languages, SaveViewDialog, ::testing::Values("default", "fi_FI"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "fi_FI" ? std::string("Finnish") : std::string("English");
                         });

TEST_F(Layouts, SavingRefusesOtherFoldersAndNamesOutsideTheFolder) {
  Start(1);
  dvrLiveWindow* live = Live();
  const wxString layouts = wxString::FromUTF8(LayoutsDir());
  struct {
    wxString folder;
    const char* name;
    const char* message;
  } const cases[] = {
      {layouts, "../x", "cannot be the name of a view"},
      {layouts, "a/b", "cannot be the name of a view"},
      {layouts, ".h", "cannot be the name of a view"},
      {layouts, "..", "cannot be the name of a view"},
      {wxString::FromUTF8(*rec_ / "Gallery"), "v", "Views are kept in the folder"},
      {wxString::FromUTF8(rec_->Dir()), "v", "Views are kept in the folder"},
  };
  for (const auto& c : cases) {
    auto seen = std::make_shared<std::vector<ShownMessage>>();
    bool saved = true;
    wxTEST_DIALOG(saved = live->SaveLayoutAs(c.folder, c.name), ExpectMessage(seen, wxID_OK));
    EXPECT_FALSE(saved) << c.name;
    ASSERT_EQ(seen->size(), 1u) << c.name;
    EXPECT_NE((*seen)[0].message.find(c.message), std::string::npos) << (*seen)[0].message;
  }
  EXPECT_FALSE(fs::exists(*rec_ / "x"));
  EXPECT_FALSE(fs::exists(LayoutsDir() + "/a"));
  EXPECT_FALSE(fs::exists(LayoutsDir() + "/.h"));
  EXPECT_FALSE(fs::exists(*rec_ / "Gallery/v"));
  EXPECT_FALSE(fs::exists(*rec_ / "v"));
  EXPECT_TRUE(fs::is_empty(LayoutsDir()));
  // The relative folder the dialog starts in is the folder itself.
  EXPECT_TRUE(live->SaveLayoutAs("Layouts/", "ok"));
  EXPECT_TRUE(fs::is_regular_file(LayoutsDir() + "/ok"));
}

// ---------------------------------------------------------------------------------------------
// "&Remote"

// Each "set" line that reaches one of these boards.
std::vector<std::string>& SetLines() {
  static std::vector<std::string> lines;
  return lines;
}

class ConnectingClient : public fakes::FakeClientBoard {
 public:
  ConnectingClient() { GetSettings()->AddSetting("connect", "Connect", "", kSetCheck, kFlagSaveInt); }
  int SetSetting(const dvrCommandArgs& args) override {
    SetLines().push_back(GetName() + " " + args.P(2) + " " + args.P(4));
    return dvrBoard::SetSetting(args);
  }
};

class RemoteMenu : public Layouts {
 protected:
  void TearDown() override {
    LiveViewFixture::TearDown();
    UnregisterBoardFamily(kFamilyClient);
  }
  // The recorder's start registers the real client board: these boards come after it.
  void AddBoards(const std::string& lines) {
    SetLines().clear();
    RegisterBoardFamily(kFamilyClient, [] { return std::make_shared<ConnectingClient>(); });
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) ExecuteCommand(line);
    Live()->BuildRemoteMenu();
  }
  void Click(int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(Live());
    Live()->GetEventHandler()->ProcessEvent(e);
    PumpUntilIdle();  // what the item posts
  }
};

TEST_F(RemoteMenu, ClientBoardsAtOneAndThreeAndADeletedBoard) {
  Start(1);
  // Board 0 is the test board of the cameras.
  AddBoards(
      "addcard client c1\naddcard null nb2\naddcard client c3\n"
      "set board c1 name string One\nset board c1 host string 127.0.0.1\n"
      "set board c3 name string Three\nset board c3 host string 127.0.0.1\n");
  dvrLiveWindow* live = Live();
  ASSERT_EQ(g_registry->GetBoards().size(), 4u);
  wxMenu* menu = live->GetRemoteMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_NE(live->GetMenuBar()->FindMenu("Remote"), wxNOT_FOUND);
  ASSERT_EQ(menu->GetMenuItemCount(), 2u);
  ASSERT_NE(menu->FindItem(16385), nullptr);
  ASSERT_NE(menu->FindItem(16387), nullptr);
  EXPECT_EQ(menu->FindItem(16385)->GetItemLabel(), "&1 - One (127.0.0.1)");
  EXPECT_EQ(menu->FindItem(16387)->GetItemLabel(), "&2 - Three (127.0.0.1)");
  SetLines().clear();

  // Board 1 goes: its item reaches no other board, and c3's item still reaches c3.
  ExecuteCommand("delcard c1");
  Click(16385);
  EXPECT_TRUE(SetLines().empty());
  for (const auto& b : g_registry->GetBoards()) EXPECT_EQ(b->GetSettings()->GetInt("connect"), 0) << b->GetName();
  live->GetWindowAt(0)->Close();
  ASSERT_TRUE(PumpUntil([&] { return live->GetCount() == 0; }));
  // The menu follows the board list: c3 is board 2 now, and the first client.
  ASSERT_TRUE(PumpUntil([&] { return live->GetRemoteMenu() && live->GetRemoteMenu()->GetMenuItemCount() == 1u; }));
  ASSERT_NE(live->GetRemoteMenu()->FindItem(16386), nullptr);
  EXPECT_EQ(live->GetRemoteMenu()->FindItem(16386)->GetItemLabel(), "&1 - Three (127.0.0.1)");
  Click(16386);
  EXPECT_EQ(SetLines(), std::vector<std::string>{"c3 connect 1"});
  // Then every camera's window is opened again.
  EXPECT_EQ(live->GetCount(), 1);
}

TEST_F(RemoteMenu, NoClientBoardNoMenu) {
  Start(1, "addcard null nb2\n");
  dvrLiveWindow* live = Live();
  EXPECT_EQ(live->GetRemoteMenu(), nullptr);
  // A menu built before goes when the boards are gone.
  AddBoards("addcard client c1\n");
  ASSERT_NE(live->GetRemoteMenu(), nullptr);
  ExecuteCommand("delcard c1");
  live->BuildRemoteMenu();
  EXPECT_EQ(live->GetRemoteMenu(), nullptr);
  EXPECT_EQ(live->GetMenuBar()->FindMenu("Remote"), wxNOT_FOUND);
  for (size_t i = 0; i < live->GetMenuBar()->GetMenuCount(); ++i)
    EXPECT_NE(live->GetMenuBar()->GetMenuLabelText(i), "Remote");
}

// A connect that fails (nothing listens at the server's port) opens nothing: the live view keeps
// its windows and pictures.
TEST_F(Layouts, AFailingRemoteConnectOpensNothingAndKeepsTheLiveView) {
  Start(2, "addcard client far\nset board far name string Far\nset board far host string 127.0.0.1\n"
           "set board far port int 1\n");
  dvrLiveWindow* live = Live();
  live->BuildRemoteMenu();
  ASSERT_NE(live->GetRemoteMenu(), nullptr);
  ASSERT_EQ(live->GetRemoteMenu()->GetMenuItemCount(), 1u);
  auto cameras = [&] {
    std::vector<std::string> ids;
    for (const Seen& w : Windows()) ids.push_back(w.camera);
    return ids;
  };
  const std::vector<std::string> before = cameras();
  std::shared_ptr<dvrBoard> far = g_registry->FindBoard("far");
  ASSERT_TRUE(far);
  // The attempt ends with its message on the board, and the failure is told in a message box.
  auto seen = std::make_shared<std::vector<dvrguitest::ShownMessage>>();
  wxTEST_DIALOG(
      {
        wxCommandEvent e(wxEVT_MENU, live->GetRemoteMenu()->FindItemByPosition(0)->GetId());
        e.SetEventObject(live);
        live->GetEventHandler()->ProcessEvent(e);
        PumpUntil([&] { return !seen->empty(); }, 60000);
      },
      dvrguitest::ExpectMessage(seen, wxID_OK));
  EXPECT_FALSE(far->GetSettings()->GetString("lastmsg").empty());
  ASSERT_EQ(seen->size(), 1u) << "the failed connect is told once";
  Pump(500);  // a moment in which a wrong viewer or remote window would open
  ASSERT_EQ(Live(), live) << "the live view stays";
  EXPECT_EQ(g_guiManager->GetWindow(dvrWindowKind::Viewer), nullptr);
  EXPECT_EQ(cameras(), before) << "the local cameras' windows, and no other";
  EXPECT_EQ(g_registry->GetCameras().size(), before.size()) << "no remote camera";
  EXPECT_EQ(live->GetCamerasMenu()->GetMenuItemCount(), static_cast<size_t>(before.size()) + 2)
      << "no remote camera in the Cameras menu";
  for (dvrCameraWindow* w : WindowPointers()) {
    if (w->IsIconized()) w->Restore();
    w->MarkFrameDue();
  }
  ExpectPicturesShown();
}

// A connect that "disconnect" drops while the Remote item waits for it (the server accepts and
// never answers) is told at once, as cancelled, not left to the item's own time-out.
TEST_F(Layouts, ARemoteConnectDroppedByDisconnectIsTold) {
  dvrListenSocket silent;
  std::string why;
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  ASSERT_TRUE(silent.Listen(a, 0, why)) << why;
  Start(2, "addcard client far\nset board far name string Far\nset board far host string 127.0.0.1\n"
           "set board far port int " + std::to_string(silent.GetPort()) + "\n");
  dvrLiveWindow* live = Live();
  live->BuildRemoteMenu();
  ASSERT_NE(live->GetRemoteMenu(), nullptr);
  auto far = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("far"));
  ASSERT_TRUE(far);
  auto seen = std::make_shared<std::vector<dvrguitest::ShownMessage>>();
  wxTEST_DIALOG(
      {
        wxCommandEvent e(wxEVT_MENU, live->GetRemoteMenu()->FindItemByPosition(0)->GetId());
        e.SetEventObject(live);
        live->GetEventHandler()->ProcessEvent(e);
        EXPECT_TRUE(far->IsConnecting());
        ExecuteCommand("set board far disconnect int 1");
        // Far below the item's own wait of two minutes.
        PumpUntil([&] { return !seen->empty(); }, 30000);
      },
      dvrguitest::ExpectMessage(seen, wxID_OK));
  ASSERT_EQ(seen->size(), 1u) << "the dropped connect is told once";
  EXPECT_EQ((*seen)[0].message, "The connection was cancelled before it was made.");
  EXPECT_EQ(far->GetSettings()->GetString("lastmsg"), "The connection was cancelled before it was made.");
  Pump(300);  // a moment in which the live view would wrongly be replaced
  EXPECT_EQ(Live(), live) << "the live view stays";
}

}  // namespace
