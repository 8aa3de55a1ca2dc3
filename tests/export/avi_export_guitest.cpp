// The live view's AVI export on a real display: a test-board camera of one colour with a bright
// band along its top, the "Save AVI file" tool on (the save and compressor dialogs answered by
// their seams), a while, the tool off; the file read back by ffprobe, ffmpeg and Python's struct.
// Also what must start nothing: a cancelled compressor, the camera window or the whole live
// window gone while a dialog is open, a replacement refused; and a full disk, which stops the
// export and tells the user.
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/listbox.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/system.h"
#include "gui/export/avi_export.h"
#include "gui/export/avi_file.h"
#include "gui/live/camera_window.h"
#include "gui/gui_manager.h"
#include "gui/live/live_window.h"
#include "platform/clock.h"
#include "tests/export/avi_probe.h"
#include "tests/live/live_view_test_util.h"
#include "tests/support_gui/expect_dialogs.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;
using namespace avitest;

constexpr int kBandRows = 40;

int CompressorIndex(const char* encoder) {
  const auto& all = AviCompressors();
  for (size_t i = 0; i < all.size(); ++i)
    if (std::string(all[i].encoder) == encoder) return static_cast<int>(i);
  return -1;
}

class AviExport : public ::testing::Test {
 protected:
  void Start(int avires) {
    rec_ = std::make_unique<Recorder>("set global global avires int " + std::to_string(avires) +
                                      "\naddcard Null nb\naddcamera nb 0 cam1 25\n");
    std::filesystem::create_directories(rec_->Dir() + "/Gallery");
    ExecuteCommand("openwindow live");
    ASSERT_TRUE(PumpUntil([&] { return Live() && Live()->IsReady(); }));
    if (wxWindow* main = g_guiManager->GetMainFrame()) main->Hide();
    Paint();
    ASSERT_EQ(Live()->GetActiveWindow(), Live()->GetWindowAt(0));
    Pump(300);
  }
  void TearDown() override {
    SetAviPathDialog({});
    SetAviCompressorDialog({});
    rec_.reset();
    Pump(100);
  }
  dvrLiveWindow* Live() const {
    return g_guiManager ? dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)) : nullptr;
  }
  std::string Gallery(const std::string& name) const { return rec_->Dir() + "/Gallery/" + name; }

  // The first camera: one colour with a bright band along the top (UYVY), and the colours the
  // recorder's own conversion makes of both.
  void Paint() {
    std::shared_ptr<dvrCamera> cam = g_registry->GetCameras().at(0);
    if (!cam->GetImageRef()) cam->Setup();
    std::shared_ptr<dvrImageBuffers> b = cam->GetImageRef();
    ASSERT_TRUE(b);
    std::lock_guard<std::recursive_mutex> lock(b->Mutex());
    ASSERT_EQ(b->GetFormat(), DVR_PIXEL_UYVY);
    uint8_t* p = b->GetBuffer(DVR_BUF_CURRENT);
    const size_t rowBytes = static_cast<size_t>(b->GetWidth()) * 2;
    for (int row = 0; row < b->GetHeight(); ++row) {
      const bool band = row < kBandRows;
      for (size_t k = 0; k < rowBytes; k += 4) {
        uint8_t* q = p + row * rowBytes + k;
        q[0] = band ? 128 : 150;
        q[1] = q[3] = band ? 235 : 120;
        q[2] = band ? 128 : 100;
      }
    }
    const uint8_t* rgb = b->Convert(DVR_PIXEL_RGB24);
    ASSERT_NE(rgb, nullptr);
    auto at = [&](int row) {
      const uint8_t* q = rgb + static_cast<size_t>(row) * b->GetWidth() * 3;
      return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
    };
    band_ = at(10);
    colour_ = at(b->GetHeight() / 2);
    cam->GetStatistics().newFrame = 0;
  }

  // The seams answer the save dialog with `path` and the compressor dialog with `encoder`.
  void Answer(const std::string& path, const char* encoder) {
    SetAviPathDialog([this, path](wxWindow*, const std::string& dir, const std::string& name) {
      ++pathAsked_;
      proposed_ = name;
      directory_ = dir;
      return path;
    });
    const int index = CompressorIndex(encoder);
    SetAviCompressorDialog([this, index](wxWindow*, const std::vector<std::string>&, int) {
      ++compressorAsked_;
      return index;
    });
  }

  void Tool() {
    wxCommandEvent e(wxEVT_TOOL, dvrCameraParentWindow::kToolSaveAvi);
    e.SetEventObject(Live()->GetToolBar());
    Live()->GetEventHandler()->ProcessEvent(e);
  }
  bool ToolShownOn() const { return Live()->GetToolBar()->GetToolState(dvrCameraParentWindow::kToolSaveAvi); }

  // Red activity-bar pixels along the bottom of the active window's picture.
  int ActivityPixels(const Screenshot& shot) const {
    dvrCameraWindow* w = Live()->GetWindowAt(0);
    const wxRect c = w->GetContentRect();
    int n = 0;
    for (int y = c.GetBottom() - c.height / 32 + 2; y <= c.GetBottom() - 1; ++y)
      for (int x = c.x; x < c.GetRight(); x += 2) {
        const uint32_t p = lvtest::PixelIn(shot, w, wxPoint(x, y));
        if ((p >> 16) > 40 && ((p >> 8) & 0xFF) < 24 && (p & 0xFF) < 24) ++n;
      }
    return n;
  }

  // Records for `ms` with the tool and checks the file: codec, size, rate, frames and length
  // against the time the tool was on, the colours upright.
  void ExportAndCheck(const char* encoder, int ms, int w, int h) {
    const std::string path = Gallery("clip.avi");
    Answer(path, encoder);
    const uint64_t on = dvr::MonotonicMs();
    Tool();
    ASSERT_EQ(Live()->IsRecording(), 1);
    EXPECT_TRUE(ToolShownOn());
    EXPECT_EQ(Live()->GetAviPath(), path);
    Pump(ms);
    Tool();
    const double seconds = (dvr::MonotonicMs() - on) / 1000.0;
    EXPECT_EQ(Live()->IsRecording(), 0);
    EXPECT_FALSE(ToolShownOn());
    ASSERT_TRUE(std::filesystem::exists(path));

    const std::string probe = ProbeStream(path);
    EXPECT_EQ(Value(probe, "codec_name"), encoder) << probe;
    EXPECT_EQ(Value(probe, "width"), std::to_string(w));
    EXPECT_EQ(Value(probe, "height"), std::to_string(h));
    EXPECT_EQ(Value(probe, "r_frame_rate"), "4/1");
    const int frames = std::atoi(Value(probe, "nb_read_frames").c_str());
    // Real speed: as many frames as the tool was on for, within one.
    EXPECT_NEAR(frames, seconds * 4, 1.0) << seconds << " s";
    EXPECT_NEAR(std::atof(Value(probe, "duration").c_str()), seconds, 0.25) << probe;
    const std::string rgb = DecodeFrame(path, frames / 2);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
    const int band = h * 20 / 288, tolerance = 8;
    EXPECT_TRUE(NearRgb(RgbAt(rgb, w, w / 2, h / 2), colour_, tolerance))
        << lvtest::Hex(RgbAt(rgb, w, w / 2, h / 2)) << " wanted " << lvtest::Hex(colour_);
    EXPECT_TRUE(NearRgb(RgbAt(rgb, w, w / 2, band), band_, tolerance)) << "the band on top";
    EXPECT_TRUE(NearRgb(RgbAt(rgb, w, w / 2, h - 8), colour_, tolerance)) << "the colour at the bottom";
    if (std::string(encoder) == "rawvideo") {
      EXPECT_FALSE(HasMessages(probe)) << probe;
      EXPECT_EQ(StrfHeader(path), std::to_string(w) + " " + std::to_string(h) + " 1 24 0\n");
    }
  }

  std::unique_ptr<Recorder> rec_;
  uint32_t colour_ = 0, band_ = 0;
  int pathAsked_ = 0, compressorAsked_ = 0;
  std::string proposed_, directory_;
};

