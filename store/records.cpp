/*
 * Fixes the byte and text formats of the store. It builds file names from a drive letter and page
 * number, and pairs encoders and decoders of dates, index records, date slots, positions, the
 * position file and the master file at fixed byte offsets. A save marker is built as a header, a
 * list of named files and a trailing CRC-32 over everything before it. The decoder rejects any
 * marker whose magic, version, CRC or length does not check out. The drive list is plain text of
 * letter and page-count line pairs ending in a '#' line. ParseDriveList reads what FormatDriveList
 * writes and reports each entry it drops.
 */
#include "store/records.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

std::string MasterFileName(char letter) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c:/capture/master.hcp", letter);
  return buf;
}

std::string PageIndexFileName(char letter, int page) {
  char buf[48];
  // The page number is padded to four digits: page 7 gives vtd0007.idx.
  std::snprintf(buf, sizeof buf, "%c:/capture/vtd%04d.idx", letter, page);
  return buf;
}

std::string PageDataFileName(char letter, int page) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c:/capture/vtd%04d.vd", letter, page);
  return buf;
}

bool IsValidRecordTime(const dvrIndexRecord& r) {
  return IsValidDate(r.date) && r.hour <= 23 && r.minute <= 59 && r.second <= 59;
}

// Orders by drive, then page, then frame. Frames are compared through SignedFrame, not as raw
// unsigned values.
int ComparePositions(const dvrStorePosition& a, const dvrStorePosition& b) {
  if (a.drive != b.drive) return a.drive < b.drive ? -1 : 1;
  if (a.page != b.page) return a.page < b.page ? -1 : 1;
  int64_t fa = SignedFrame(a.frame), fb = SignedFrame(b.frame);
  if (fa != fb) return fa < fb ? -1 : 1;
  return 0;
}

void EncodeDate(const dvrRecordDate& d, uint8_t* out) {
  PutU16(out, d.year);
  out[2] = d.month;
  out[3] = d.day;
}

dvrRecordDate DecodeDate(const uint8_t* in) {
  dvrRecordDate d;
  d.year = GetU16(in);
  d.month = in[2];
  d.day = in[3];
  return d;
}

// Fields fill bytes 0 to 27; DecodeIndexRecord reads the same offsets back.
void EncodeIndexRecord(const dvrIndexRecord& r, uint8_t* out) {
  out[0] = r.input;
  out[1] = r.keyFrame;
  std::memcpy(out + 2, r.idTail, 4);
  EncodeDate(r.date, out + 6);
  out[10] = r.hour;
  out[11] = r.minute;
  out[12] = r.second;
  std::memcpy(out + 13, r.reserved1, 3);
  PutU32(out + 16, r.dataOffset);
  PutU16(out + 20, r.tick);
  PutU16(out + 22, r.width);
  PutU16(out + 24, r.height);
  PutU16(out + 26, r.reserved2);
}

dvrIndexRecord DecodeIndexRecord(const uint8_t* in) {
  dvrIndexRecord r;
  r.input = in[0];
  r.keyFrame = in[1];
  std::memcpy(r.idTail, in + 2, 4);
  r.date = DecodeDate(in + 6);
  r.hour = in[10];
  r.minute = in[11];
  r.second = in[12];
  std::memcpy(r.reserved1, in + 13, 3);
  r.dataOffset = GetU32(in + 16);
  r.tick = GetU16(in + 20);
  r.width = GetU16(in + 22);
  r.height = GetU16(in + 24);
  r.reserved2 = GetU16(in + 26);
  return r;
}

// Eight bytes: the 4-byte date, the 16-bit zero field, the state byte and the reserved byte.
void EncodeDateSlot(const dvrDateSlot& s, uint8_t* out) {
  EncodeDate(s.date, out);
  PutU16(out + 4, s.zero);
  out[6] = s.state;
  out[7] = s.reserved;
}

dvrDateSlot DecodeDateSlot(const uint8_t* in) {
  dvrDateSlot s;
  s.date = DecodeDate(in);
  s.zero = GetU16(in + 4);
  s.state = in[6];
  s.reserved = in[7];
  return s;
}

// Eight bytes; EncodePositionEntry adds the 32-bit word at offset 8, making 12 bytes.
void EncodeStorePosition(const dvrStorePosition& p, uint8_t* out) {
  out[0] = p.drive;
  out[1] = p.reserved;
  PutU16(out + 2, p.page);
  PutU32(out + 4, p.frame);
}

dvrStorePosition DecodeStorePosition(const uint8_t* in) {
  dvrStorePosition p;
  p.drive = in[0];
  p.reserved = in[1];
  p.page = GetU16(in + 2);
  p.frame = GetU32(in + 4);
  return p;
}

void EncodePositionEntry(const dvrPositionEntry& e, uint8_t* out) {
  EncodeStorePosition(e.position, out);
  PutU32(out + 8, e.word);
}

dvrPositionEntry DecodePositionEntry(const uint8_t* in) {
  dvrPositionEntry e;
  e.position = DecodeStorePosition(in);
  e.word = GetU32(in + 8);
  return e;
}

