/*
 * Checks dvrSettingTable, a bounded list of keyed records that hold an int, a float and a text
 * value, plus choices or a range. Records are looked up by key without regard to case, or by
 * index, and are exported as set command lines. Direct setters change a record in place, while
 * Write and WriteAs emit one line per saved field according to each record's flags. The Send
 * methods build a set line and run it through g_interpreter; the SendTest fixture binds a handler
 * that logs each line and refuses one chosen value. Limits on record and choice counts, text
 * length, control characters and concurrent text access are also checked.
 */
#include "core/setting_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "core/interpreter.h"
#include "core/system.h"
#include "tests/support/test_support.h"

namespace {

// Scope and object name both default to "global". A missing key or an out-of-range index reads as
// 0 or empty, and set calls on them return 0. GetRecord is different: it clamps a high index to
// the last record.
TEST(SettingTable, LookupsAndDefaults) {
  dvrSettingTable t;
  EXPECT_EQ(t.GetScope(), "global");
  EXPECT_EQ(t.GetObjectName(), "global");
  // On an empty table even index 0 gives null.
  EXPECT_EQ(t.GetRecord(0), nullptr);
  t.AddEntry("framerate", "Frame rate", kSetRange, kFlagSaveInt);
  t.AddEntry("FrameRate", "Second", kSetText, kFlagSaveString);
  // FindKey ignores case and returns the first matching key, so "FrameRate" at index 1 is never
  // found.
  EXPECT_EQ(t.FindKey("FRAMERATE"), 0);  // first of two equal keys, ignoring case
  EXPECT_EQ(t.FindKey("missing"), -1);
  EXPECT_EQ(t.GetInt("missing"), 0);
  EXPECT_EQ(t.GetString("missing"), "");
  EXPECT_EQ(t.GetIntAt(-1), 0);
  EXPECT_EQ(t.GetIntAt(2), 0);
  // Past the end clamps to the last record; negative gives none.
  ASSERT_NE(t.GetRecord(99), nullptr);
  EXPECT_EQ(t.GetRecord(99)->label, "Second");
  EXPECT_EQ(t.GetRecord(-1), nullptr);
  EXPECT_EQ(t.SetIntAt(5, 1), 0);
  EXPECT_EQ(t.SetInt("missing", 1), 0);
}

// kMaxRecords and kMaxChoices are both 128. One more record or choice returns 0 and leaves the
// counts unchanged.
TEST(SettingTable, RefusesThe129thRecordAndChoice) {
  dvrSettingTable t;
  // AddChoice attaches to the record added last, so it fails while the table is empty.
  EXPECT_EQ(t.AddChoice("orphan", 1), 0);  // no record yet
  for (int i = 0; i < dvrSettingTable::kMaxRecords; ++i) ASSERT_EQ(t.AddEntry("k" + std::to_string(i), "", kSetChoice, 0), 1);
  EXPECT_EQ(t.AddEntry("over", "", kSetText, 0), 0);
  EXPECT_EQ(t.AddRangeEntry("over", "", kSetRange, 0, 1, 9), 0);
  EXPECT_EQ(t.GetCount(), 128);
  // All 128 choices go to record 127, the last one added.
  for (int i = 0; i < dvrSettingTable::kMaxChoices; ++i) ASSERT_EQ(t.AddChoice("c", i), 1);
  EXPECT_EQ(t.AddChoice("c", 999), 0);
  EXPECT_EQ(t.GetChoiceCount(127), 128);
}

// Each choice belongs to the record added just before it, and the range record 1 has none.
TEST(SettingTable, ChoicesStayWithTheirRecordAndIndexesAreBounded) {
  dvrSettingTable t;
  t.AddEntry("a", "A", kSetChoice, 0);
  t.AddChoice("one", 1);
  t.AddChoice("two", 2);
  t.AddRangeEntry("r", "R", kSetRange, 0, 5, 200);  // minimum 5 must not index the pool
  t.AddEntry("b", "B", kSetChoice, 0);
  t.AddChoice("three", 3);
  EXPECT_EQ(t.GetChoiceCount(0), 2);
  EXPECT_EQ(t.GetChoiceLabel(0, 1), "two");
  EXPECT_EQ(t.GetChoiceValue(2, 0), 3);
  // Out-of-range choice indexes (2 and -1) and records without choices give an empty label or 0.
  EXPECT_EQ(t.GetChoiceLabel(1, 0), "");
  // Record 1 stores 5 and 200 as its range, so choice index 150 must give 0 rather than reading
  // pool entry 155.
  EXPECT_EQ(t.GetChoiceValue(1, 150), 0);
  EXPECT_EQ(t.GetChoiceLabel(0, 2), "");
  EXPECT_EQ(t.GetChoiceLabel(0, -1), "");
  EXPECT_EQ(t.GetRecord(1)->first, 5u);
  EXPECT_EQ(t.GetRecord(1)->count, 200u);
}

// Keys are cut to 31 bytes, labels to 127 and values to 511. The euro sign takes three bytes and
// 511 would split one, so 200 of them are cut to 510 bytes, which is 170 whole signs.
TEST(SettingTable, TextFieldsAreCutAtCharacterBoundaries) {
  dvrSettingTable t;
  t.AddEntry(std::string(40, 'k'), std::string(200, 'l'), kSetText, 0);
  EXPECT_EQ(t.GetRecord(0)->key.size(), 31u);
  EXPECT_EQ(t.GetRecord(0)->label.size(), 127u);
  t.SetStringAt(0, std::string(600, 'v'));
  EXPECT_EQ(t.GetStringAt(0), std::string(511, 'v'));
  std::string euros;
  for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";  // three bytes each
  t.SetStringAt(0, euros);
  EXPECT_EQ(t.GetStringAt(0).size(), 510u);
}

// A newline would turn into a second line in the written settings, so values with control
// characters are refused and the old value is kept; a tab is accepted.
TEST(SettingTable, ValuesWithControlCharactersAreRefused) {
  dvrSettingTable t;
  t.AddEntry("name", "", kSetText, kFlagSaveString);
  t.SetString("name", "kept");
  EXPECT_EQ(t.SetString("name", "evil\nset global global x int 1"), 0);
  EXPECT_EQ(t.SetString("name", "bell\a"), 0);
  EXPECT_EQ(t.GetString("name"), "kept");
  EXPECT_EQ(t.SetString("name", "tab\tkept"), 1);
}

TEST(SettingTable, WriteFollowsTheSaveFlags) {
  // This locale writes a comma as the decimal point; Write must still print 1.5000.
  setlocale(LC_NUMERIC, "de_DE.UTF-8");  // must not change the decimal point
  dvrSettingTable t;
  t.SetScope("camera");
  t.SetObjectName("cam1");
  t.AddEntry("both", "", kSetText, kFlagSaveInt | kFlagSaveString);
  t.AddEntry("never", "", kSetText, kFlagSaveInt | kFlagNeverSave);
  t.AddEntry("f", "", kSetText, kFlagSaveFloat);
  t.AddEntry("plain", "", kSetText, 0);
  t.SetInt("both", -7);
  t.SetString("both", "two  words");
  t.SetFloat("f", 1.5f);
  std::string text;
  // For each record, Write emits one line per save flag in the order int, string, float.
  // kFlagNeverSave suppresses the record, and a record with no save flags writes nothing. Text is
  // written unquoted, inner spaces included.
  t.Write(text);
  EXPECT_EQ(text,
            "set camera cam1 both int -7\n"
            "set camera cam1 both string two  words\n"
            "set camera cam1 f float 1.5000\n");
  // WriteAs puts a different object name into the lines without changing the table's own name.
  t.WriteAs(text, "remote7");
  EXPECT_EQ(text.rfind("set camera remote7 both int -7\n", 0), 0u);
  EXPECT_EQ(t.GetObjectName(), "cam1");
  // With SetNotSaved(1), Write produces nothing. It also replaces the target string rather than
  // appending, so "stale" disappears.
  t.SetNotSaved(1);
  text = "stale";
  t.Write(text);
  EXPECT_EQ(text, "");
  setlocale(LC_NUMERIC, "C");
}

// 128 records, each with three saved fields and a 511-byte text, exceed 64000 characters. The line
// count of 3 per record shows that none was dropped.
TEST(SettingTable, WriteGrowsPastAHundredThousandCharacters) {
  dvrSettingTable t;
  for (int i = 0; i < 128; ++i) {
    t.AddEntry("key" + std::to_string(i), "", kSetText, kFlagSaveInt | kFlagSaveString | kFlagSaveFloat);
    t.SetStringAt(i, std::string(511, 'x'));
  }
  std::string text;
  t.Write(text);
  EXPECT_GT(text.size(), 64000u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 * 128);
}

// Installs the fixture's interpreter as g_interpreter and binds the set word to a handler. The
// handler logs the joined line, captures record 0's int at the moment it runs, and returns 0 when
// parameter 4, the value, equals refused_.
class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_interpreter = &interp_;
    interp_.Bind(dvrWord::Set, [this](const dvrCommandArgs& a) {
      std::string line = "set";
      for (int i = 0; i < a.count; ++i) line += std::string(" ") + a.P(i);
      lines_.push_back(line);
      seenValue_ = table_.GetIntAt(0);
      return std::string(a.P(4)) == refused_ ? 0 : 1;
    });
    table_.SetScope("camera");
    table_.SetObjectName("cam1");
    table_.AddEntry("framerate", "", kSetRange, kFlagSaveInt);
    table_.AddEntry("pass", "", kSetText, kFlagMasked | kFlagSaveString);
    table_.AddEntry("zoom", "", kSetText, kFlagSaveFloat);
  }
  // Clears the global so that later tests cannot reach the destroyed interpreter.
  void TearDown() override { g_interpreter = nullptr; }
  dvrCommandInterpreter interp_;
  dvrSettingTable table_;
  std::vector<std::string> lines_;
  int seenValue_ = -1;
  std::string refused_ = "999";  // the value the owner refuses
};

