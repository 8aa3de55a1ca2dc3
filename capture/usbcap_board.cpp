/*
 * Drives the one-input USB capture device through the maker library. Open claims the family, then
 * probes, opens and initializes, undoing each step on failure. StartCapture builds the seven-word
 * table from the stored settings, hands it to the device and records the width and height it
 * started with. WaitImage waits for the device's picture into a private buffer of that size and
 * then copies it. The destructor stops and closes the device before freeing the driver buffer it
 * writes into.
 */
#include "capture/usbcap_board.h"

#include <algorithm>

#include "capture/capture_thread.h"
#include "capture/image_buffers.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/comartusb.h"
#include "platform/log.h"

static_assert(dvrUSBCapBoard::kDriverBufferBytes == USBCAP_DRIVER_BUFFER_BYTES, "the device's working memory");
static_assert(dvrUSBCapBoard::kTableWords == USBCAP_TABLE_WORDS, "the capture table");

dvrUSBCapBoard::dvrUSBCapBoard() : dvrMakerBoard(kFamilyUSBCap), driverBuffer_(new uint8_t[kDriverBufferBytes]()) {
  dvrSettingTable* t = GetSettings();
  t->AddEntry("inputtype", Tr("Input type"), kSetChoice, kFlagLabelsOnly | kFlagSaveInt);
  t->AddChoice(Tr("S-video"), 0);
  t->AddChoice(Tr("Composite"), 1);
  // Composite is the default input type.
  t->SetInt("inputtype", 1);
}

dvrUSBCapBoard::~dvrUSBCapBoard() {
  // The device uses the driver buffer until it is stopped: stop and close first, free after.
  if (open_) {
    USBCAP_no_BoardStop();
    USBCAP_no_BoardClose();
    open_ = 0;
  }
  driverBuffer_.reset();
}

int dvrUSBCapBoard::Probe() { return USBCAP_bl_CArTBDSearch() != 0 ? 1 : 0; }

int dvrUSBCapBoard::Open() {
  // A board already open answers 1 without claiming the family again.
  if (open_) return 1;
  if (!ClaimFamily()) return 0;
  if (!Probe()) {
    dvr::LogWrite(Tr("No USBCap devices found!\n"));
    ReleaseFamily();
    return 0;
  }
  if (!USBCAP_bl_BoardOpen()) {
    dvr::LogWrite(Tr("USBCap device open failure!\n"));
    ReleaseFamily();
    return 0;
  }
  if (!USBCAP_dw_BoardInit()) {
    dvr::LogWrite(Tr("USBCap device init failure!\n"));
    // A failed init closes the opened device as well as releasing the claim.
    USBCAP_no_BoardClose();
    ReleaseFamily();
    return 0;
  }
  dvr::LogWrite(Tr("USBCap device initialized.\n"));
  open_ = 1;
  return 1;
}

int dvrUSBCapBoard::Reset() {
  if (!HoldsFamily()) return 0;
  if (open_) {
    USBCAP_no_BoardStop();
    USBCAP_no_BoardClose();
  }
  open_ = 0;
  // The device is closed and opened again; the answer is 1 even when reopening fails, which leaves
  // IsOpen at 0.
  if (USBCAP_bl_BoardOpen()) {
    if (USBCAP_dw_BoardInit()) {
      open_ = 1;
    } else {
      USBCAP_no_BoardClose();
    }
  }
  return 1;
}

// Resolution 1 gives 704 by 288, 2 gives 704 by 576, any other 352 by 288.
int dvrUSBCapBoard::WidthOf(int resolution) { return resolution == 1 || resolution == 2 ? 704 : 352; }
int dvrUSBCapBoard::HeightOf(int resolution) { return resolution == 2 ? 576 : 288; }

void dvrUSBCapBoard::BuildTable(int32_t table[kTableWords]) {
  const int resolution = GetStoredResolution(0);
  table[0] = WidthOf(resolution);
  table[1] = HeightOf(resolution);
  table[2] = 3;
  table[3] = GetStoredFrameRate(0);
  table[4] = GetStoredFormat(0);
  table[5] = Setting("inputtype", 0, 1);
  table[6] = IsPal() ? 1 : 0;
}

