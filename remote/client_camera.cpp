/*
 * Live pictures reach this remote camera through its image slot: the board's receiver fills the
 * slot and sets ready, and Grab decodes it, then clears ready and wakes the receiver to fetch
 * again. Grab subscribes the slot whenever it finds it empty. It rebuilds the buffers and the
 * decoder whenever a picture's size changes, and decodes nothing until a key frame arrives.
 * Changes to brightness, contrast, sharpness, color, other settings and dome commands go out as
 * command lines over the board's control connection, with the remote camera's id in place of the
 * local one. They go out only while the camera is active.
 */
#include <cstring>

#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/text.h"
#include "remote/client_board.h"

// The frame rate passed in is ignored; the base camera is always given 25.
dvrClientCamera::dvrClientCamera(std::shared_ptr<dvrBoard> board, int frameRate) : dvrCamera(std::move(board), 25) {
  (void)frameRate;
  dvrSettingTable* t = GetSettings();
  t->AddEntry("vcam", "", kSetHidden, kFlagSaveInt);
  t->SetInt("vcam", 1);
  // The cameras come from the server at every connect: none of them is written to the script.
  t->SetNotSaved(1);
  GetInput().remote = 1;
  // The choices are built before index 0 is picked for resolution and format. The qualified calls
  // name this class's versions.
  dvrClientCamera::BuildResolutionChoices();
  dvrClientCamera::BuildFormatChoices();
  dvrCamera::SetResolution(0);
  dvrCamera::SetFormat(0);
}

dvrClientCamera::~dvrClientCamera() {
  // Once unsubscribed, the receiver no longer copies into this slot, because it writes only to a
  // slot still in the table under the subscription lock.
  if (dvrClientBoard* b = Board()) b->Unsubscribe(slot_.get());
}

dvrClientBoard* dvrClientCamera::Board() const { return dynamic_cast<dvrClientBoard*>(GetBoard()); }

void dvrClientCamera::SetRemoteId(std::string_view id) {
  std::lock_guard<std::mutex> lock(remoteMutex_);
  // Cut to one less than the field so the slot's id keeps a terminating byte; Grab subscribes
  // under that id.
  remoteId_ = dvr::CutUtf8(id, dvrProtocol::kCameraIdField - 1);
  dvr::CopyField(slot_->id, remoteId_);
}

std::string dvrClientCamera::GetRemoteId() const {
  std::lock_guard<std::mutex> lock(remoteMutex_);
  return remoteId_;
}

void dvrClientCamera::BuildResolutionChoices() {
  dvrCamera::BuildResolutionChoices();
  // Ten placeholder 64 x 64 sizes; the real size comes from each received picture through
  // RebuildForSize.
  for (int i = 0; i < 10; ++i) {
    GetSettings()->AddChoice("reserved", i);
    AddSize(64, 64);
  }
}

void dvrClientCamera::BuildFormatChoices() {
  dvrCamera::BuildFormatChoices();
  GetSettings()->AddChoice("RGB24", 0);
  AddFormat(DVR_PIXEL_RGB24);
}

int dvrClientCamera::CreateCompressor(int type) {
  std::shared_ptr<dvrImageBuffers> buffers = GetImageRef();
  // The old decoder is dropped first, so a failure leaves none, and the next Grab rebuilds.
  ReplaceCompressor(nullptr);
  if (!buffers) return 0;
  std::unique_ptr<dvrCompressor> c;
  if (type == kCompressorVfw)
    c = std::make_unique<dvrVfwCompressor>(buffers.get(), DVR_COMPRESS_DECODE);
  else if (type == kCompressorDecode || type == kCompressorEncode)
    c = std::make_unique<dvrFmpgCompressor>(buffers.get(), DVR_COMPRESS_DECODE);
  else
    return 0;
  if (!c->Open()) {
    dvr::LogWrite(Tr("Couldn't init the image decompressor"));
    return 0;
  }
  ReplaceCompressor(std::move(c));
  awaitKey_ = true;
  return 1;
}

int dvrClientCamera::RebuildForSize(int width, int height) {
  auto fresh = std::make_shared<dvrImageBuffers>();
  // A size from the peer is bounded by Init like any other.
  if (!fresh->Init(width, height, DVR_PIXEL_RGB24, 2)) return 0;
  // The decoder was built over the old buffers' raw pointer, so it goes before those buffers are
  // replaced.
  ReplaceCompressor(nullptr);
  ReplaceImage(std::move(fresh));
  GetInput().width = width;
  GetInput().height = height;
  return CreateCompressor(kCompressorDecode);
}

