// The full-screen enlargement on an injected clock: held until released, timed afterwards,
// replaced by a second enlargement, ended by Esc or by the window closing.
#include "gui/live/enlargement.h"

#include <gtest/gtest.h>

namespace {

// Checks dvrEnlargement against times passed in by hand instead of a real clock. The table test
// gives each scenario a new object and runs its Enlarge, Release and Tick steps in order. On
// Enlarge it checks the window entered and the window replaced. On Tick it checks the window
// reported as leaving. The other tests end an enlargement by Forget for a closing window and by
// End for Esc, and enlarge with a negative number of seconds.
constexpr int kNone = dvrEnlargement::kNone;
constexpr uint64_t t = 1'000'000;  // the moment of the first enlargement, in ms

TEST(Enlargement, HeldUntilReleasedThenTimed) {
  struct Step {
    enum Op { Enlarge, Release, Tick } op;
    uint64_t at;
    int window, seconds;  // Enlarge
    // Release steps use none of the other fields, so their zeros mean nothing.
    int expectLeave;      // Tick: the window leaving; Enlarge: the window replaced
  };
  // In the second scenario the window is enlarged at t for 10 s and released at t + 4'000. It
  // stays through the tick at exactly t + 10'000 and leaves at t + 10'040, the first tick past the
  // end. In the fifth scenario the re-enlarge at t + 8'000 moves the end to t + 18'000.
  struct Scenario {
    const char* what;
    std::vector<Step> steps;
  } const scenarios[] = {
      {"held: stays however long until released",
       {{Step::Enlarge, t, 2, 10, kNone}, {Step::Tick, t + 10'001, 0, 0, kNone},
        {Step::Tick, t + 3'600'000, 0, 0, kNone}}},
      {"released before t + 10: leaves at the first tick after t + 10",
       {{Step::Enlarge, t, 2, 10, kNone}, {Step::Release, t + 4'000, 0, 0, 0}, {Step::Tick, t + 4'040, 0, 0, kNone},
        {Step::Tick, t + 10'000, 0, 0, kNone}, {Step::Tick, t + 10'040, 0, 0, 2}, {Step::Tick, t + 10'080, 0, 0, kNone}}},
      {"released after t + 10: leaves at the next tick",
       {{Step::Enlarge, t, 2, 10, kNone}, {Step::Tick, t + 20'000, 0, 0, kNone}, {Step::Release, t + 20'010, 0, 0, 0},
        {Step::Tick, t + 20'040, 0, 0, 2}}},
      {"a second enlargement replaces the first at once and starts anew",
       {{Step::Enlarge, t, 2, 10, kNone}, {Step::Enlarge, t + 1'000, 1, 5, 2}, {Step::Release, t + 1'010, 0, 0, 0},
        {Step::Tick, t + 6'000, 0, 0, kNone}, {Step::Tick, t + 6'040, 0, 0, 1}}},
      {"enlarging the enlarged window again restarts its time",
       {{Step::Enlarge, t, 2, 10, kNone}, {Step::Enlarge, t + 8'000, 2, 10, kNone}, {Step::Release, t + 8'010, 0, 0, 0},
        {Step::Tick, t + 12'000, 0, 0, kNone}, {Step::Tick, t + 18'040, 0, 0, 2}}},
      {"release without an enlargement changes nothing",
       {{Step::Release, t, 0, 0, 0}, {Step::Tick, t + 100'000, 0, 0, kNone}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    dvrEnlargement e;
    for (const Step& st : s.steps) {
      switch (st.op) {
        case Step::Enlarge: {
          const auto c = e.Enlarge(st.window, st.seconds, st.at);
          EXPECT_EQ(c.enter, st.window);
          EXPECT_EQ(c.leave, st.expectLeave);
          EXPECT_EQ(e.Enlarged(), st.window);
          // Every Enlarge holds, even one that replaces another, so only a Release lets a later
          // Tick end it.
          EXPECT_TRUE(e.Held());
          break;
        }
        case Step::Release: e.Release(); break;
        case Step::Tick: EXPECT_EQ(e.Tick(st.at), st.expectLeave) << "at t + " << (st.at - t); break;
      }
    }
  }
}

TEST(Enlargement, ClosingOrEscEndsIt) {
  dvrEnlargement e;
  e.Enlarge(7, 10, t);
  // Forget returns true only for the enlarged window.
  EXPECT_FALSE(e.Forget(3));  // another window closing leaves the enlargement alone
  EXPECT_EQ(e.Enlarged(), 7);
  EXPECT_TRUE(e.Forget(7));
  EXPECT_EQ(e.Enlarged(), kNone);
  // A forgotten enlargement leaves nothing for a later Tick to end.
  EXPECT_EQ(e.Tick(t + 60'000), kNone);

  e.Enlarge(4, 10, t);
  EXPECT_EQ(e.End(), 4);  // Esc, even while held
  EXPECT_EQ(e.Enlarged(), kNone);
  EXPECT_FALSE(e.Held());
  // With nothing enlarged, End reports kNone.
  EXPECT_EQ(e.End(), kNone);
}

TEST(Enlargement, NegativeSecondsEndAtTheNextTick) {
  dvrEnlargement e;
  e.Enlarge(1, -5, t);
  e.Release();
  // The enlargement ends 5 s before t, but the tick at t itself still keeps it; only the later
  // tick at t + 1 ends it.
  EXPECT_EQ(e.Tick(t), kNone);
  EXPECT_EQ(e.Tick(t + 1), 1);
}

}  // namespace
