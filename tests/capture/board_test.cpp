/*
 * Tests dvrBoard, the base board, which answers as a 32-input "Null" board. Each test builds its
 * own board and drives it through the public calls: input range checks, the claim and release
 * bookkeeping, frame-rate clamping, the free-input list, typed "set board" lines, name cutting,
 * and the moving test pattern GetImage paints. WideBoard overrides only the input count and type
 * name, so the base class's checks meet counts above and below its per-input arrays. Line
 * tokenizes text with the interpreter's own tokenizer, so SetSetting receives what a typed command
 * would give it. The last test follows the template board through create and destroy.
 */
#include "capture/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/image_buffers.h"
#include "core/interpreter.h"
#include "tests/support/test_support.h"

namespace {

dvrCommandArgs Line(const std::string& text) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(text, a);
  return a;
}

// A board with more inputs than the per-input arrays hold.
class WideBoard : public dvrBoard {
 public:
  // Overriding only the count and the name leaves every per-input check to the base class.
  explicit WideBoard(int inputs) : inputs_(inputs) {}
  int GetInputCount() override { return inputs_; }
  const char* GetTypeName() override { return "Wide"; }

 private:
  int inputs_;
};

TEST(Board, InputsOutsideTheBoardAreRefusedEverywhere) {
  struct Case {
    int inputs;
    int input;
    bool inside;
  };
  // An input counts as inside only below both the board's count and 256. With 300 inputs, 255
  // passes but 256 and 299 fail; a board of 0 inputs takes none. SetFrameRate answers the granted
  // rate, here 12, or 0 on refusal.
  const Case cases[] = {
      {32, 0, true},    {32, 31, true},       {32, 32, false}, {32, -1, false}, {32, INT_MIN, false},
      {32, INT_MAX, false}, {300, 255, true}, {300, 256, false}, {300, 299, false}, {0, 0, false},
  };
  for (const auto& c : cases) {
    WideBoard b(c.inputs);
    SCOPED_TRACE(std::to_string(c.inputs) + " inputs, input " + std::to_string(c.input));
    EXPECT_EQ(b.ClaimInput(c.input), c.inside ? 1 : 0);
    EXPECT_EQ(b.ReleaseInput(c.input), c.inside ? 1 : 0);
    EXPECT_EQ(b.SetResolution(c.input, 1), c.inside ? 1 : 0);
    EXPECT_EQ(b.SetFormat(c.input, 2), c.inside ? 1 : 0);
    EXPECT_EQ(b.SetFrameRate(c.input, 12), c.inside ? 12 : 0);
  }
}

TEST(Board, ClaimAndReleaseRefuseDoubles) {
  dvrBoard b;
  // Releasing an unclaimed input fails, and so does a second claim while it is held. After a
  // release the input can be claimed again.
  EXPECT_EQ(b.ReleaseInput(3), 0);
  EXPECT_EQ(b.ClaimInput(3), 1);
  EXPECT_EQ(b.ClaimInput(3), 0);
  EXPECT_EQ(b.IsInputInUse(3), 1);
  EXPECT_EQ(b.ReleaseInput(3), 1);
  EXPECT_EQ(b.ReleaseInput(3), 0);
  EXPECT_EQ(b.ClaimInput(3), 1);
}

TEST(Board, FrameRatesAreKeptInsideTheBudget) {
  // Rates are clamped to 0..30, and the stored rate is the clamped one: -5 and INT_MIN become 0,
  // while 31 and INT_MAX become 30.
  const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {1, 1}, {25, 25}, {30, 30}, {31, 30}, {INT_MAX, 30},
                                       {INT_MIN, 0}};
  for (auto [asked, granted] : cases) {
    dvrBoard b;
    EXPECT_EQ(b.SetFrameRate(4, asked), granted) << asked;
    EXPECT_EQ(b.GetStoredFrameRate(4), granted) << asked;
  }
}

TEST(Board, FreeInputListNamesEveryFreeInputFromOne) {
  dvrBoard b;
  ASSERT_EQ(b.ClaimInput(0), 1);
  ASSERT_EQ(b.ClaimInput(2), 1);
  dvrFreeInputList list;
  // count starts at 99 to show that ListFreeInputs overwrites it. With inputs 0 and 2 claimed, 30
  // of the 32 remain.
  list.count = 99;
  EXPECT_EQ(b.ListFreeInputs(list), 30);
  ASSERT_EQ(list.count, 30);
  // Labels number inputs from one ("Null [2]" is input 1), while input[] keeps the zero-based
  // numbers. The entry after the last has an empty label.
  const std::pair<int, const char*> expected[] = {{0, "Null [2]"}, {1, "Null [4]"}, {2, "Null [5]"}, {29, "Null [32]"}};
  for (auto [k, label] : expected) EXPECT_STREQ(list.label[k], label) << k;
  EXPECT_EQ(list.input[0], 1);
  EXPECT_EQ(list.input[1], 3);
  EXPECT_EQ(list.input[2], 4);
  EXPECT_EQ(list.input[29], 31);
  EXPECT_STREQ(list.label[30], "");
}

