/*
 * Builds a camera's setting table with its defaults and keeps the camera's settings, its board
 * input, picture buffers, compressor and capture thread in step. The path runs Attach, which
 * claims the board input and pushes the stored resolution, format and frame rate, then Setup,
 * which stops capture, drops the compressor and buffers, sends every stored value to the board,
 * builds new buffers and a new compressor, and restarts capture if it was running. SetSetting
 * stores values from "set" lines and calls the matching setter, Setup or dome rebuild. Buffers and
 * compressor are swapped under locks, so capture-thread readers see either the old set or the new
 * one. Retire tears all of this down once.
 */
#include "capture/camera.h"

#include <algorithm>
#include <cstdio>

#include "capture/board.h"
#include "capture/capture_thread.h"
#include "capture/compressor.h"
#include "capture/dome.h"
#include "capture/image_buffers.h"
#include "capture/motion.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// Builds numbered setting keys: Key("mask", 3) gives "mask3".
std::string Key(const char* stem, int d) { return std::string(stem) + std::to_string(d); }

}  // namespace

dvrCamera::dvrCamera(std::shared_ptr<dvrBoard> board, int frameRate) : board_(std::move(board)) {
  Construct(frameRate);
}

// The third argument is not read. Its only effect is to pick this constructor, which gives the
// camera two sizes and the UYVY format and selects index 0 of each.
dvrCamera::dvrCamera(std::shared_ptr<dvrBoard> board, int frameRate, int) : board_(std::move(board)) {
  Construct(frameRate);
  AddSize(352, 288);
  AddSize(704, 576);
  AddFormat(DVR_PIXEL_UYVY);
  dvrCamera::SetResolution(0);
  dvrCamera::SetFormat(0);
}

