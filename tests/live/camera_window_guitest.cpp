// A camera window's right-click menu at work on a dome camera whose serial line is a
// pseudo-terminal: presets, the preset-saving dialogs (cancelled, Esc on the name, presets that
// have no name), the dome text, and the menus a camera without dome gets.
#include "gui/live/camera_window.h"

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


#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/serial_ports.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/live/camera_menus.h"
#include "gui/draw/camera_panel.h"
#include "gui/live/live_window.h"
#include "platform/clock.h"
#include "tests/support/pty.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;
using dvrtest::Bytes;

constexpr int kAddress = 3;

Bytes Telegram(int d1, int d2, int d3, int d4) {
  Bytes t = {0xA0, kAddress - 1, static_cast<unsigned char>(d1), static_cast<unsigned char>(d2),
             static_cast<unsigned char>(d3), static_cast<unsigned char>(d4), 0xAF};
  unsigned char x = 0;
  for (unsigned char b : t) x ^= b;
  t.push_back(x);
  return t;
}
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
  DialogScript() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    timer_.Start(20);
  }
  ~DialogScript() { timer_.Stop(); }
  DialogScript& Choose(int index) {
    steps_.push_back([index](wxDialog* d) {
      auto* c = dynamic_cast<wxSingleChoiceDialog*>(d);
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
  DialogScript& Cancel() {
    steps_.push_back([](wxDialog* d) { d->EndModal(wxID_CANCEL); });
    return *this;
  }
  // A message box: its text kept, then OK.
  DialogScript& Confirm(std::string* text) {
    steps_.push_back([text](wxDialog* d) {
      auto* m = dynamic_cast<wxGenericMessageDialog*>(d);
      ASSERT_NE(m, nullptr);
      *text = m->GetMessage().utf8_string();
      m->EndModal(wxID_OK);
    });
    return *this;
  }
  bool Done() const { return steps_.empty(); }

 private:
  void Poll() {
    if (steps_.empty()) return;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) {
        Step step = steps_.front();
        steps_.erase(steps_.begin());
        step(d);
        return;
      }
  }
  std::vector<Step> steps_;
  wxTimer timer_;
};

// Until the view has drawn two more pictures (with the mask as it stands now) and, when it draws
// them on the CPU, painted them.
void WaitForViewPictures(dvrCameraPanel* view) {
  const uint32_t frames = view->GetFrameCounter();
  const int paints = view->GetPicturePaints(), puts = view->GetPicturePuts();
  const bool painted = view->GetPicturePath() == dvrPicturePath::kDeviceContext;
  ASSERT_TRUE(PumpUntil([&] {
    return view->GetFrameCounter() >= frames + 2 &&
           (!painted || view->GetPicturePaints() > paints || view->GetPicturePuts() > puts + 1);
  })) << "the view draws";
}

class DomeWindow : public ::testing::Test {
 protected:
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
    pty_.Drain();
  }
  void TearDown() override {
    rec_.reset();
    if (g_serialPorts) g_serialPorts->Disable(2);
    unsetenv("DVR_COM2");
    PumpUntilIdle();
  }
  dvrLiveWindow* Live() const {
    return g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  }
  void Menu(dvrCameraWindow* w, int id) {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
    Pump(100);  // what the menu item posts runs
  }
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
  if (!cam->GetImageRef()) cam->Setup();
  ASSERT_NE(cam->GetImageRef(), nullptr);
  cam->GetImageRef()->Clear();
  cam->GetStatistics().newFrame = 0;
  WaitForViewPictures(window_->GetView());
  const wxPoint click = window_->GetContentRect().GetTopLeft() + wxPoint(100, 80);
  const wxPoint screen = window_->ClientToScreen(click);
  // The menu's items are drawn just below and right of the pointer, over the black picture.
  const auto litBelowPointer = [&](const wxImage& img) {
    int lit = 0;
    for (int y = screen.y + 5; y < screen.y + 120; ++y)
      for (int x = screen.x + 5; x < screen.x + 120; ++x)
        if (img.GetRed(x, y) + img.GetGreen(x, y) + img.GetBlue(x, y) > 300) ++lit;
    return lit;
  };
  // While the menu is up (it runs its own loop): the screen around the pointer, shot again until
  // the menu is drawn or a generous deadline has passed, then Esc.
  std::string shot;
  int lit = -1;
  bool closed = false;
  const uint64_t deadline = dvr::MonotonicMs() + 30000;
  wxTimer look;
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (closed) return;
    shot = ScreenshotDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    std::system(("import -window root '" + shot + "' 2>/dev/null").c_str());
    const wxImage img(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
    lit = img.IsOk() ? litBelowPointer(img) : -1;
    if (lit > 2000 || dvr::MonotonicMs() >= deadline) {
      closed = true;
      look.Stop();
      wxUIActionSimulator().Char(WXK_ESCAPE);
    }
  });
  wxUIActionSimulator sim;
  sim.MouseMove(screen);
  ASSERT_TRUE(PointerAt(screen));
  look.Start(300);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(PumpUntil([&] { return closed; }, 60000));
  look.Stop();
  ASSERT_GE(lit, 0) << "no screenshot";
  EXPECT_GT(lit, 2000) << shot;
}