TEST_F(AviExport, MotionJpegForTenSecondsPlaysAtRealSpeedWithTheBarShown) {
  Start(0);
  EXPECT_EQ(ActivityPixels(lvtest::Shot()), 0) << "no bar before the export";
  const std::string path = Gallery("clip.avi");
  Answer(path, "mjpeg");
  const uint64_t on = dvr::MonotonicMs();
  Tool();
  ASSERT_EQ(Live()->IsRecording(), 1);
  EXPECT_EQ(pathAsked_, 1);
  EXPECT_EQ(compressorAsked_, 1);
  EXPECT_EQ(directory_, "Gallery/");
  // The proposed name is the window's title as one file name.
  EXPECT_EQ(proposed_, AviDefaultName(Live()->GetTitle().utf8_string(), nullptr));
  EXPECT_TRUE(ToolShownOn());
  int bar = 0;
  PumpUntil([&] { return (bar = ActivityPixels(lvtest::Shot())) > 20; });
  EXPECT_GT(bar, 20) << "the active window shows the activity bar";
  Pump(static_cast<int>(10000 - (dvr::MonotonicMs() - on)));
  Tool();
  const double seconds = (dvr::MonotonicMs() - on) / 1000.0;
  EXPECT_EQ(Live()->IsRecording(), 0);
  EXPECT_FALSE(ToolShownOn());
  PumpUntil([&] { return (bar = ActivityPixels(lvtest::Shot())) == 0; });
  EXPECT_EQ(bar, 0) << "the bar goes with the export";

  const std::string probe = ProbeStream(path);
  EXPECT_EQ(Value(probe, "codec_name"), "mjpeg") << probe;
  EXPECT_EQ(Value(probe, "width"), "352");
  EXPECT_EQ(Value(probe, "height"), "288");
  EXPECT_EQ(Value(probe, "r_frame_rate"), "4/1");
  const int frames = std::atoi(Value(probe, "nb_read_frames").c_str());
  EXPECT_NEAR(frames, seconds * 4, 1.0) << seconds << " s";
  EXPECT_NEAR(std::atof(Value(probe, "duration").c_str()), seconds, 0.25) << probe;
  for (const Packet& p : Packets(probe)) EXPECT_TRUE(p.key);
  const std::string rgb = DecodeFrame(path, frames - 2);
  ASSERT_EQ(rgb.size(), 352u * 288 * 3);
  EXPECT_TRUE(NearRgb(RgbAt(rgb, 352, 176, 144), colour_, 8))
      << lvtest::Hex(RgbAt(rgb, 352, 176, 144)) << " wanted " << lvtest::Hex(colour_);
  EXPECT_TRUE(NearRgb(RgbAt(rgb, 352, 176, 20), band_, 8)) << "the band on top";
  EXPECT_TRUE(NearRgb(RgbAt(rgb, 352, 176, 280), colour_, 8));
}