void dvrCamera::Construct(int frameRate) {
  // Passing the camera's own board back through SetBoard copies the board's video standard into
  // input_, where GetPixelAspect reads it.
  SetBoard(board_);
  // The identifier stays "temporary" until SetId gives the real one.
  dvr::CopyField(id_, "temporary");
  dvrSettingTable& t = settings_;
  t.SetScope("camera");
  t.SetObjectName("temporary");
  t.AddSetting("name", Tr("Camera title"), Tr("Camera title will be shown on titles of camera windows."), kSetText,
               kFlagSaveString);
  t.AddSetting("codec", Tr("Codec"), Tr("The codec that is used."), kSetChoice, kFlagLabelsOnly | kFlagSaveInt);
  t.AddChoice(Tr("MPEG-4"), 0);
  t.AddRangeSetting("compress", Tr("Quality"),
                    Tr("Adjust compression quality. Better quality means more disk space being used."), kSetRange,
                    kFlagSaveInt, 1, 100);
  t.SetInt("compress", 95);
  t.AddRangeEntry("brightness", Tr("Brightness"), kSetRange, kFlagSaveInt, 0, 255);
  t.AddRangeEntry("contrast", Tr("Contrast"), kSetRange, kFlagSaveInt, 0, 255);
  t.AddRangeEntry("sharpness", Tr("Sharpness"), kSetRange, kFlagSaveInt, 0, 255);
  t.AddRangeEntry("color", Tr("Color"), kSetRange, kFlagSaveInt, 0, 255);
  t.AddRangeEntry("mot_sens1", Tr("Sensitivity A"), kSetHidden, kFlagSaveInt, 1, 16);
  t.SetInt("mot_sens1", 4);
  t.AddRangeEntry("mot_sens2", Tr("Sensitivity B"), kSetHidden, kFlagSaveInt, 1, 32);
  t.SetInt("mot_sens2", 8);
  t.AddRangeEntry("mot_edge", Tr("Noise filter"), kSetHidden, kFlagSaveInt, 3, 7);
  t.SetInt("mot_edge", 5);
  t.AddRangeSetting("mot_tol", Tr("Tolerance"), Tr("How much motion is tolerated"), kSetHidden, kFlagSaveInt, 1, 64);
  t.SetInt("mot_tol", 7);
  t.AddEntry("noclosewindow", "", kSetHidden, kFlagNeverSave | kFlagSaveInt);
  t.AddSetting("group", Tr("Group"), Tr("The group to which the camera belongs to."), kSetChoice,
               kFlagLabelsOnly | kFlagSaveInt);
  t.AddChoice(Tr("No group"), 0);
  for (int g = 1; g <= 8; ++g) t.AddChoice(std::to_string(g), g);
  t.AddSetting("dometype", Tr("PTZ control"), Tr("The protocol used by this dome."), kSetChoice,
               kFlagLabelsOnly | kFlagSaveInt);
  t.AddChoice(Tr("None"), 0);
  t.AddChoice(Tr("Pelco-P"), 1);
  t.AddChoice(Tr("Pelco-D"), 2);
  t.AddSetting("domecom", Tr("COM port"), Tr("The serial port to which the dome is connected to."), kSetText,
               kFlagSaveInt);
  t.AddSetting("domeaddr", Tr("Address"),
               Tr("The address of the dome. There can be several domes connected to the same serial port, when each "
                  "of them has a unique address."),
               kSetText, kFlagSaveInt);
  t.AddRangeSetting("domexspeed", Tr("Dome X speed"),
                    Tr("The relative horizontal speed of this dome. Values 1 to 10, where 1 is slowest and 10 "
                       "fastest."),
                    kSetRange, kFlagSaveInt, 1, 10);
  t.AddRangeSetting("domeyspeed", Tr("Dome Y speed"),
                    Tr("The relative vertical speed of this dome. Values 1 to 10, where 1 is slowest and 10 fastest."),
                    kSetRange, kFlagSaveInt, 1, 10);
  // Stored directly: a "set" line for the not yet named camera would only reach some other
  // camera whose identifier happens to contain "temporary".
  t.SetInt("domexspeed", 5);
  t.SetInt("domeyspeed", 5);
  for (int d = 0; d < DVR_MASK_TEXTS; ++d) t.AddEntry(Key("mask", d), "", kSetHidden, kFlagSaveString);
  for (int d = 0; d < 16; ++d) t.AddEntry(Key("domepresetname", d), Tr("Preset"), kSetHidden, kFlagSaveString);
  // The base limit is 25 when the video standard is 1 and 30 otherwise. With standard 1, a
  // requested 60 is stored as 25 and a requested 0 as 1.
  const int maxRate = dvrCamera::GetMaxFrameRate();
  t.AddRangeEntry("framerate", Tr("Framerate"), kSetRange, kFlagSaveInt, 1, maxRate);
  t.SetInt("framerate", std::clamp(frameRate, dvrCamera::GetMinFrameRate(), maxRate));
}

// Retire runs first, so the capture thread has stopped before the dome, compressor and buffers it
// might use are dropped.
dvrCamera::~dvrCamera() {
  Retire();
  dome_.reset();
  ReplaceCompressor(nullptr);
  ReplaceImage(nullptr);
}

void dvrCamera::Retire() {
  // The exchange lets only the first caller through, so a later Retire or the destructor does
  // nothing.
  if (retired_.exchange(true)) return;
  // A camera that never got its identifier was never shown: there is no window to close.
  if (!settings_.GetInt("noclosewindow") && named_) ExecuteCommand("closewindow camera " + GetId());
  StopCapture();
  // Swapping in -1 releases the input at most once, and HasBoardInput is false from then on.
  const int input = input_.input.exchange(-1);
  if (board_ && input != -1) board_->ReleaseInput(input);
}

// ---------------------------------------------------------------------------------------------
// Operations in their fixed order

int dvrCamera::GetMaxFrameRate() {
  // Without a board, the standard copied into input_ decides the limit.
  const int standard = board_ ? board_->GetVideoStandard() : input_.videoStandard.load();
  return standard == 1 ? 25 : 30;
}