// The page is written at both offset 2 and offset 4, and the frame both as its low 16 bits at 6
// and in full at 12. DecodePositionFile reads only offsets 0, 4, 8 and 12, so the copies at 2 and
// 6 are never read back.
void EncodePositionFile(const dvrWritePosition& w, uint8_t* out) {
  out[0] = w.position.drive;
  out[1] = 0;
  PutU16(out + 2, w.position.page);
  PutU16(out + 4, w.position.page);
  PutU16(out + 6, static_cast<uint16_t>(w.position.frame));
  PutU32(out + 8, w.dataOffset);
  PutU32(out + 12, w.position.frame);
}

dvrWritePosition DecodePositionFile(const uint8_t* in) {
  dvrWritePosition w;
  w.position.drive = in[0];
  w.position.page = GetU16(in + 4);
  w.dataOffset = GetU32(in + 8);
  w.position.frame = GetU32(in + 12);
  return w;
}

// Counter i of a drive's pages sits at byte 4i.
void EncodeMasterFile(const uint32_t* counters, uint8_t* out) {
  for (int i = 0; i < kMaxPagesPerDrive; ++i) PutU32(out + 4 * i, counters[i]);
}

void DecodeMasterFile(const uint8_t* in, uint32_t* counters) {
  for (int i = 0; i < kMaxPagesPerDrive; ++i) counters[i] = GetU32(in + 4 * i);
}

// Standard reflected CRC-32. The table is built once, on the first call. 0u - (c & 1u) is all ones
// when the low bit is set and 0 otherwise, so the polynomial is applied without a branch.
uint32_t Crc32(const void* data, size_t size) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

namespace {
constexpr char kMarkerMagic[4] = {'V', 'S', 'A', 'V'};
constexpr uint32_t kMarkerVersion = 1;
// Magic, version, the 64-bit generation, 4 flag bytes starting at 16, an index-record-sized area,
// then the file count at 20 + kIndexRecordSize. The bytes not written by the encoder stay zero.
constexpr size_t kMarkerHead = 4 + 4 + 8 + 4 + kIndexRecordSize + 4;
// Bits 2 and 4 of byte 16 said what bytes 18 to 47 held for older builds; they stay 0.
constexpr uint8_t kTailVoidBit = 8;
}  // namespace

// Generation goes low word first. Each file entry is a length byte, the name cut to 255 bytes,
// then size and CRC: a file named "a.idx" takes 1 + 5 + 8 = 14 bytes. The CRC of all bytes before
// it is appended last.
std::string EncodeSaveMarker(const dvrSaveMarker& m) {
  std::string out(kMarkerHead, '\0');
  auto* b = reinterpret_cast<uint8_t*>(out.data());
  std::memcpy(b, kMarkerMagic, 4);
  PutU32(b + 4, kMarkerVersion);
  PutU32(b + 8, static_cast<uint32_t>(m.generation));
  PutU32(b + 12, static_cast<uint32_t>(m.generation >> 32));
  b[16] = static_cast<uint8_t>((m.clean ? 1 : 0) | (m.tailVoid ? kTailVoidBit : 0));
  PutU32(b + 20 + kIndexRecordSize, static_cast<uint32_t>(m.files.size()));
  for (const dvrSavedFile& f : m.files) {
    uint8_t e[9];
    e[0] = static_cast<uint8_t>(std::min<size_t>(f.name.size(), 255));
    PutU32(e + 1, f.size);
    PutU32(e + 5, f.crc);
    out.append(reinterpret_cast<char*>(e), 1);
    out.append(f.name, 0, e[0]);
    out.append(reinterpret_cast<char*>(e + 1), 8);
  }
  uint8_t crc[4];
  PutU32(crc, Crc32(out.data(), out.size()));
  out.append(reinterpret_cast<char*>(crc), 4);
  return out;
}

// out is written only when the whole marker checks out. Flag bits other than 1 and kTailVoidBit
// are ignored.
bool DecodeSaveMarker(std::string_view bytes, dvrSaveMarker& out) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < kMarkerHead + 4 || std::memcmp(b, kMarkerMagic, 4) != 0 || GetU32(b + 4) != kMarkerVersion ||
      Crc32(b, bytes.size() - 4) != GetU32(b + bytes.size() - 4))
    return false;
  dvrSaveMarker m;
  m.generation = GetU32(b + 8) | (static_cast<uint64_t>(GetU32(b + 12)) << 32);
  m.clean = b[16] & 1;
  m.tailVoid = b[16] & kTailVoidBit;
  const uint32_t n = GetU32(b + 20 + kIndexRecordSize);
  size_t at = kMarkerHead;
  const size_t end = bytes.size() - 4;
  for (uint32_t i = 0; i < n; ++i) {
    // Each entry is bounded against the byte before the CRC, so a file count larger than the
    // entries present fails rather than reading past the data.
    if (at + 1 > end || at + 1 + b[at] + 8 > end) return false;
    dvrSavedFile f;
    f.name.assign(bytes.substr(at + 1, b[at]));
    at += 1 + b[at];
    f.size = GetU32(b + at);
    f.crc = GetU32(b + at + 4);
    at += 8;
    m.files.push_back(std::move(f));
  }
  // Bytes left after the last entry make the marker invalid.
  if (at != end) return false;
  out = std::move(m);
  return true;
}

