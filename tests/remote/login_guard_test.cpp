#include "remote/login_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

constexpr int kFailures = 5;
constexpr int kWindowMs = 600000;
constexpr int kBlockMs = 900000;

std::string Address(int i) { return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); }

// One refused check of an unknown user name from address: cheap for a peer, so many come.
bool Fail(dvrLoginGuard& g, const std::string& address, uint64_t now) {
  if (!g.Begin(address, now)) return false;
  g.End(address, now, true);
  return true;
}

void Block(dvrLoginGuard& g, const std::string& address, uint64_t now) {
  for (int i = 0; i < kFailures; ++i) ASSERT_TRUE(Fail(g, address, now));
  ASSERT_FALSE(g.Begin(address, now));
}

// Failed checks from count other addresses; how many of them were checked.
int Flood(dvrLoginGuard& g, int count, uint64_t now, int first = 0) {
  int checked = 0;
  for (int i = first; i < first + count; ++i) checked += Fail(g, Address(i), now);
  return checked;
}

class LoginGuard : public ::testing::Test {
 protected:
  dvrLoginGuard guard_{{kFailures, kWindowMs, kBlockMs, 0}};
};

// Addresses earlier and later in address order than the flood's: a flood of new addresses, each
// counting one failure, is checked, and the blocks hold through it.
TEST_F(LoginGuard, BlocksOutlastAFloodFromOtherAddresses) {
  const uint64_t t0 = 1000;
  Block(guard_, "1.0.0.1", t0);
  Block(guard_, "127.0.0.1", t0);
  EXPECT_EQ(Flood(guard_, 4400, t0 + 10), 4400);
  for (const char* blocked : {"1.0.0.1", "127.0.0.1"}) EXPECT_FALSE(guard_.Begin(blocked, t0 + 20)) << blocked;
  EXPECT_TRUE(guard_.Begin("192.0.2.1", t0 + 20));
  guard_.End("192.0.2.1", t0 + 20, false);
  for (const char* blocked : {"1.0.0.1", "127.0.0.1"}) EXPECT_FALSE(guard_.Begin(blocked, t0 + kBlockMs - 1)) << blocked;
}

// With the table full, the entry that blocks nothing and counted last the longest ago gives way:
// its failures count again from nothing; a newer one's still count.
TEST_F(LoginGuard, AFullTableForgetsTheOldestEntryThatBlocksNothing) {
  const uint64_t t0 = 1000;
  for (int i = 0; i < kFailures - 1; ++i) ASSERT_TRUE(Fail(guard_, "9.9.9.1", t0));
  Flood(guard_, static_cast<int>(dvrLoginGuard::kMaxAddresses) - 2, t0 + 1);
  for (int i = 0; i < kFailures - 1; ++i) ASSERT_TRUE(Fail(guard_, "9.9.9.2", t0 + 2));
  ASSERT_TRUE(Fail(guard_, "192.0.2.1", t0 + 3));  // the table was full: 9.9.9.1 gave way
  for (int i = 0; i < kFailures - 1; ++i) EXPECT_TRUE(Fail(guard_, "9.9.9.1", t0 + 4)) << i;
  ASSERT_TRUE(Fail(guard_, "9.9.9.2", t0 + 4));
  EXPECT_FALSE(guard_.Begin("9.9.9.2", t0 + 5));
}

TEST_F(LoginGuard, ATableOfBlocksRefusesNewAddressesUntilTheBlocksEnd) {
  const uint64_t t0 = 1000;
  for (int i = 0; i < static_cast<int>(dvrLoginGuard::kMaxAddresses); ++i) Block(guard_, Address(i), t0);
  dvrtest::LogCapture log;
  bool full = false;
  EXPECT_FALSE(guard_.Begin("192.0.2.1", t0 + 1, &full));
  EXPECT_TRUE(full);
  EXPECT_TRUE(log.Contains("192.0.2.1"));
  const uint64_t end = t0 + kBlockMs;
  EXPECT_TRUE(guard_.Begin("192.0.2.1", end, &full));
  EXPECT_FALSE(full);
  guard_.End("192.0.2.1", end, false);
}

void Succeed(dvrLoginGuard& g, const std::string& address, const std::string& user, uint64_t now = 1000) {
  ASSERT_TRUE(g.Begin(address, now)) << address;
  g.End(address, now, false, user);
}