int dvrCamera::GetMinFrameRate() { return 1; }

int dvrCamera::SetResolution(int choice) {
  // Any index is stored here, even one outside the size list; Setup logs such a value and uses
  // size 0 instead.
  settings_.SetInt("resolution", choice);
  if (HasBoardInput()) board_->SetResolution(StoredInput(), settings_.GetInt("resolution"));
  return 1;
}

int dvrCamera::SetFormat(int choice) {
  // An index outside the format list is refused with 0, and the stored format stays as it was.
  if (choice < 0 || choice >= formatCount_) return 0;
  settings_.SetInt("format", choice);
  if (HasBoardInput()) board_->SetFormat(StoredInput(), GetFormatCode(settings_.GetInt("format")));
  return 1;
}

// The request is clamped to the model's limits, then replaced by what the board grants. For
// example, 40 with a limit of 30 asks for 30, and a grant of 12 stores 12. A grant of 0 stores 0,
// clears the shown fps and marks the camera as getting no frames. The max with lo keeps the range
// valid for a model whose maximum is below 1.
int dvrCamera::SetFrameRate(int framesPerSecond) {
  const int lo = GetMinFrameRate();
  const int hi = std::max(lo, GetMaxFrameRate());
  int rate = std::clamp(framesPerSecond, lo, hi);
  if (HasBoardInput()) {
    // A grant of 0 is kept: the camera records nothing, and says so once rather than show 1.
    rate = std::min(board_->SetFrameRate(StoredInput(), rate), hi);
    if (rate > 0) {
      noFrames_ = false;
      noFramesLogged_ = false;
    } else {
      rate = 0;
      stats_.fps = 0.0f;
      noFrames_ = true;
      SayNoFrames();
    }
  }
  settings_.SetInt("framerate", rate);
  return settings_.GetInt("framerate");
}

void dvrCamera::SayNoFrames() {
  // The message is logged only once the camera has its identifier, and only once per stretch with
  // no frames. A later positive grant resets noFramesLogged_, so a new stretch with no frames is
  // logged again.
  if (!named_ || !noFrames_ || !board_ || noFramesLogged_.exchange(true)) return;
  dvr::Logf(Tr("Camera %s gets no frames from board %s: the other cameras on its inputs use all it has.").c_str(),
            dvr::EscapeControl(GetId()).c_str(), dvr::EscapeControl(board_->GetName()).c_str());
}

// Without a board, only the input number is kept. With a board, a claim the board refuses leaves
// the input at -1 and returns 0.
int dvrCamera::Attach(int input) {
  if (!board_) {
    input_.input = input;
    return 1;
  }
  if (!board_->ClaimInput(input)) return 0;
  input_.input = input;
  ApplyStoredChoices();
  return 1;
}

// A camera with no buffers or no board succeeds without a picture.
int dvrCamera::Grab() {
  dvrImageBuffers* buffers = GetImage();
  if (buffers && board_) {
    if (!board_->GetImage(StoredInput(), buffers)) return 0;
  }
  // Clearing newFrame lets TryLock claim the frame once more.
  stats_.newFrame = 0;
  return 1;
}

int dvrCamera::DetectMotion() {
  dvrImageBuffers* buffers = GetImage();
  if (!buffers) return 0;
  const int level = buffers->DetectMotion(2, input_.sens1, input_.sens2, input_.edge, input_.tol);
  // The reference is replaced only when motion was found, so quiet frames keep being compared with
  // the same reference.
  if (level != 0) buffers->StoreReference();
  return level;
}

// The value is stored even without a board input. The setter then returns 0, and Setup or
// StartCapture sends the stored value to the board later.
int dvrCamera::SetBrightness(int value) {
  settings_.SetInt("brightness", value);
  return HasBoardInput() ? (board_->SetBrightness(StoredInput(), value) ? 1 : 0) : 0;
}