TEST_F(DomeWindow, SavingAPresetCancelledSendsNothing) {
  DialogScript script;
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
  dvrtest::LogCapture log;
  Menu(window_, kSaveDomePresetId);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(message, "Preset #20 saved to dome. Presets above 15 cannot be named.");
  EXPECT_EQ(pty_.Drain(), Telegram(0, 3, 0, 20));
  for (const std::string& l : log.Lines()) EXPECT_EQ(l.find("domepresetname20"), std::string::npos) << l;
}

TEST_F(DomeWindow, DomeTextGoesOutCharacterByCharacterWithItsSpaces) {
  DialogScript script;
  script.Type("a b");
  Menu(window_, kSetDomeTextId);
  EXPECT_EQ(pty_.Drain(), Join({Telegram(0, 21, 0, 'a'), Telegram(0, 21, 1, ' '), Telegram(0, 21, 2, 'b')}));
  script.Type("");
  Menu(window_, kSetDomeTextId);
  EXPECT_EQ(pty_.Drain(), Telegram(0, 23, 0, 0));
  script.Cancel();
  Menu(window_, kSetDomeTextId);
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(pty_.Drain().empty());
}

// The dome shows ISO-8859-1: each character goes out as one, 40 at most; one it cannot show
// goes as '?'.
TEST_F(DomeWindow, DomeTextGoesOutAsTheCharactersTheDomeShows) {
  DialogScript script;
  script.Type(wxString::FromUTF8("P\xc3\xa4\xc3\xa4ovi \xe2\x82\xac"));  // "Pääovi €"
  Menu(window_, kSetDomeTextId);
  EXPECT_EQ(pty_.Drain(), Join({Telegram(0, 21, 0, 'P'), Telegram(0, 21, 1, 0xE4), Telegram(0, 21, 2, 0xE4),
                                Telegram(0, 21, 3, 'o'), Telegram(0, 21, 4, 'v'), Telegram(0, 21, 5, 'i'),
                                Telegram(0, 21, 6, ' '), Telegram(0, 21, 7, '?')}));
  wxString longText;
  for (int i = 0; i < 45; ++i) longText += wxString::FromUTF8("\xc3\xb6");
  script.Type(longText);
  Menu(window_, kSetDomeTextId);
  Bytes all;
  for (int i = 0; i < 40; ++i) {
    const Bytes t = Telegram(0, 21, i, 0xF6);
    all.insert(all.end(), t.begin(), t.end());
  }
  EXPECT_EQ(pty_.Drain(), all) << "40 characters, one telegram each";
  EXPECT_TRUE(script.Done());
}

// ---------------------------------------------------------------------------------------------
// The pointer on the picture steers the dome

const Bytes kStop = Telegram(0, 0, 0, 0);

// The telegrams in a run of bytes, each run of repeats kept once; a stray byte fails the test.
std::vector<Bytes> Runs(const Bytes& bytes) {
  EXPECT_EQ(bytes.size() % 8, 0u);
  std::vector<Bytes> out;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    Bytes t(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i) + 8);
    if (out.empty() || out.back() != t) out.push_back(t);
  }
  return out;
}

