// Frames with a checkable pattern and records at known times, shared by the store's tests and
// the helper program of the oracle scripts.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "store/records.h"

namespace storetest {

// A stored-frame payload of length L (>= 218): "FMPG", 198 motion bytes, then the serial (u64),
// filler, and a CRC-32 of everything before it in the last four bytes.
inline std::vector<uint8_t> MakePayload(uint32_t length, uint64_t serial) {
  std::vector<uint8_t> p(length);
  if (length < 218) return p;
  std::memcpy(p.data(), "FMPG", 4);
  for (size_t i = 4; i < kStoredFrameHeaderSize; ++i) p[i] = static_cast<uint8_t>(i * 3 + serial);
  for (int i = 0; i < 8; ++i) p[kStoredFrameHeaderSize + i] = static_cast<uint8_t>(serial >> (8 * i));
  for (size_t i = kStoredFrameHeaderSize + 8; i + 4 < length; ++i) p[i] = static_cast<uint8_t>(serial * 7 + i);
  uint32_t crc = ::Crc32(p.data(), length - 4);
  PutU32(&p[length - 4], crc);
  return p;
}

inline bool CheckPayload(const uint8_t* p, uint32_t length, uint64_t* serial) {
  if (length < 218 || std::memcmp(p, "FMPG", 4) != 0) return false;
  if (::Crc32(p, length - 4) != GetU32(p + length - 4)) return false;
  uint64_t s = 0;
  for (int i = 0; i < 8; ++i) s |= static_cast<uint64_t>(p[kStoredFrameHeaderSize + i]) << (8 * i);
  if (serial) *serial = s;
  return true;
}

inline dvrIndexRecord MakeRecord(dvrRecordDate date, int h, int m, int s, int input = 0, const char* id = "cam1") {
  dvrIndexRecord r;
  r.input = static_cast<uint8_t>(input);
  r.keyFrame = 1;
  SetIdentifierTail(r.idTail, id);
  r.date = date;
  r.hour = static_cast<uint8_t>(h);
  r.minute = static_cast<uint8_t>(m);
  r.second = static_cast<uint8_t>(s);
  r.width = 352;
  r.height = 288;
  return r;
}

// The record time `seconds` after 00:00:00 of 1 March 2024 (31-day month, so days are simple).
inline dvrIndexRecord RecordAt(long seconds, int input = 0, const char* id = "cam1") {
  int day = static_cast<int>(seconds / 86400);
  long rest = seconds % 86400;
  dvrRecordDate date{124, static_cast<uint8_t>(2 + day / 31), static_cast<uint8_t>(1 + day % 31)};
  dvrIndexRecord r = MakeRecord(date, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                                static_cast<int>(rest % 60), input, id);
  // The millisecond tick of a clock that started with the month and was never set.
  r.tick = static_cast<uint16_t>(seconds * 1000);
  return r;
}

}  // namespace storetest