int dvrCamera::SetContrast(int value) {
  settings_.SetInt("contrast", value);
  return HasBoardInput() ? (board_->SetContrast(StoredInput(), value) ? 1 : 0) : 0;
}

int dvrCamera::SetSharpness(int value) {
  settings_.SetInt("sharpness", value);
  return HasBoardInput() ? (board_->SetSharpness(StoredInput(), value) ? 1 : 0) : 0;
}

int dvrCamera::SetColor(int value) {
  settings_.SetInt("color", value);
  return HasBoardInput() ? (board_->SetColor(StoredInput(), value) ? 1 : 0) : 0;
}

// The buffers' recursive mutex, or fallbackMutex_ when there are no buffers, is held throughout.
// ReplaceCompressor takes the same mutex again on this thread, which is why the mutex must be
// recursive. The old compressor goes first, and the type is kept even when unsupported, so a new
// "compress" value rebuilds with the same type. Both accepted types build an encoder.
int dvrCamera::CreateCompressor(int type) {
  std::shared_ptr<dvrImageBuffers> buffers = GetImageRef();
  std::lock_guard<std::recursive_mutex> lock(buffers ? buffers->Mutex() : fallbackMutex_);
  ReplaceCompressor(nullptr);
  compressorType_ = type;
  if (type != kCompressorDecode && type != kCompressorEncode) return 0;
  if (!buffers) return 0;
  auto c = std::make_unique<dvrFmpgCompressor>(buffers.get(), DVR_COMPRESS_ENCODE);
  c->SetKeyInterval(1);
  c->SetQuality(settings_.GetInt("compress"));
  // If the encoder fails to open, the camera is left with no compressor.
  if (!c->Open()) {
    dvr::LogWrite(Tr("Couldn't init the image compressor"));
    return 0;
  }
  ReplaceCompressor(std::move(c));
  return 1;
}

float dvrCamera::GetPixelAspect() { return input_.videoStandard.load() == 1 ? 1.222f : 1.467f; }

int dvrCamera::SetSetting(const dvrCommandArgs& args) {
  const std::string key = args.P(2);
  auto is = [&key](const char* k) { return dvr::EqualsNoCase(key, k); };
  // A camera without the record cannot take the value: "resolution" of a camera that has one size.
  dvrSetValue read;
  if (!ReadSetLine(settings_, key, args.P(3), args.P(4), read)) return 0;
  if (is(kPictureKey)) return RefuseSetLine(settings_.GetScope(), GetId(), key, Tr("it is shown, not set."));
  if (read.kind == dvrSetValue::Int) {
    const int32_t v = read.number;
    if (is("framerate")) {
      SetFrameRate(v);
      return 1;
    }
    settings_.SetIntAt(read.index, v);
    if (is("brightness")) {
      SetBrightness(v);
    } else if (is("contrast")) {
      SetContrast(v);
    } else if (is("sharpness")) {
      SetSharpness(v);
    } else if (is("color")) {
      SetColor(v);
    } else if (is("mot_sens1")) {
      input_.sens1 = v;
    } else if (is("mot_sens2")) {
      input_.sens2 = v;
    } else if (is("mot_tol")) {
      input_.tol = v;
    } else if (is("mot_edge")) {
      input_.edge = v;
    } else if (is("resolution")) {
      // A running camera stops and restarts every camera's capture, because of the board grants
      // noted below.
      if (running_) {
        // A new size on one input can change what the board grants the others: all capture restarts.
        ExecuteCommand("stop");
        Setup();
        ExecuteCommand("start");
      } else {
        Setup();
      }
    } else if (is("format")) {
      // A new format needs no global stop: Setup stops this camera's capture itself and restarts
      // it if it had been running.
      Setup();
    } else if (is("domeaddr")) {
      // Each dome key rebuilds the driver from the new value and the other two stored values.
      CreateDome(settings_.GetInt("domecom"), v, settings_.GetInt("dometype"));
    } else if (is("domecom")) {
      CreateDome(v, settings_.GetInt("domeaddr"), settings_.GetInt("dometype"));
    } else if (is("dometype")) {
      CreateDome(settings_.GetInt("domecom"), settings_.GetInt("domeaddr"), v);
    } else if (is("compress")) {
      // The encoder's rate is fixed when it opens: a new quality needs a new encoder.
      if (GetCompressor()) CreateCompressor(compressorType_);
    }
  } else if (!StoreSetValue(settings_, read)) {
    return 0;
  }
  return 1;
}

