/*
 * Tests the slot scheduler, which spreads each camera's frame rate over the slots of one second
 * and marks the rest idle. Build makes the two calls in the order the scheduler needs: first
 * SetupAttribute with slot count, camera count and idle marker, then BuildSchedule over a rate
 * array. SlotsOf lists where one camera landed. The tests check worked layouts, every fitting rate
 * vector of up to four cameras, rates that do not fit, and how SetupAttribute bounds its counts.
 */
#include "capture/slot_scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kIdle = 99;

std::vector<int> Build(int slots, std::vector<int> rates) {
  dvrSlotScheduler s;
  s.SetupAttribute(slots, static_cast<int>(rates.size()), kIdle);
  // Filled with -1 first, so a slot that BuildSchedule left unwritten shows as neither a camera
  // nor idle.
  std::vector<int> table(slots, -1);
  s.BuildSchedule(rates.data(), table.data());
  return table;
}

std::vector<int> SlotsOf(const std::vector<int>& table, int camera) {
  std::vector<int> out;
  for (int i = 0; i < static_cast<int>(table.size()); ++i)
    if (table[i] == camera) out.push_back(i);
  return out;
}

TEST(SlotScheduler, WorkedExamples) {
  struct Case {
    int slots;
    std::vector<int> rates;
    std::vector<std::vector<int>> slotsOf;  // per camera
    std::vector<int> idle;
  };
  // In the first case, rates 10+5+0+5 take 20 of the 25 slots. The other 5 are idle, every fifth
  // slot from 0, and camera 2 with rate 0 gets none. With 28 of 30 slots taken in the second case,
  // two are idle, and only camera 0's slots are pinned down.
  const Case cases[] = {
      {25,
       {10, 5, 0, 5},
       {{2, 4, 7, 9, 12, 14, 17, 19, 22, 24}, {3, 8, 13, 18, 23}, {}, {1, 6, 11, 16, 21}},
       {0, 5, 10, 15, 20}},
      {30, {7, 7, 7, 7}, {{3, 8, 12, 16, 20, 25, 29}}, {4, 21}},
      {25, {25}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}}, {}},
      {25, {0, 0, 0, 0}, {{}, {}, {}, {}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                            22, 23, 24}},
  };
  for (const auto& c : cases) {
    const auto table = Build(c.slots, c.rates);
    for (size_t k = 0; k < c.slotsOf.size(); ++k) EXPECT_EQ(SlotsOf(table, static_cast<int>(k)), c.slotsOf[k]) << k;
    EXPECT_EQ(SlotsOf(table, kIdle), c.idle);
  }
}

// Every rate vector of up to four cameras that fits the second: each camera gets exactly its
// rate (one owner per slot, so a collision would show as a missing frame).
TEST(SlotScheduler, EveryFittingVectorGetsItsExactRates) {
  for (int slots : {25, 30}) {
    for (int cameras = 1; cameras <= 4; ++cameras) {
      std::vector<int> rates(cameras, 0);
      for (;;) {
        int sum = 0;
        for (int r : rates) sum += r;
        if (sum <= slots) {
          const auto table = Build(slots, rates);
          int idle = 0;
          for (int v : table) {
            ASSERT_TRUE(v == kIdle || (v >= 0 && v < cameras)) << v;
            idle += v == kIdle;
          }
          for (int k = 0; k < cameras; ++k)
            ASSERT_EQ(static_cast<int>(SlotsOf(table, k).size()), rates[k]) << slots << " slots, camera " << k;
          ASSERT_EQ(idle, slots - sum);
        }
        // Advances the rates like an odometer: camera 0 counts up, and past slots it wraps to 0
        // and carries into the next camera. A carry out of the last camera ends the loop. With 25
        // slots and 4 cameras that is 26^4 vectors, of which only those summing to at most 25 are
        // built.
        int k = 0;
        while (k < cameras && ++rates[k] > slots) rates[k++] = 0;
        if (k == cameras) break;
      }
    }
  }
}

TEST(SlotScheduler, RatesOverTheSecondNeverShareOrSpill) {
  struct Case {
    int slots;
    std::vector<int> rates;
    std::vector<int> expected;  // slots per camera
  };
  // With {20, 20}, camera 1 gets only the 5 slots left; a negative rate counts as 0.
  const Case cases[] = {
      {25, {30}, {25}},         // opened under PAL, asked under NTSC
      {25, {30, 5}, {25, 0}},   // the second is refused, not mapped onto camera 0
      {25, {20, 20}, {20, 5}},  // capped at the free slots
      {25, {-4, 10}, {0, 10}},
  };
  for (const auto& c : cases) {
    const auto table = Build(c.slots, c.rates);
    for (size_t k = 0; k < c.expected.size(); ++k)
      EXPECT_EQ(static_cast<int>(SlotsOf(table, static_cast<int>(k)).size()), c.expected[k]) << k;
  }
}

TEST(SlotScheduler, SetupAttributeKeepsItsCountsInRange) {
  struct Case {
    int rate, cameras, slots, perGroup;
  };
  // Slot counts 25 and 30 are kept, while 31, 62 and -5 become 1. Camera counts 4 and 16 are kept,
  // 33 and -1 become 1, and 40 becomes 7.
  const Case cases[] = {{25, 4, 25, 4}, {30, 16, 30, 16}, {31, 33, 1, 1}, {62, 40, 1, 7}, {-5, -1, 1, 1}};
  for (const auto& c : cases) {
    dvrSlotScheduler s;
    s.SetupAttribute(c.rate, c.cameras, kIdle);
    EXPECT_EQ(s.GetSlots(), c.slots) << c.rate;
    EXPECT_EQ(s.GetCameras(), c.perGroup) << c.cameras;
  }
}

}  // namespace
