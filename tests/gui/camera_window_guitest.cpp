// A camera window's right-click menu at work on a dome camera whose serial line is a
// pseudo-terminal: presets, the preset-saving dialogs (cancelled, Esc on the name, presets that
// have no name), the dome text, and the menus a camera without dome gets.
#include "gui/camera_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/app.h>
#include <wx/choicdlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/textdlg.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <functional>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/serial_ports.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/camera_menus.h"
#include "gui/live_window.h"
#include "tests/support/pty.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;
using dvrtest::Bytes;

// The address byte of each telegram is this value minus one; SetUp gives dome1 the matching
// domeaddr of 3.
constexpr int kAddress = 3;

// Builds the exact bytes a dome telegram should have: fixed first and last framing bytes around
// the address and four data bytes, then one byte that XORs all seven before it. For Telegram(0, 7,
// 0, 5) that is A0 02 00 07 00 05 AF, and the XOR of those is 0x0F.
Bytes Telegram(int d1, int d2, int d3, int d4) {
  Bytes t = {0xA0, kAddress - 1, static_cast<unsigned char>(d1), static_cast<unsigned char>(d2),
             static_cast<unsigned char>(d3), static_cast<unsigned char>(d4), 0xAF};
  unsigned char x = 0;
  for (unsigned char b : t) x ^= b;
  t.push_back(x);
  return t;
}
// Concatenates telegrams in order, so a test can compare one drain of the pseudo-terminal with
// several expected sends.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Answers the dialogs that the next action opens, in order, from a timer that runs inside their
// modal loops.
class DialogScript {
 public:
  using Step = std::function<void(wxDialog*)>;
  // The 20 ms timer keeps firing while a modal dialog runs its own event loop, which is how the
  // steps reach dialogs that block the action that opened them.
  DialogScript() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    timer_.Start(20);
  }
  // Stopping the timer keeps it from calling Poll on a destroyed script.
  ~DialogScript() { timer_.Stop(); }
  // The index is zero-based, so Choose(6) picks the seventh entry.
  DialogScript& Choose(int index) {
    steps_.push_back([index](wxDialog* d) {
      auto* c = dynamic_cast<wxSingleChoiceDialog*>(d);
      // A failed ASSERT here only leaves the lambda, so the dialog stays open and the step counts
      // as used.
      ASSERT_NE(c, nullptr);
      c->SetSelection(index);
      c->EndModal(wxID_OK);
    });
    return *this;
  }
  DialogScript& Type(const wxString& text) {
    steps_.push_back([text](wxDialog* d) {
      auto* t = dynamic_cast<wxTextEntryDialog*>(d);
      ASSERT_NE(t, nullptr);
      t->SetValue(text);
      t->EndModal(wxID_OK);
    });
    return *this;
  }
  // Works on any dialog type, so it can close either the choice list or the name entry.
  DialogScript& Cancel() {
    steps_.push_back([](wxDialog* d) { d->EndModal(wxID_CANCEL); });
    return *this;
  }
  // A message box: its text kept, then OK.
  DialogScript& Confirm(std::string* text) {
    // The cast succeeds only for a wxGenericMessageDialog; any other message box fails the
    // assertion.
    steps_.push_back([text](wxDialog* d) {
      auto* m = dynamic_cast<wxGenericMessageDialog*>(d);
      ASSERT_NE(m, nullptr);
      *text = m->GetMessage().utf8_string();
      m->EndModal(wxID_OK);
    });
    return *this;
  }
  // True once every queued step has been handed to a dialog, which shows that the action opened
  // exactly as many dialogs as were scripted.
  bool Done() const { return steps_.empty(); }

 private:
  // Each poll answers at most one dialog: the first modal one among the top-level windows. A poll
  // that finds no modal dialog does nothing and the step waits for a later poll.
  void Poll() {
    if (steps_.empty()) return;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) {
        // The step is copied and removed before it runs, so it runs only once even if ending the
        // dialog lets the next dialog open before the next poll.
        Step step = steps_.front();
        steps_.erase(steps_.begin());
        step(d);
        return;
      }
  }
  std::vector<Step> steps_;
  wxTimer timer_;
};