void dvrCamera::SetNoPictureReason(std::string_view reason) {
  {
    std::lock_guard<std::mutex> lock(reasonMutex_);
    // Setting the same reason again does nothing, so repeated reports do not rewrite the table
    // row.
    if (noPictureReason_ == reason) return;
    noPictureReason_ = std::string(reason);
  }
  // Only models that called AddPictureRow have the row. An empty reason is shown as "Pictures
  // arrive."
  if (settings_.FindKey(kPictureKey) >= 0)
    settings_.SetString(kPictureKey, reason.empty() ? Tr("Pictures arrive.") : std::string(reason));
}

std::string dvrCamera::GetNoPictureReason() const {
  std::lock_guard<std::mutex> lock(reasonMutex_);
  return noPictureReason_;
}

void dvrCamera::AddPictureRow() {
  settings_.AddSetting(kPictureKey, Tr("Picture"), Tr("Whether the camera gives pictures, and why not."), kSetText,
                       kFlagReadOnly | kFlagNeverSave | kFlagSaveString);
  const std::string reason = GetNoPictureReason();
  settings_.SetString(kPictureKey, reason.empty() ? Tr("Pictures arrive.") : reason);
}

int dvrCamera::DomeCommand(const dvrCommandArgs& args) { return RunDomeCommand(dome_.get(), args); }

void dvrCamera::BuildResolutionChoices() {
  settings_.AddSetting("resolution", Tr("Resolution"), "", kSetChoice, kFlagLabelsOnly | kFlagSaveInt);
}

void dvrCamera::BuildFormatChoices() {
  settings_.AddSetting("format", Tr("Format"), "", kSetChoice, kFlagLabelsOnly | kFlagSaveInt);
}

// ---------------------------------------------------------------------------------------------

void dvrCamera::SetBoard(std::shared_ptr<dvrBoard> board) {
  board_ = std::move(board);
  if (board_) input_.videoStandard = board_->GetVideoStandard();
}

int dvrCamera::SetId(std::string_view id) {
  // The identifier is cut to at most kIdMax bytes by CutUtf8, and the same cut text names the
  // setting table.
  const std::string cut(dvr::CutUtf8(id, kIdMax));
  {
    std::lock_guard<std::mutex> lock(idMutex_);
    dvr::CopyField(id_, cut);
  }
  settings_.SetObjectName(cut);
  // A camera with no title takes its identifier as its title.
  if (settings_.GetString("name").empty()) settings_.SetString("name", cut);
  named_ = true;
  // A zero frame grant given before the camera had a name is logged now.
  SayNoFrames();
  return 1;
}

std::string dvrCamera::GetId() const {
  std::lock_guard<std::mutex> lock(idMutex_);
  return id_;
}

dvrImageBuffers* dvrCamera::GetImage() const {
  std::lock_guard<std::mutex> lock(imageMutex_);
  return buffers_.get();
}

std::shared_ptr<dvrImageBuffers> dvrCamera::GetImageRef() const {
  std::lock_guard<std::mutex> lock(imageMutex_);
  return buffers_;
}

