// The record viewer over a Null board's recording: the search dialog with its marked calendar,
// chart and cancellable day load, playback with the time box, the masked search, the minute bar,
// the wait window and the viewer's slot; checked on screen.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>
#include <wx/calctrl.h>
#include <wx/checklst.h>
#include <wx/generic/calctrlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ctime>
#include <thread>
#include <functional>
#include <memory>
#include <vector>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/system.h"
#include "gui/export/avi_export.h"
#include "gui/export/avi_file.h"
#include "gui/live/camera_menus.h"
#include "gui/live/arrange.h"
#include "gui/export/still_names.h"
#include "tests/export/avi_probe.h"
#include "gui/live/camera_window.h"
#include "gui/gui_manager.h"
#include "gui/modal_guard.h"
#include "gui/live/mdi_area.h"
#include "gui/viewer/fun_dialog.h"
#include "gui/viewer/search_dialog.h"
#include "gui/viewer/viewer_controls.h"
#include "gui/viewer/viewer_logic.h"
#include "gui/viewer/viewer_window.h"
#include "capture/virtual_camera.h"
#include "platform/clock.h"
#include "store/file_system.h"
#include "tests/store/store_fixture.h"
#include "tests/support_gui/expect_dialogs.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

class Viewer : public ::testing::Test {
 protected:
  virtual std::string Autoexec() const { return "addcard Null nb\naddcamera nb 0 cam1 25\naddcamera nb 1 cam10 25\n"; }
  void SetUp() override {
    rec_ = std::make_unique<Recorder>(Autoexec());
    if (wxWindow* main = g_guiManager->GetMainFrame()) main->Hide();
    SetViewerToneSink([this](int hz, int) { tones_.push_back(hz); });
  }
  void TearDown() override {
    ExecuteCommand("closewindow viewer");
    if (dvrViewerWindow* v = View()) v->Destroy();
    PumpUntilIdle();
    ExecuteCommand("stop");
    if (store_) {
      g_fileSystem = previous_;
      store_.reset();
    }
    SetViewerToneSink(nullptr);
    rec_.reset();
    PumpUntilIdle();
  }
  void UseStore() {
    store_ = std::make_unique<dvrFileSystem>(dir_.DriveList());
    previous_ = g_fileSystem;
    g_fileSystem = store_.get();
  }
  // Records a few seconds of every camera into a store of its own, through the recorder's own
  // start and stop.
  void Record(int frames = 20) {
    dir_.MakeDrives({{'d', 1}});
    UseStore();
    auto cams = g_registry->GetCameras();
    ExecuteCommand("start");
    const uint64_t end = dvr::MonotonicMs() + 30000;
    auto enough = [&] {
      for (auto& c : cams)
        if (c->GetStatistics().stored.load() < frames) return false;
      return true;
    };
    while (!enough() && dvr::MonotonicMs() < end) Pump(50);
    ExecuteCommand("stop");
    ASSERT_TRUE(enough());
    uint32_t stored = 0;
    for (auto& c : cams) stored += static_cast<uint32_t>(c->GetStatistics().stored.load());
    ASSERT_TRUE(PumpUntil([&] { return store_->GetPageImages(0, 0) >= stored; }, 10000));
  }
  static dvrViewerWindow* View() {
    return g_guiManager ? dynamic_cast<dvrViewerWindow*>(g_guiManager->GetWindow(dvrWindowKind::Viewer)) : nullptr;
  }
  static void Click(wxWindow* w) {
    wxCommandEvent e(wxEVT_BUTTON, w->GetId());
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
  }
  // Acts on the viewer's search dialog from inside its modal run.
  void WhenSearchDialog(std::function<void(dvrSearchDialog*)> act) {
    acted_ = false;
    timer_ = std::make_unique<wxTimer>();
    timer_->Bind(wxEVT_TIMER, [this, act](wxTimerEvent&) {
      if (acted_ || !View() || !View()->GetSearchDialog() || !View()->GetSearchDialog()->IsModal()) return;
      acted_ = true;
      timer_->Stop();
      act(View()->GetSearchDialog());
    });
    timer_->Start(50);
  }
  // Selects the day in the dialog and waits for its load; true when it loaded.
  static bool LoadDay(dvrSearchDialog* d, const wxDateTime& day) {
    d->SelectDay(day.GetYear(), static_cast<int>(day.GetMonth()), day.GetDay());
    PumpUntil([d] { return !d->IsLoading(); }, 15000);
    return d->DayLoaded() == 1 && d->GetSearchButton()->IsEnabled();
  }
  // Opens the viewer and answers its first search dialog: today's recording (after `inDialog`),
  // or a close.
  void OpenAndSearch(bool search, std::function<void(dvrSearchDialog*)> inDialog = nullptr) {
    bool loaded = false;
    WhenSearchDialog([&](dvrSearchDialog* d) {
      if (!search) {
        d->EndModal(wxID_CANCEL);
        return;
      }
      loaded = LoadDay(d, wxDateTime::Today());
      if (loaded && inDialog) inDialog(d);
      if (loaded)
        Click(d->GetSearchButton());
      else
        d->EndModal(wxID_CANCEL);
    });
    ExecuteCommand("openwindow viewer");
    ASSERT_TRUE(PumpUntil([&] { return acted_ && (!search || !View() || View()->IsReady()); }, 20000));
    if (search) {
      ASSERT_TRUE(loaded) << "the recorded day loads";
      ASSERT_TRUE(View() && View()->IsReady());
    }
  }
  // "Search again" for today's recording (after `inDialog`), or a close when it does not load.
  void SearchAgain(dvrViewerWindow* v, std::function<void(dvrSearchDialog*)> inDialog = nullptr) {
    WhenSearchDialog([inDialog](dvrSearchDialog* d) {
      if (inDialog) inDialog(d);
      if (LoadDay(d, wxDateTime::Today()))
        Click(d->GetSearchButton());
      else
        d->EndModal(wxID_CANCEL);
    });
    wxCommandEvent again(wxEVT_TOOL, dvrViewerWindow::kToolSearchAgain);
    v->GetEventHandler()->ProcessEvent(again);
  }
  // Paints every mask cell of the camera of viewer window i.
  static void PaintMask(dvrViewerWindow* v, int i) {
    std::shared_ptr<dvrImageBuffers> b = v->GetWindowAt(i)->GetCamera()->GetImageRef();
    ASSERT_TRUE(b);
    std::lock_guard<std::recursive_mutex> lock(b->Mutex());
    for (int r = 0; r < DVR_GRID_ROWS; ++r)
      for (int c = 0; c < DVR_GRID_COLUMNS; ++c) b->SetMaskCell(c, r, 1);
  }

