/*
 * Converts the fixed-size protocol structures (request header, status, parameter block, login,
 * camera record, position entry) to and from byte arrays. Each Encode writes fields at fixed
 * offsets through PutU32 and PutText, and the matching Decode reads them back through GetU32 and
 * GetText. Beside these are the translation of known refusal texts, the reason a peer may not set
 * a key, SetField and FieldText for NUL-terminated fixed fields, and Wipe for secrets.
 */
#include "remote/protocol.h"

#include <cstring>
#include <utility>

#include "core/system.h"
#include "platform/text.h"

namespace dvrProtocol {

namespace {
void PutText(uint8_t* out, const char* field, size_t size) {
  // Everything after the first NUL goes out as zero, whatever the structure held.
  const size_t n = strnlen(field, size);
  std::memcpy(out, field, n);
  std::memset(out + n, 0, size - n);
}
// Copies the raw bytes and adds no terminator; DecodeStatus sets its last byte itself.
void GetText(char* field, const uint8_t* in, size_t size) { std::memcpy(field, in, size); }
}  // namespace

std::string TranslatedRefusal(const std::string& text) {
  if (text == kTextVersions) return Tr(kTextVersions);
  if (text == kTextNoUser) return Tr(kTextNoUser);
  if (text == kTextMismatch) return Tr(kTextMismatch);
  if (text == kTextNoRight) return Tr(kTextNoRight);
  // Only the four known texts are translated; any other text is returned as it came.
  return text;
}

const char* PeerKeyRefusal(std::string_view key) {
  static const char* const kRestarts =
      "a camera's resolution and format are not set from peers, since they restart capture";
  static const char* const kDome = "a camera's dome port, protocol and address are chosen only on this recorder";
  static const char* const kAddress = "a network camera's address is chosen only on this recorder";
  static const std::pair<const char*, const char*> kRefused[] = {
      {"resolution", kRestarts}, {"format", kRestarts}, {"dometype", kDome}, {"domecom", kDome},
      {"domeaddr", kDome},       {"host", kAddress},    {"port", kAddress},  {"url", kAddress},
  };
  // Matching ignores case. A null result means a peer may set the key.
  for (const auto& [refused, why] : kRefused)
    if (dvr::EqualsNoCase(key, refused)) return why;
  return nullptr;
}

HeaderBytes Encode(const RequestHeader& h) {
  HeaderBytes b{};
  PutU32(b.data(), h.code);
  PutU32(b.data() + 4, h.arg);
  return b;
}

RequestHeader DecodeHeader(const uint8_t* in) { return {GetU32(in), GetU32(in + 4)}; }

StatusBytes Encode(const StatusReply& s) {
  StatusBytes b{};
  PutU32(b.data(), s.ok);
  PutText(b.data() + 4, s.text, kStatusTextField);
  return b;
}

StatusReply DecodeStatus(const uint8_t* in) {
  StatusReply s;
  s.ok = GetU32(in);
  GetText(s.text, in + 4, kStatusTextField);
  s.text[kStatusTextField - 1] = 0;
  return s;
}

ParamBytes Encode(const ParamBlock& p) {
  ParamBytes b{};
  // Word i goes to byte offset 4 * i.
  for (size_t i = 0; i < kParamWords; ++i) PutU32(b.data() + 4 * i, p.word[i]);
  return b;
}

ParamBlock DecodeParam(const uint8_t* in) {
  ParamBlock p;
  for (size_t i = 0; i < kParamWords; ++i) p.word[i] = GetU32(in + 4 * i);
  return p;
}

LoginBytes Encode(const LoginRequest& l) {
  LoginBytes b{};
  PutText(b.data(), l.username, kLoginField);
  PutText(b.data() + kLoginField, l.password, kLoginField);
  // The two numbers follow the text fields at the fixed offsets 64 and 68.
  PutU32(b.data() + 64, l.keyframerate);
  PutU32(b.data() + 68, l.quality);
  return b;
}

LoginRequest DecodeLogin(const uint8_t* in) {
  LoginRequest l;
  GetText(l.username, in, kLoginField);
  GetText(l.password, in + kLoginField, kLoginField);
  l.keyframerate = GetU32(in + 64);
  l.quality = GetU32(in + 68);
  return l;
}

CameraBytes Encode(const CameraRecord& c) {
  CameraBytes b{};
  PutText(b.data(), c.id, kCameraIdField);
  PutText(b.data() + kCameraIdField, c.name, kCameraNameField);
  // The four numbers start right after the id and name fields.
  uint8_t* w = b.data() + kCameraIdField + kCameraNameField;
  PutU32(w, c.width);
  PutU32(w + 4, c.height);
  PutU32(w + 8, c.format);
  PutU32(w + 12, c.reserved);
  return b;
}

CameraRecord DecodeCamera(const uint8_t* in) {
  CameraRecord c;
  GetText(c.id, in, kCameraIdField);
  GetText(c.name, in + kCameraIdField, kCameraNameField);
  const uint8_t* w = in + kCameraIdField + kCameraNameField;
  c.width = GetU32(w);
  c.height = GetU32(w + 4);
  c.format = GetU32(w + 8);
  c.reserved = GetU32(w + 12);
  return c;
}

PositionBytes Encode(const dvrPositionEntry& e) {
  PositionBytes b{};
  EncodePositionEntry(e, b.data());
  return b;
}

dvrPositionEntry DecodePosition(const uint8_t* in) { return DecodePositionEntry(in); }

StatusReply MakeStatus(bool ok, std::string_view text) {
  StatusReply s;
  s.ok = ok ? 1 : 0;
  // ok is sent as exactly 1 or 0, whatever true maps to.
  SetField(s.text, text);
  return s;
}

ParamBlock Params(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h) {
  ParamBlock p;
  const uint32_t v[kParamWords] = {a, b, c, d, e, f, g, h};
  // The arguments fill the words in order, a into word 0.
  for (size_t i = 0; i < kParamWords; ++i) p.word[i] = v[i];
  return p;
}

void SetField(char* field, size_t size, std::string_view text) {
  if (size == 0) return;
  std::memset(field, 0, size);
  // Text after an embedded NUL is dropped. CutUtf8 is given size - 1 as its limit, and the memset
  // has zeroed the rest of the field, so the field stays terminated.
  const std::string_view cut = dvr::CutUtf8(text.substr(0, text.find('\0')), size - 1);
  std::memcpy(field, cut.data(), cut.size());
}

std::string FieldText(const char* field, size_t size) {
  if (size == 0) return {};
  // Reads at most size - 1 bytes: a 32-byte field with no NUL yields 31 characters.
  return std::string(field, strnlen(field, size - 1));
}

void Wipe(void* data, size_t size) {
  // explicit_bzero is not removed as a dead store the way memset can be. Null or zero size does
  // nothing.
  if (data && size) explicit_bzero(data, size);
}

}  // namespace dvrProtocol
