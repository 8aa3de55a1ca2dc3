// Worked byte examples of every record and file of the store, and the drive list rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/records.h"

namespace {

// Checks the store's byte encoders and decoders against hand-written byte arrays, and checks the
// drive list parser and formatter. Each test encodes a value and compares it byte for byte, then
// decodes the same bytes and compares the fields. Multi-byte numbers in the expected arrays are
// little-endian, so 0x12345678 appears as 78 56 34 12. The drive list test gives each input text
// the drives it should yield and whether any problem should be reported. Bytes turns int literals
// into the byte vector that each expectation compares against.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(StoreRecords, IndexRecordBytes) {
  dvrIndexRecord r;
  r.input = 3;
  r.keyFrame = 1;
  SetIdentifierTail(r.idTail, "cam0012");
  r.date = {124, 2, 15};  // 15 March 2024
  r.hour = 13;
  r.minute = 45;
  r.second = 59;
  r.dataOffset = 0x12345678;
  r.tick = 0xBEEF;
  r.width = 704;
  r.height = 576;
  // The 28 bytes are: input, key frame, the four tail characters, year 124 as 7C 00, month, day,
  // hour, minute, second, three zero bytes, the data offset, the tick, width 704 = 0x02C0 as C0
  // 02, height 576 = 0x0240 as 40 02, and two zero bytes.
  const auto expected = Bytes({0x03, 0x01, '0', '0', '1', '2', 0x7C, 0x00, 0x02, 0x0F, 0x0D, 0x2D, 0x3B, 0, 0, 0,
                               0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xC0, 0x02, 0x40, 0x02, 0, 0});
  uint8_t out[kIndexRecordSize];
  EncodeIndexRecord(r, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out), expected);
  dvrIndexRecord back = DecodeIndexRecord(expected.data());
  EXPECT_EQ(back.input, 3);
  EXPECT_EQ(back.keyFrame, 1);
  // Only the last four characters of "cam0012" are stored.
  EXPECT_EQ(std::string(back.idTail, 4), "0012");
  EXPECT_EQ(DateKey(back.date), DateKey(r.date));
  EXPECT_EQ(back.hour, 13);
  EXPECT_EQ(back.minute, 45);
  EXPECT_EQ(back.second, 59);
  EXPECT_EQ(back.dataOffset, 0x12345678u);
  EXPECT_EQ(back.tick, 0xBEEF);
  EXPECT_EQ(back.width, 704);
  EXPECT_EQ(back.height, 576);
}

TEST(StoreRecords, IdentifierTails) {
  struct Case {
    const char* id;
    std::vector<uint8_t> tail;
  };
  // Identifiers shorter than four characters are right-aligned behind leading zero bytes, so the
  // empty identifier gives four zeros.
  const Case cases[] = {
      {"cam0012", Bytes({'0', '0', '1', '2'})},
      {"abcd", Bytes({'a', 'b', 'c', 'd'})},
      {"ab", Bytes({0, 0, 'a', 'b'})},
      {"", Bytes({0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    char tail[4];
    SetIdentifierTail(tail, c.id);
    EXPECT_EQ(std::vector<uint8_t>(tail, tail + 4), c.tail) << c.id;
    EXPECT_TRUE(IdentifierTailMatches(tail, c.id)) << c.id;
  }
  char tail[4];
  SetIdentifierTail(tail, "ab");
  EXPECT_FALSE(IdentifierTailMatches(tail, "xab")) << "a shorter identifier never matches a longer one";
  EXPECT_TRUE(IdentifierTailMatches(tail, "ab"));
}

TEST(StoreRecords, DateSlotPositionAndEntryBytes) {
  dvrDateSlot used;
  used.date = {124, 2, 15};
  used.state = kDateSlotUsed;
  uint8_t s[8];
  EncodeDateSlot(used, s);
  // The year takes two bytes and month and day one each; byte 6 holds the state, 0x00 for this
  // used slot and 0x63 for a default slot.
  EXPECT_EQ(std::vector<uint8_t>(s, s + 8), Bytes({0x7C, 0, 0x02, 0x0F, 0, 0, 0x00, 0}));
  EncodeDateSlot(dvrDateSlot{}, s);
  EXPECT_EQ(std::vector<uint8_t>(s, s + 8), Bytes({0, 0, 0, 0, 0, 0, 0x63, 0})) << "a free slot";

  dvrStorePosition p{2, 0, 0x0107, 0x00012345};
  uint8_t e[12];
  EncodePositionEntry({p, 1}, e);
  // The drive byte, a zero byte, the page as 07 01, the frame as 45 23 01 00, and then the word 1
  // in four bytes.
  EXPECT_EQ(std::vector<uint8_t>(e, e + 12), Bytes({0x02, 0, 0x07, 0x01, 0x45, 0x23, 0x01, 0x00, 0x01, 0, 0, 0}));
  dvrPositionEntry back = DecodePositionEntry(e);
  EXPECT_TRUE(back.position == p);
  EXPECT_EQ(back.word, 1u);

  // Frame index -1 travels as all ones and orders below frame 0.
  dvrStorePosition minusOne{0, 0, 3, 0xFFFFFFFFu};
  // Positions are ordered by drive, then page, then frame compared as signed.
  EXPECT_LT(ComparePositions(minusOne, dvrStorePosition{0, 0, 3, 0}), 0);
  EXPECT_LT(ComparePositions(dvrStorePosition{0, 0, 2, 9}, minusOne), 0);
  // The drive is compared first, so even page 511 of drive 0 comes before page 0 of drive 1.
  EXPECT_LT(ComparePositions(dvrStorePosition{0, 0, 511, 9}, dvrStorePosition{1, 0, 0, 0}), 0);
}

TEST(StoreRecords, WritePositionFile) {
  dvrWritePosition w;
  w.position = {2, 0, 0x0107, 0x00012345};
  w.dataOffset = 0x00ABCDEF;
  uint8_t out[kPositionFileSize];
  EncodePositionFile(w, out);
  // The page is written twice (bytes 2-5), the frame's low 16 bits follow in bytes 6-7, the data
  // offset fills bytes 8-11 and the full frame fills bytes 12-15.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
            Bytes({0x02, 0, 0x07, 0x01, 0x07, 0x01, 0x45, 0x23, 0xEF, 0xCD, 0xAB, 0x00, 0x45, 0x23, 0x01, 0x00}));
  // Different pages in bytes 2-3 and 4-5: the page of bytes 4-5 counts; bytes 6-7 never matter.
  auto in = Bytes({0x01, 0x55, 0x99, 0x00, 0x07, 0x01, 0xAA, 0xBB, 0x10, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00});
  dvrWritePosition r = DecodePositionFile(in.data());
  EXPECT_EQ(r.position.drive, 1);
  EXPECT_EQ(r.position.page, 0x0107);
  // The frame comes from bytes 12-15, not from the 0xBBAA in bytes 6-7.
  EXPECT_EQ(r.position.frame, 5u);
  EXPECT_EQ(r.dataOffset, 0x10u);
}

TEST(StoreRecords, MasterFileAndDateTableOffsets) {
  uint32_t counters[kMaxPagesPerDrive] = {};
  counters[0] = 1;
  counters[511] = 0xA1B2C3D4;
  std::vector<uint8_t> bytes(kMasterFileSize);
  EncodeMasterFile(counters, bytes.data());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), Bytes({1, 0, 0, 0}));
  // Each counter takes four little-endian bytes, and counter 511 fills the file's last four bytes.
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), Bytes({0xD4, 0xC3, 0xB2, 0xA1}));
  uint32_t back[kMaxPagesPerDrive];
  DecodeMasterFile(bytes.data(), back);
  EXPECT_EQ(back[511], 0xA1B2C3D4u);

  EXPECT_EQ(DateSlotOffset(0, 0, 0), 0u);
  // The offset is ((drive x 1024 + page) x 10 + slot) x 8, so (1 x 1024 + 2) x 10 + 3 = 10263
  // slots, which is 82104 bytes.
  EXPECT_EQ(DateSlotOffset(1, 2, 3), 82104u);
  EXPECT_EQ(DateSlotOffset(15, 1023, 9), kDateTableFileSize - 8);
  static_assert(kDateTableSlots * kDateSlotSize == kDateTableFileSize);
  static_assert(kIndexRecordsPerCreatedFile == 112347);
}