  // The display's client area (where the viewer lives).
  static wxRect DisplayArea(wxWindow* w) {
    const int n = wxDisplay::GetFromWindow(w);
    return wxDisplay(n == wxNOT_FOUND ? 0u : static_cast<unsigned>(n)).GetClientArea();
  }
  // The top tenth of window i's picture on screen: the test board's pattern band.
  static wxRect PatternBand(dvrViewerWindow* v, int i) {
    dvrCameraWindow* w = v->GetWindowAt(i);
    const wxRect c = w->GetContentRect();
    return wxRect(w->ClientToScreen(c.GetTopLeft()), wxSize(c.width, c.height / 10));
  }
  // The number of colours in window 0's pattern band, once drawn (many: the pattern is there).
  static int PatternShown(const std::string& shotName, dvrViewerWindow* v) {
    return ShotWhen(shotName, [&](const Screenshot& s) { return s.DistinctColours(PatternBand(v, 0), 64) > 16; })
        .DistinctColours(PatternBand(v, 0), 64);
  }
  // The controls lie whole inside the display's client area, `inset` pixels inside the viewer's
  // bottom-right corner where the display reaches that far, and their hour buttons are drawn.
  static void ExpectControlsOnScreen(dvrViewerWindow* v, int inset, const std::string& shotName) {
    dvrViewerControls* c = v->GetControls();
    ASSERT_NE(c, nullptr);
    auto drawn = [c](const Screenshot& s, int id) {
      const wxRect r = ClientScreenRect(c->FindWindow(id));
      return s.DistinctColours(wxRect(r.x, r.y + r.height / 2, r.width, r.height / 2)) >= 3;
    };
    // The controls follow the viewer's frame once the window manager has placed both.
    const auto placed = [&] {
      const wxRect area = DisplayArea(v), frame = FrameScreenRect(c), viewer = v->GetScreenRect();
      return area.Contains(frame) && frame.GetRight() == std::min(viewer.GetRight() - inset, area.GetRight()) &&
             frame.GetBottom() == std::min(viewer.GetBottom() - inset, area.GetBottom());
    };
    Screenshot shot = ShotWhen(shotName, [&](const Screenshot& s) {
      return placed() && drawn(s, dvrViewerControls::kHourBack) && drawn(s, dvrViewerControls::kHourForward);
    });
    ASSERT_TRUE(shot.Ok());
    const wxRect area = DisplayArea(v), frame = FrameScreenRect(c), viewer = v->GetScreenRect();
    EXPECT_TRUE(area.Contains(frame)) << "controls at " << frame.x << "," << frame.y << " " << frame.width << "x"
                                      << frame.height << ", display area " << area.width << "x" << area.height;
    EXPECT_GT(frame.height, c->GetClientSize().y) << "the frame's outer size holds its caption";
    EXPECT_EQ(frame.GetRight(), std::min(viewer.GetRight() - inset, area.GetRight()));
    EXPECT_EQ(frame.GetBottom(), std::min(viewer.GetBottom() - inset, area.GetBottom()));
    for (int id : {dvrViewerControls::kHourBack, dvrViewerControls::kHourForward}) {
      wxWindow* b = c->FindWindow(id);
      ASSERT_NE(b, nullptr);
      const wxRect r = ClientScreenRect(b);
      EXPECT_TRUE(wxRect(shot.Size()).Contains(r)) << "hour button " << id << " at " << r.x << "," << r.y;
      // Face, border and label: more than one colour in the button's lower half.
      EXPECT_GE(shot.DistinctColours(wxRect(r.x, r.y + r.height / 2, r.width, r.height / 2)), 3) << id;
    }
  }

  std::unique_ptr<Recorder> rec_;
  storetest::StoreDir dir_;
  std::unique_ptr<dvrFileSystem> store_;
  dvrFileSystem* previous_ = nullptr;
  std::vector<int> tones_;
  std::unique_ptr<wxTimer> timer_;
  bool acted_ = false;
};

TEST_F(Viewer, ClosingTheSearchDialogClosesTheViewerOnceAndGivesTheLiveWindowBack) {
  ASSERT_NE(g_guiManager->GetWindow(dvrWindowKind::Live), nullptr) << "the recorder starts with the live window";
  int destroyed = 0;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    wxWindow* viewer = View();
    viewer->Bind(wxEVT_DESTROY, [&destroyed, viewer](wxWindowDestroyEvent& e) {
      if (e.GetWindow() == viewer) ++destroyed;
      e.Skip();
    });
    EXPECT_EQ(g_guiManager->GetWindow(dvrWindowKind::Live), nullptr) << "the viewer replaces the live window";
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("openwindow viewer");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 15000));
  PumpUntilIdle();  // a second destruction would come with the deferred ones
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(ViewerCameraWindows, nullptr);
  EXPECT_EQ(ViewerCameraWindowCount, nullptr);
  EXPECT_NE(g_guiManager->GetWindow(dvrWindowKind::Live), nullptr);
}

// A remote recorder seen by the viewer: its days only; nothing plays.
class DaysOnlyRemote : public dvrViewerRemoteBoard, public dvrPlaybackClient {
 public:
  explicit DaysOnlyRemote(std::vector<dvrRecordDate> days) : days_(std::move(days)) {}
  bool IsConnected() override { return true; }
  std::string Name() override { return "cl"; }
  std::vector<dvrRecordDate> RecordedDays() override { return days_; }
  dvrPlaybackClient* PlaybackClient() override { return this; }
  int LoadDayIndex(const dvrRecordDate&, dvrDayBlock&, dvrDayCounts&, dvrDayCounts*) override { return 0; }
  int SeekTime(int, int) override { return 0; }
  int SendPosition(const dvrPositionEntry&) override { return 0; }
  int ReceivePosition(dvrPositionEntry&) override { return 0; }
  int Control(int) override { return 0; }
  int FetchPositionList(dvrPositionEntry*, uint32_t& count) override { return count = 0; }
  int FetchIndexRecord(const dvrStorePosition&, dvrIndexRecord&) override { return 0; }

 private:
  std::vector<dvrRecordDate> days_;
};

// The remote viewer's calendar marks the remote recorder's days, never the local store's: with
// today recorded here, a remote recorder without days marks none, one with another day only that.
TEST_F(Viewer, TheRemoteCalendarMarksOnlyTheRemoteDays) {
  Record();
  ExecuteCommand("addcard client cl");
  dvrRemoteViewerSupport support;
  support.connect = [](const std::shared_ptr<dvrBoard>&) { return true; };
  g_guiManager->SetRemoteViewerSupport(support);
  const wxDateTime today = wxDateTime::Today();
  const int other = today.GetDay() == 1 ? 2 : 1;
  dvrRecordDate otherDay;
  otherDay.year = static_cast<uint16_t>(today.GetYear() - 1900);
  otherDay.month = static_cast<uint8_t>(today.GetMonth());
  otherDay.day = static_cast<uint8_t>(other);
  const std::vector<dvrRecordDate> cases[] = {{}, {otherDay}};
  for (const std::vector<dvrRecordDate>& remoteDays : cases) {
    SCOPED_TRACE(remoteDays.size());
    SetViewerRemoteAdapter([remoteDays](const std::shared_ptr<dvrBoard>&) -> std::unique_ptr<dvrViewerRemoteBoard> {
      return std::make_unique<DaysOnlyRemote>(remoteDays);
    });
    bool todayMarked = true, otherMarked = false;
    WhenSearchDialog([&](dvrSearchDialog* d) {
      auto marked = [d](int day) {
        wxCalendarDateAttr* a = d->GetCalendar()->GetAttr(static_cast<size_t>(day));
        return a && a->GetBackgroundColour() == *wxBLACK;
      };
      todayMarked = marked(today.GetDay());
      otherMarked = marked(other);
      TakeScreenshot("remote_calendar_" + std::to_string(remoteDays.size()));
      d->EndModal(wxID_CANCEL);
    });
    ExecuteCommand("openwindow viewer cl");
    ASSERT_TRUE(PumpUntil([&] { return acted_; }, 20000));
    ASSERT_TRUE(PumpUntil([] { return !View(); }, 10000));
    EXPECT_FALSE(todayMarked) << "the local store's day";
    EXPECT_EQ(otherMarked, !remoteDays.empty()) << "the remote recorder's day";
  }
}

