/*
 * Checks the global settings table and how "set" lines reach it. SetUp registers the global
 * records into table_, points the process-wide settings and interpreter pointers at the fixture's
 * objects, and binds the Set word to RouteSetLine with router_. TearDown clears both pointers. Run
 * sets result_ to -1 first, so a line that never reaches the Set handler reads as -1.
 */
#include "core/global_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "tests/support/test_support.h"

namespace {

class GlobalSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterGlobalSettings(table_);
    g_globalSettings = &table_;
    g_interpreter = &interp_;
    interp_.Bind(dvrWord::Set, [this](const dvrCommandArgs& a) { return result_ = RouteSetLine(a, router_); });
  }
  void TearDown() override {
    g_globalSettings = nullptr;
    g_interpreter = nullptr;
  }
  int Run(const std::string& line) {
    result_ = -1;
    interp_.Execute(line);
    return result_;
  }
  dvrSettingTable table_;
  dvrCommandInterpreter interp_;
  dvrSetRouter router_;
  int result_ = -1;
};

TEST_F(GlobalSettingsTest, RecordsInTheirFixedOrder) {
  const char* keys[] = {"",         "customer", "stmode", "drawmode", "showcamnum", "showcamrec", "showstatus",
                        "avires",   "",         "",       "savemode", "startmode",  "mainmode",   "",
                        "",         "hrseek",   "hrstop", "scontrollock", "",        "",           "",
                        "com1",     "com2",     "com3",   "com4",     "iodef",      "ioact"};
  // Record 0 has an empty key and is a group heading. All 27 keys are compared by position.
  ASSERT_EQ(table_.GetCount(), 27);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(table_.GetRecord(i)->key, keys[i]) << i;
  EXPECT_EQ(table_.GetRecord(0)->type, kSetGroup);
  EXPECT_EQ(table_.GetRecord(0)->label, "Visual settings");
  EXPECT_EQ(table_.GetRecord(10)->label, "Save settings ");
  EXPECT_EQ(table_.GetRecord(3)->flags, 0x14u);
  EXPECT_EQ(table_.GetRecord(2)->flags, 0x10u);
  EXPECT_EQ(table_.GetRecord(1)->flags, 0x20u);
  int stmode = table_.FindKey("stmode");
  // stmode offers 8 choices, the last one worth 16. com3 offers 9, from "Disabled" up to 115200.
  ASSERT_EQ(table_.GetChoiceCount(stmode), 8);
  EXPECT_EQ(table_.GetChoiceValue(stmode, 7), 16);
  int com3 = table_.FindKey("com3");
  ASSERT_EQ(table_.GetChoiceCount(com3), 9);
  EXPECT_EQ(table_.GetChoiceLabel(com3, 0), "Disabled");
  EXPECT_EQ(table_.GetChoiceLabel(com3, 5), "14400 bps");
  EXPECT_EQ(table_.GetChoiceValue(com3, 8), 115200);
  EXPECT_EQ(table_.GetRecord(com3)->label, "COM 3");
  EXPECT_EQ(table_.GetRecord(com3)->help, "Communication speed for serial port `COM 3', or `Disabled'.");
  int ioact = table_.FindKey("ioact");
  EXPECT_EQ(table_.GetChoiceLabel(ioact, 1), "Enlarge window");
}

TEST_F(GlobalSettingsTest, SetLinesStoreTheirValues) {
  struct Case {
    const char* line;
    int result;
    const char* key;
    int intValue;
    const char* text;
  };
  // A string value keeps its inner double spaces. In the third line the doubled space puts a space
  // in front of "-4x", and the int still reads -4, ignoring that space and the trailing x. A float
  // stored in a string setting reads back as the text "1.5000" and the int 0. The scope and type
  // words match in any letter case, and the word after the scope is not checked.
  const Case cases[] = {
      {"set global global customer string Main  Gate", 1, "customer", 0, "Main  Gate"},
      {"set global global stmode int 3", 1, "stmode", 3, "3"},
      {"set global global stmode int  -4x", 1, "stmode", -4, "-4"},
      {"set global global customer float 1.5", 1, "customer", 0, "1.5000"},
      {"set GLOBAL whatever startmode INT 2", 1, "startmode", 2, "2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.line), c.result) << c.line;
    EXPECT_EQ(table_.GetInt(c.key), c.intValue) << c.line;
    EXPECT_EQ(table_.GetString(c.key), c.text) << c.line;
  }
  EXPECT_FLOAT_EQ(table_.GetFloat("customer"), 1.5f);
}

// What a line cannot mean is refused with a log line (the console's answer) and the old value kept.
TEST_F(GlobalSettingsTest, RefusedValuesAreLoggedAndKeepTheOldValue) {
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {"set global global stmode int abc", "Setting stmode of global global refused: \"abc\" is not a whole number"},
      {"set global global stmode int ", "\"\" is not a whole number"},
      {"set global global stmode int 99999999999", "\"99999999999\" is not a whole number"},
      {"set global global stmode int -", "is not a whole number"},
      {"set global global stmode bool 1", "the type \"bool\" is not int, string or float"},
      {"set global global customer float x", "\"x\" is not a number"},
      // A choice holds whole numbers: a float or a text for it would be kept where nothing reads it.
      {"set global global stmode float 1.5", "Setting stmode of global global refused: it holds a whole number"},
      {"set global global stmode string 6", "it holds a whole number"},
      {"set global global nosuchkey int 5", "Setting nosuchkey of global global refused: there is no such setting"},
      {"set global global customer string \x01hidden", "control character"},
  };
  // These baseline values must survive every refused line.
  Run("set global global stmode int 6");
  Run("set global global customer string Gate");
  // Each line answers 0 and logs its reason. An out-of-range number, an empty value and a lone
  // minus are refused like any other text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    dvrtest::LogCapture log;
    EXPECT_EQ(Run(c.line), 0);
    EXPECT_TRUE(log.Contains(c.why)) << log.Text();
    EXPECT_EQ(table_.GetInt("stmode"), 6);
    EXPECT_EQ(table_.GetString("stmode"), "6");
    EXPECT_EQ(table_.GetString("customer"), "Gate");
  }
}

TEST_F(GlobalSettingsTest, RoutingByScope) {
  std::vector<std::string> boards;
  // Board lines go to router_.board, which records the board name, the second word; "Board"
  // matches in any letter case. Vcamera and locale lines are accepted as they are.
  router_.board = [&](const dvrCommandArgs& a) {
    boards.push_back(a.P(1));
    return 1;
  };
  EXPECT_EQ(Run("set vcamera v1 x int 1"), 1);
  EXPECT_EQ(Run("set locale fi_FI a b c"), 1);
  EXPECT_EQ(Run("set camera nobody name string x"), 0);  // no camera resolver: nothing found
  EXPECT_EQ(Run("set Board Front videostd int 1"), 1);
  EXPECT_EQ(boards, std::vector<std::string>{"Front"});
}

}  // namespace