TEST(StoreRecords, FileNames) {
  // The names have the form letter, ":/capture/", then "vtd" with a four-digit zero-padded page
  // number for each page file.
  EXPECT_EQ(MasterFileName('d'), "d:/capture/master.hcp");
  EXPECT_EQ(PageIndexFileName('d', 7), "d:/capture/vtd0007.idx");
  EXPECT_EQ(PageDataFileName('d', 7), "d:/capture/vtd0007.vd");
  EXPECT_EQ(PageDataFileName('c', 511), "c:/capture/vtd0511.vd");
}

TEST(StoreRecords, DriveListRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // "c2 d5"
    bool problem;
  };
  std::string seventeen;
  for (char c = 'a'; c <= 'q'; ++c) seventeen += std::string(1, c) + "\n1\n";
  // Letters are folded to lower case and counts above 512 are clamped. The first entry wins when a
  // letter repeats, and only the first 16 drives are kept. A trailing letter without a count is
  // dropped without a problem.
  const Case cases[] = {
      {"two drives", "c\n2\nd\n5\n###\n", "c2 d5", false},
      {"no end line", "c\n2\nd\n5\n", "c2 d5", false},
      {"half an entry", "c\n2\nd\n", "c2", false},
      {"first line #", "#c\n2\n", "", false},
      {"# ends the list", "c\n2\n#\nd\n3\n", "c2", false},
      {"# as a count line", "c\n#\n", "", false},
      {"rest of letter line ignored", "cdrive\n3\n", "c3", false},
      {"upper case, CR, blanks", "C\r\n 3\r\n", "c3", false},
      {"atoi prefix", "c\n+4x\n", "c4", false},
      {"no digits", "c\nabc\n", "", true},
      {"negative", "c\n-3\n", "", true},
      {"above 512", "c\n600\n", "c512", true},
      {"not a letter", "1\n2\nc\n3\n", "c3", true},
      {"letter twice", "c\n2\nC\n3\n", "c2", true},
      {"more than 16", seventeen, "a1 b1 c1 d1 e1 f1 g1 h1 i1 j1 k1 l1 m1 n1 o1 p1", true},
      // A 62-character line fills the line buffer: its line break is read as the count line.
      {"62-character line", "c" + std::string(61, 'x') + "\n3\n", "", true},
      {"61-character line", "c" + std::string(60, 'x') + "\n3\n", "c3", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    auto drives = ParseDriveList(c.text, &problems);
    std::string got;
    for (const auto& d : drives) got += (got.empty() ? "" : " ") + std::string(1, d.letter) + std::to_string(d.pageCount);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(!problems.empty(), c.problem) << c.name;
  }
  // Drives with zero pages are left out, and the text ends with the "###" line.
  EXPECT_EQ(FormatDriveList({{'c', 2}, {'d', 0}, {'e', 7}}), "c\n2\ne\n7\n###\n");
}

}  // namespace