// An address earns its place for the user it logged in as, and only by a success.
TEST_F(LoginGuard, AnAddressLoggedInBeforeAsThatUserOnly) {
  ASSERT_TRUE(Fail(guard_, "192.0.2.1", 1000));
  EXPECT_FALSE(guard_.LoggedInBefore("192.0.2.1", ""));
  Succeed(guard_, "192.0.2.2", "alice");
  EXPECT_TRUE(guard_.LoggedInBefore("192.0.2.2", "alice"));
  EXPECT_FALSE(guard_.LoggedInBefore("192.0.2.2", "bob"));
  EXPECT_FALSE(guard_.LoggedInBefore("192.0.2.3", "alice"));
  // A check abandoned before it ran counts neither way, and gives its place back.
  for (int i = 0; i < kFailures; ++i) {
    ASSERT_TRUE(guard_.Begin("192.0.2.3", 1000)) << i;
    guard_.Abandon("192.0.2.3");
  }
  EXPECT_FALSE(guard_.LoggedInBefore("192.0.2.3", "alice"));
  EXPECT_EQ(guard_.Failures("192.0.2.3", 1000), 0);
}

// A login refused before its check (it gave way, its time ran out) is a failure like a checked
// one: five of them block the address, checked or not, and a block holds a known address too.
TEST_F(LoginGuard, LoginsRefusedUncheckedCountAsFailures) {
  struct Case {
    int checked, unchecked;
  } cases[] = {{0, kFailures}, {2, kFailures - 2}, {kFailures - 1, 1}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string address = "192.0.3." + std::to_string(n++);
    Succeed(guard_, address, "alice");
    bool blocked = false;
    for (int i = 0; i < c.checked; ++i) ASSERT_TRUE(Fail(guard_, address, 2000));
    for (int i = 0; i < c.unchecked; ++i) blocked = guard_.Fail(address, 2000);
    EXPECT_TRUE(blocked) << address;
    EXPECT_FALSE(guard_.Begin(address, 2001)) << address;
    EXPECT_TRUE(guard_.LoggedInBefore(address, "alice")) << address;
  }
  // One short of the limit blocks nothing.
  for (int i = 0; i < kFailures - 1; ++i) EXPECT_FALSE(guard_.Fail("192.0.3.99", 2000));
  EXPECT_EQ(guard_.Failures("192.0.3.99", 2000), kFailures - 1);
  EXPECT_TRUE(guard_.Begin("192.0.3.99", 2001));
}

// Every user keeps his last addresses: one account logging in from many addresses pushes out
// only its own oldest, never another user's.
TEST_F(LoginGuard, EachUserKeepsHisLastAddresses) {
  Succeed(guard_, "192.0.2.1", "alice");
  for (int i = 0; i < 1030; ++i) Succeed(guard_, Address(i), "mallory");
  EXPECT_TRUE(guard_.LoggedInBefore("192.0.2.1", "alice"));
  const int per = static_cast<int>(dvrLoginGuard::kKnownPerUser);
  for (int i = 1030 - per; i < 1030; ++i) EXPECT_TRUE(guard_.LoggedInBefore(Address(i), "mallory")) << i;
  EXPECT_FALSE(guard_.LoggedInBefore(Address(1030 - per - 1), "mallory"));
  // A success again from an address keeps it among the last.
  for (int i = 0; i < per; ++i) {
    Succeed(guard_, "192.0.2.1", "alice");
    Succeed(guard_, "192.0.2." + std::to_string(10 + i), "alice");
  }
  EXPECT_TRUE(guard_.LoggedInBefore("192.0.2.1", "alice"));
  EXPECT_FALSE(guard_.LoggedInBefore("192.0.2.10", "alice"));
  // Many user names: the one that logged in last the longest ago is forgotten first.
  for (int i = 0; i < static_cast<int>(dvrLoginGuard::kMaxKnownUsers) - 1; ++i)
    Succeed(guard_, "192.0.4.1", "user" + std::to_string(i));
  EXPECT_TRUE(guard_.LoggedInBefore("192.0.2.1", "alice"));
  EXPECT_FALSE(guard_.LoggedInBefore(Address(1029), "mallory"));
}

// Successful logins leave nothing behind that would fill the table.
TEST_F(LoginGuard, SuccessfulLoginsTakeNoPlace) {
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(guard_.Begin(Address(i), 1000)) << i;
    guard_.End(Address(i), 1000, false);
  }
  EXPECT_EQ(Flood(guard_, 10, 1000, 6000), 10);
}

}  // namespace