class DomePointer : public DomeWindow {
 protected:
  void SetUp() override {
    DomeWindow::SetUp();
    if (HasFatalFailure()) return;
    window_->SetSize(0, 0, 600, 450);
    std::shared_ptr<dvrCamera> cam = g_registry->FindCamera("dome1");
    if (!cam->GetImageRef()) cam->Setup();
    ASSERT_NE(cam->GetImageRef(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return window_->GetSize() == wxSize(600, 450) && window_->GetView()->IsShownOnScreen(); }));
    WaitForViewPictures(window_->GetView());
    pty_.Drain();
  }
  // The screen point at px, py per cent of the view (exactly that per cent in integers).
  wxPoint At(int px, int py) const {
    dvrCameraPanel* view = window_->GetView();
    const wxSize s = view->GetClientSize();
    return view->ClientToScreen(wxPoint((px * s.x + 99) / 100, (py * s.y + 99) / 100));
  }
  // The left button pressed at `from`, held, moved to `to` when given, held, released; what the
  // line carried meanwhile. The window steps the dome at its pictures: unless it plays back (and
  // sends nothing), each place is held until the window has sent its line for it.
  Bytes Stroke(const wxPoint& from, std::optional<wxPoint> to = std::nullopt, int holdMs = 300) {
    Bytes got;
    const auto lineFor = [&](size_t before) {
      Pump(holdMs);
      if (window_->GetPlayback()) return;
      PumpUntil([&] {
        const Bytes part = pty_.Drain(0);
        got.insert(got.end(), part.begin(), part.end());
        return got.size() >= before + 8 && (before < 8 || !std::equal(got.end() - 8, got.end(), got.begin() + before - 8));
      });
    };
    sim_.MouseMove(from);
    PointerAt(from);
    sim_.MouseDown();
    PumpUntil([&] { return window_->GetPtzState().dragging(); });
    lineFor(0);
    if (to) {
      const size_t before = got.size();
      sim_.MouseMove(*to);
      PointerAt(*to);
      lineFor(before);
    }
    sim_.MouseUp();
    PumpUntil([] { return !wxGetMouseState().LeftIsDown(); });
    PumpUntil([&] { return !window_->GetPtzState().dragging(); });
    const Bytes rest = pty_.Drain();
    got.insert(got.end(), rest.begin(), rest.end());
    return got;
  }
  // What the line carries (after `got`) until its last telegram is the stop (a release's, a
  // countdown's).
  Bytes DrainUntilStop(Bytes got = {}) {
    PumpUntil([&] {
      const Bytes part = pty_.Drain(0);
      got.insert(got.end(), part.begin(), part.end());
      return got.size() >= 8 && Bytes(got.end() - 8, got.end()) == kStop;
    });
    const Bytes rest = pty_.Drain();
    got.insert(got.end(), rest.begin(), rest.end());
    return got;
  }
  // A clock the test moves; the window's PTZ state starts again on it.
  void UseTestClock() { window_->SetPtzClock([this] { return now_.load(); }); }

  wxUIActionSimulator sim_;
  std::atomic<uint64_t> now_{1'000'000};
};

TEST_F(DomePointer, DragFollowsThePointerAndTheReleaseStops) {
  const Bytes stroke = Stroke(At(60, 50), At(30, 70), 400);
  // 60 % across: (60 - 50) x 5 / 10 = 5, sent as 25 (speed byte 15); then 30 % across and 70 %
  // down: -100 and 100, full speed left and down; then the release's stop.
  EXPECT_EQ(Runs(DrainUntilStop(stroke)), (std::vector<Bytes>{Telegram(0, 2, 15, 0), Telegram(0, 4 | 16, 63, 63), kStop}));
  // The release cancelled the countdown: nothing follows.
  Pump(1200);  // a moment in which a countdown's stop would come
  EXPECT_TRUE(pty_.Drain().empty());
}

TEST_F(DomePointer, ClickStopsTheDomeWhenItsTimeHasRunOut) {
  UseTestClock();
  const Bytes stroke = Stroke(At(0, 0));
  // The corner: -625 on both axes; the dome turns at full speed up and left.
  EXPECT_EQ(Runs(stroke), (std::vector<Bytes>{Telegram(0, 4 | 8, 63, 63)}));
  // Both axes capped at 100 ticks of 40 ms: the stop is due 7960 ms after the last line.
  now_ += 7900;
  Pump(300);  // ticks in which an early stop would go
  EXPECT_TRUE(pty_.Drain().empty());
  now_ += 100;
  EXPECT_EQ(DrainUntilStop(), kStop);
}

