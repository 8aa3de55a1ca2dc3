/*
 * Drives pan-tilt-zoom domes over a serial line and turns tokenized "dome" command lines into
 * driver calls. The base driver holds the port, the address and the serial-port set, and opens the
 * port; its steering operations return 0 and send nothing. The Pelco-P driver overrides them: each
 * operation validates its arguments, then SendCommand checks the address, builds one telegram with
 * BuildTelegram and writes it to port_. Open must run first, because it stores port_ and address_,
 * which every later telegram uses. RunDomeCommand parses the words, calls the driver and ignores
 * what the driver returns.
 */
#include "capture/dome.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/interpreter.h"
#include "core/serial_ports.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/text.h"

namespace {

// The bit rate Open configures on a port that is not open yet and not pending.
constexpr int kDomeSpeed = 9600;

// Pelco-P data 2 command values.
constexpr uint8_t kPanRight = 2, kPanLeft = 4, kTiltDown = 8, kTiltUp = 16, kZoomTele = 32, kZoomWide = 64;
constexpr uint8_t kStorePreset = 3, kGotoPreset = 7, kSetAux = 9, kClearAux = 11, kRemoteReset = 15,
                  kZoneStart = 17, kZoneEnd = 19, kWriteChar = 21, kClearScreen = 23, kZoneScanOn = 27,
                  kZoneScanOff = 29, kPatternStart = 31, kPatternStop = 33, kRunPattern = 35, kZoomSpeed = 37,
                  kFocusSpeed = 39;
// Pelco-P data 1 values.
constexpr uint8_t kFocusFar = 1, kFocusNear = 2, kIrisOpen = 4, kIrisClose = 8, kCameraOn = 32;

// Returns lo when v is below it and hi when v is above it; callers always pass lo <= hi.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A whole word that is an integer (optional sign, digits only); beyond the int range it saturates,
// since callers limit it anyway.
bool ParseWholeInt(std::string_view text, int* out) {
  // An empty word, or a lone sign, is not a number; RunDomeCommand then logs it and leaves the
  // dome alone.
  if (text.empty()) return false;
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  // from_chars reads only the digits, with the sign already removed, so the check above leaves it
  // nothing it cannot parse. Only an out-of-range result needs handling: it becomes LLONG_MAX,
  // which the clamp below turns into INT_MAX, or INT_MIN when the word was negative.
  long long v = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc::result_out_of_range)
    v = LLONG_MAX;
  if (negative) v = -v;
  *out = static_cast<int>(v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v));
  return true;
}