class DomeWindow : public ::testing::Test {
 protected:
  // The pseudo-terminal stands in for COM2 through DVR_COM2. The configuration gives two cameras,
  // dome1 with a dome on port 2 at address 3 and preset 3 named Gate, and plain with no dome.
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    setenv("DVR_COM2", pty_.path().c_str(), 1);
    rec_ = std::make_unique<Recorder>(
        "set global global com2 int 9600\naddcard Null nb\naddcamera nb 0 dome1 25\naddcamera nb 1 plain 25\n"
        "set camera dome1 dometype int 1\nset camera dome1 domecom int 2\nset camera dome1 domeaddr int 3\n"
        "set camera dome1 domepresetname3 string Gate\n");
    ExecuteCommand("openwindow live");
    ASSERT_TRUE(PumpUntil([&] { return Live() && Live()->IsReady() && Live()->GetCount() == 2; }));
    window_ = Live()->GetWindowAt(0);
    ASSERT_EQ(window_->GetCameraId(), "dome1");
    // Discards whatever was written while the recorder started, so each test sees only the bytes
    // of its own actions.
    pty_.Drain();
  }
  // The recorder goes first; the serial port is disabled only if the global still exists, and the
  // final pump lets pending events run out.
  void TearDown() override {
    rec_.reset();
    if (g_serialPorts) g_serialPorts->Disable(2);
    unsetenv("DVR_COM2");
    Pump(100);
  }
  dvrLiveWindow* Live() const {
    return g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  }
  // Delivers the menu command straight to the window's handler without showing the menu; the 100
  // ms pump gives the telegram time to reach the pseudo-terminal.
  void Menu(dvrCameraWindow* w, int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
    Pump(100);
  }
  // Reads the name from the camera's settings, where the save dialogs store it.
  std::string PresetName(int n) {
    return g_registry->FindCamera("dome1")->GetSettings()->GetString("domepresetname" + std::to_string(n));
  }

  dvrtest::Pty pty_;
  std::unique_ptr<Recorder> rec_;
  dvrCameraWindow* window_ = nullptr;
};

TEST_F(DomeWindow, PresetItemsGoToTheirPreset) {
  Menu(window_, kPresetMenuBase + 5);
  Menu(window_, kPresetMenuBase + 255);
  Menu(window_, kPresetMenuBase + 256);  // past what a telegram carries: nothing
  EXPECT_EQ(pty_.Drain(), Join({Telegram(0, 7, 0, 5), Telegram(0, 7, 0, 255)}));
  // The menu itself: the named preset and an unnamed one where a user looks for them.
  std::unique_ptr<wxMenu> menu(window_->MakeContextMenu());
  ASSERT_NE(menu->FindItem(kPresetMenuBase + 3), nullptr);
  EXPECT_EQ(menu->FindItem(kPresetMenuBase + 3)->GetItemLabelText(), "Gate");
  EXPECT_EQ(menu->FindItem(kPresetMenuBase + 5)->GetItemLabelText(), "(unnamed 5)");
  // The camera without a dome still gets Save image but neither preset items nor the dome control
  // entry.
  EXPECT_NE(menu->FindItem(kSaveImageId), nullptr);
  std::unique_ptr<wxMenu> plain(Live()->GetWindowAt(1)->MakeContextMenu());
  EXPECT_NE(plain->FindItem(kSaveImageId), nullptr);
  EXPECT_EQ(plain->FindItem(kPresetMenuBase + 1), nullptr);
  EXPECT_EQ(plain->FindItem(kDomeControlMenuId), nullptr);
}