// The new buffers are swapped in under imageMutex_. The old set is released only after the lock is
// let go.
void dvrCamera::ReplaceImage(std::shared_ptr<dvrImageBuffers> buffers) {
  std::shared_ptr<dvrImageBuffers> old;
  {
    std::lock_guard<std::mutex> lock(imageMutex_);
    old = std::move(buffers_);
    buffers_ = std::move(buffers);
  }
  // A reader still holding the old set keeps it alive; it is freed when the last one lets go.
}

// The lock is declared last, so it is released before `old` goes out of scope: the old compressor
// is destroyed outside the buffers' lock.
void dvrCamera::ReplaceCompressor(std::unique_ptr<dvrCompressor> compressor) {
  std::unique_ptr<dvrCompressor> old;
  std::shared_ptr<dvrImageBuffers> buffers = GetImageRef();
  std::lock_guard<std::recursive_mutex> lock(buffers ? buffers->Mutex() : fallbackMutex_);
  old = std::move(compressor_);
  compressor_ = std::move(compressor);
}

// Each list holds at most kMaxChoices (16) entries; the 17th add returns 0 and changes nothing.
int dvrCamera::AddSize(int width, int height) {
  if (sizeCount_ >= kMaxChoices) return 0;
  sizes_[sizeCount_][0] = width;
  sizes_[sizeCount_][1] = height;
  ++sizeCount_;
  return 1;
}

int dvrCamera::AddFormat(int code) {
  if (formatCount_ >= kMaxChoices) return 0;
  formats_[formatCount_++] = code;
  return 1;
}

// The frame rate is set last, because what the board grants can depend on the size just set.
void dvrCamera::ApplyStoredChoices() {
  SetResolution(settings_.GetInt("resolution"));
  SetFormat(settings_.GetInt("format"));
  SetFrameRate(settings_.GetInt("framerate"));
}

// A stored 0, left by a zero grant, paces the thread at 1. A stored 50 on a model whose limit is
// 25 paces at 25.
int dvrCamera::ClampedFrameRate() {
  const int lo = GetMinFrameRate();
  const int hi = std::max(lo, GetMaxFrameRate());
  return std::clamp(static_cast<int>(settings_.GetInt("framerate")), lo, hi);
}

int dvrCamera::Setup() {
  // While this flag is up, the capture thread idles instead of grabbing.
  setupFlag_ = 1;
  const bool wasRunning = running_.load() != 0;
  StopCapture();
  // The compressor is dropped before the buffers, because it was built on the buffers' pointer.
  ReplaceCompressor(nullptr);
  ReplaceImage(nullptr);
  // Models whose sizes follow the video standard update their lists here, before the stored
  // choices are applied to them.
  FollowVideoStandard();
  ApplyStoredChoices();

  int resolution = settings_.GetInt("resolution");
  int format = settings_.GetInt("format");
  // The stored value is not corrected. For example, resolution 5 with two sizes logs a message and
  // builds at size 0, and the next Setup logs it again.
  if (resolution < 0 || resolution >= sizeCount_) {
    dvr::Logf(Tr("Camera %s: resolution %d is not one of its choices; the first is used.").c_str(),
              dvr::EscapeControl(GetId()).c_str(), resolution);
    resolution = 0;
  }
  if (format < 0 || format >= formatCount_) {
    dvr::Logf(Tr("Camera %s: format %d is not one of its choices; the first is used.").c_str(),
              dvr::EscapeControl(GetId()).c_str(), format);
    format = 0;
  }
  // Every stored picture value is sent again, because the board may have lost them while the input
  // was stopped.
  if (HasBoardInput()) {
    const int in = StoredInput();
    board_->SetResolution(in, resolution);
    board_->SetFormat(in, GetFormatCode(format));
    board_->SetFrameRate(in, settings_.GetInt("framerate"));
    board_->SetBrightness(in, settings_.GetInt("brightness"));
    board_->SetContrast(in, settings_.GetInt("contrast"));
    board_->SetSharpness(in, settings_.GetInt("sharpness"));
    board_->SetColor(in, settings_.GetInt("color"));
  }
  // With an empty size or format list, nothing is built, and the camera keeps no buffers and no
  // compressor.
  if (sizeCount_ == 0 || formatCount_ == 0) {
    dvr::Logf(Tr("Camera %s has no picture size or format to capture with.").c_str(),
              dvr::EscapeControl(GetId()).c_str());
    setupFlag_ = 0;
    return 0;
  }
  auto buffers = std::make_shared<dvrImageBuffers>();
  // If the buffers cannot be built, the camera is left with none, and capture is not restarted.
  if (!buffers->Init(GetSizeWidth(resolution), GetSizeHeight(resolution), GetFormatCode(format), 2)) {
    dvr::Logf(Tr("Camera %s: the picture buffers could not be built.").c_str(), dvr::EscapeControl(GetId()).c_str());
    setupFlag_ = 0;
    return 0;
  }
  // This restores the mask texts that SaveMasks stored in the settings.
  for (int d = 0; d < DVR_MASK_TEXTS; ++d) buffers->SetMaskText(d, settings_.GetString(Key("mask", d)).c_str());
  ReplaceImage(std::move(buffers));
  // A nonzero "vcam" asks for the decode type; the type is kept in compressorType_.
  CreateCompressor(settings_.GetInt("vcam") ? kCompressorDecode : kCompressorEncode);
  setupFlag_ = 0;
  // Without a board, the buffers are built but capture never restarts, and Setup reports 0.
  if (!board_) return 0;
  if (wasRunning) StartCapture();
  return 1;
}