TEST_F(DomePointer, MaximizedWindowsMeasureThePointerInTheirPicture) {
  window_->Maximize();
  PumpUntil([&] {
    return window_->IsMaximized() && window_->GetView()->GetSize().x == window_->GetContentRect().height * 4 / 3;
  });
  // The maximized view shows its picture before it is pointed at.
  WaitForViewPictures(window_->GetView());
  const wxSize view = window_->GetView()->GetSize();
  const int client = window_->GetContentRect().width;
  ASSERT_EQ(view.x, window_->GetContentRect().height * 4 / 3);
  const wxPoint at = At(60, 50);
  // Measured by the client width the same point would be another speed.
  const int byClient = (window_->GetView()->ScreenToClient(at).x * 100 / client - 50) * 5 / 10;
  ASSERT_NE(byClient * byClient * 63 / 100, 15) << view.x << " " << client;
  const Bytes got = Stroke(at);
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), Telegram(0, 2, 15, 0));
  window_->Restore();
}

TEST_F(DomePointer, WheelNotchesZoomAndStopOnTime) {
  // One frame a second: the notches are all in before the window's next step.
  ExecuteCommand("set camera dome1 framerate int 1");
  UseTestClock();
  sim_.MouseMove(At(50, 50));
  PointerAt(At(50, 50));
  Pump(1200);  // a frame's step, whatever it sends
  pty_.Drain();
  WheelClicks(4, 3);
  ASSERT_TRUE(PumpUntil([&] { return pty_.Drain() == Telegram(0, 32, 0, 0); }));
  // Three notches: zoom 3, countdown 12, the stop 11 ticks of 40 ms later (a notch counted
  // more than once would run longer).
  now_ += 400;
  Pump(200);  // ticks in which an early stop would go
  EXPECT_TRUE(pty_.Drain().empty());
  now_ += 40;
  EXPECT_EQ(DrainUntilStop(), kStop);
  // Ctrl and the wheel turned back: 15 notches' worth, the stop 59 ticks later.
  sim_.KeyDown(WXK_CONTROL);
  PumpUntil([] { return wxGetKeyState(WXK_CONTROL); });
  WheelClicks(5, 3);
  ASSERT_TRUE(PumpUntil([&] { return pty_.Drain() == Telegram(0, 64, 0, 0); }));
  sim_.KeyUp(WXK_CONTROL);
  now_ += 58 * 40;
  Pump(200);  // ticks in which an early stop would go
  EXPECT_TRUE(pty_.Drain().empty());
  now_ += 40;
  EXPECT_EQ(DrainUntilStop(), kStop);
  // Sideways scrolling is no zoom.
  WheelClicks(6, 2);
  WheelClicks(7, 2);
  Pump(1500);  // a moment in which a wrong zoom would go
  EXPECT_TRUE(pty_.Drain().empty());
  EXPECT_EQ(window_->GetPtzState().zoom(), 0);
}

TEST_F(DomePointer, MiddleButtonStopsAtOnceAndCancelsTheCountdown) {
  UseTestClock();
  ASSERT_EQ(Runs(Stroke(At(0, 0))), (std::vector<Bytes>{Telegram(0, 4 | 8, 63, 63)}));
  sim_.MouseClick(wxMOUSE_BTN_MIDDLE);
  EXPECT_EQ(DrainUntilStop(), kStop);
  now_ += 10'000;
  Pump(300);  // ticks in which the cancelled countdown's stop would go
  EXPECT_TRUE(pty_.Drain().empty());
}

TEST_F(DomePointer, IconizingEndsTheDrag) {
  sim_.MouseMove(At(60, 50));
  PointerAt(At(60, 50));
  sim_.MouseDown();
  sim_.MouseMove(At(70, 50));
  PointerAt(At(70, 50));
  Pump(300);  // the drag's steps
  window_->Iconize();
  const std::vector<Bytes> runs = Runs(DrainUntilStop());
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back(), kStop);
  // The iconized window takes no more steps: the stop was the last word.
  Pump(500);
  EXPECT_TRUE(pty_.Drain().empty());
  sim_.MouseUp();
  PumpUntil([] { return !wxGetMouseState().LeftIsDown(); });
  window_->Restore();
}