// Both words are passed through EscapeControl before they are put into the log line; the line
// holds at most 1199 characters.
void LogNotANumber(const char* word, const char* value) {
  char line[1200];
  snprintf(line, sizeof line, Tr("[DOME CONTROL] Dome command `%s' refused: `%s' is not a number.").c_str(),
           dvr::EscapeControl(word).c_str(), dvr::EscapeControl(value).c_str());
  dvr::LogWrite(line);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// dvrDome: the driver of a camera without a dome.

dvrDome::dvrDome(dvrSerialPorts* ports) : ports_(ports) {}
dvrDome::~dvrDome() = default;

// With no set passed to the constructor, the global instance is used; if that is null too, Open
// and SendCommand return 0.
dvrSerialPorts* dvrDome::Ports() const { return ports_ ? ports_ : g_serialPorts; }

void dvrDome::SetAddress(int address) { address_ = address; }

// Logs a refusal only when nothing has been refused before or the address differs from the last
// refused one. So repeating the same bad address stays silent, but alternating between two bad
// addresses logs every time.
bool dvrDome::CheckAddress(int address) {
  if (address >= kMinAddress && address <= kMaxAddress) return true;
  if (!refusedLogged_ || refusedAddress_ != address)
    dvr::Logf(Tr("[DOME CONTROL] Dome address %d refused: addresses are 0 to 256.").c_str(), address);
  refusedLogged_ = true;
  refusedAddress_ = address;
  return false;
}

// Port and address are stored before any check, so they keep their new values even when the port
// fails to open.
int dvrDome::Open(int port, int address) {
  port_ = port;
  SetAddress(address);
  dvrSerialPorts* ports = Ports();
  if (!ports) return 0;
  if (ports->IsOpen(port)) return 1;
  // A port whose device failed keeps the speed it was configured with; only a closed port is
  // opened at the dome speed.
  if (ports->IsPending(port)) return ports->Retry(port);
  return ports->Configure(port, dvrSerialPorts::kKindDevice, kDomeSpeed);
}

void dvrDome::Close() {}
int dvrDome::IsOpen() { return 0; }
int dvrDome::Pan(int) { return 0; }
int dvrDome::Tilt(int) { return 0; }
int dvrDome::Move(int, int, int) { return 0; }
int dvrDome::Iris(int) { return 0; }
int dvrDome::Focus(int) { return 0; }
int dvrDome::Zoom(int) { return 0; }
int dvrDome::StorePreset(int) { return 0; }
int dvrDome::StorePresetAlias(int) { return 0; }
int dvrDome::GotoPreset(int) { return 0; }
int dvrDome::GotoPreset33() { return 0; }
int dvrDome::GotoPreset34() { return 0; }
int dvrDome::SetAuxiliary() { return 0; }
int dvrDome::ClearAuxiliary() { return 0; }
int dvrDome::RemoteReset() { return 0; }
int dvrDome::SetZoneStart(int) { return 0; }
int dvrDome::SetZoneEnd(int) { return 0; }
int dvrDome::WriteChar(int, int) { return 0; }
int dvrDome::ClearScreen() { return 0; }
int dvrDome::ZoneScan(int) { return 0; }
int dvrDome::SetPatternStart() { return 0; }
int dvrDome::SetPatternStop() { return 0; }
int dvrDome::RunPattern() { return 0; }
int dvrDome::SetZoomSpeed(int) { return 0; }
int dvrDome::SetFocusSpeed(int) { return 0; }

// ---------------------------------------------------------------------------------------------
// dvrPelcoPDome

dvrPelcoPDome::dvrPelcoPDome(dvrSerialPorts* ports) : dvrDome(ports) {}

// Takes the magnitude after clamping, so the sign only picks the direction bit in the caller. For
// example, -50 gives 50 * 63 / 100 = 31, 150 is clamped to 100 and gives 63, and 1 gives 0.
uint8_t dvrPelcoPDome::SpeedByte(int speed) {
  int s = Clamp(speed, -kMaxSpeed, kMaxSpeed);
  if (s < 0) s = -s;
  return static_cast<uint8_t>(s * 63 / 100);
}

// Addresses 0 and 1 both produce byte 0. For example, address 1 panning right at speed 100 gives
// A0 00 00 02 3F 00 AF, and the XOR of those seven bytes is 0x32.
bool dvrPelcoPDome::BuildTelegram(int address, uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4,
                                  uint8_t out[kTelegramSize]) {
  if (address < kMinAddress || address > kMaxAddress) return false;
  out[0] = 0xA0;
  out[1] = static_cast<uint8_t>(address > 0 ? address - 1 : 0);
  out[2] = data1;
  out[3] = data2;
  out[4] = data3;
  out[5] = data4;
  out[6] = 0xAF;
  uint8_t check = 0;
  for (int i = 0; i < 7; ++i) check ^= out[i];
  out[7] = check;
  return true;
}

// CheckAddress runs first so that a refused address is logged; BuildTelegram's own range check
// then never fails. Success means the write returned exactly 8 bytes.
int dvrPelcoPDome::SendCommand(int address, uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4) {
  uint8_t telegram[kTelegramSize];
  if (!CheckAddress(address) || !BuildTelegram(address, data1, data2, data3, data4, telegram)) return 0;
  dvrSerialPorts* ports = Ports();
  if (!ports) return 0;
  return ports->Write(port_, telegram, kTelegramSize) == kTelegramSize ? 1 : 0;
}

// Presets 33 and 34 go through here as well, from GotoPreset33 and GotoPreset34.
int dvrPelcoPDome::SendPreset(uint8_t command, int preset, const char* what) {
  // The telegram carries the preset in one byte, and 0 is no preset.
  if (preset < 1 || preset > 255) {
    dvr::Logf(Tr("[DOME CONTROL] %s preset %d refused: presets are 1 to 255.").c_str(), what, preset);
    return 0;
  }
  return SendCommand(address_, 0, command, 0, static_cast<uint8_t>(preset));
}

// Shared by zone start/end and zoom/focus speed. Each of them sends the value in data 4 with data
// 3 left at 0.
int dvrPelcoPDome::SendByteArgument(uint8_t command, int value, const char* what) {
  if (value < 0 || value > 255) {
    dvr::Logf(Tr("[DOME CONTROL] %s %d refused: the value is 0 to 255.").c_str(), what, value);
    return 0;
  }
  return SendCommand(address_, 0, command, 0, static_cast<uint8_t>(value));
}

// Tells only whether Open stored a nonzero port number, not whether the serial port really opened.
int dvrPelcoPDome::IsOpen() { return port_ != 0 ? 1 : 0; }

// A zero speed sends nothing and returns 0. The pan speed goes in data 3 and tilt is left still.
int dvrPelcoPDome::Pan(int speed) {
  if (speed == 0) return 0;
  return SendCommand(address_, 0, speed > 0 ? kPanRight : kPanLeft, SpeedByte(speed), 0);
}

int dvrPelcoPDome::Tilt(int speed) {
  // The same direction bits as Move, which pointer control relies on: positive is 16.
  if (speed == 0) return 0;
  return SendCommand(address_, 0, speed > 0 ? kTiltUp : kTiltDown, 0, SpeedByte(speed));
}

// Unlike Pan, Tilt and Zoom, all three values at zero still sends a telegram with no direction
// bits, which stops the dome. Pan speed goes in data 3, tilt speed in data 4, and zoom has only a
// direction.
int dvrPelcoPDome::Move(int pan, int tilt, int zoom) {
  uint8_t data2 = 0, data3 = 0, data4 = 0;
  if (pan > 0) {
    data3 = SpeedByte(pan);
    data2 |= kPanRight;
  } else if (pan < 0) {
    data3 = SpeedByte(pan);
    data2 |= kPanLeft;
  }
  if (tilt > 0) {
    data4 = SpeedByte(tilt);
    data2 |= kTiltUp;
  } else if (tilt < 0) {
    data4 = SpeedByte(tilt);
    data2 |= kTiltDown;
  }
  if (zoom > 0)
    data2 |= kZoomTele;
  else if (zoom < 0)
    data2 |= kZoomWide;
  return SendCommand(address_, 0, data2, data3, data4);
}

int dvrPelcoPDome::Iris(int direction) {
  if (direction == 0) return 0;
  return SendCommand(address_, direction > 0 ? kIrisOpen : kIrisClose, 0, 0, 0);
}

int dvrPelcoPDome::Focus(int direction) {
  if (direction == 0) return 0;
  // A positive direction sets the near bit (2) and a negative one the far bit (1), both in data 1.
  return SendCommand(address_, direction > 0 ? kFocusNear : kFocusFar, 0, 0, 0);
}

int dvrPelcoPDome::Zoom(int direction) {
  if (direction == 0) return 0;
  return SendCommand(address_, 0, direction > 0 ? kZoomTele : kZoomWide, 0, 0);
}

int dvrPelcoPDome::StorePreset(int preset) { return SendPreset(kStorePreset, preset, "Store"); }
// Adds nothing of its own: it calls the Pelco-P StorePreset.
int dvrPelcoPDome::StorePresetAlias(int preset) { return StorePreset(preset); }
int dvrPelcoPDome::GotoPreset(int preset) { return SendPreset(kGotoPreset, preset, "Go to"); }
// Fixed preset numbers go through the same 1..255 check as any other preset.
int dvrPelcoPDome::GotoPreset33() { return GotoPreset(33); }
int dvrPelcoPDome::GotoPreset34() { return GotoPreset(34); }
int dvrPelcoPDome::SetAuxiliary() { return SendCommand(address_, 0, kSetAux, 0, 0); }
int dvrPelcoPDome::ClearAuxiliary() { return SendCommand(address_, 0, kClearAux, 0, 0); }
int dvrPelcoPDome::RemoteReset() { return SendCommand(address_, 0, kRemoteReset, 0, 0); }
int dvrPelcoPDome::SetZoneStart(int zone) { return SendByteArgument(kZoneStart, zone, "Zone start"); }
int dvrPelcoPDome::SetZoneEnd(int zone) { return SendByteArgument(kZoneEnd, zone, "Zone end"); }

int dvrPelcoPDome::WriteChar(int position, int character) {
  if (position < 0 || position > 255 || character < 0 || character > 255) {
    dvr::Logf(Tr("[DOME CONTROL] Screen character %d at position %d refused: both are 0 to 255.").c_str(), character,
              position);
    return 0;
  }
  return SendCommand(address_, 0, kWriteChar, static_cast<uint8_t>(position), static_cast<uint8_t>(character));
}

int dvrPelcoPDome::ClearScreen() { return SendCommand(address_, 0, kClearScreen, 0, 0); }
// Any nonzero value turns zone scan on; zero turns it off.
int dvrPelcoPDome::ZoneScan(int on) { return SendCommand(address_, 0, on ? kZoneScanOn : kZoneScanOff, 0, 0); }
int dvrPelcoPDome::SetPatternStart() { return SendCommand(address_, 0, kPatternStart, 0, 0); }
int dvrPelcoPDome::SetPatternStop() { return SendCommand(address_, 0, kPatternStop, 0, 0); }
int dvrPelcoPDome::RunPattern() { return SendCommand(address_, 0, kRunPattern, 0, 0); }
int dvrPelcoPDome::SetZoomSpeed(int speed) { return SendByteArgument(kZoomSpeed, speed, "Zoom speed"); }
int dvrPelcoPDome::SetFocusSpeed(int speed) { return SendByteArgument(kFocusSpeed, speed, "Focus speed"); }
// A nonzero argument sets the camera-on bit in data 1; zero sends a telegram whose four data bytes
// are all 0.
int dvrPelcoPDome::CameraPower(int on) { return SendCommand(address_, on ? kCameraOn : 0, 0, 0, 0); }

// ---------------------------------------------------------------------------------------------

std::unique_ptr<dvrDome> CreateDomeDriver(int type, int port, int address, dvrSerialPorts* ports) {
  // The driver is returned whether or not Open managed to open the port; later telegrams then
  // return 0 when the write falls short.
  if (type == 1) {
    auto dome = std::make_unique<dvrPelcoPDome>(ports);
    dome->Open(port, address);
    return dome;
  }
  // Type 2 returns null, so RunDomeCommand returns 0 for such a camera.
  if (type == 2) return nullptr;  // "Pelco-D": no driver
  return std::make_unique<dvrDome>(ports);
}

// Word 1 picks the operation. A malformed argument logs and returns 1 without reaching the dome,
// and the driver's own result is never passed on.
int RunDomeCommand(dvrDome* dome, const dvrCommandArgs& args) {
  if (!dome) return 0;
  const char* word = args.P(1);
  if (dvr::EqualsNoCase(word, "ptz")) {
    int v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      if (!ParseWholeInt(args.P(2 + i), &v[i])) {
        LogNotANumber(word, args.P(2 + i));
        return 1;
      }
    }
    // For example, "ptz 50 -20 0" pans right at byte 31 and tilts down at byte 12, both in one
    // telegram.
    dome->Move(v[0], v[1], v[2]);
  } else if (dvr::EqualsNoCase(word, "preset")) {
    const char* action = args.P(2);
    bool store = dvr::EqualsNoCase(action, "store");
    bool go = dvr::EqualsNoCase(action, "goto");
    // An action other than store or goto is ignored without a log entry.
    if (!store && !go) return 1;
    int n = 0;
    if (!ParseWholeInt(args.P(3), &n)) {
      LogNotANumber(word, args.P(3));
      return 1;
    }
    if (store)
      dome->StorePreset(n);
    else
      dome->GotoPreset(n);
  } else if (dvr::EqualsNoCase(word, "text")) {
    const char* action = args.P(2);
    if (dvr::EqualsNoCase(action, "clear")) {
      dome->ClearScreen();
    } else if (dvr::EqualsNoCase(action, "set")) {
      int position = 0;
      if (!ParseWholeInt(args.P(3), &position)) {
        LogNotANumber(word, args.P(3));
        return 1;
      }
      // A space cannot survive the split at spaces: an empty character word is the space.
      // The word is one character, UTF-8 or an older script's Latin-1 byte; the dome shows ISO-8859-1.
      const char* text = args.P(4);
      size_t length = 0;
      // An empty word means a space. Otherwise only the first character is decoded; for example,
      // "é" in UTF-8 decodes to 0xE9.
      const char32_t c = text[0] ? dvr::NextCharacter(text, 0, &length) : U' ';
      // A code point above 0xFF cannot be shown in ISO-8859-1, so a '?' is written in its place.
      const int character = c <= 0xFF ? static_cast<int>(c) : '?';
      dome->WriteChar(position, character);
    }
  } else {
    // An unknown word is logged after escaping and still returns 1, as the header documents.
    char line[700];
    snprintf(line, sizeof line, Tr("[DOME CONTROL] Unhandled dome command `%s'.").c_str(),
             dvr::EscapeControl(word).c_str());
    dvr::LogWrite(line);
  }
  return 1;
}