TEST_F(AviExport, TheLargeSizeInMotionJpeg) {
  Start(1);
  ExportAndCheck("mjpeg", 2500, 704, 576);
}

TEST_F(AviExport, RawKeepsBottomUpRowsAndReadsWithoutWarnings) {
  Start(0);
  ExportAndCheck("rawvideo", 2500, 352, 288);
}

TEST_F(AviExport, ACancelledCompressorLeavesNoFileAndTheToolOff) {
  Start(0);
  Answer(Gallery("cancelled.avi"), "mjpeg");
  SetAviCompressorDialog([](wxWindow*, const std::vector<std::string>&, int) { return -1; });
  Tool();
  EXPECT_EQ(Live()->IsRecording(), 0);
  EXPECT_FALSE(ToolShownOn());
  Pump(300);
  EXPECT_FALSE(std::filesystem::exists(Gallery("cancelled.avi")));
}

// The toolkit's own compressor question, looked at while it waits: the window manager gives it
// a caption with its title (a style of only the buttons left it a bare border) and a close box.
TEST_F(AviExport, TheCompressorQuestionShowsItsCaption) {
  Start(0);
  Answer(Gallery("asked.avi"), "mjpeg");
  SetAviCompressorDialog({});
  wxRect frame, client;
  wxString title;
  long style = 0;
  int choices = 0, shownRows = 0;
  Screenshot shot;
  bool looking = false, looked = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (looking || looked) return;
    wxDialog* d = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* x = dynamic_cast<wxDialog*>(w); x && x->IsModal()) d = x;
    if (!d || !d->IsShownOnScreen()) return;
    looking = true;
    Pump(700);  // mapped and decorated by the window manager
    frame = FrameScreenRect(d);
    client = ClientScreenRect(d);
    title = d->GetTitle();
    style = d->GetWindowStyleFlag();
    for (wxWindow* c : d->GetChildren())
      if (auto* list = dynamic_cast<wxListBox*>(c)) {
        choices = static_cast<int>(list->GetCount());
        shownRows = list->GetCountPerPage();
      }
    shot = TakeScreenshot("avi_compressor_question");
    looked = true;
    d->EndModal(wxID_CANCEL);
  });
  timer.Start(50);
  Tool();
  timer.Stop();
  ASSERT_TRUE(looked);
  EXPECT_EQ(title, "Video compression");
  EXPECT_TRUE(style & wxCLOSE_BOX);
  // Every compressor in sight, none behind the list's scroll bar.
  EXPECT_EQ(choices, static_cast<int>(AviCompressors().size()));
  EXPECT_GE(shownRows, choices);
  // A title bar above the client area, not a one-pixel border.
  const int caption = client.y - frame.y;
  EXPECT_GE(caption, 15) << "frame " << frame.x << "," << frame.y << " client " << client.x << "," << client.y;
  // The bar carries the title's letters: more than the bar's own shades.
  const wxRect bar(client.x, frame.y + 2, client.width, std::max(0, caption - 4));
  EXPECT_GT(shot.DistinctColours(bar, 64), 6) << shot.Path();
  // Cancelled: no export.
  EXPECT_EQ(Live()->IsRecording(), 0);
  EXPECT_FALSE(std::filesystem::exists(Gallery("asked.avi")));
}