TEST_F(DomePointer, LeavingTheWindowEndsTheDrag) {
  sim_.MouseMove(At(60, 50));
  PointerAt(At(60, 50));
  sim_.MouseDown();
  Pump(200);  // the press's steps
  sim_.MouseMove(At(70, 50));
  PointerAt(At(70, 50));
  Pump(200);  // the drag's steps
  // Out of the window with the button held: the stop at once, and the motion the grab still
  // reports outside steers nothing.
  const wxRect outer(window_->GetScreenPosition(), window_->GetSize());
  sim_.MouseMove(outer.GetBottomRight() + wxPoint(120, 60));
  PointerAt(outer.GetBottomRight() + wxPoint(120, 60));
  Pump(300);  // a moment for wrong steps outside
  sim_.MouseMove(outer.GetBottomRight() + wxPoint(200, 90));
  PointerAt(outer.GetBottomRight() + wxPoint(200, 90));
  Bytes got = DrainUntilStop();
  Pump(300);  // a moment for wrong steps outside
  const Bytes more = pty_.Drain();
  got.insert(got.end(), more.begin(), more.end());
  const std::vector<Bytes> runs = Runs(got);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back(), kStop);
  sim_.MouseUp();
  Pump(500);  // a moment in which the release would wrongly send
  EXPECT_TRUE(pty_.Drain().empty());
}

TEST_F(DomePointer, RecordViewerWindowsSendNoDomeLines) {
  window_->SetPlayback(1);
  EXPECT_TRUE(Stroke(At(60, 50), At(20, 20), 200).empty());
  sim_.MouseClick(wxMOUSE_BTN_MIDDLE);
  WheelClicks(4, 2);
  Pump(1000);  // a moment in which a wrong line would go
  EXPECT_TRUE(pty_.Drain().empty());
  window_->SetPlayback(0);
}

TEST_F(DomePointer, DomeLinesFromAnotherThreadDuringADrag) {
  constexpr int kLines = 100;
  sim_.MouseMove(At(60, 50));
  PointerAt(At(60, 50));
  sim_.MouseDown();
  Bytes got;
  std::atomic<bool> done{false};
  // A peer's lines run on their own thread while the GUI thread's drag sends its own.
  std::thread peer([&] {
    for (int i = 0; i < kLines; ++i) {
      ExecuteCommand("dome dome1 ptz 10 0 0");
      dvr::SleepMs(5);
    }
    done = true;
  });
  for (int i = 0; !done && i < 200; ++i) {
    sim_.MouseMove(At(60 + i % 10, 50));
    Pump(20);  // the motion's event reaches the window
    Bytes part = pty_.Drain(1);
    got.insert(got.end(), part.begin(), part.end());
  }
  peer.join();
  sim_.MouseUp();
  Bytes rest = DrainUntilStop();
  got.insert(got.end(), rest.begin(), rest.end());
  // Every telegram whole: the peer's, the drag's (60 to 69 % across: speed bytes 15 to 37) and
  // the release's stop.
  ASSERT_EQ(got.size() % 8, 0u);
  int peers = 0, drags = 0;
  const Bytes right = Telegram(0, 2, 0, 0);
  for (size_t i = 0; i < got.size(); i += 8) {
    const Bytes t(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(i) + 8);
    if (t == Telegram(0, 2, 6, 0)) {
      ++peers;
    } else if (t != kStop) {
      ASSERT_TRUE(std::equal(t.begin(), t.begin() + 4, right.begin())) << i;
      EXPECT_GE(t[4], 15);
      ++drags;
    }
  }
  EXPECT_EQ(peers, kLines);
  EXPECT_GT(drags, 0);
  EXPECT_EQ(Bytes(got.end() - 8, got.end()), kStop);
}

// ---------------------------------------------------------------------------------------------
// Painting the motion mask