TEST_F(Viewer, TheCalendarMarksTheRecordedDayAndTheChartItsMinutes) {
  Record();
  const wxDateTime today = wxDateTime::Today();
  const int other = today.GetDay() == 1 ? 2 : 1;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    ASSERT_TRUE(LoadDay(d, today));
    wxCalendarDateAttr* marked = d->GetCalendar()->GetAttr(static_cast<size_t>(today.GetDay()));
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->GetTextColour(), *wxWHITE);
    EXPECT_EQ(marked->GetBackgroundColour(), *wxBLACK);
    EXPECT_EQ(marked->GetBorder(), wxCAL_BORDER_SQUARE);
    wxCalendarDateAttr* plain = d->GetCalendar()->GetAttr(static_cast<size_t>(other));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetTextColour(), *wxBLACK);
    EXPECT_EQ(plain->GetBackgroundColour(), *wxWHITE);
    EXPECT_EQ(plain->GetBorder(), wxCAL_BORDER_NONE);
    // The chart's red cells are exactly the recorded minutes of the checked cameras.
    dvrPlayback* pb = View()->GetPlayback();
    Screenshot shot = ShotWhen("search_dialog_chart", [&](const Screenshot& s) {
      const wxRect chart = ClientScreenRect(d->GetChart());
      return s.CountNear(chart, 0xBFBFBF, 10) > chart.width * chart.height / 2;
    });
    ASSERT_TRUE(shot.Ok());
    const wxRect cr = ClientScreenRect(d->GetChart());
    const int w = d->GetColumnWidth();
    int red = 0, grey = 0;
    for (int h = 0; h < 24; ++h)
      for (int m = 0; m < 60; ++m) {
        const bool recorded = pb->inputCounts[0].minuteFrames[60 * h + m] || pb->inputCounts[1].minuteFrames[60 * h + m];
        // The middle of the cell: clear of the grid lines.
        const wxRect cell(cr.x + ChartCellLeft(h, w) + 4, cr.y + (ChartCellTop(m) + ChartCellBottom(m)) / 2, 4, 1);
        if (recorded) {
          EXPECT_EQ(shot.CountNear(cell, 0xFF3333, 10), 4) << h << ":" << m;
          ++red;
        } else if (shot.CountNear(cell, 0xBFBFBF, 10) == 4) {
          ++grey;
        }
      }
    EXPECT_GE(red, 1);
    EXPECT_GE(grey, 24 * 60 - red - 24) << "cells without recordings stay grey";
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("openwindow viewer");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 20000));
}

TEST_F(Viewer, PlaysTheRecordingWithItsTimesAndAMaskedSearchStopsWithTheTones) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  ASSERT_NE(v->GetControls(), nullptr);
  EXPECT_EQ(v->GetCount(), 2);
  v->PlaybackButton(105);  // Play
  ASSERT_TRUE(PumpUntil([&] { return v->GetTimeBox()->GetLabel() != "00:00:00"; }));
  Pump(500);  // half a second of play
  v->PlaybackButton(103);  // Stop
  const auto timeShown = [v] {
    const dvrFrameTime t = v->GetPlayback()->GetFrameTime();
    return v->GetTimeBox()->GetLabel() == wxString::Format("%02d:%02d:%02d", t.hour, t.minute, t.second);
  };
  PumpUntil([&] { return v->GetPlayback()->GetSpeed() == 0 && timeShown(); });
  const dvrFrameTime t = v->GetPlayback()->GetFrameTime();
  EXPECT_EQ(v->GetTimeBox()->GetLabel(), wxString::Format("%02d:%02d:%02d", t.hour, t.minute, t.second));
  EXPECT_TRUE(v->GetControls()->GetTitle().EndsWith(v->GetTimeBox()->GetLabel()));
  const int* marks = v->GetControls()->GetMarks();
  EXPECT_EQ(marks[t.minute], 1) << "the minute being played is recorded";
  Screenshot shot = ShotWhen("viewer_playing", [&](const Screenshot& s) {
    return s.DistinctColours(ClientScreenRect(v->GetWindowAt(0)), 64) > 16;
  });
  ASSERT_TRUE(shot.Ok());
  // The test board's moving pattern is on screen in the first camera's window.
  EXPECT_GT(shot.DistinctColours(ClientScreenRect(v->GetWindowAt(0)), 64), 16);
  // The bar's marker stands at the minute played.
  wxWindow* bar = v->GetControls()->GetMinuteBar();
  const wxRect br = ClientScreenRect(bar);
  const dvrMinuteBarShape s = MinuteBarShape(t.minute, 0, br.width);
  EXPECT_GT(shot.CountNear(wxRect(br.x + s.markerX0 + 1, br.y + 3, s.markerX1 - s.markerX0 - 2, br.height - 6), 0x5AF060, 12), 0);

  // A masked search over the moving pattern from the day's start stops at once with the tones.
  PaintMask(v, 0);
  wxCommandEvent toggle(wxEVT_TOOL, dvrViewerWindow::kToolMaskedSearch);
  v->GetEventHandler()->ProcessEvent(toggle);
  ASSERT_EQ(v->IsMasked(), 1);
  v->HourButton(dvrViewerControls::kHourBack);  // back to the start of the first recorded hour
  v->PlaybackButton(105);
  ASSERT_TRUE(PumpUntil([&] { return tones_.size() >= 4; }, 10000));
  PumpUntil([&] { return v->GetPlayback()->GetSpeed() == 0 && !v->IsSearching() && v->GetWaitWindow() == nullptr; });
  EXPECT_EQ(tones_, (std::vector<int>{880, 440, 880, 440}));
  EXPECT_EQ(v->GetPlayback()->GetSpeed(), 0);
  EXPECT_FALSE(v->IsSearching());
  EXPECT_EQ(v->GetWaitWindow(), nullptr);
}

TEST_F(Viewer, ASearchShowsTheChosenMomentAtOnceWithTheControlsWholeOnScreen) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  ASSERT_EQ(v->GetPlayback()->GetSpeed(), 0) << "a search leaves the playback paused";
  {
    SCOPED_TRACE("first search");
    EXPECT_GT(PatternShown("viewer_searched", v), 16)
        << "the pattern of the moment chosen, before any play or step";
    ExpectControlsOnScreen(v, 0, "viewer_controls_placed");
  }
  {
    SCOPED_TRACE("search again");
    SearchAgain(v);
    ASSERT_TRUE(View() == v && v->IsReady());
    EXPECT_GT(PatternShown("viewer_searched_again", v), 16);
    ExpectControlsOnScreen(v, 0, "viewer_controls_placed_again");
    EXPECT_EQ(dvrtest::ReadFile(*rec_ / "vantor.log").find("duplicate image handler"), std::string::npos)
        << "the second controls frame finds the picture reader in place";
  }
  {
    SCOPED_TRACE("docked");
    ExecuteCommand("set global global scontrollock int 1");
    v->Maximize(false);
    v->SetSize(40, 30, 900, 700);
    ASSERT_TRUE(PumpUntil([&] { return v->GetSize() == wxSize(900, 700); }));
    ExpectControlsOnScreen(v, 5, "viewer_controls_docked");
  }
}