// Keeps the last four characters, right-aligned after zero padding. "AB" gives 0, 0, 'A', 'B', and
// "CAM12345" gives "2345".
void SetIdentifierTail(char* tail4, std::string_view identifier) {
  std::memset(tail4, 0, 4);
  std::string_view tail = identifier.size() > 4 ? identifier.substr(identifier.size() - 4) : identifier;
  std::memcpy(tail4 + (4 - tail.size()), tail.data(), tail.size());
}

// Only the tails are compared, so two identifiers that end in the same four characters match.
bool IdentifierTailMatches(const char* tail4, std::string_view identifier) {
  char mine[4];
  SetIdentifierTail(mine, identifier);
  return std::memcmp(mine, tail4, 4) == 0;
}

namespace {

// The next line as a 63-byte line buffer holds it: at most 62 characters, the line break
// included when it fits, so a longer line continues as the next one.
bool NextBufferedLine(std::string_view text, size_t& pos, std::string_view& line) {
  // Answers false only at the end of the text. Example: a 62-character line followed by a break
  // comes back as those 62 characters, then as a line holding only "\n".
  if (pos >= text.size()) return false;
  size_t end = pos;
  while (end < text.size() && end - pos < 62) {
    if (text[end++] == '\n') break;
  }
  line = text.substr(pos, end - pos);
  pos = end;
  return true;
}

// The C library's atoi: blanks, an optional sign, digits; saturated instead of overflowing.
long long AtoiLike(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // Digits after the value reaches 10^9 are consumed but ignored. Example: "12345678901" gives
    // 1234567890.
    if (v < 1000000000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return negative ? -v : v;
}

// Drops line breaks and writes other control bytes as \xHH, so a tab becomes "\x09". Bytes from
// 0x80 up are kept as they are.
std::string Printable(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == '\n' || c == '\r') continue;
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::vector<dvrDriveListEntry> ParseDriveList(std::string_view text, std::vector<std::string>* problems) {
  std::vector<dvrDriveListEntry> drives;
  auto problem = [&](std::string msg) {
    if (problems) problems->push_back(std::move(msg));
  };
  size_t pos = 0;
  std::string_view letterLine, countLine;
  bool warnedTooMany = false;
  for (;;) {
    // Entries are pairs of lines, a letter line then a count line. A '#' at the start of either
    // line, or the end of the text, ends the list. NextBufferedLine never returns an empty line,
    // so [0] is always readable.
    if (!NextBufferedLine(text, pos, letterLine) || letterLine[0] == '#') break;
    if (!NextBufferedLine(text, pos, countLine) || countLine[0] == '#') break;
    unsigned char raw = static_cast<unsigned char>(letterLine[0]);
    // Only the first character of the letter line counts; upper case is folded to lower.
    char letter = static_cast<char>(std::tolower(raw));
    long long count = AtoiLike(countLine);
    if (letter < 'a' || letter > 'z') {
      problem("drive list: \"" + Printable(letterLine) + "\" does not name a drive letter a-z; left out");
      continue;
    }
    // The duplicate check runs before the count checks, so the second entry for a letter is
    // dropped whatever its count.
    bool twice = false;
    for (const auto& d : drives) twice = twice || d.letter == letter;
    if (twice) {
      problem(std::string("drive list: drive ") + letter + " is named twice; the second entry is left out");
      continue;
    }
    if (count < 1) {
      problem(std::string("drive list: drive ") + letter + " has no pages (\"" + Printable(countLine) +
              "\"); left out");
      continue;
    }
    if (count > kMaxPagesPerDrive) {
      problem(std::string("drive list: drive ") + letter + " names " + std::to_string(count) +
              " pages; only the first 512 are used");
      // Example: "c" with 600 pages keeps drive c with kMaxPagesPerDrive pages.
      count = kMaxPagesPerDrive;
    }
    // Entries dropped earlier do not count towards the limit, and the limit is reported only once.
    if (static_cast<int>(drives.size()) >= kMaxDrives) {
      if (!warnedTooMany) problem("drive list: more than 16 drives; the drives after the 16th are left out");
      warnedTooMany = true;
      continue;
    }
    drives.push_back({letter, static_cast<uint16_t>(count)});
  }
  return drives;
}

// Entries with no pages are skipped. The closing "###" line starts with '#', so ParseDriveList
// stops there; it folds the letters back to lower case.
std::string FormatDriveList(const std::vector<dvrDriveListEntry>& drives) {
  std::string out;
  for (const auto& d : drives) {
    if (d.pageCount < 1) continue;
    out.push_back(d.letter);
    out += "\n" + std::to_string(d.pageCount) + "\n";
  }
  out += "###\n";
  return out;
}