TEST(Board, FreeInputListStopsAtItsCapacity) {
  WideBoard b(300);
  dvrFreeInputList list;
  // 300 free inputs overflow the list. It stops at kMax, and entry 63 is input 63, labelled 64.
  EXPECT_EQ(b.ListFreeInputs(list), dvrFreeInputList::kMax);
  EXPECT_STREQ(list.label[63], "Wide [64]");
}

TEST(Board, SetLinesStoreByTypeWord) {
  struct Case {
    const char* line;
    int result;
    int videostd;
    const char* logged;  // the refusal's reason; nullptr: nothing logged
  };
  // The type word is matched without regard to case, and words after the value are ignored. A
  // wrong type, a non-number, a value beyond int, or an unknown key is refused and logged, and
  // videostd keeps its default of 1.
  const Case cases[] = {
      {"set board b videostd int 0", 1, 0, nullptr},
      {"set board b videostd INT 0", 1, 0, nullptr},
      {"set board b videostd int 0 and more", 1, 0, nullptr},
      {"set board b videostd bool 0", 0, 1, "Setting videostd of board b refused: the type \"bool\""},
      {"set board b videostd int x", 0, 1, "\"x\" is not a whole number"},
      {"set board b videostd int 99999999999", 0, 1, "is not a whole number"},
      {"set board b nokey int 0", 0, 1, "Setting nokey of board b refused: there is no such setting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    dvrBoard b;
    b.SetName("b");
    dvrtest::LogCapture log;
    EXPECT_EQ(b.SetSetting(Line(c.line)), c.result);
    EXPECT_EQ(b.GetVideoStandard(), c.videostd);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    } else {
      EXPECT_TRUE(log.Lines().empty()) << log.Text();
    }
  }
  dvrBoard b;
  // Entries added at run time take their typed values. A string value keeps everything after its
  // type word, double space included.
  b.GetSettings()->AddEntry("label", "Label", kSetText, kFlagSaveString);
  b.GetSettings()->AddEntry("gain", "Gain", kSetRange, kFlagSaveFloat);
  b.SetSetting(Line("set board b label string two  words"));
  b.SetSetting(Line("set board b gain float 1.5"));
  EXPECT_EQ(b.GetSettings()->GetString("label"), "two  words");
  EXPECT_FLOAT_EQ(b.GetSettings()->GetFloat("gain"), 1.5f);
}

TEST(Board, NamesAreCutToTheFieldAndNameTheTable) {
  dvrBoard b;
  // Until a name is set, the table's object name is "temporary".
  EXPECT_EQ(b.GetSettings()->GetObjectName(), "temporary");
  EXPECT_EQ(b.GetSettings()->GetScope(), "board");
  b.SetName(std::string(40, 'n'));
  // Names are cut to 31 bytes.
  EXPECT_EQ(b.GetName(), std::string(31, 'n'));
  // A character of several bytes is never split.
  b.SetName(std::string(30, 'a') + "\xC3\xA4");
  // 30 'a' plus a two-byte character makes 32 bytes. Cutting at 31 would split the character, so
  // it is dropped whole, leaving 30.
  EXPECT_EQ(b.GetName(), std::string(30, 'a'));
  b.SetName("Front");
  EXPECT_EQ(b.GetSettings()->GetObjectName(), "Front");
}

// The pattern is (x + r) mod 256 over 40 rows of 704 bytes, r one offset per picture.
int PatternOffset(const uint8_t* p) { return p[0]; }

// Every picture byte against the pattern filled one byte at a time: pictures larger than the
// pattern, pictures that end inside it (on a row boundary and inside a row), both pixel sizes.
TEST(Board, TestPatternPaintsOnlyTheTopOfThePicture) {
  struct Case {
    int w, h, format;
  } cases[] = {{352, 288, DVR_PIXEL_UYVY}, {704, 576, DVR_PIXEL_UYVY}, {16, 16, DVR_PIXEL_UYVY},
               {32, 20, DVR_PIXEL_UYVY},   {704, 16, DVR_PIXEL_UYVY},  {100, 50, DVR_PIXEL_RGB24},
               {640, 480, DVR_PIXEL_RGB24}, {18, 17, DVR_PIXEL_BGR24}};
  dvrBoard b;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format);
    dvrImageBuffers buffers;
    ASSERT_TRUE(buffers.Init(c.w, c.h, c.format, 2));
    uint8_t* picture = buffers.GetBuffer(0);
    const size_t size = buffers.GetPictureBytes();
    for (int round = 0; round < 3; ++round) {
      // The 0xAB fill shows which bytes GetImage leaves alone: every byte past 40 * 704 = 28,160
      // must still read 0xAB.
      std::memset(picture, 0xAB, size);
      ASSERT_EQ(b.GetImage(0, &buffers), 1);
      // Byte 0 is (0 + r) % 256, so for offsets below 256 it gives r back.
      const int r = PatternOffset(picture);
      EXPECT_LT(r, 100);
      std::vector<uint8_t> expected(size, 0xAB);
      // Byte 705, for example, is row 1, column 1, and is expected to be (1 + r) % 256.
      for (size_t k = 0; k < std::min<size_t>(size, 40 * 704); ++k)
        expected[k] = static_cast<uint8_t>((k % 704 + r) % 256);
      const auto differs = std::mismatch(expected.begin(), expected.end(), picture);
      EXPECT_EQ(differs.first, expected.end()) << "byte " << (differs.first - expected.begin());
    }
  }
}