// A top-level window's frame on screen as the window system has it: the toolkit does not follow
// the place of a native dialog. The functions are looked up by name in the process.
wxRect WindowSystemFrame(wxWindow* w) {
  static auto windowOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static auto extents = reinterpret_cast<void (*)(void*, int*)>(dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
  void* window = windowOf && w->GetHandle() ? windowOf(w->GetHandle()) : nullptr;
  if (!extents || !window) return wxRect();
  int r[4] = {};
  extents(window, r);
  return wxRect(r[0], r[1], r[2], r[3]);
}

// Once a modal dialog is up: the stay-on-top frames are moved over its middle and the screen is
// shot with them there and again with them hidden. A dialog above them looks the same in both.
class DialogOnTopInspector : public wxTimer, public wxModalDialogHook {
 public:
  explicit DialogOnTopInspector(std::string name) : name_(std::move(name)) {
    Register();
    Start(50);
  }
  ~DialogOnTopInspector() override { Unregister(); }
  bool done = false;
  wxWindow* parent = nullptr;
  wxRect dialogRect, covered;
  int changed = -1, drawn = 0;

  void Notify() override {
    // A native dialog (the file dialogs) is not among the toolkit's windows: it is known from the
    // modal hook.
    wxDialog* dialog = open_;
    if (!dialog || done || !dialog->IsShown()) return;
    done = true;
    Stop();
    // Placed: its frame on screen has stood still for a moment.
    wxRect last;
    PumpUntil([&] {
      const wxRect r = WindowSystemFrame(dialog);
      const bool still = !r.IsEmpty() && r == last;
      last = r;
      if (!still) Pump(100);
      return still;
    });
    parent = dialog->GetParent() ? wxGetTopLevelParent(dialog->GetParent()) : nullptr;
    dialogRect = WindowSystemFrame(dialog);
    std::vector<wxTopLevelWindow*> onTop;
    for (wxWindow* tlw : wxTopLevelWindows)
      if (auto* f = dynamic_cast<wxTopLevelWindow*>(tlw); f && f != dialog && f->IsShown() &&
                                                          (f->HasFlag(wxSTAY_ON_TOP) || f == g_guiManager->GetMainFrame() ||
                                                           dynamic_cast<dvrViewerControls*>(f)))
        onTop.push_back(f);
    // Over the dialog's lower half, where its buttons are.
    int y = dialogRect.y + dialogRect.height / 2;
    // Moved there and raised, as a click of the user's would: one that stays on top goes over.
    std::vector<wxPoint> to;
    for (wxTopLevelWindow* f : onTop) {
      to.push_back(wxPoint(dialogRect.x + dialogRect.width / 2 - f->GetSize().x / 2, y));
      f->Move(to.back());
      f->Raise();
      y += 20;
    }
    PumpUntil([&] {
      for (size_t i = 0; i < onTop.size(); ++i)
        if (onTop[i]->GetPosition() != to[i]) return false;
      return true;
    });
    Settle(600);  // a moment for a frame wrongly over the dialog to be drawn there
    covered = wxRect();
    for (wxTopLevelWindow* f : onTop) covered.Union(FrameScreenRect(f).Intersect(dialogRect));
    Screenshot with = TakeScreenshot(name_ + "_frames_over");
    for (wxTopLevelWindow* f : onTop) f->Hide();
    const auto changedIn = [&](const Screenshot& without) {
      int n = 0;
      for (int py = covered.y; py <= covered.GetBottom(); ++py)
        for (int px = covered.x; px <= covered.GetRight(); ++px)
          if (with.Pixel(px, py) != without.Pixel(px, py)) ++n;
      return n;
    };
    // What the hidden frames uncover is drawn again late on a loaded machine: shot again until it
    // matches, up to a deadline a frame truly over the dialog never meets.
    Screenshot without = ShotWhen(name_ + "_frames_hidden", [&](const Screenshot& s) {
      return !with.Ok() || covered.IsEmpty() || changedIn(s) < 60;
    }, 10000);
    for (wxTopLevelWindow* f : onTop) f->Show();
    if (with.Ok() && without.Ok() && !covered.IsEmpty()) {
      changed = changedIn(without);
      drawn = with.DistinctColours(dialogRect, 100);
    }
    dialog->EndModal(wxID_CANCEL);
  }

 protected:
  int Enter(wxDialog* dialog) override {
    open_ = dialog;
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    if (open_ == dialog) open_ = nullptr;
  }

 private:
  std::string name_;
  wxDialog* open_ = nullptr;
};

// The dialogs the record viewer opens are its children and lie above the stay-on-top frames (its
// controls, the main window) while they are open: nothing covers their buttons.
TEST_F(Viewer, ItsDialogsLieAboveTheControlsAndTheMainWindow) {
  static const bool guarded = (InstallModalGuard(), true);  // as the program does at its start
  (void)guarded;
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  ASSERT_NE(v->GetControls(), nullptr);
  g_guiManager->GetMainFrame()->Show();
  ASSERT_TRUE(PumpUntil([] { return g_guiManager->GetMainFrame()->IsShownOnScreen(); }));
  const std::string clip = rec_->Dir() + "/clip.avi";
  struct Case {
    const char* name;
    std::function<void()> open;
  } cases[] = {
      {"viewer_save_avi_dialog",
       [&] {
         wxCommandEvent tool(wxEVT_TOOL, dvrCameraParentWindow::kToolSaveAvi);
         v->GetEventHandler()->ProcessEvent(tool);
       }},
      {"viewer_video_compression_dialog",
       [&] {
         SetAviPathDialog([&](wxWindow*, const std::string&, const std::string&) { return clip; });
         wxCommandEvent tool(wxEVT_TOOL, dvrCameraParentWindow::kToolSaveAvi);
         v->GetEventHandler()->ProcessEvent(tool);
         SetAviPathDialog(nullptr);
       }},
      {"viewer_save_image_dialog",
       [&] {
         wxCommandEvent item(wxEVT_MENU, kSaveImageId);
         v->GetWindowAt(0)->GetEventHandler()->ProcessEvent(item);
       }},
  };
  for (const Case& c : cases) {
    DialogOnTopInspector inspector(c.name);
    c.open();
    ASSERT_TRUE(PumpUntil([&] { return inspector.done; }, 10000)) << c.name << ": no dialog";
    EXPECT_EQ(inspector.parent, v) << c.name << ": not the viewer's dialog";
    ASSERT_GT(inspector.covered.width * inspector.covered.height, 2000) << c.name << ": nothing was over the dialog";
    EXPECT_GT(inspector.drawn, 10) << c.name;
    // A blinking text cursor at most.
    EXPECT_LT(inspector.changed, 60) << c.name << ": " << inspector.changed
                                     << " pixels of the dialog were covered by the frames over it";
    const auto onTopAgain = [&] {
      for (wxWindow* tlw : wxTopLevelWindows)
        if (auto* f = dynamic_cast<wxTopLevelWindow*>(tlw); f && (f == g_guiManager->GetMainFrame() || f == v->GetControls()))
          if (!f->HasFlag(wxSTAY_ON_TOP)) return false;
      return true;
    };
    EXPECT_TRUE(PumpUntil(onTopAgain)) << c.name << ": stays on top again once the dialog is gone";
  }
}

// The viewer destroyed while its "Save image as" dialog is open (window words run inside the
// dialog's loop): the dialog, its child, is not destroyed under its own loop; the viewer goes once
// the dialog has returned.
TEST_F(Viewer, ClosedWhileItsDialogIsOpenItGoesOnceTheDialogHasReturned) {
  Record();
  OpenAndSearch(true);
  wxWeakRef<dvrViewerWindow> v(View());
  ASSERT_TRUE(v);
  bool closedDuringDialog = false, aliveAfterClose = false;
  struct Closer : wxTimer, wxModalDialogHook {
    std::function<void(wxDialog*)> act;
    wxDialog* open = nullptr;
    Closer() { Register(); }
    ~Closer() override { Unregister(); }
    int Enter(wxDialog* d) override {
      open = d;
      return wxID_NONE;
    }
    void Exit(wxDialog* d) override {
      if (open == d) open = nullptr;
    }
    void Notify() override {
      if (open && open->IsShown()) {
        Stop();
        act(open);
      }
    }
  } closer;
  closer.act = [&](wxDialog* dialog) {
    Settle(300);
    v->Destroy();  // as the GUI manager does when a window word replaces the viewer
    Pump(500);  // idle time, in which a destroyed frame would be deleted
    closedDuringDialog = true;
    aliveAfterClose = v.get() != nullptr;
    dialog->EndModal(wxID_CANCEL);
  };
  closer.Start(50);
  wxCommandEvent item(wxEVT_MENU, kSaveImageId);
  v->GetWindowAt(0)->GetEventHandler()->ProcessEvent(item);
  EXPECT_TRUE(closedDuringDialog);
  EXPECT_TRUE(aliveAfterClose) << "the frame went while its dialog was open";
  EXPECT_TRUE(PumpUntil([&] { return !v; })) << "the viewer stayed after its dialog returned";
}

TEST_F(Viewer, TheSingleCameraWindowFillsTheAreaWhenTheFrameGetsItsSizeLate) {
  // "stmode" 0: the first camera window fills the area's one cell, also when the frame reaches its
  // final size only after the viewer has arranged its windows.
  bool checked = false;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    dvrViewerWindow* v = View();
    const wxSize before = v->GetArea()->GetClientSize();
    v->Maximize(false);
    v->SetSize(20, 20, 1000, 760);
    ASSERT_TRUE(PumpUntil([&] { return v->GetArea()->GetClientSize() != before && v->GetSize() == wxSize(1000, 760); }));
    const auto planned = [v] {
      const wxSize a = v->GetArea()->GetClientSize();
      const dvrArrangement plan = ArrangeWindows(v->GetCount(), 0, 0, 1, dvrMdiChild::DecorationHeight(), a.y, a.x);
      const dvrWindowRect& r = plan.windows.at(0).rect;
      return wxRect(r.x, r.y, r.width, r.height);
    };
    EXPECT_TRUE(PumpUntil([&] { return v->GetWindowAt(0)->GetRect() == planned(); }))
        << "window 0 at " << v->GetWindowAt(0)->GetRect().width << "x" << v->GetWindowAt(0)->GetRect().height;
    // On screen: the window's bottom-right border sits at the cell's corner.
    const wxRect cell = planned();
    auto corner = [&] { return v->GetArea()->ClientToScreen(cell.GetBottomRight()); };
    Screenshot shot = ShotWhen("viewer_one_cell", [&](const Screenshot& s) {
      return s.CountNear(wxRect(corner().x - 1, corner().y - 1, 1, 1), 0x484850, 6) == 1;
    });
    EXPECT_EQ(shot.CountNear(wxRect(corner().x - 1, corner().y - 1, 1, 1), 0x484850, 6), 1) << "border at the cell's corner";
    EXPECT_GT(cell.height, 600);
    checked = true;
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("openwindow viewer");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 20000));
  EXPECT_TRUE(checked);
}

