/*
 * Implements two cameras that take JPEG snapshots over HTTP. Each constructor registers its sizes
 * and formats before selecting entry 0, then fills the settings table. Grab first checks that an
 * address exists and "enable" is set, recording a translated reason when it fetches nothing. It
 * then builds the address with a fresh clock value, hands it to the HTTP board's FetchImage and
 * clears the frame statistic. The URL camera also pauses for its "delay" setting on the capture
 * thread, and a stop can cut that pause short.
 */
#include "capture/network_camera.h"

#include <wx/time.h>
#include <wx/translation.h>

#include <algorithm>

#include "capture/board.h"
#include "capture/capture_thread.h"
#include "capture/camera.h"
#include "capture/http_board.h"
#include "capture/image_buffers.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/text.h"

namespace {

void SetPictureDefaults(dvrSettingTable* t) {
  // All four picture settings start at 128, and "compress" starts at 80.
  for (const char* key : {"brightness", "contrast", "sharpness", "color"}) t->SetInt(key, 128);
  t->SetInt("compress", 80);
}

// This gives null when the camera's board is not an HTTP board, and Grab then returns 0.
dvrHttpBoard* HttpBoardOf(dvrCamera* camera) { return dynamic_cast<dvrHttpBoard*>(camera->GetBoard()); }

// A camera that fetches nothing says why; false then.
bool ReadyToFetch(dvrCamera* camera, bool hasAddress) {
  const char* why = nullptr;
  // wxTRANSLATE only marks the text for extraction; Tr at the SetNoPictureReason call translates
  // it.
  if (!hasAddress) why = wxTRANSLATE("No picture: the camera has no address.");
  else if (!camera->GetSettings()->GetInt("enable")) why = wxTRANSLATE("No picture: the camera is not enabled.");
  if (why) camera->SetNoPictureReason(Tr(why));
  return why == nullptr;
}

}  // namespace

int32_t SnapshotClockValue() {
  const uint64_t ms = static_cast<uint64_t>(wxGetLocalTimeMillis().GetValue());
  // Only the low 32 bits are kept and then read as signed, so a low word of 3000000000 becomes
  // -1294967296.
  return static_cast<int32_t>(static_cast<uint32_t>(ms & 0xFFFFFFFFu));
}

// ---------------------------------------------------------------------------------------------
// Axis camera

dvrAxisCamera::dvrAxisCamera(std::shared_ptr<dvrBoard> board, int frameRate) : dvrCamera(std::move(board), frameRate) {
  // Choices and sizes must exist before SetResolution(0) and SetFormat(0) select the first entry.
  BuildResolutionChoices();
  BuildFormatChoices();
  SetResolution(0);
  SetFormat(0);
  SetFrameRate(frameRate);
  dvrSettingTable* t = GetSettings();
  SetPictureDefaults(t);
  t->AddSetting("", Tr("AXIS settings"), "", kSetGroup, 0);
  t->AddSetting("ctype", Tr("Camera type"), Tr("AXIS Camera type"), kSetChoice, kFlagLabelsOnly | kFlagSaveInt);
  // BuildAddress compares the stored value with 2100, so the choice values matter, not the labels.
  t->AddChoice(Tr("2100"), 2100);
  t->AddChoice(Tr("200/200+"), 200);
  t->AddSetting("host", Tr("Host"), Tr("IP address or host of the network camera"), kSetText, kFlagSaveString);
  t->AddSetting("port", Tr("Port (if not 80)"), Tr("Port (usually 80 or 8080) of the cameras http server"), kSetText,
                kFlagSaveString);
  t->AddSetting("enable", Tr("Enable"), Tr("Enable the camera"), kSetCheck, kFlagSaveInt);
  // 0 leaves the compression to the camera (the address names none): older files hold it.
  t->AddRangeSetting("quality", Tr("Quality"), Tr("Image compression quality. 1 = worst, 100 = best"), kSetRange,
                     kFlagSaveInt, 0, 100);
  // A quality of 80 becomes compression=20 in the address.
  t->SetInt("quality", 80);
  t->AddSetting("debug", Tr("Image path"), Tr("The full image path"), kSetText, kFlagReadOnly | kFlagSaveString);
  AddPictureRow();
}

dvrAxisCamera::~dvrAxisCamera() {
  // The capture thread calls this model's Grab: it ends before the model is gone.
  StopCapture();
}

