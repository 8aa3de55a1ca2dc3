/*
 * Implements the base capture board, which is also the "Null" test board. Per-input resolution,
 * format and frame-rate values and an in-use flag live in fixed arrays of atomics indexed by input
 * number. ValidInput guards the setters against both the reported input count and the array size.
 * Cameras claim and release inputs by compare-and-swap, so while an input is claimed every further
 * claim fails. GetImage paints a short ramp pattern at an offset drawn from a per-board generator
 * that needs no lock, and a process-wide template board sits behind its own mutex.
 */
#include "capture/board.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "capture/image_buffers.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "platform/text.h"

namespace {

// Guards g_templateBoard; readers take a shared_ptr copy, which keeps the board alive after a
// concurrent DestroyTemplateBoard for as long as they hold it.
std::mutex g_templateMutex;
std::shared_ptr<dvrBoard> g_templateBoard;

// splitmix64: a small, good generator whose whole state is one word, so many capture threads
// can draw from one board with a single atomic step and no lock.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

dvrBoard::dvrBoard() {
  // The atomic arrays have no initializer, so every slot is zeroed here: no input is claimed and
  // every stored value reads 0 until set.
  for (int i = 0; i < kMaxInputs; ++i) {
    inUse_[i] = 0;
    resolution_[i] = 0;
    frameRate_[i] = 0;
    format_[i] = 0;
  }
  // The table keeps the object name "temporary" until SetName gives the board its own name.
  settings_.SetScope("board");
  settings_.SetObjectName("temporary");
  settings_.AddSetting("videostd", Tr("Video standard"),
                       Tr("In Europe, this is usually PAL.\nIn Northern America, and Japan, NTSC."), kSetChoice,
                       kFlagLabelsOnly | kFlagSaveInt);
  settings_.AddChoice(Tr("NTSC"), 0);
  settings_.AddChoice(Tr("PAL"), 1);
  // PAL is the default; cameras compare GetVideoStandard with 1 to pick PAL sizes and rates.
  settings_.SetInt("videostd", 1);
}

dvrBoard::~dvrBoard() = default;

bool dvrBoard::ValidInput(int input) {
  // Both bounds apply, so a subclass reporting more than kMaxInputs inputs still cannot index past
  // the arrays; the base reports 32, so 0..31 are valid.
  return input >= 0 && input < std::min(GetInputCount(), kMaxInputs);
}

int dvrBoard::Probe() { return 1; }
int dvrBoard::Open() { return 1; }

int dvrBoard::SetResolution(int input, int resolution) {
  if (!ValidInput(input)) return 0;
  resolution_[input] = resolution;
  return 1;
}

int dvrBoard::SetFormat(int input, int format) {
  if (!ValidInput(input)) return 0;
  format_[input] = format;
  return 1;
}

int dvrBoard::SetFrameRate(int input, int framesPerSecond) {
  if (!ValidInput(input)) return 0;
  // A request of 50 is stored and returned as 30, and -5 as 0; callers get the rate actually
  // granted.
  int granted = std::clamp(framesPerSecond, 0, kFrameRateBudget);
  frameRate_[input] = granted;
  return granted;
}

int dvrBoard::Reset() { return 1; }
int dvrBoard::StartCapture() { return 1; }
int dvrBoard::StopCapture() { return 1; }
int dvrBoard::GetInputCount() { return 32; }
int dvrBoard::HasSignal(int input) { return 1; }
int dvrBoard::GetAlarmInputCount() { return 16; }
int dvrBoard::GetOutputCount() { return 16; }
int dvrBoard::SetOutput(int output, int on) { return 1; }
int dvrBoard::GetAlarmInput(int alarmInput) { return 0; }
int dvrBoard::UpdateIO() { return 1; }
int dvrBoard::SetBrightness(int input, int value) { return 1; }
int dvrBoard::SetContrast(int input, int value) { return 1; }
int dvrBoard::SetSharpness(int input, int value) { return 1; }
int dvrBoard::SetColor(int input, int value) { return 1; }
int dvrBoard::GetCameraModel(int input) { return kModelGeneric; }

int dvrBoard::ListFreeInputs(dvrFreeInputList& list) {
  list = dvrFreeInputList{};
  const int inputs = std::min(GetInputCount(), kMaxInputs);
  const char* type = GetTypeName();
  // The list is reset first and stops at 64 entries even if more inputs are free; labels count
  // from one, so input 0 shows as "Null [1]".
  for (int i = 0; i < inputs && list.count < dvrFreeInputList::kMax; ++i) {
    if (inUse_[i]) continue;
    snprintf(list.label[list.count], sizeof list.label[0], "%s [%d]", type, i + 1);
    list.input[list.count] = i;
    ++list.count;
  }
  return list.count;
}

int dvrBoard::Unused22(int, int, int) { return 1; }

int dvrBoard::NextPatternOffset() {
  // The atomic add gives each concurrent caller its own state word; Mix scrambles it and the
  // modulo maps it to an offset from 0 to 99.
  uint64_t state = rng_.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
  return static_cast<int>(Mix(state) % kPatternOffsets);
}

int dvrBoard::GetImage(int input, dvrImageBuffers* buffers) {
  if (!buffers) return 0;
  auto* picture = static_cast<uint8_t*>(buffers->GetBuffer(0));
  if (!picture) return 0;
  const size_t size = static_cast<size_t>(buffers->GetWidth()) * static_cast<size_t>(buffers->GetHeight()) *
                      static_cast<size_t>(buffers->GetBytesPerPixel());
  const int r = NextPatternOffset();
  // Never past the picture: a small picture gets only the part of the pattern that fits.
  const size_t n = std::min(size, static_cast<size_t>(kPatternRows) * kPatternRowBytes);
  // Every pattern row is the same run of bytes, taken from a ramp at the picture's offset.
  static const auto ramp = [] {
    std::array<uint8_t, kPatternRowBytes + kPatternOffsets> bytes{};
    // Each byte holds its index modulo 256, so a row starting at offset r reads r, r+1, … and
    // wraps after 255.
    for (size_t x = 0; x < bytes.size(); ++x) bytes[x] = static_cast<uint8_t>(x & 0xFF);
    return bytes;
  }();
  // Each step copies one 704-byte row from ramp[r]; the ramp holds 704 + 100 bytes, so no read
  // passes its end. A 202,752-byte picture gets all 40 rows (28,160 bytes) and keeps the rest; a
  // 1,000-byte picture gets one row plus 296 bytes.
  for (size_t k = 0; k < n; k += kPatternRowBytes)
    std::memcpy(picture + k, ramp.data() + r, std::min<size_t>(kPatternRowBytes, n - k));
  return 1;
}

int dvrBoard::StopInput(int input) { return 1; }

int dvrBoard::SetSetting(const dvrCommandArgs& args) {
  dvrSetValue v;
  // Parameters 2 to 4 of the line are parsed into v; a line that does not parse stores nothing and
  // returns 0.
  if (!ReadSetLine(settings_, args.P(2), args.P(3), args.P(4), v)) return 0;
  return StoreSetValue(settings_, v);
}

const char* dvrBoard::GetTypeName() { return "Null"; }
void dvrBoard::Poll() {}
int dvrBoard::StartInput(int input) { return 1; }

int dvrBoard::ClaimInput(int input) {
  if (!ValidInput(input)) return 0;
  int32_t expected = 0;
  // Only the caller that moves the flag from 0 to 1 gets 1; any further claim of that input
  // returns 0 until it is released.
  return inUse_[input].compare_exchange_strong(expected, 1) ? 1 : 0;
}

int dvrBoard::ReleaseInput(int input) {
  if (!ValidInput(input)) return 0;
  int32_t expected = 1;
  // Release succeeds only from the claimed state, so a second release of the same input returns 0.
  return inUse_[input].compare_exchange_strong(expected, 0) ? 1 : 0;
}

int dvrBoard::IsInputInUse(int input) { return ValidInput(input) ? inUse_[input].load() : 0; }

int dvrBoard::GetVideoStandard() { return settings_.GetInt("videostd"); }

int dvrBoard::SetName(std::string_view name) {
  // The cut name goes to both the name field and the setting table's object name, so the two
  // agree.
  std::string cut(dvr::CutUtf8(name, kNameMax));
  {
    std::lock_guard<std::mutex> lock(nameMutex_);
    dvr::CopyField(name_, cut);
  }
  settings_.SetObjectName(cut);
  return 1;
}

std::string dvrBoard::GetName() const {
  std::lock_guard<std::mutex> lock(nameMutex_);
  return name_;
}

int dvrBoard::GetStoredResolution(int input) const {
  // These getters check only the array bounds, not the board's input count: any index inside the
  // arrays returns its stored value, and any index outside returns 0.
  return (input >= 0 && input < kMaxInputs) ? resolution_[input].load() : 0;
}
int dvrBoard::GetStoredFormat(int input) const { return (input >= 0 && input < kMaxInputs) ? format_[input].load() : 0; }
int dvrBoard::GetStoredFrameRate(int input) const {
  return (input >= 0 && input < kMaxInputs) ? frameRate_[input].load() : 0;
}

std::shared_ptr<dvrBoard> GetTemplateBoard() {
  std::lock_guard<std::mutex> lock(g_templateMutex);
  return g_templateBoard;
}

void CreateTemplateBoard() {
  // The board is built before the lock is taken; any previous template board is replaced.
  auto board = std::make_shared<dvrBoard>();
  std::lock_guard<std::mutex> lock(g_templateMutex);
  g_templateBoard = std::move(board);
}

void DestroyTemplateBoard() {
  // The swap moves the board out under the lock, and old is destroyed after the lock is released,
  // so the board's destructor never runs while g_templateMutex is held.
  std::shared_ptr<dvrBoard> old;
  {
    std::lock_guard<std::mutex> lock(g_templateMutex);
    old.swap(g_templateBoard);
  }
}