int dvrClientCamera::Grab() {
  // Every received picture is decoded, drawn or not: a skipped one would break the chain of
  // pictures that refer to it.
  dvrClientBoard* board = Board();
  dvrImageSlot& slot = *slot_;
  // Subscribing on every idle call puts the slot back after a reconnect; Subscribe returns 0 for a
  // slot already in.
  if (!board || !slot.ready.load(std::memory_order_acquire)) {
    if (board) board->Subscribe(slot.id, &slot);
    return 0;
  }
  std::shared_ptr<dvrImageBuffers> buffers = GetImageRef();
  // For example, a 704 x 576 picture reaching 64 x 64 buffers triggers a rebuild to 704 x 576.
  if (!buffers || buffers->GetWidth() != static_cast<int>(slot.width) ||
      buffers->GetHeight() != static_cast<int>(slot.height) || !GetCompressor()) {
    if (!RebuildForSize(static_cast<int>(slot.width), static_cast<int>(slot.height))) {
      // The picture is dropped, but ready must still be cleared; otherwise the receiver skips this
      // slot for good.
      slot.ready.store(0, std::memory_order_release);
      dvrClientBoard::NotifySlotFreed();
      return 0;
    }
    buffers = GetImageRef();
  }
  int result = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    dvrCompressor* c = GetCompressor();
    // This stays false until CreateCompressor sets it again.
    if (awaitKey_ && slot.keyFrame) awaitKey_ = false;
    // Pictures of size 0, or larger than the compressed buffer, are not decoded but still free the
    // slot.
    if (c && !awaitKey_ && slot.size >= 1 && slot.size <= static_cast<uint32_t>(DVR_MAX_COMPRESSED_SIZE)) {
      std::memcpy(buffers->GetCompressed(), slot.data.data(), slot.size);
      buffers->SetCompressedSize(static_cast<int>(slot.size));
      result = c->Decode() ? 1 : 0;
    }
  }
  // This release store pairs with the receiver's acquire load, so the receiver overwrites the data
  // only after the copy above.
  slot.ready.store(0, std::memory_order_release);
  dvrClientBoard::NotifySlotFreed();
  if (!result) return 0;
  GetStatistics().newFrame = 0;
  GetStatistics().motionFlag = 1;
  return 1;
}

int dvrClientCamera::Forward(const std::string& line) {
  dvrClientBoard* b = Board();
  return b ? b->SendCommand(line) : 0;
}

namespace {
std::string Line(const char* format, const std::string& id, int v) {
  char text[512];
  snprintf(text, sizeof text, format, id.c_str(), v);
  return text;
}
}  // namespace

// Starting capture applies the stored values again: they came from the server and go nowhere.
int dvrClientCamera::SetBrightness(int value) {
  // An inactive camera stores nothing and forwards nothing.
  if (!active_) return 0;
  if (value != GetSettings()->GetInt("brightness")) Forward(Line("set camera %s brightness int %d", GetRemoteId(), value));
  return dvrCamera::SetBrightness(value);
}

int dvrClientCamera::SetContrast(int value) {
  if (!active_) return 0;
  if (value != GetSettings()->GetInt("contrast")) Forward(Line("set camera %s contrast int %d", GetRemoteId(), value));
  return dvrCamera::SetContrast(value);
}

int dvrClientCamera::SetSharpness(int value) {
  if (!active_) return 0;
  if (value != GetSettings()->GetInt("sharpness")) Forward(Line("set camera %s sharpness int %d", GetRemoteId(), value));
  return dvrCamera::SetSharpness(value);
}

int dvrClientCamera::SetColor(int value) {
  if (!active_) return 0;
  if (value != GetSettings()->GetInt("color")) Forward(Line("set camera %s color int %d", GetRemoteId(), value));
  return dvrCamera::SetColor(value);
}

int dvrClientCamera::SetSetting(const dvrCommandArgs& args) {
  const std::string key = args.P(2);
  const std::string type = args.P(3);
  std::string value = args.P(4);
  // Resolution and format follow the received pictures, so these lines are accepted without
  // effect.
  if (dvr::EqualsNoCase(key, "resolution") || dvr::EqualsNoCase(key, "format")) return 1;
  dvrSettingTable* t = GetSettings();
  // A key of the remote camera's model that this table lacks is the server's to judge (the
  // camera list's own lines carry such keys while the camera is not active yet).
  if (t->FindKey(key) >= 0) {
    dvrSetValue read;
    if (!ReadSetLine(*t, key, type, value, read) || !StoreSetValue(*t, read)) return 0;
    // An int is forwarded in the text form the table read it as.
    if (read.kind == dvrSetValue::Int) value = read.text;
  } else if (!dvr::EqualsNoCase(type, "int") && !dvr::EqualsNoCase(type, "string") &&
             !dvr::EqualsNoCase(type, "float")) {
    // An unknown key of another type is accepted, but it is neither stored nor forwarded.
    return 1;
  }
  // For example, "set camera <local id> hue int 5" goes out as "set camera <remote id> hue int 5".
  if (active_) Forward(std::string(args.command) + " " + args.P(0) + " " + GetRemoteId() + " " + key + " " + type +
                       " " + value);
  return 1;
}

std::string dvrClientCamera::DomeLine(const dvrCommandArgs& args, const std::string& remoteId) {
  // Parameter 1 names this camera; the dome word and its three arguments follow it.
  std::string line = std::string(args.command) + " " + remoteId;
  // Parameters 1 to 4 are appended, as far as args.count reaches; with a count of 3, only
  // parameters 1 and 2 are added.
  for (int i = 1; i < 5 && i < args.count; ++i) line += std::string(" ") + args.P(i);
  return line;
}

int dvrClientCamera::DomeCommand(const dvrCommandArgs& args) {
  if (active_) Forward(DomeLine(args, GetRemoteId()));
  return dvrCamera::DomeCommand(args);
}
