// Refused remote logins per peer address: after too many failures in a window the address is
// refused without a check for a while, which makes guessing passwords over the network slow.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

struct dvrLoginLimits {
  int failures = 5;           // failures within the window that block the address
  int windowMs = 60000;
  int blockMs = 60000;
  int replyDelayMs = 1000;    // a refusal is answered this late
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
  bool IsBlocked(const std::string& address, uint64_t nowMs);
  // Counts a refused login; true when this failure blocked the address.
  bool Fail(const std::string& address, uint64_t nowMs);

 private:
  struct Entry {
    std::deque<uint64_t> failures;
    uint64_t blockedUntil = 0;
  };
  void Prune(uint64_t nowMs);  // under mutex_

  mutable std::mutex mutex_;
  dvrLoginLimits limits_;
  std::map<std::string, Entry> entries_;
};