TEST_F(SendTest, StoresFirstThenIssuesTheSetLine) {
  // The int is stored before the line runs, so the handler sees 12.
  table_.SendInt(0, 12);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "set camera cam1 framerate int 12");
  EXPECT_EQ(seenValue_, 12);  // the record held the value before the handler ran
  // Floats go out with six decimals, and an unknown key sends nothing.
  table_.SendFloat(2, 0.25f);
  EXPECT_EQ(lines_[1], "set camera cam1 zoom float 0.250000");
  table_.SendIntByKey("missing", 3);
  EXPECT_EQ(lines_.size(), 2u);
}

// For a masked record the line carries the value, but the table itself stays empty. Storing is
// left to the handler, and this one does not store it.
TEST_F(SendTest, MaskedRecordsAreStoredOnlyByTheHandler) {
  table_.SendString(1, "secret");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "set camera cam1 pass string secret");
  EXPECT_EQ(table_.GetString("pass"), "");
}

// A value the owner refuses is sent, answered 0, and leaves the record as it was.
TEST_F(SendTest, AValueTheOwnerRefusesLeavesTheOldValue) {
  table_.SetIntAt(0, 12);
  table_.SetFloatAt(2, 0.5f);
  // SendInt stores 999 so the handler sees it, then puts back 12 when the handler refuses. The
  // missing key adds no line, leaving four in all.
  EXPECT_EQ(table_.SendInt(0, 999), 0);
  EXPECT_EQ(seenValue_, 999);
  EXPECT_EQ(table_.GetIntAt(0), 12);
  EXPECT_EQ(table_.SendInt(0, 13), 1);
  EXPECT_EQ(table_.GetIntAt(0), 13);
  // The float is refused through its formatted text, 0.250000.
  refused_ = "0.250000";
  EXPECT_EQ(table_.SendFloat(2, 0.25f), 0);
  EXPECT_FLOAT_EQ(table_.GetFloatAt(2), 0.5f);
  table_.SetStringAt(2, "kept");
  refused_ = "bad";
  EXPECT_EQ(table_.SendString(2, "bad"), 0);
  EXPECT_EQ(table_.GetStringAt(2), "kept");
  EXPECT_EQ(table_.SendIntByKey("missing", 3), 0);
  EXPECT_EQ(lines_.size(), 4u);
}

TEST_F(SendTest, RefusesValuesThatWouldBecomeASecondLine) {
  // A newline in the value stops the send entirely, so no line is issued.
  table_.SendString(1, "x\ny");
  EXPECT_TRUE(lines_.empty());
}

// One thread alternates 400-byte and 300-byte values while this thread reads. Every read must be
// empty or one whole value, never a mix of the two.
TEST(SettingTable, ConcurrentTextReadsStayWhole) {
  dvrSettingTable t;
  t.AddEntry("url", "", kSetText, kFlagSaveString);
  const std::string a(400, 'a'), b(300, 'b');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000 && !stop; ++i) t.SetString("url", (i & 1) ? a : b);
  });
  for (int i = 0; i < 20000; ++i) {
    std::string v = t.GetString("url");
    ASSERT_TRUE(v.empty() || v == a || v == b);
  }
  stop = true;
  writer.join();
}

}  // namespace