TEST_F(DomePointer, PaintingTheMaskShowsItAndSetsItsCells) {
  auto WaitForPictures = [&] { WaitForViewPictures(window_->GetView()); };
  std::shared_ptr<dvrCamera> cam = g_registry->FindCamera("dome1");
  std::shared_ptr<dvrImageBuffers> buffers = cam->GetImageRef();
  {
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    buffers->Clear();
    buffers->ClearMask();
  }
  cam->GetStatistics().newFrame = 0;
  window_->SetMaskEdit(1);
  WaitForPictures();
  auto masked = [&](int c, int r) {
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    return buffers->GetBuffer(DVR_BUF_MASK)[r * DVR_GRID_COLUMNS + c];
  };
  // A stroke along the top, from the corner to a quarter across (the brush's centre in columns 0
  // to 11, rows 0): columns 0 to 13 of rows 0 to 2.
  sim_.MouseMove(At(0, 0));
  PointerAt(At(0, 0));
  sim_.MouseDown();
  for (int p = 0; p <= 25; p += 5) {
    sim_.MouseMove(At(p, 0));
    PointerAt(At(p, 0));
    Pump(30);  // the motion's event reaches the window
  }
  sim_.MouseUp();
  const wxSize vs = window_->GetView()->GetClientSize();
  const int last = (At(25, 0).x - At(0, 0).x) * 44 / vs.x + 2;
  ASSERT_TRUE(PumpUntil([&] { return masked(last, 2) == 1; })) << "the stroke's last cell";
  WaitForPictures();
  for (int r = 0; r < 36; ++r)
    for (int c = 0; c < 44; ++c) EXPECT_EQ(masked(c, r), (r <= 2 && c <= last) ? 1 : 0) << c << "," << r;
  // On screen: a masked cell is half black, half the mask's colour; the rest of the picture black.
  const wxPoint origin = window_->GetView()->ClientToScreen(wxPoint(0, 0));
  auto cellRect = [&](int c, int r) {
    const int x0 = vs.x * c / 44, x1 = vs.x * (c + 1) / 44, y0 = vs.y * r / 36, y1 = vs.y * (r + 1) / 36;
    return wxRect(origin.x + x0 + 2, origin.y + y0 + 2, x1 - x0 - 4, y1 - y0 - 4);
  };
  constexpr uint32_t kMaskInside = 0x804D33;  // (255, 153, 102) at alpha 0.5 over black
  {
    const wxRect inside = cellRect(5, 1), clear = cellRect(30, 20);
    Screenshot shot = ShotWhen("MaskPainted", [&](const Screenshot& s) {
      return s.CountNear(inside, kMaskInside, 12) > inside.width * inside.height * 9 / 10 &&
             s.CountNear(clear, 0x000000, 8) == clear.width * clear.height;
    });
    ASSERT_TRUE(shot.Ok());
    EXPECT_GT(shot.CountNear(inside, kMaskInside, 12), inside.width * inside.height * 9 / 10) << shot.Path();
    EXPECT_EQ(shot.CountNear(clear, 0x000000, 8), clear.width * clear.height) << shot.Path();
  }
  // The right button clears under the brush and opens no menu while the mask is edited.
  bool menuOpened = false;
  window_->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
    menuOpened = true;
    wxUIActionSimulator().Char(WXK_ESCAPE);
    e.Skip();
  });
  sim_.MouseMove(At(0, 0));
  PointerAt(At(0, 0));
  sim_.MouseDown(wxMOUSE_BTN_RIGHT);
  sim_.MouseMove(At(5, 0));  // the brush's centre in column 2
  PointerAt(At(5, 0));
  Pump(50);  // the motion's event reaches the window
  sim_.MouseUp(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(PumpUntil([&] { return masked(4, 0) == 0; })) << "the cleared cells";
  WaitForPictures();
  EXPECT_FALSE(menuOpened);
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= last; ++c) EXPECT_EQ(masked(c, r), c <= 4 ? 0 : 1) << c << "," << r;
  const wxRect cleared = cellRect(1, 1), kept = cellRect(8, 1);
  Screenshot shot = ShotWhen("MaskCleared", [&](const Screenshot& s) {
    return s.CountNear(cleared, 0x000000, 8) == cleared.width * cleared.height &&
           s.CountNear(kept, kMaskInside, 12) > kept.width * kept.height * 9 / 10;
  });
  ASSERT_TRUE(shot.Ok());
  EXPECT_EQ(shot.CountNear(cleared, 0x000000, 8), cleared.width * cleared.height) << shot.Path();
  EXPECT_GT(shot.CountNear(kept, kMaskInside, 12), kept.width * kept.height * 9 / 10) << shot.Path();
  window_->SetMaskEdit(0);
}

}  // namespace