TEST_F(AviExport, WhatGoesWhileADialogIsOpenStartsNothing) {
  Start(0);
  // The camera window closes while the save dialog is open: nothing is started, the user is told.
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  Answer(Gallery("a.avi"), "mjpeg");
  SetAviPathDialog([this](wxWindow*, const std::string&, const std::string&) {
    Live()->GetWindowAt(0)->Close();
    Pump(200);
    return Gallery("a.avi");
  });
  wxTEST_DIALOG(
      {
        Tool();
        Pump(300);
      },
      ExpectMessage(seen, wxID_OK));
  EXPECT_EQ(Live()->IsRecording(), 0);
  EXPECT_FALSE(ToolShownOn());
  EXPECT_FALSE(std::filesystem::exists(Gallery("a.avi")));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->at(0).message.find("closed"), std::string::npos) << seen->at(0).message;

  // The whole live window goes while the compressor dialog is open.
  ExecuteCommand("openwindow camera cam1");
  ASSERT_TRUE(PumpUntil([&] { return Live()->GetActiveWindow() != nullptr; }));
  SetAviPathDialog([this](wxWindow*, const std::string&, const std::string&) { return Gallery("b.avi"); });
  SetAviCompressorDialog([this](wxWindow*, const std::vector<std::string>&, int) {
    Live()->Close(true);
    // Inside the dialog the window may only go once it has returned: a bounded moment for it.
    PumpUntil([&] { return Live() == nullptr; }, 2000);
    Pump(200);
    return 0;
  });
  Tool();
  Pump(200);
  EXPECT_EQ(Live(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Gallery("b.avi")));
}

// A window word during the save dialog opens another camera window and closes it again, which
// leaves no active window: the export is still of the window chosen, and shows on it.
TEST_F(AviExport, AnotherWindowComingAndGoingDuringTheDialogsKeepsTheWindowExported) {
  Start(0);
  ExecuteCommand("addcamera nb 1 cam2 25");
  const std::string path = Gallery("kept.avi");
  Answer(path, "mjpeg");
  dvrCameraWindow* chosen = Live()->GetWindowAt(0);
  SetAviPathDialog([&](wxWindow*, const std::string&, const std::string&) {
    ExecuteCommand("openwindow camera cam2");
    PumpUntil([&] { return Live()->GetCount() == 2; });
    Live()->CloseCameraWindow("cam2");
    PumpUntil([&] { return Live()->GetCount() == 1; });
    return path;
  });
  Tool();
  ASSERT_EQ(Live()->IsRecording(), 1);
  EXPECT_EQ(Live()->GetActiveWindow(), chosen);
  Screenshot shot = TakeScreenshot("avi_export_window_kept");
  EXPECT_GT(ActivityPixels(shot), 0) << "the activity bar on the window exported";
  Pump(800);
  Tool();
  EXPECT_EQ(Live()->IsRecording(), 0);
  EXPECT_GE(std::atoi(Value(ProbeStream(path), "nb_read_frames").c_str()), 3);
}

TEST_F(AviExport, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  Start(0);
  const std::string older = Gallery("older.avi");
  dvrtest::WriteFile(older, "an older clip");
  // Chosen without the extension: the ".avi" file of that name is the one asked about.
  Answer(Gallery("older"), "mjpeg");
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(Tool(), ExpectMessage(seen, wxID_NO));
  EXPECT_EQ(Live()->IsRecording(), 0);
  EXPECT_FALSE(ToolShownOn());
  EXPECT_EQ(compressorAsked_, 0);
  EXPECT_EQ(dvrtest::ReadFile(older), "an older clip");
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->at(0).message.find(older), std::string::npos) << seen->at(0).message;

  wxTEST_DIALOG(Tool(), ExpectMessage(seen, wxID_YES));
  EXPECT_EQ(Live()->IsRecording(), 1);
  Pump(600);
  Tool();
  EXPECT_EQ(Value(ProbeStream(older), "codec_name"), "mjpeg");
}