void dvrAxisCamera::BuildResolutionChoices() {
  // The choice values 0 and 1 match the order of the AddSize calls, so resolution 0 is 320 x 240.
  dvrCamera::BuildResolutionChoices();
  GetSettings()->AddChoice(Tr("320 x 240"), 0);
  GetSettings()->AddChoice(Tr("640 x 480"), 1);
  AddSize(320, 240);
  AddSize(640, 480);
}

void dvrAxisCamera::BuildFormatChoices() {
  dvrCamera::BuildFormatChoices();
  GetSettings()->AddChoice(Tr("RGB24"), 0);
  AddFormat(DVR_PIXEL_RGB24);
}

int dvrAxisCamera::Attach(int input) {
  GetInput().input = input;
  return 1;
}

std::string dvrAxisCamera::BuildAddress(const dvrSettingTable& settings, int32_t clock) {
  std::string address = "http://" + settings.GetString("host");
  const std::string port = settings.GetString("port");
  if (!port.empty()) address += ":" + port;
  // Type 2100 puts the picture under /jpg/; any other type puts it at the root.
  address += settings.GetInt("ctype") == 2100 ? "/jpg/" : "/";
  const int resolution = settings.GetInt("resolution");
  // A resolution other than 0 or 1 adds no file name.
  if (resolution == 0) {
    address += "fullsize.jpg";
  } else if (resolution == 1) {
    address += "hugesize.jpg";
  }
  address += "?";
  const int quality = settings.GetInt("quality");
  // The compression sent is 100 minus quality, so quality 100 sends 0.
  if (quality > 0) address += "&compression=" + dvr::FormatInt(100 - static_cast<long long>(quality));
  address += "&aeaeae=" + dvr::FormatInt(clock);
  return address;
}

int dvrAxisCamera::Grab() {
  dvrSettingTable* t = GetSettings();
  if (!ReadyToFetch(this, !t->GetString("host").empty())) return 0;
  dvrHttpBoard* board = HttpBoardOf(this);
  if (!board) return 0;
  board->FetchImage(BuildAddress(*t, SnapshotClockValue()), this);
  GetStatistics().newFrame = 0;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// URL camera

dvrURLCamera::dvrURLCamera(std::shared_ptr<dvrBoard> board, int frameRate) : dvrCamera(std::move(board), frameRate) {
  // The URL camera offers one size and one format, both selected as entry 0.
  AddSize(320, 240);
  AddFormat(DVR_PIXEL_RGB24);
  SetResolution(0);
  SetFormat(0);
  SetFrameRate(frameRate);
  dvrSettingTable* t = GetSettings();
  SetPictureDefaults(t);
  t->AddSetting("", Tr("URL camera settings"), "", kSetGroup, 0);
  t->AddSetting("url", Tr("URL"), Tr("Address of the image to observe"), kSetText, kFlagSaveString);
  t->AddSetting("delay", Tr("Update delay"), Tr("Delay between updates (in seconds)"), kSetText, kFlagSaveInt);
  t->AddSetting("enable", Tr("Enable"), Tr("Enable the camera"), kSetCheck, kFlagSaveInt);
  AddPictureRow();
}

dvrURLCamera::~dvrURLCamera() { StopCapture(); }

int dvrURLCamera::Attach(int input) {
  GetInput().input = input;
  return 1;
}

std::string dvrURLCamera::BuildAddress(std::string_view url, int32_t clock) {
  std::string address(url);
  address += url.find('?') == std::string_view::npos ? "?aeaeae=" : "&aeaeae=";
  address += dvr::FormatInt(clock);
  return address;
}

int dvrURLCamera::Grab() {
  dvrSettingTable* t = GetSettings();
  const std::string url = t->GetString("url");
  if (!ReadyToFetch(this, !url.empty())) return 0;
  dvrHttpBoard* board = HttpBoardOf(this);
  if (!board) return 0;
  board->FetchImage(BuildAddress(url, SnapshotClockValue()), this);
  GetStatistics().newFrame = 0;
  // A delay of 0 or below fetches again with no pause.
  const int delay = t->GetInt("delay");
  if (delay > 0) {
    // In steps, so a delay of any length stays within the pause's range; a stop ends it.
    dvrCaptureThread::RunUnlocked([delay] {
      // Widening to 64 bits keeps delay times 1000 from overflowing int. A delay of 150 pauses
      // 60000, 60000 and then 30000 ms.
      for (int64_t left = static_cast<int64_t>(delay) * 1000; left > 0;) {
        const unsigned step = static_cast<unsigned>(std::min<int64_t>(left, 60000));
        // A false return from PauseHere ends the whole wait at once.
        if (!dvrCaptureThread::PauseHere(step)) return;
        left -= step;
      }
    });
  }
  return 1;
}