TEST_F(Viewer, AMaskedSearchWaitsForAPaintedCellThatTheToggleLetsTheUserPaint) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  wxCommandEvent toggle(wxEVT_TOOL, dvrViewerWindow::kToolMaskedSearch);
  v->GetEventHandler()->ProcessEvent(toggle);
  ASSERT_EQ(v->IsMasked(), 1) << "the toggle turns mask painting on, with nothing painted yet";
  EXPECT_TRUE(v->GetToolBar()->GetToolState(dvrViewerWindow::kToolMaskedSearch));
  // Play with no cell painted: refused and told; nothing is scanned.
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(
      {
        v->PlaybackButton(105);
        EXPECT_TRUE(PumpUntil([&] { return !seen->empty(); }, 10000));
        Pump(200);
      },
      ExpectMessage(seen, wxID_OK));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->at(0).message.find("Paint the area"), std::string::npos) << seen->at(0).message;
  EXPECT_EQ(v->GetPlayback()->GetSpeed(), 0);
  EXPECT_FALSE(v->IsSearching());
  EXPECT_TRUE(tones_.empty());
  // The user paints across the pattern band with the left button held, and plays again.
  const wxRect band = PatternBand(v, 0);
  wxUIActionSimulator sim;
  sim.MouseMove(band.x + 4, band.y + band.height / 2);
  PointerAt(wxPoint(band.x + 4, band.y + band.height / 2));
  sim.MouseDown();
  for (int x = band.x + 4; x < band.GetRight() - 4; x += 12) {
    sim.MouseMove(x, band.y + band.height / 2);
    PointerAt(wxPoint(x, band.y + band.height / 2));
    Pump(10);  // the motion's event reaches the window
  }
  sim.MouseUp();
  PumpUntil([&] { return !wxGetMouseState().LeftIsDown(); });
  Pump(100);  // the release reaches the window
  v->HourButton(dvrViewerControls::kHourBack);  // the first recorded frame of the hour
  v->PlaybackButton(105);
  ASSERT_TRUE(PumpUntil([&] { return tones_.size() >= 4; }, 10000)) << "a hit in the painted cells";
  EXPECT_EQ(tones_, (std::vector<int>{880, 440, 880, 440}));
  EXPECT_EQ(v->GetPlayback()->GetSpeed(), 0);
  // The frame found is on screen, its pattern under the translucent mask.
  EXPECT_GT(PatternShown("viewer_masked_hit", v), 16);
}

TEST_F(Viewer, TheSearchDialogOfAViewerNotYetMaximizedIsCentredOnTheScreen) {
  wxRect dialog, area;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    // Centred once the window manager has placed it (checked below).
    PumpUntil([&] {
      const wxRect r = d->GetScreenRect(), a = DisplayArea(d);
      return d->IsShownOnScreen() && std::abs(r.x + r.width / 2 - (a.x + a.width / 2)) <= 2 &&
             std::abs(r.y + r.height / 2 - (a.y + a.height / 2)) <= 2;
    }, 10000);
    dialog = d->GetScreenRect();
    area = DisplayArea(d);
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("openwindow viewer");
  // The window manager has not maximized the new frame yet when its first search starts.
  dvrViewerWindow* v = View();
  ASSERT_NE(v, nullptr);
  v->Maximize(false);
  v->SetSize(0, 0, 200, 150);
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 20000));
  EXPECT_NEAR(dialog.x + dialog.width / 2, area.x + area.width / 2, 2) << dialog.x;
  EXPECT_NEAR(dialog.y + dialog.height / 2, area.y + area.height / 2, 2) << dialog.y;
}

TEST_F(Viewer, ReopeningWhilePlayingKeepsTheNewViewersSlot) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* old = View();
  old->PlaybackButton(105);
  ASSERT_TRUE(PumpUntil([&] { return old->GetPlayback()->GetSpeed() != 0; }));
  dvrViewerWindow* fresh = nullptr;
  bool slotKept = false, listKept = false;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    fresh = View();
    PumpUntilIdle();  // the old viewer's destruction runs meanwhile
    slotKept = View() == fresh && fresh != old;
    listKept = ViewerCameraWindowCount != nullptr && *ViewerCameraWindowCount == fresh->GetCount();
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("reopenwindow *");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 15000));
  EXPECT_TRUE(slotKept);
  EXPECT_TRUE(listKept);
}

TEST_F(Viewer, ReopeningDuringTheSearchDialogEndsItFirst) {
  int dialogs = 0;
  dvrViewerWindow* first = nullptr;
  bool ended = false;
  acted_ = false;
  timer_ = std::make_unique<wxTimer>();
  timer_->Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!View() || !View()->GetSearchDialog() || !View()->GetSearchDialog()->IsModal()) return;
    if (View() == first) return;
    ++dialogs;
    if (dialogs == 1) {
      first = View();
      ExecuteCommand("reopenwindow *");  // from inside the first viewer's dialog
      return;
    }
    ended = true;
    timer_->Stop();
    View()->GetSearchDialog()->EndModal(wxID_CANCEL);
  });
  timer_->Start(50);
  ExecuteCommand("openwindow viewer");
  ASSERT_TRUE(PumpUntil([&] { return ended && View() == nullptr; }, 20000));
  EXPECT_EQ(dialogs, 2);
}

