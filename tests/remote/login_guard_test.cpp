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

// Addresses earlier and later in address order than the flood's, blocked or counting.
TEST_F(LoginGuard, BlocksAndCountedFailuresOutlastAFloodFromOtherAddresses) {
  const uint64_t t0 = 1000;
  Block(guard_, "1.0.0.1", t0);
  Block(guard_, "127.0.0.1", t0);
  for (int i = 0; i < kFailures - 1; ++i) ASSERT_TRUE(Fail(guard_, "9.9.9.9", t0));
  dvrtest::LogCapture log;
  Flood(guard_, 4200, t0 + 10);
  // The addresses past the table's room were refused unchecked, and that was logged.
  EXPECT_TRUE(log.Contains(Address(static_cast<int>(dvrLoginGuard::kMaxAddresses) - 3)));
  for (const char* blocked : {"1.0.0.1", "127.0.0.1"}) EXPECT_FALSE(guard_.Begin(blocked, t0 + 20)) << blocked;
  // Its four failures still count: one more blocks it.
  ASSERT_TRUE(Fail(guard_, "9.9.9.9", t0 + 20));
  EXPECT_FALSE(guard_.Begin("9.9.9.9", t0 + 30));
  for (const char* blocked : {"1.0.0.1", "127.0.0.1"}) EXPECT_FALSE(guard_.Begin(blocked, t0 + kBlockMs - 1)) << blocked;
}

TEST_F(LoginGuard, AFullTableRefusesNewAddressesUntilWindowsRunOut) {
  const uint64_t t0 = 1000;
  Block(guard_, "127.0.0.1", t0);
  EXPECT_EQ(Flood(guard_, 5000, t0), static_cast<int>(dvrLoginGuard::kMaxAddresses) - 1);
  EXPECT_FALSE(guard_.Begin("192.0.2.1", t0 + 1));
  // An address already in the table is still checked.
  EXPECT_TRUE(guard_.Begin(Address(0), t0 + 1));
  guard_.End(Address(0), t0 + 1, false);
  // Once the flood's window has run out its entries are forgotten; the block still holds.
  const uint64_t later = t0 + kWindowMs;
  EXPECT_TRUE(guard_.Begin("192.0.2.1", later));
  guard_.End("192.0.2.1", later, false);
  EXPECT_EQ(Flood(guard_, 5000, later, 10000), static_cast<int>(dvrLoginGuard::kMaxAddresses) - 1);
  EXPECT_FALSE(guard_.Begin("127.0.0.1", later));
  // And the block's own end frees its entry in turn: the table does not fill for ever.
  const uint64_t end = t0 + kBlockMs;
  EXPECT_TRUE(guard_.Begin("127.0.0.1", end));
  guard_.End("127.0.0.1", end, false);
  EXPECT_EQ(Flood(guard_, 5000, end + kWindowMs, 20000), static_cast<int>(dvrLoginGuard::kMaxAddresses));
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
