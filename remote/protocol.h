// The remote protocol between recorders: every block on the wire, its codec, the request codes,
// the bounds on what a peer may announce and the time-outs. Both boards use only this header.
// Integers are u32 little-endian; texts are NUL-terminated inside their fixed fields, the rest
// of the field zero. Records are encoded field by field, never copied as structures.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <wx/translation.h>

#include "store/playback.h"
#include "store/records.h"

namespace dvrProtocol {

// ---- Request codes ----
enum Code : uint32_t {
  kLogin = 10,
  kCameraList = 40,
  kCameraSettings = 41,
  kLiveImage = 42,
  kCommand = 74,
  kDisconnect = 99,
  kRecordedDays = 105,
  kDayIndex = 106,
  kPlaybackList = 109,
  kIndexRecord = 110,
  kGetPosition = 131,
  kSetPosition = 132,
  kPlaybackControl = 139,
  kSeek = 141,
  kFrameData = 142,
  kSeekHourMinute = 160,
};
// A header code outside this range ends the connection; an unknown one inside it is ignored.
inline constexpr uint32_t kMinCode = 1;
inline constexpr uint32_t kMaxCode = 1023;

// ---- Block sizes ----
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kStatusSize = 132;
inline constexpr size_t kStatusTextField = 128;
inline constexpr size_t kParamSize = 32;
inline constexpr size_t kParamWords = 8;
inline constexpr size_t kLoginSize = 72;
inline constexpr size_t kLoginField = 32;
inline constexpr size_t kCameraRecordSize = 208;
inline constexpr size_t kCameraIdField = 64;
inline constexpr size_t kCameraNameField = 128;
inline constexpr size_t kPositionSize = ::kPositionEntrySize;  // the store's 12-byte position entry
// Element sizes the server announces and the client checks.
inline constexpr uint32_t kDateSlotElement = 8;
inline constexpr uint32_t kIndexRecordElement = 28;
inline constexpr uint32_t kPositionElement = 12;
inline constexpr uint32_t kDayBlockSize = 35816;
inline constexpr uint32_t kDayCountsElement = 5856;
// Request 106's last two blocks: the head of the day's counts (24 hours and 36 minutes) and the
// whole minute table; they overlap by design.
inline constexpr uint32_t kDayCountsHeadSize = 240;
inline constexpr uint32_t kMinuteTableSize = 5760;
inline constexpr uint32_t kMinuteTableOffset = 96;  // inside the 5856-byte counts
// The login's arg.
inline constexpr uint32_t kLoginArg = 72;

// ---- Bounds on what a peer announces ----
inline constexpr uint32_t kMaxDays = 256;              // 105
inline constexpr uint32_t kMaxInputCounts = 256;       // 106
inline constexpr uint32_t kMaxPlaybackItems = 8;       // 109
inline constexpr uint32_t kMaxFrameBlock = 0x20000;    // 142
inline constexpr uint32_t kMaxLivePicture = 0x40000;   // 42
inline constexpr uint32_t kMaxScriptBytes = 0x20000;   // 40 and 41: the script and its NUL
inline constexpr uint32_t kMaxCommandBytes = 8191;     // 74: the line and its NUL
inline constexpr uint32_t kServerCommandBuffer = 8192;
inline constexpr uint32_t kMaxCameras = 256;

// ---- Values a login carries ----
inline constexpr int kMinKeyFrameRate = 1, kMaxKeyFrameRate = 50, kDefaultKeyFrameRate = 25;
inline constexpr int kMinQuality = 30, kMaxQuality = 100, kDefaultQuality = 60;

// ---- Time-outs (milliseconds) ----
inline constexpr int kConnectTimeoutMs = 5000;
// Each block of a request once its header has arrived.
inline constexpr int kBlockTimeoutMs = 10000;
// From the accept to a successful login.
inline constexpr int kLoginTimeoutMs = 10000;
// A live-image request waits this long for a newer source picture.
inline constexpr int kLiveWaitMs = 200;

// ---- Texts on the wire ----
// Sent untranslated; marked so that the client can show them in its own language.
inline constexpr const char* kTextVersions = wxTRANSLATE("Versions don't match!");
inline constexpr const char* kTextNoUser = wxTRANSLATE("Check the username and password!");
inline constexpr const char* kTextMismatch = wxTRANSLATE("Username and password mismatch!");
inline constexpr const char* kTextNoRight = wxTRANSLATE("User has no rights for remote control!");
// A refusal as the client shows it: ours translated, any other server's text as it came.
std::string TranslatedRefusal(const std::string& text);

// ---- What a peer may set ----
// Why a peer may not set this camera key, or null when it may. A peer steers domes and tunes
// pictures; which port the recorder opens and which address it fetches from stay local choices,
// and "resolution" and "format" would restart capture.
const char* PeerKeyRefusal(std::string_view key);

// ---- Records ----
struct RequestHeader {
  uint32_t code = 0;
  uint32_t arg = 0;
};
static_assert(sizeof(RequestHeader) == kHeaderSize);

struct StatusReply {
  uint32_t ok = 0;  // 1 accepted, 0 refused
  char text[kStatusTextField] = {};
};
static_assert(sizeof(StatusReply) == kStatusSize);

// {a, b, c}: words a request does not name are 0.
struct ParamBlock {
  uint32_t word[kParamWords] = {};
};
static_assert(sizeof(ParamBlock) == kParamSize);

struct LoginRequest {
  char username[kLoginField] = {};
  char password[kLoginField] = {};
  uint32_t keyframerate = 0;
  uint32_t quality = 0;
};
static_assert(sizeof(LoginRequest) == kLoginSize);

struct CameraRecord {
  char id[kCameraIdField] = {};
  char name[kCameraNameField] = {};
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;  // pixel format code
  uint32_t reserved = 0;
};
static_assert(sizeof(CameraRecord) == kCameraRecordSize);

static_assert(kPositionSize == 12 && kDateSlotSize == kDateSlotElement &&
              kIndexRecordSize == kIndexRecordElement && kDayCountsSize == kDayCountsElement &&
              dvrDayBlock::kSize == kDayBlockSize && kMinuteTableOffset + kMinuteTableSize == kDayCountsElement);

using HeaderBytes = std::array<uint8_t, kHeaderSize>;
using StatusBytes = std::array<uint8_t, kStatusSize>;
using ParamBytes = std::array<uint8_t, kParamSize>;
using LoginBytes = std::array<uint8_t, kLoginSize>;
using CameraBytes = std::array<uint8_t, kCameraRecordSize>;
using PositionBytes = std::array<uint8_t, kPositionSize>;

HeaderBytes Encode(const RequestHeader& h);
RequestHeader DecodeHeader(const uint8_t* in);
StatusBytes Encode(const StatusReply& s);
StatusReply DecodeStatus(const uint8_t* in);
ParamBytes Encode(const ParamBlock& p);
ParamBlock DecodeParam(const uint8_t* in);
LoginBytes Encode(const LoginRequest& l);
LoginRequest DecodeLogin(const uint8_t* in);
CameraBytes Encode(const CameraRecord& c);
CameraRecord DecodeCamera(const uint8_t* in);
PositionBytes Encode(const dvrPositionEntry& e);
dvrPositionEntry DecodePosition(const uint8_t* in);

// Builders.
StatusReply MakeStatus(bool ok, std::string_view text = "");  // text cut to 127 bytes
ParamBlock Params(uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0, uint32_t f = 0,
                  uint32_t g = 0, uint32_t h = 0);
void SetField(char* field, size_t size, std::string_view text);  // cut to size - 1, at a character boundary
template <size_t N>
void SetField(char (&field)[N], std::string_view text) {
  SetField(field, N, text);
}
// A text field from a peer: up to its first NUL, and never more than size - 1 bytes.
std::string FieldText(const char* field, size_t size);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// Overwrites a buffer that held a secret so that no copy lingers.
void Wipe(void* data, size_t size);

}  // namespace dvrProtocol
