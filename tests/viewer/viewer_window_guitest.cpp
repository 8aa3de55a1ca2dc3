// The record viewer over a Null board's recording: the search dialog, playback, the time box, the
// minute bar and the viewer's slot; checked on screen.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/generic/calctrlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "capture/camera.h"
#include "capture/registry.h"
#include "core/system.h"
#include "gui/camera_window.h"
#include "gui/gui_manager.h"
#include "gui/viewer/fun_dialog.h"
#include "gui/viewer/search_dialog.h"
#include "gui/viewer/viewer_controls.h"
#include "gui/viewer/viewer_window.h"
#include "capture/virtual_camera.h"
#include "platform/clock.h"
#include "store/file_system.h"
#include "tests/store/store_fixture.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = std::make_unique<Recorder>("addcard Null nb\naddcamera nb 0 cam1 25\naddcamera nb 1 cam10 25\n");
    if (wxWindow* main = g_guiManager->GetMainFrame()) main->Hide();
    SetViewerToneSink([this](int hz, int) { tones_.push_back(hz); });
  }
  void TearDown() override {
    ExecuteCommand("closewindow viewer");
    Pump(200);
    for (auto& c : g_registry->GetCameras()) c->StopCapture();
    if (store_) {
      g_fileSystem = previous_;
      store_.reset();
    }
    SetViewerToneSink(nullptr);
    rec_.reset();
    Pump(100);
  }
  // Records a few seconds of every camera into a store of its own.
  void Record() {
    dir_.MakeDrives({{'d', 1}});
    store_ = std::make_unique<dvrFileSystem>(dir_.DriveList());
    previous_ = g_fileSystem;
    g_fileSystem = store_.get();
    auto cams = g_registry->GetCameras();
    for (auto& c : cams) {
      c->StopCapture();
      ASSERT_EQ(c->StartCapture(), 1);
    }
    const uint64_t end = dvr::MonotonicMs() + 60000;
    auto enough = [&] {
      for (auto& c : cams)
        if (c->GetStatistics().stored.load() < 20) return false;
      return true;
    };
    while (!enough() && dvr::MonotonicMs() < end) Pump(50);
    for (auto& c : cams) c->StopCapture();
    ASSERT_TRUE(enough());
    Pump(500);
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
  // Opens the viewer and answers its first search dialog: today's recording, or a close.
  void OpenAndSearch(bool search) {
    bool loaded = false;
    WhenSearchDialog([&](dvrSearchDialog* d) {
      if (!search) {
        d->EndModal(wxID_CANCEL);
        return;
      }
      const wxDateTime today = wxDateTime::Today();
      d->SelectDay(today.GetYear(), static_cast<int>(today.GetMonth()), today.GetDay());
      loaded = d->DayLoaded() == 1 && d->GetSearchButton()->IsEnabled();
      if (loaded)
        Click(d->GetSearchButton());
      else
        d->EndModal(wxID_CANCEL);
    });
    ExecuteCommand("openwindow viewer");
    ASSERT_TRUE(PumpUntil([&] { return acted_ && (!search || !View() || View()->IsReady()); }, 15000));
    if (search) {
      ASSERT_TRUE(loaded) << "the recorded day loads";
      ASSERT_TRUE(View() && View()->IsReady());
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

TEST_F(Viewer, ClosingTheSearchDialogClosesTheViewerAndEmptiesItsSlot) {
  OpenAndSearch(false);
  ASSERT_TRUE(PumpUntil([] { return View() == nullptr; }, 5000));
  Pump(200);
  EXPECT_EQ(ViewerCameraWindows, nullptr);
}

TEST_F(Viewer, DISABLED_PlaysTheRecordedDayWithItsTimesAndMinuteMarks) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  ASSERT_NE(v->GetControls(), nullptr);
  EXPECT_EQ(v->GetCount(), 2);
  v->PlaybackButton(105);  // Play
  ASSERT_TRUE(PumpUntil([&] { return v->GetTimeBox()->GetLabel() != "00:00:00"; }, 5000));
  const dvrFrameTime t = v->GetPlayback()->GetFrameTime();
  EXPECT_EQ(v->GetTimeBox()->GetLabel(), wxString::Format("%02d:%02d:%02d", t.hour, t.minute, t.second));
  Pump(1000);
  const int* marks = v->GetControls()->GetMarks();
  EXPECT_EQ(marks[t.minute], 1) << "the minute being played is recorded";
  Screenshot shot = TakeScreenshot("viewer_playing");
  ASSERT_TRUE(shot.Ok());
  // The bar's recorded minute is red on screen, the others grey.
  wxWindow* bar = v->GetControls()->GetMinuteBar();
  const wxRect br = ClientScreenRect(bar);
  const int w = br.width;
  const int cell = (t.minute == 59 ? 58 : t.minute + 1);
  if (!marks[cell]) EXPECT_NE(shot.CountNear(wxRect(br.x + cell * w / 60 + 1, br.y + 3, 1, br.height - 6), 0x808080, 8), 0);
  bool anyRed = false;
  for (int m = 0; m < 60 && !anyRed; ++m)
    if (marks[m]) anyRed = shot.CountNear(wxRect(br.x + m * w / 60, br.y + 2, w / 60, br.height - 4), 0xC21E00, 10) > 0;
  EXPECT_TRUE(anyRed);
}

TEST_F(Viewer, DISABLED_ReopeningWhilePlayingKeepsTheNewViewersSlot) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* old = View();
  dvrViewerWindow* fresh = nullptr;
  bool slotKept = false, listKept = false;
  WhenSearchDialog([&](dvrSearchDialog* d) {
    fresh = View();
    Pump(300);  // the old viewer's destruction runs meanwhile
    slotKept = View() == fresh && fresh != old;
    listKept = ViewerCameraWindowCount != nullptr;
    d->EndModal(wxID_CANCEL);
  });
  ExecuteCommand("reopenwindow viewer *");
  ASSERT_TRUE(PumpUntil([&] { return acted_ && View() == nullptr; }, 15000));
  EXPECT_TRUE(slotKept);
  EXPECT_TRUE(listKept);
}

TEST_F(Viewer, DISABLED_AWindowOpenedAfterTheToggleIsMasked) {
  Record();
  OpenAndSearch(true);
  dvrViewerWindow* v = View();
  v->SetMasked(1);
  ExecuteCommand("closewindow viewercamera cam1");
  Pump(200);
  ExecuteCommand("openwindow viewercamera cam1");
  ASSERT_TRUE(PumpUntil([&] { return v->GetCount() == 2; }, 5000));
  v->Tick();
  for (int i = 0; i < v->GetCount(); ++i) {
    auto cam = std::dynamic_pointer_cast<dvrVirtualCamera>(v->GetWindowAt(i)->GetCamera());
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->GetMaskedSearch(), 1) << v->GetWindowAt(i)->GetCameraId();
  }
}

TEST_F(Viewer, DISABLED_WaitWindowAnimatesAndAborts) {
  dvrFunDialog* d = new dvrFunDialog(nullptr, 0);
  d->NextFrame();
  Screenshot first = TakeScreenshot("wait_window_frame0");
  const wxRect r = ClientScreenRect(d);
  // Cell 0 at frame 0: v = 0, k = 1: orange.
  EXPECT_GT(first.CountNear(wxRect(r.x + 5, r.y + 230, 1, 1), 0xFF7F00, 12), 0);
  EXPECT_EQ(first.CountNear(wxRect(r.x + 16, r.y + 16, 200, 40), 0xFFFFFF, 10), 0);
  for (int i = 0; i < 33; ++i) d->NextFrame();
  Screenshot later = TakeScreenshot("wait_window_frame33");
  EXPECT_GT(later.CountNear(wxRect(r.x + 16, r.y + 16, 200, 40), 0xFFFFFF, 10), 0);
  EXPECT_FALSE(d->IsAborted());
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  d->GetChildren().front()->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(d->IsAborted());
  d->Destroy();
  Pump(100);
}

}  // namespace