int dvrCamera::StartCapture() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  // Any earlier thread is joined first, so a camera never has two capture threads.
  EndCaptureThread();
  // Ending the old thread stopped the input; the new one needs it running.
  if (HasBoardInput()) board_->StartInput(StoredInput());
  thread_ = std::make_unique<dvrCaptureThread>(this);
  // The picture values are resent once the input is running again.
  SetBrightness(settings_.GetInt("brightness"));
  SetContrast(settings_.GetInt("contrast"));
  SetSharpness(settings_.GetInt("sharpness"));
  SetColor(settings_.GetInt("color"));
  running_ = 1;
  return 1;
}

// The caller holds threadMutex_.
void dvrCamera::EndCaptureThread() {
  if (thread_) {
    thread_->RequestStop();
    // A board waiting for the next picture of this input gives up at once.
    if (HasBoardInput()) board_->StopInput(StoredInput());
    thread_->Join();
    thread_.reset();
  } else if (HasBoardInput()) {
    board_->StopInput(StoredInput());
  }
}

int dvrCamera::StopCapture() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  EndCaptureThread();
  running_ = 0;
  return 1;
}

// The flag moves from 0 to 1 for exactly one caller; Grab sets it back to 0.
int dvrCamera::TryLock() {
  int32_t expected = 0;
  return stats_.newFrame.compare_exchange_strong(expected, 1) ? 1 : 0;
}

// This is the reverse of what Setup does with the masks. It copies each buffer mask text into its
// "mask" setting while holding the buffers' lock. A camera with no buffers keeps its stored texts.
void dvrCamera::SaveMasks() {
  std::shared_ptr<dvrImageBuffers> buffers = GetImageRef();
  if (!buffers) return;
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  char text[DVR_MASK_TEXT_LENGTH + 1];
  for (int d = 0; d < DVR_MASK_TEXTS; ++d) {
    buffers->GetMaskText(d, text);
    settings_.SetString(Key("mask", d), text);
  }
}

void dvrCamera::WriteSettingsAs(std::string& text, std::string_view objectName) {
  settings_.WriteAs(text, objectName);
}

int dvrCamera::CreateDome(int port, int address, int type) {
  // The old driver is destroyed before the new one is created, so the two never exist together. A
  // null driver returns 0 and leaves the camera with no dome.
  dome_.reset();
  dome_ = CreateDomeDriver(type, port, address);
  return dome_ ? 1 : 0;
}