TEST_F(AviExport, AFullDiskStopsTheExportAndTellsTheUser) {
  Start(0);
  // Every write to the chosen file fails as on a full disk.
  const std::string full = Gallery("full.avi");
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  Answer(full, "rawvideo");
  auto seen = std::make_shared<std::vector<ShownMessage>>();
  wxTEST_DIALOG(
      {
        Tool();
        PumpUntil([&] { return Live()->IsRecording() == 0; });
        Pump(300);
      },
      ExpectMessage(seen, wxID_YES), ExpectMessage(seen, wxID_OK));
  EXPECT_EQ(Live()->IsRecording(), 0);
  EXPECT_FALSE(ToolShownOn());
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_NE(seen->at(1).message.find("could not be written"), std::string::npos) << seen->at(1).message;
}

TEST_F(AviExport, ClosingTheActiveWindowEndsTheExportWithAPlayableFile) {
  Start(0);
  const std::string path = Gallery("closed.avi");
  Answer(path, "mjpeg");
  Tool();
  ASSERT_EQ(Live()->IsRecording(), 1);
  Pump(800);
  Live()->GetWindowAt(0)->Close();
  ASSERT_TRUE(PumpUntil([&] { return Live()->IsRecording() == 0; }));
  EXPECT_FALSE(ToolShownOn());
  EXPECT_GE(std::atoi(Value(ProbeStream(path), "nb_read_frames").c_str()), 3);
  // With no active window the tool stays off and asks nothing.
  pathAsked_ = 0;
  Live()->SetActiveWindow(nullptr);
  Tool();
  EXPECT_EQ(Live()->IsRecording(), 0);
  EXPECT_FALSE(ToolShownOn());
  EXPECT_EQ(pathAsked_, 0);
}

}  // namespace

namespace {

// Cameras that capture (the test board's moving pattern along the top): the clip follows the
// live pictures of the active window.
TEST(AviExportCapturing, TheClipFollowsTheLivePicture) {
  Recorder rec("addcard Null nb\naddcamera nb 0 cam1 25\naddcamera nb 1 cam2 25\naddcamera nb 2 cam3 25\n"
               "addcamera nb 3 cam4 25\nstart\n");
  std::filesystem::create_directories(rec.Dir() + "/Gallery");
  ExecuteCommand("openwindow live");
  auto live = [] { return dynamic_cast<dvrLiveWindow*>(g_guiManager->GetWindow(dvrWindowKind::Live)); };
  ASSERT_TRUE(PumpUntil([&] { return live() && live()->IsReady(); }));
  if (wxWindow* main = g_guiManager->GetMainFrame()) main->Hide();
  live()->Arrange(0, 0, 2);
  Pump(300);
  live()->SetActiveWindow(live()->GetWindowAt(1));
  const std::string path = rec.Dir() + "/Gallery/live.avi";
  SetAviPathDialog([path](wxWindow*, const std::string&, const std::string&) { return path; });
  SetAviCompressorDialog([](wxWindow*, const std::vector<std::string>&, int) { return CompressorIndex("mjpeg"); });
  wxCommandEvent tool(wxEVT_TOOL, dvrCameraParentWindow::kToolSaveAvi);
  live()->GetEventHandler()->ProcessEvent(tool);
  ASSERT_EQ(live()->IsRecording(), 1);
  Pump(2000);
  lvtest::Shot();
  live()->GetEventHandler()->ProcessEvent(tool);
  SetAviPathDialog({});
  SetAviCompressorDialog({});
  EXPECT_EQ(live()->IsRecording(), 0);
  // The pattern moves from picture to picture: the frames' top rows are not all the same. The whole
  // clip is looked at: on a loaded machine a tick writes several frames of one picture.
  const std::string all = DecodeAllFrames(path);
  const size_t frame = 352u * 288 * 3;
  ASSERT_GE(all.size() / frame, 6u);
  std::vector<std::string> tops;
  for (size_t i = 0; i < all.size() / frame; ++i) tops.push_back(all.substr(i * frame + 352 * 3 * 10, 352 * 3 * 20));
  std::sort(tops.begin(), tops.end());
  EXPECT_GE(std::unique(tops.begin(), tops.end()) - tops.begin(), 3);
}

}  // namespace