TEST(Board, TestPatternNeverPassesASmallPicture) {
  // 16 x 16 UYVY is 512 bytes: far less than the pattern's 28,160.
  const std::pair<int, int> sizes[] = {{16, 16}, {32, 20}, {704, 16}};
  for (auto [w, h] : sizes) {
    dvrImageBuffers buffers;
    ASSERT_TRUE(buffers.Init(w, h, DVR_PIXEL_UYVY, 2));
    dvrBoard b;
    EXPECT_EQ(b.GetImage(0, &buffers), 1);
    const uint8_t* p = buffers.GetBuffer(0);
    const size_t last = buffers.GetPictureBytes() - 1;
    // For 16 x 16 UYVY the last byte is 511, which is expected to be (511 + r) % 256. The pattern
    // is cut exactly at the picture's end.
    EXPECT_EQ(p[last], static_cast<uint8_t>((last % 704 + p[0]) % 256)) << w << "x" << h;
  }
  dvrBoard b;
  dvrImageBuffers empty;
  // An uninitialized buffer set and a null pointer both make GetImage return 0.
  EXPECT_EQ(b.GetImage(0, &empty), 0);
  EXPECT_EQ(b.GetImage(0, nullptr), 0);
}

TEST(Board, PatternOffsetsFollowTheBoardsOwnSeed) {
  auto offsets = [](uint64_t seed) {
    dvrImageBuffers buffers;
    EXPECT_TRUE(buffers.Init(352, 288, DVR_PIXEL_UYVY, 2));
    dvrBoard b;
    // The same seed must give the same 20 offsets, and another seed a different sequence.
    b.SeedPattern(seed);
    std::vector<int> out;
    for (int i = 0; i < 20; ++i) {
      b.GetImage(0, &buffers);
      out.push_back(PatternOffset(buffers.GetBuffer(0)));
    }
    return out;
  };
  const auto a = offsets(7);
  EXPECT_EQ(a, offsets(7));
  EXPECT_NE(a, offsets(8));
  // The pattern moves: not every picture has the same offset.
  EXPECT_NE(std::count(a.begin(), a.end(), a[0]), static_cast<long>(a.size()));
}

TEST(Board, ManyThreadsShareOneBoardsPattern) {
  dvrBoard b;
  std::vector<std::thread> threads;
  // Eight threads take 200 pictures each from one board, inputs cycling over 0..31. Every offset
  // read back must still fall below 100.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&b] {
      dvrImageBuffers buffers;
      ASSERT_TRUE(buffers.Init(352, 288, DVR_PIXEL_UYVY, 2));
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(b.GetImage(i % 32, &buffers), 1);
        ASSERT_LT(PatternOffset(buffers.GetBuffer(0)), 100);
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(Board, TestBoardAnswers) {
  dvrBoard b;
  // The base board's fixed answers: 32 inputs, 16 alarm inputs, 16 outputs, type "Null", video
  // standard 1, and not opened.
  EXPECT_EQ(b.Probe(), 1);
  EXPECT_EQ(b.GetInputCount(), 32);
  EXPECT_EQ(b.GetAlarmInputCount(), 16);
  EXPECT_EQ(b.GetOutputCount(), 16);
  EXPECT_EQ(b.GetCameraModel(5), kModelGeneric);
  EXPECT_STREQ(b.GetTypeName(), "Null");
  EXPECT_EQ(b.GetVideoStandard(), 1);
  EXPECT_FALSE(b.WasOpened());
}

TEST(TemplateBoard, ComesAndGoesWithTheStartSequence) {
  EXPECT_EQ(GetTemplateBoard(), nullptr);
  CreateTemplateBoard();
  // held is taken before the destroy. The global is null afterwards, yet the board reached through
  // held still claims inputs.
  auto held = GetTemplateBoard();
  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(held->GetTypeName(), "Null");
  DestroyTemplateBoard();
  EXPECT_EQ(GetTemplateBoard(), nullptr);
  // A camera that still holds it keeps a usable board.
  EXPECT_EQ(held->ClaimInput(0), 1);
}

}  // namespace
