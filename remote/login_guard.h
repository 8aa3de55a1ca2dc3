// Refused remote logins per peer address: after too many failures in a window the address is
// refused without a check for a while, which makes guessing passwords over the network slow.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/log.h"

struct dvrLoginLimits {
  int failures = 5;           // failures within the window that block the address
  int windowMs = 60000;
  int blockMs = 60000;
  int replyDelayMs = 1000;    // a refusal is answered this late
  int waitingPerAddress = 4;  // connections of one address that may wait for their login at once
  int checksPerSecond = 10;   // password checks begun, across all addresses
};

// The limits, or those DVR_SERVER_LOGIN_LIMITS gives as "failures:window s:block s:delay ms"
// (a deployment that wants them stricter, or tests that cannot wait a minute). A value that
// does not parse keeps the defaults and is logged.
dvrLoginLimits LoginLimitsFromEnvironment();

class dvrLoginGuard {
 public:
  static constexpr size_t kMaxAddresses = 4096;

  explicit dvrLoginGuard(const dvrLoginLimits& limits = {}) : limits_(limits) {}

  void SetLimits(const dvrLoginLimits& limits);
  dvrLoginLimits GetLimits() const;
  // Before a password check. False when the address is blocked, or when its failures in the
  // window and the checks of it still running reach the limit: however many logins arrive at
  // once, no more are checked than may fail. True holds a place that End gives back. An address
  // is remembered while its block or a failure's window runs; when kMaxAddresses are, the one
  // that blocks nothing and counted last the longest ago is forgotten, so a flood of addresses
  // lifts no block; when every one blocks, a new address is refused (logged, and full set).
  bool Begin(const std::string& address, uint64_t nowMs, bool* full = nullptr);
  // After a check that Begin let through; a failure is counted. True when it blocked the address.
  // A success makes the address one that logged in before as user.
  bool End(const std::string& address, uint64_t nowMs, bool failed, const std::string& user = "");
  // A login from the address that was refused before its check could run (it gave its place, or
  // its time ran out waiting): a failure like any other, so a flood blocks its own addresses.
  // True when it blocked the address.
  bool Fail(const std::string& address, uint64_t nowMs);
  // A check that Begin let through and that never ran because the server stopped taking logins:
  // nothing is counted either way.
  void Abandon(const std::string& address);
  // Failures of the address in the window, and its checks running.
  int Failures(const std::string& address, uint64_t nowMs) const;
  // The address logged in successfully as user before: the last kKnownPerUser addresses of
  // every user are remembered, so no account's logins push out another's.
  bool LoggedInBefore(const std::string& address, const std::string& user) const;

  static constexpr size_t kKnownPerUser = 8;
  // User names remembered (more than a recorder has users, for renamed and deleted ones).
  static constexpr size_t kMaxKnownUsers = 256;

 private:
  struct Entry {
    std::deque<uint64_t> failures;
    uint64_t blockedUntil = 0;
    uint64_t lastMs = 0;
    int checking = 0;
  };
  void Prune(uint64_t nowMs);  // under mutex_
  // Under mutex_: the address's entry, made when there is room; null when the table is full of
  // blocks (full set, logged).
  Entry* EntryLocked(const std::string& address, uint64_t nowMs, bool* full);
  // Under mutex_: counts a failure; true when it blocked the address.
  bool FailLocked(Entry& e, uint64_t nowMs);
  // Under mutex_: forgets the entry that blocks nothing and counted last the longest ago; false
  // when every entry blocks or is in a check.
  bool ForgetOneLocked(uint64_t nowMs);

  mutable std::mutex mutex_;
  dvrLoginLimits limits_;
  std::map<std::string, Entry> entries_;
  struct Known {
    std::deque<std::string> addresses;  // the latest last
    uint64_t lastCount = 0;
  };
  std::map<std::string, Known> known_;  // by user name
  uint64_t knownCount_ = 0;
  dvr::RateLimitedLog fullLog_;
};