TEST_F(Viewer, AWindowOpenedAfterTheToggleIsMasked) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  PaintMask(v, 0);
  v->SetMasked(1);
  v->CloseCameraWindow("cam10");
  ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 1; }));
  ExecuteCommand("openwindow viewercamera cam10");
  ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 2; }));
  v->Tick();
  for (int i = 0; i < v->GetCount(); ++i) {
    auto cam = std::dynamic_pointer_cast<dvrVirtualCamera>(v->GetWindowAt(i)->GetCamera());
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->GetMaskedSearch(), 1) << v->GetWindowAt(i)->GetCameraId();
    EXPECT_EQ(v->GetWindowAt(i)->GetMaskEdit(), 1) << "mask painting on in " << v->GetWindowAt(i)->GetCameraId();
  }
}

TEST_F(Viewer, WaitWindowAnimatesAndAborts) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  dvrBusyHold busy;  // the viewer's ticks idle: a paused tick would close the wait window
  v->ShowSearchProgress();
  dvrFunDialog* d = v->GetWaitWindow();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetFrameNumber(), 0);
  wxWindow* canvas = d->GetChildren().front();
  {
    Screenshot shot = ShotWhen("wait_window_frame0", [&](const Screenshot& s) {
      const wxRect r = ClientScreenRect(canvas);
      return s.CountNear(wxRect(r.x + 5, r.y + 230, 1, 1), 0xFF8000, 8) == 1;
    });
    const wxRect r = ClientScreenRect(canvas);
    EXPECT_EQ(r.GetSize(), wxSize(dvrFunDialog::kWidth, dvrFunDialog::kHeight));
    EXPECT_EQ(shot.CountNear(wxRect(r.x + 5, r.y + 230, 1, 1), 0xFF8000, 8), 1) << "the bar's first cell is orange";
    EXPECT_EQ(shot.CountNear(wxRect(r.x + 16, r.y + 16, 200, 48), 0xFFFFFF, 16), 0) << "no text before frame 33";
  }
  for (int i = 0; i < 33; ++i) v->ShowSearchProgress();
  EXPECT_EQ(d->GetFrameNumber(), 33);
  {
    Screenshot shot = ShotWhen("wait_window_frame33", [&](const Screenshot& s) {
      const wxRect r = ClientScreenRect(canvas);
      return s.CountNear(wxRect(r.x + 16, r.y + 16, 200, 48), 0xFFFFFF, 16) > 20;
    });
    const wxRect r = ClientScreenRect(canvas);
    EXPECT_GT(shot.CountNear(wxRect(r.x + 16, r.y + 16, 200, 48), 0xFFFFFF, 16), 20) << "white text from frame 33";
  }
  EXPECT_FALSE(d->IsAborted());
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  d->GetChildren().front()->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(d->IsAborted());
  v->CloseSearchProgress();
  EXPECT_EQ(v->GetWaitWindow(), nullptr);
}

TEST_F(Viewer, MinuteBarColours) {
  dvrViewerControls* c = new dvrViewerControls(g_guiManager->GetWindow(dvrWindowKind::Live)->GetFrame());
  int marks[60] = {};
  marks[10] = 1;
  c->SetMinute(30);
  c->SetSpeed(0);
  c->DrawMinuteBar(marks);
  Screenshot shot = ShotWhen("minute_bar", [&](const Screenshot& s) {
    return s.CountNear(ClientScreenRect(c->GetMinuteBar()), 0x808080, 4) > 0;
  });
  const wxRect br = ClientScreenRect(c->GetMinuteBar());
  const int w = br.width;
  auto cellMiddle = [&](int m) { return wxRect(br.x + (MinuteCellLeft(m, w) + MinuteCellLeft(m + 1, w)) / 2, br.y + br.height / 2 - 3, 1, 1); };
  EXPECT_EQ(shot.CountNear(cellMiddle(10), 0xC21E00, 4), 1);
  EXPECT_EQ(shot.CountNear(cellMiddle(20), 0x808080, 4), 1);
  const dvrMinuteBarShape s = MinuteBarShape(30, 0, w);
  EXPECT_EQ(shot.CountNear(wxRect(br.x + s.markerX0 + 1, br.y + 3, 1, 1), 0x5AF060, 4), 1);
  c->Destroy();
  PumpUntilIdle();
}

TEST_F(Viewer, AbortDuringALargeLoadLoadsNoDay) {
  dir_.MakeDrives({{'d', 8}});
  const long day = 2 * 86400;  // 3 March 2024
  dir_.CraftIndexDay('d', 8, 50000, day, 2);
  UseStore();
  // The load holds on at its second page until it is stopped: as long as a load of any size.
  std::atomic<bool> held{false};
  dvrSearchDialog::SetLoadProgressHook([&held](int percent, const std::atomic<bool>& stop) {
    if (percent == 0) return;
    held = true;
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  bool checked = false;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    d->SelectDay(2024, 2, 3);
    EXPECT_TRUE(d->IsLoading());
    EXPECT_FALSE(d->GetSearchButton()->IsEnabled());
    // The GUI thread goes on with its events meanwhile: the progress row shows and is drawn.
    ASSERT_TRUE(PumpUntil([&] { return held.load() && d->GetProgressGauge()->GetValue() > 0; }, 10000));
    EXPECT_TRUE(d->GetAbortButton()->IsShown());
    Screenshot shot = ShotWhen("search_dialog_indexing", [&](const Screenshot& s) {
      return s.DistinctColours(ClientScreenRect(d->GetAbortButton()), 64) > 8;
    });
    EXPECT_GT(shot.DistinctColours(ClientScreenRect(d->GetAbortButton()), 64), 8) << "the Abort button is drawn";
    Click(d->GetAbortButton());
    EXPECT_FALSE(d->IsLoading());
    EXPECT_EQ(d->DayLoaded(), 0);
    EXPECT_FALSE(d->GetSearchButton()->IsEnabled());
    EXPECT_FALSE(d->GetAbortButton()->IsShown());
    uint64_t frames = 0;
    for (uint32_t f : View()->GetPlayback()->dayCounts.hourFrames) frames += f;
    EXPECT_EQ(frames, 0u) << "no day loaded";
    // A new day selection cancels a load that runs.
    held = false;
    d->SelectDay(2024, 2, 3);
    ASSERT_TRUE(PumpUntil([&] { return held.load(); }, 10000));
    dvrSearchDialog::SetLoadProgressHook(nullptr);
    d->SelectDay(2024, 2, 3);
    ASSERT_TRUE(PumpUntil([&] { return !d->IsLoading(); }, 30000));
    EXPECT_EQ(d->DayLoaded(), 1);
    EXPECT_TRUE(d->GetSearchButton()->IsEnabled());
    checked = true;
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("openwindow viewer");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 60000));
  dvrSearchDialog::SetLoadProgressHook(nullptr);
  EXPECT_TRUE(checked);
}

// A typed day past its month's end is refused with a message; the dialog stays for another date.
TEST_F(Viewer, ADayPastTheMonthsEndIsRefusedWithAMessage) {
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  bool stillOpen = false;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    const char* typed[5] = {"2026", "2", "31", "", ""};
    for (int i = 0; i < 5; ++i) d->GetField(i)->ChangeValue(typed[i]);
    wxTEST_DIALOG(Click(d->GetSearchButton()), ExpectMessage(seen, wxID_OK));
    Pump(200);  // a moment for a wrong load or close to begin
    stillOpen = d->IsModal() && !d->IsLoading();
    TakeScreenshot("search_dialog_31_february");
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("openwindow viewer");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 20000));
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->at(0).message.find("February 2026 has 28 days. Please give a day of that month."), std::string::npos) << seen->at(0).message;
}

class ViewerCam10First : public Viewer {
 protected:
  std::string Autoexec() const override { return "addcard Null nb\naddcamera nb 1 cam10 25\naddcamera nb 0 cam1 25\n"; }
};