int dvrUSBCapBoard::StartCapture() {
  const std::string name = dvr::EscapeControl(GetName());
  if (!open_) {
    dvr::Logf(Tr("USBCap board %s is not open; it does not capture.").c_str(), name.c_str());
    return 0;
  }
  // Zeroed first, so WaitImage refuses to wait until a start has succeeded.
  startedWidth_ = 0;
  startedHeight_ = 0;
  if (!IsInputInUse(0)) {
    // An unused input has no frame rate, which the device refuses; the other boards still record.
    dvr::Logf(Tr("USBCap board %s has no camera; it does not capture.").c_str(), name.c_str());
    return 1;
  }
  int32_t table[kTableWords];
  BuildTable(table);
  USBCAP_no_BoardTableSet(table);
  if (!USBCAP_bl_BoardStart()) {
    dvr::Logf(Tr("USBCap board %s: the device refused to start capture.").c_str(), name.c_str());
    return 0;
  }
  startedWidth_ = table[0];
  startedHeight_ = table[1];
  return 1;
}

int dvrUSBCapBoard::StopCapture() {
  if (open_) USBCAP_no_BoardStop();
  return 1;
}

int dvrUSBCapBoard::GetInputCount() { return 1; }
int dvrUSBCapBoard::HasSignal(int) { return open_ && USBCAP_bl_CAMERA_SIGNAL() != 0 ? 1 : 0; }
int dvrUSBCapBoard::GetAlarmInputCount() { return 0; }
int dvrUSBCapBoard::GetOutputCount() { return 0; }

int dvrUSBCapBoard::Control(int32_t (*call)(int32_t), int value) {
  if (!open_) return 0;
  // The library call's own result is not checked; 1 means only that the device was open.
  call(value);
  return 1;
}

// Values come from settings files and peers: kept to 0..255 before their arithmetic. The input
// number does not matter: the device has one.
int dvrUSBCapBoard::SetBrightness(int, int value) {
  // Example: 200 gives 72, and 300 is clamped to 255 and gives 127.
  return Control(USBCAP_bl_BRIGHTNESSControl, std::clamp(value, 0, 255) - 128);
}
int dvrUSBCapBoard::SetContrast(int, int value) {
  if (!open_) return 0;
  USBCAP_bl_CONTRASTControl(static_cast<uint8_t>(std::clamp(value, 0, 255)));
  return 1;
}
int dvrUSBCapBoard::SetSharpness(int, int value) {
  // 0..255 maps to 0..10: 128 gives 5, 255 gives 10.
  return Control(USBCAP_bl_SHARPNESSControl, static_cast<int>(std::clamp(value, 0, 255) / 25.5));
}
int dvrUSBCapBoard::SetColor(int, int value) { return Control(USBCAP_bl_HUEControl, std::clamp(value, 0, 255) - 128); }

int dvrUSBCapBoard::GetCameraModel(int) { return kModelUSBCap; }

int dvrUSBCapBoard::GetImage(int input, dvrImageBuffers* buffers) {
  if (!buffers) return 0;
  return WaitImage(input, buffers, driverBuffer_.get());
}

int dvrUSBCapBoard::WaitImage(int input, dvrImageBuffers* buffers, uint8_t* driverBuffer) {
  // The sizes are read once, so the size used here cannot change partway through the wait.
  const int w = startedWidth_;
  const int h = startedHeight_;
  if (!open_ || !buffers || !driverBuffer || w <= 0 || h <= 0) return 0;
  int copied = 0;
  // The device writes a whole picture of its table's size: into our own picture, without the
  // camera's picture lock (windows may be drawing it), then copied when the sizes agree.
  dvrCaptureThread::RunUnlocked([&] {
    std::lock_guard<std::mutex> lock(pictureMutex_);
    // Two bytes per pixel: 704 by 576 needs 811008 bytes.
    picture_.resize(static_cast<size_t>(w) * h * 2);
    uint8_t* address = nullptr;
    uint8_t flag = 0;
    // A failed wait or a zero flag means no picture, and copied stays 0.
    if (!USBCAP_bl_LockWait4GetImageAddr(driverBuffer, &address, picture_.data(), &flag) || !flag) return;
    copied = CopyPicture(0, picture_.data(), w, h, buffers);
  });
  return copied;
}

const char* dvrUSBCapBoard::GetTypeName() { return "USBCap"; }
