// What the server logs about its peers. Any peer can make these lines happen at will, so each
// kind has a limit of its own (per connection or per address) and all of them share one budget of
// bytes across every peer: no flood, from however many addresses, adds more than about half a
// megabyte a minute, and the lines left out are counted in the log.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/log.h"

class dvrPeerLog {
 public:
  static constexpr uint64_t kBytesPerSecond = 8 * 1024;
  static constexpr uint64_t kBurstBytes = 64 * 1024;
  // The lines that end a connection whose accept was logged (its disconnect or time-out and
  // "Connection lost!") follow unasked: their room is taken with the accept.
  static constexpr uint64_t kEndBytes = 160;
  static constexpr unsigned kPerAddressPerSecond = 2;  // a client opens two connections
  // A user who mistypes is logged whole; one address refused again and again, about one a second.
  static constexpr unsigned kRefusalsPerAddress = 10;
  static constexpr uint64_t kRefusalsMs = 10000;
  static constexpr size_t kMaxAddresses = 4096;

  dvrPeerLog() = default;
  // Lines about an address (its connects and closes): a few a second per address, with the count
  // of those left out, then the budget. False when the line was left out.
  bool ForAddress(const std::string& address, const std::string& message, uint64_t reserveBytes = 0) {
    return Keyed('c' + address, 1000, kPerAddressPerSecond, message, reserveBytes);
  }
  // A refused login from the address: its own limit, then the budget.
  bool Refusal(const std::string& address, const std::string& message) {
    return Keyed('r' + address, kRefusalsMs, kRefusalsPerAddress, message, 0);
  }
  // Lines with no limit of their own: the budget only.
  bool Write(const std::string& message) { return budget_.Write(dvr::EscapeControl(message)); }
  dvr::LogBudget& Budget() { return budget_; }
  // Starts the budget again full (tests choose a small one).
  void SetBudget(uint64_t bytesPerSecond, uint64_t burstBytes) { budget_.SetBudget(bytesPerSecond, burstBytes); }
  // From the main tick: the count of the lines left out does not wait for the next line.
  void Tick() { budget_.ReportLeftOut(); }

 private:
  bool Keyed(const std::string& key, uint64_t intervalMs, unsigned perInterval, const std::string& message,
             uint64_t reserveBytes);

  dvr::LogBudget budget_{kBytesPerSecond, kBurstBytes, "[SERVER]"};
  std::mutex mutex_;
  std::map<std::string, dvr::RateLimitedLog> keyed_;  // by kind and address
};