TEST_F(DomeWindow, RightClickOpensTheMenuAtThePointer) {
  window_->SetSize(0, 0, 600, 450);
  // A black picture under the menu.
  std::shared_ptr<dvrCamera> cam = g_registry->FindCamera("dome1");
  // The picture is set up only if the camera has none yet, then cleared to black so only the menu
  // can produce bright pixels.
  if (!cam->GetImageRef()) cam->Setup();
  ASSERT_NE(cam->GetImageRef(), nullptr);
  cam->GetImageRef()->Clear();
  cam->GetStatistics().newFrame = 0;
  Pump(500);
  // The click lands 100 by 80 pixels into the picture area, converted to screen coordinates
  // because the screenshot covers the whole root window.
  const wxPoint click = window_->GetContentRect().GetTopLeft() + wxPoint(100, 80);
  const wxPoint screen = window_->ClientToScreen(click);
  // While the menu is up: the screen around the pointer, then Esc.
  std::string shot;
  wxTimer look;
  // Fires inside the popup menu's loop: it saves a root-window screenshot named after the test,
  // then sends Esc to close the menu.
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    shot = ScreenshotDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    std::system(("import -window root '" + shot + "' 2>/dev/null").c_str());
    wxUIActionSimulator().Char(WXK_ESCAPE);
  });
  look.StartOnce(1500);
  wxUIActionSimulator sim;
  sim.MouseMove(screen);
  Pump(100);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(PumpUntil([&] { return !shot.empty(); }, 5000));
  Pump(200);
  wxImage img(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(img.IsOk());
  // The menu's items are drawn just below and right of the pointer, over the black picture.
  int lit = 0;
  // Pixels whose red, green and blue add up to more than 300 count as lit; 2000 of the 115 by 115
  // block is roughly 15 percent of it.
  for (int y = screen.y + 5; y < screen.y + 120; ++y)
    for (int x = screen.x + 5; x < screen.x + 120; ++x)
      if (img.GetRed(x, y) + img.GetGreen(x, y) + img.GetBlue(x, y) > 300) ++lit;
  EXPECT_GT(lit, 2000) << shot;
}

TEST_F(DomeWindow, SavingAPresetCancelledSendsNothing) {
  DialogScript script;
  // Cancels the first dialog, the preset list, so no telegram goes out and no name changes.
  script.Cancel();
  Menu(window_, kSaveDomePresetId);
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(pty_.Drain().empty());
  EXPECT_EQ(PresetName(3), "Gate");
}

TEST_F(DomeWindow, SavingAPresetNamesItAndEscKeepsTheOldName) {
  DialogScript script;
  script.Choose(6).Type("Yard door");  // preset 7
  Menu(window_, kSaveDomePresetId);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(pty_.Drain(), Telegram(0, 3, 0, 7));
  EXPECT_EQ(PresetName(7), "Yard door");
  // Preset 3 stored again, its name dialog closed with Esc: the old name stays.
  script.Choose(2).Cancel();
  Menu(window_, kSaveDomePresetId);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(pty_.Drain(), Telegram(0, 3, 0, 3));
  EXPECT_EQ(PresetName(3), "Gate");
}

TEST_F(DomeWindow, PresetsWithoutANameKeyAreStoredAndSaySo) {
  DialogScript script;
  std::string message;
  script.Choose(19).Confirm(&message);  // preset 20, then the message that it cannot be named
  // The capture starts after the script is queued and before the menu command, so it holds only
  // lines logged while saving preset 20.
  dvrtest::LogCapture log;
  Menu(window_, kSaveDomePresetId);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(message, "Preset #20 saved to dome. Presets above 15 cannot be named.");
  EXPECT_EQ(pty_.Drain(), Telegram(0, 3, 0, 20));
  // No logged line mentions a name setting for preset 20, so nothing tried to store one.
  for (const std::string& l : log.Lines()) EXPECT_EQ(l.find("domepresetname20"), std::string::npos) << l;
}

TEST_F(DomeWindow, DomeTextGoesOutCharacterByCharacterWithItsSpaces) {
  DialogScript script;
  script.Type("a b");
  Menu(window_, kSetDomeTextId);
  // Each character gets its own telegram, with its position in the third data byte, and the space
  // goes out like any other character.
  EXPECT_EQ(pty_.Drain(), Join({Telegram(0, 21, 0, 'a'), Telegram(0, 21, 1, ' '), Telegram(0, 21, 2, 'b')}));
  // An empty text sends a single telegram of another kind instead of none.
  script.Type("");
  Menu(window_, kSetDomeTextId);
  EXPECT_EQ(pty_.Drain(), Telegram(0, 23, 0, 0));
  script.Cancel();
  Menu(window_, kSetDomeTextId);
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(pty_.Drain().empty());
}

}  // namespace