TEST_F(ViewerCam10First, TheCamerasMenuOpensExactlyTheCameraChosen) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  ASSERT_EQ(g_registry->GetCameras().at(1)->GetId(), "cam1");
  v->CloseCameraWindow("cam1");
  ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 1; }));
  for (int round = 0; round < 2; ++round) {
    wxCommandEvent menu(wxEVT_MENU, kCameraMenuBase + 1);
    v->GetEventHandler()->ProcessEvent(menu);
    // The first choice opens cam1; a second, a moment later, must find it shown.
    PumpUntil([&] { return v->GetCount() == 2; }, round == 0 ? 30000 : 200);
  }
  ASSERT_EQ(v->GetCount(), 2) << "the second choice finds cam1 shown";
  EXPECT_EQ(v->GetWindowAt(0)->GetCameraId(), "cam10");
  EXPECT_EQ(v->GetWindowAt(1)->GetCameraId(), "cam1");
}

// The frame's close box and Alt+F4 leave the controls in place: the ticks after it go on
// drawing them.
TEST_F(Viewer, ClosingTheControlsFrameKeepsTheControls) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  dvrViewerControls* c = v->GetControls();
  ASSERT_NE(c, nullptr);
  ExpectControlsOnScreen(v, 0, "viewer_controls_before_close");
  EXPECT_FALSE(c->Close());  // what the window manager's close asks of the frame
  Pump(300);                 // main-timer ticks run: one that dropped the controls would show
  v->Tick();
  ASSERT_EQ(v->GetControls(), c);
  EXPECT_TRUE(c->IsShown());
  EXPECT_TRUE(c->GetTitle().EndsWith(v->GetTimeBox()->GetLabel()));
  ExpectControlsOnScreen(v, 0, "viewer_controls_after_close");
}

// The search's camera choice goes with the camera: a window opened after the search plays, and a
// camera left out stays out wherever its window moves.
TEST_F(Viewer, TheSearchedCamerasPlayWhereverTheirWindowsMove) {
  Record();
  auto framesOf = [](dvrViewerWindow* v, const std::string& id) {
    for (int i = 0; i < v->GetCount(); ++i)
      if (v->GetWindowAt(i)->GetCameraId() == id) {
        auto cam = std::dynamic_pointer_cast<dvrVirtualCamera>(v->GetWindowAt(i)->GetCamera());
        return cam ? static_cast<int64_t>(cam->GetPicturesShown()) : -1;
      }
    return int64_t{-2};
  };
  // Plays from the hour's start until the cameras `playing` names have decoded a few frames, and
  // for a second at least; the frames each camera decoded meanwhile.
  auto play = [&](dvrViewerWindow* v, std::vector<std::string> playing) {
    v->HourButton(dvrViewerControls::kHourBack);
    const int64_t cam1 = framesOf(v, "cam1"), cam10 = framesOf(v, "cam10");
    v->PlaybackButton(105);
    Pump(1000);
    PumpUntil([&] {
      for (const std::string& id : playing)
        if (framesOf(v, id) - (id == "cam1" ? cam1 : cam10) < 3) return false;
      return true;
    });
    v->PlaybackButton(103);
    PumpUntil([&] { return v->GetPlayback()->GetSpeed() == 0; });
    return std::make_pair(framesOf(v, "cam1") - cam1, framesOf(v, "cam10") - cam10);
  };
  // Searches again with the windows open now, cam1 left out when `withoutCam1`.
  auto searchAgain = [&](dvrViewerWindow* v, bool withoutCam1) {
    SearchAgain(v, [withoutCam1](dvrSearchDialog* d) {
      if (withoutCam1)
        for (wxWindow* c : d->GetChildren())
          if (auto* list = dynamic_cast<wxCheckListBox*>(c)) list->Check(0, false);
    });
    ASSERT_TRUE(View() == v && v->IsReady());
  };
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  {
    SCOPED_TRACE("a window opened after the search");
    v->CloseCameraWindow("cam10");
    ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 1; }));
    searchAgain(v, false);
    wxCommandEvent menu(wxEVT_MENU, kCameraMenuBase + 1);  // the Cameras menu: cam10
    v->GetEventHandler()->ProcessEvent(menu);
    ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 2; }));
    const auto played = play(v, {"cam1", "cam10"});
    EXPECT_GT(played.first, 0);
    EXPECT_GT(played.second, 0) << "the window opened after the search plays";
    const wxRect band = PatternBand(v, 1);
    Screenshot shot = ShotWhen("viewer_opened_after_search", [&](const Screenshot& s) { return s.DistinctColours(band, 64) > 16; });
    EXPECT_GT(shot.DistinctColours(band, 64), 16) << "its picture is on screen";
  }
  {
    SCOPED_TRACE("a camera left out, its window closed");
    searchAgain(v, true);
    ASSERT_EQ(v->GetWindowAt(0)->GetCameraId(), "cam1");
    auto played = play(v, {"cam10"});
    EXPECT_EQ(played.first, 0) << "cam1 is not searched";
    EXPECT_GT(played.second, 0);
    v->CloseCameraWindow("cam1");
    ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 1; }));
    played = play(v, {"cam10"});
    EXPECT_GT(played.second, 0) << "cam10, now first in the list, still plays";
    const wxRect band = PatternBand(v, 0);
    Screenshot shot = ShotWhen("viewer_moved_window_plays", [&](const Screenshot& s) { return s.DistinctColours(band, 64) > 16; });
    EXPECT_GT(shot.DistinctColours(band, 64), 16) << "its picture is on screen";
    v->Tick();
    int marks = 0;
    for (int m = 0; m < 60; ++m) marks += v->GetControls()->GetMarks()[m];
    EXPECT_GT(marks, 0) << "the minute bar marks cam10's minutes";
  }
}

// The viewer's export writes each decoded picture once: nothing while paused, no picture twice,
// and it is named after the day played.
TEST_F(Viewer, TheExportWritesEachDecodedPictureOnceAndNamesTheDayPlayed) {
  Record(60);
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  std::filesystem::create_directories(rec_->Dir() + "/Gallery");
  // The active window's camera has shown no frame yet: opened anew while the playback is paused.
  v->CloseCameraWindow("cam10");
  ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 1; }));
  ExecuteCommand("openwindow viewercamera cam10");
  ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 2; }));
  v->SetActiveWindow(v->GetWindowAt(1));
  ASSERT_EQ(v->GetActiveWindow()->GetCameraId(), "cam10");
  std::string proposed;
  std::string path = rec_->Dir() + "/Gallery/paused.avi";
  SetAviPathDialog([&](wxWindow*, const std::string&, const std::string& name) {
    proposed = name;
    return path;
  });
  SetAviCompressorDialog([](wxWindow*, const std::vector<std::string>&, int) {
    const auto& all = AviCompressors();
    for (size_t i = 0; i < all.size(); ++i)
      if (std::string(all[i].encoder) == "mjpeg") return static_cast<int>(i);
    return 0;
  });
  auto tool = [v] {
    wxCommandEvent e(wxEVT_TOOL, dvrCameraParentWindow::kToolSaveAvi);
    e.SetEventObject(v->GetToolBar());
    v->GetEventHandler()->ProcessEvent(e);
  };
  auto frames = [](const std::string& file) {
    return std::atoi(avitest::Value(avitest::ProbeStream(file), "nb_read_frames").c_str());
  };
  tool();
  ASSERT_EQ(v->IsRecording(), 1);
  EXPECT_EQ(proposed, SafeFileNamePart(v->GetTitle().utf8_string() + wxDateTime::Today().Format(" %Y-%m-%d").utf8_string()) + ".avi");
  Pump(1500);  // paused: a moment in which a wrong write would happen
  tool();
  ASSERT_EQ(v->IsRecording(), 0);
  EXPECT_LE(frames(path), 1) << "a paused viewer writes nothing new";

  path = rec_->Dir() + "/Gallery/played.avi";
  tool();
  ASSERT_EQ(v->IsRecording(), 1);
  const int64_t before = static_cast<int64_t>(
      std::dynamic_pointer_cast<dvrVirtualCamera>(v->GetActiveWindow()->GetCamera())->GetPicturesShown());
  v->PlaybackButton(105);
  Pump(1500);
  PumpUntil([&] {
    return static_cast<int64_t>(std::dynamic_pointer_cast<dvrVirtualCamera>(v->GetActiveWindow()->GetCamera())
                                    ->GetPicturesShown()) - before > 4;
  });
  v->PlaybackButton(103);
  Pump(1000);  // the last picture decoded reaches the export
  tool();
  const int64_t decoded = static_cast<int64_t>(
      std::dynamic_pointer_cast<dvrVirtualCamera>(v->GetActiveWindow()->GetCamera())->GetPicturesShown()) - before;
  const int n = frames(path);
  EXPECT_GT(decoded, 4);
  EXPECT_GE(n, decoded);
  EXPECT_LE(n, decoded + 1) << "one frame per decoded picture, the first one shown included";
  // The recording may hold one picture twice in a row (a loaded machine's capture), so two equal
  // frames at the end do not tell a picture written twice. The count does: the window's camera had
  // shown nothing when the export began, so there is no first picture to add.
  ASSERT_EQ(before, 0);
  EXPECT_EQ(n, decoded) << "the last picture once";
  SetAviPathDialog({});
  SetAviCompressorDialog({});
}

