/*
 * Checks the wire form of the protocol records byte by byte: each block builds the expected
 * little-endian buffer by hand with Le, compares it with what Encode produces, and in some cases
 * decodes it back. The second test checks how text fields are bounded. It covers a peer's field
 * that has no NUL, outgoing text cut to fit its field, zeros after the first NUL, and UTF-8 cut
 * only between characters.
 */
#include "remote/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace dvrProtocol;

namespace {

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }
template <size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& a) {
  return std::vector<uint8_t>(a.begin(), a.end());
}
// Writes x in little-endian order at offset at, so 142 becomes 8E 00 00 00.
void Le(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

TEST(Protocol, RecordsHaveTheirWireLayout) {
  {
    std::vector<uint8_t> want(8);
    Le(want, 0, 142);
    Le(want, 4, 0xA1B2C3D4);
    EXPECT_EQ(Bytes(Encode(RequestHeader{142, 0xA1B2C3D4})), want);
    EXPECT_EQ(DecodeHeader(want.data()).arg, 0xA1B2C3D4u);
  }
  {
    // A status is a 4-byte ok word and then a 128-byte text. A refusal leaves ok at zero, so only
    // the text is filled in. The buffer is then reused with ok set to 1 and the text cleared.
    std::vector<uint8_t> want(132);
    std::memcpy(want.data() + 4, "Versions don't match!", 21);
    EXPECT_EQ(Bytes(Encode(MakeStatus(false, kTextVersions))), want);
    Le(want, 0, 1);
    std::memset(want.data() + 4, 0, 128);
    EXPECT_EQ(Bytes(Encode(MakeStatus(true))), want);
  }
  {
    // Seven words fill offsets 0 to 24. The three zero arguments and the last word at 28 stay
    // zero.
    std::vector<uint8_t> want(32);
    Le(want, 0, 1);
    Le(want, 4, 900);
    Le(want, 8, 352);
    Le(want, 24, 0xFFFFFFFF);
    EXPECT_EQ(Bytes(Encode(Params(1, 900, 352, 0, 0, 0, 0xFFFFFFFF))), want);
  }
  {
    LoginRequest l;
    SetField(l.username, "alice");
    SetField(l.password, "pw");
    l.keyframerate = 5;
    l.quality = 70;
    // Layout: username in bytes 0 to 31, password in 32 to 63, keyframerate at 64 and quality at
    // 68.
    std::vector<uint8_t> want(72);
    std::memcpy(want.data(), "alice", 5);
    std::memcpy(want.data() + 32, "pw", 2);
    Le(want, 64, 5);
    Le(want, 68, 70);
    EXPECT_EQ(Bytes(Encode(l)), want);
  }
  {
    CameraRecord c;
    SetField(c.id, "gate01");
    SetField(c.name, "Gate");
    c.width = 352;
    c.height = 288;
    c.format = 2;
    // The id takes 64 bytes and the name runs from 64 up to 192. Width, height and format follow
    // at 192, 196 and 200, and the last four bytes stay zero.
    std::vector<uint8_t> want(208);
    std::memcpy(want.data(), "gate01", 6);
    std::memcpy(want.data() + 64, "Gate", 4);
    Le(want, 192, 352);
    Le(want, 196, 288);
    Le(want, 200, 2);
    EXPECT_EQ(Bytes(Encode(c)), want);
  }
  {
    dvrPositionEntry e;
    e.position.drive = 1;
    e.position.page = 0x0203;
    e.position.frame = 0xFFFFFFFF;
    e.word = 7;
    // Drive and page take two bytes each (page 0x0203 becomes 03 02), then frame and word take
    // four each, 12 bytes in all.
    const std::vector<uint8_t> want = {1, 0, 3, 2, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0};
    EXPECT_EQ(Bytes(Encode(e)), want);
    EXPECT_EQ(DecodePosition(want.data()).position.frame, 0xFFFFFFFFu);
  }
}

TEST(Protocol, TextFieldsFromPeersStopAtTheirField) {
  // A peer's field without a NUL: at most size - 1 characters are taken, nothing beyond the field.
  uint8_t raw[72];
  std::memset(raw, 'u', 32);
  std::memset(raw + 32, 'p', 32);
  // Numeric words pass through unchecked: all-FF bytes decode as 0xFFFFFFFF.
  std::memset(raw + 64, 0xFF, 8);
  const LoginRequest l = DecodeLogin(raw);
  EXPECT_EQ(FieldText(l.username), std::string(31, 'u'));
  EXPECT_EQ(FieldText(l.password), std::string(31, 'p'));
  EXPECT_EQ(l.keyframerate, 0xFFFFFFFFu);
  // What goes out is cut to the field and zero after the first NUL.
  StatusReply s = MakeStatus(false, std::string(300, 'x'));
  EXPECT_EQ(FieldText(s.text), std::string(127, 'x'));
  CameraRecord c;
  // The whole id is filled with 'i' before one NUL is placed, so the zeros after it must come from
  // Encode.
  std::memset(c.id, 'i', sizeof c.id);
  c.id[3] = 0;
  const CameraBytes b = Encode(c);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "iii");
  for (size_t i = 3; i < 64; ++i) ASSERT_EQ(b[i], 0) << i;
  // UTF-8 is cut at a character boundary.
  char field[8];
  // The 8-byte field holds 7 characters. The two-byte letter would need bytes 7 and 8, so it is
  // dropped whole instead of being split.
  SetField(field, "abcdef\xC3\xA4");  // 6 + 2 bytes: the two-byte letter does not fit in 7
  EXPECT_EQ(std::string(field), "abcdef");
}

}  // namespace