// The dialog begins from the day searched (today before any search): that day's recorded hours
// are on the chart and "Search" can be pressed without a click on the calendar.
TEST_F(Viewer, TheSearchDialogOpensWithTheDaysHoursShown) {
  Record();
  bool shown = false, enabled = false;
  int red = 0;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    shown = PumpUntil([d] { return !d->IsLoading() && d->DayLoaded() == 1; }, 15000);
    enabled = d->GetSearchButton()->IsEnabled();
    const wxDateTime today = wxDateTime::Today();
    EXPECT_EQ(d->GetField(0)->GetValue(), wxString::Format("%d", today.GetYear()));
    EXPECT_EQ(d->GetField(2)->GetValue(), wxString::Format("%02d", today.GetDay()));
    Screenshot shot = ShotWhen("search_dialog_opened", [&](const Screenshot& s) {
      return s.CountNear(ClientScreenRect(d->GetChart()), 0xFF3333, 10) > 0;
    });
    red = shot.CountNear(ClientScreenRect(d->GetChart()), 0xFF3333, 10);
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("openwindow viewer");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 30000));
  EXPECT_TRUE(shown) << "the day is not loaded when the dialog opens";
  EXPECT_TRUE(enabled) << "Search is disabled";
  EXPECT_GT(red, 0) << "the recorded minutes are not drawn";
}

// Before anything is played, a still is named after the moment the search chose, not a zero date.
TEST_F(Viewer, AStillBeforePlayingIsNamedAfterTheSearchedMoment) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  // A window opened after the search has played nothing yet.
  v->CloseCameraWindow("cam10");
  ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 1; }));
  ExecuteCommand("openwindow viewercamera cam10");
  ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 2; }));
  dvrCameraWindow* w = v->GetWindowAt(1);
  ASSERT_EQ(w->GetCameraId(), "cam10");
  const std::string name = w->ProposedStillName();
  const dvrFrameTime shown = v->GetPlayback()->GetFrameTime();
  struct tm when {};
  const wxDateTime today = wxDateTime::Today();
  when.tm_year = today.GetYear() - 1900;
  when.tm_mon = static_cast<int>(today.GetMonth());
  when.tm_mday = today.GetDay();
  if (shown.date.day != 0) {  // the frame the search showed
    when.tm_hour = shown.hour;
    when.tm_min = shown.minute;
    when.tm_sec = shown.second;
  }
  EXPECT_EQ(name, StillDefaultName(w->GetTitle().utf8_string(), when));
  EXPECT_EQ(name.find("1900"), std::string::npos) << name;
}

class ViewerCraftedDay : public Viewer {
 protected:
  std::string Autoexec() const override { return "addcard Null nb\naddcamera nb 0 cam1 25\naddcamera nb 1 cam2 25\n"; }
};

// The hour buttons at every speed: forwards and paused they land on the next or previous hour's
// start, playing backwards on the minute "hrseek" picks; "hrstop" leaves the playback paused.
TEST_F(ViewerCraftedDay, TheHourButtonsAtEachSpeedWithAndWithoutStop) {
  dir_.MakeDrives({{'d', 1}});
  dir_.CraftIndexDay('d', 1, 6000, 2 * 86400, 2);  // 3 March 2024, a record every 14 s
  UseStore();
  bool loaded = false;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    loaded = LoadDay(d, wxDateTime(3, wxDateTime::Mar, 2024));
    if (loaded)
      Click(d->GetSearchButton());
    else
      d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("openwindow viewer");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && (!View() || View()->IsReady()); }, 20000));
  ASSERT_TRUE(loaded);
  dvrViewerWindow* v = View();
  dvrPlayback* pb = v->GetPlayback();
  struct Speed {
    const char* name;
    int button;  // 0: none (paused)
    bool backwards;
  } speeds[] = {{"paused", 103, false}, {"play", 105, false}, {"fast forward", 106, false},
                {"play backwards", 101, true}, {"rewind", 100, true}};
  for (int hrseek : {0, 1})
    for (int hrstop : {0, 1})
      for (const Speed& sp : speeds)
        for (int button : {dvrViewerControls::kHourForward, dvrViewerControls::kHourBack}) {
          SCOPED_TRACE(std::string(sp.name) + (button == dvrViewerControls::kHourForward ? " hour >>" : " << hour") +
                       " hrseek " + std::to_string(hrseek) + " hrstop " + std::to_string(hrstop));
          ExecuteCommand("set global global hrseek int " + std::to_string(hrseek));
          ExecuteCommand("set global global hrstop int " + std::to_string(hrstop));
          dvrBusyHold busy;  // no tick moves the playback between the press and the checks
          v->PlaybackButton(103);
          ASSERT_TRUE(pb->SeekHour(10));
          pb->SeekMinute(30);
          v->ShowFrame();
          ASSERT_EQ(pb->GetFrameTime().hour, 10);
          ASSERT_EQ(pb->GetFrameTime().minute, 30);
          v->PlaybackButton(sp.button);
          const int speed = pb->GetSpeed();
          v->HourButton(button);
          const dvrFrameTime t = pb->GetFrameTime();
          EXPECT_EQ(t.hour, button == dvrViewerControls::kHourForward ? 11 : 9);
          if (!sp.backwards)
            EXPECT_EQ(t.minute, 0) << "the hour's first frame";
          else if (hrseek == 0)
            EXPECT_GE(t.minute, 58) << "the hour's last recorded minute";
          else
            EXPECT_NEAR(t.minute, 30, 1) << "the minute played before";
          EXPECT_EQ(pb->GetSpeed(), hrstop ? 0 : speed);
        }
  // On screen: the time box shows the hour landed on.
  v->Tick();
  const wxString label = v->GetTimeBox()->GetLabel();
  EXPECT_TRUE(label.StartsWith("09:")) << label;
  Screenshot shot = ShotWhen("viewer_hour_buttons", [&](const Screenshot& s) {
    return s.DistinctColours(ClientScreenRect(v->GetTimeBox())) > 1;
  });
  EXPECT_GT(shot.DistinctColours(ClientScreenRect(v->GetTimeBox())), 1);
}

}  // namespace
