/*
 * Counts failed password checks per peer address. Each entry in entries_ holds the times of recent
 * failures, a block deadline, the time it was last touched and the number of checks now running.
 * Begin drops stale failures and reserves a check place, which End or Abandon gives back. A
 * failure from End or Fail goes through FailLocked, which sets the block once the count reaches
 * the limit. A successful End records the address in the user's known list. Every public method
 * takes mutex_.
 */
#include "remote/login_guard.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/log.h"

namespace {
// Parses the digits before the next colon (or to the end) as one whole number in range, then moves
// rest past that colon; the last field leaves rest empty.
bool ParseField(std::string_view& rest, int& out, int minimum, int maximum) {
  const size_t colon = rest.find(':');
  const std::string_view field = rest.substr(0, colon);
  int v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size() || v < minimum || v > maximum) return false;
  out = v;
  rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  return true;
}
}  // namespace

dvrLoginLimits LoginLimitsFromEnvironment() {
  dvrLoginLimits limits;
  const char* env = std::getenv("DVR_SERVER_LOGIN_LIMITS");
  if (!env || !*env) return limits;
  std::string_view rest(env);
  dvrLoginLimits read;
  int windowS = 0, blockS = 0;
  // Example: "5:60:300:500" gives 5 failures, a 60000 ms window, a 300000 ms block and a 500 ms
  // delay; "5:60:300:500:7" leaves "7" in rest and is refused whole. The largest allowed 86400 s
  // is 86400000 ms, which still fits an int.
  if (ParseField(rest, read.failures, 1, 1000) && ParseField(rest, windowS, 1, 86400) &&
      ParseField(rest, blockS, 1, 86400) && ParseField(rest, read.replyDelayMs, 0, 10000) && rest.empty()) {
    read.windowMs = windowS * 1000;
    read.blockMs = blockS * 1000;
    return read;
  }
  dvr::Logf("[SERVER] DVR_SERVER_LOGIN_LIMITS is not \"failures:window s:block s:delay ms\"; the defaults hold.");
  return limits;
}

void dvrLoginGuard::SetLimits(const dvrLoginLimits& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
}

dvrLoginLimits dvrLoginGuard::GetLimits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limits_;
}

void dvrLoginGuard::Prune(uint64_t nowMs) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    // Failures are kept oldest first, so popping from the front stops at the first one still
    // inside the window: with windowMs 60000, a failure at 1000 is gone at 61000.
    while (!e.failures.empty() && e.failures.front() + static_cast<uint64_t>(limits_.windowMs) <= nowMs)
      e.failures.pop_front();
    // An entry is only dropped when it has no failures, no running block and no check in progress.
    if (e.failures.empty() && e.blockedUntil <= nowMs && e.checking == 0)
      it = entries_.erase(it);
    else
      ++it;
  }
}

dvrLoginGuard::Entry* dvrLoginGuard::EntryLocked(const std::string& address, uint64_t nowMs, bool* full) {
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    // With the table full, the entry touched longest ago that neither blocks nor checks makes
    // room.
    if (entries_.size() >= kMaxAddresses && !ForgetOneLocked(nowMs)) {
      // Every entry blocks: forgetting one would lift its block.
      if (full) *full = true;
      fullLog_.Write("[SERVER] " + std::to_string(entries_.size()) +
                     " addresses are counting failed logins: the login of " + address + " is refused unchecked.");
      return nullptr;
    }
    it = entries_.emplace(address, Entry{}).first;
  }
  // lastMs is updated on every lookup, so ForgetOneLocked evicts by last use, not by creation.
  it->second.lastMs = nowMs;
  return &it->second;
}

bool dvrLoginGuard::Begin(const std::string& address, uint64_t nowMs, bool* full) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (full) *full = false;
  Prune(nowMs);
  Entry* e = EntryLocked(address, nowMs, full);
  if (!e || e->blockedUntil > nowMs) return false;
  // Running checks count as if they had already failed. With a limit of 5 and 3 failures, two
  // checks may run at once and a third is refused before either ends.
  if (static_cast<int>(e->failures.size()) + e->checking >= limits_.failures) return false;
  ++e->checking;
  return true;
}

bool dvrLoginGuard::FailLocked(Entry& e, uint64_t nowMs) {
  e.failures.push_back(nowMs);
  // Example: limit 5, fifth failure at 10000 with blockMs 60000 gives blockedUntil 70000. Clearing
  // the list lets the count start from zero once the block ends.
  if (static_cast<int>(e.failures.size()) >= limits_.failures && e.blockedUntil <= nowMs) {
    e.blockedUntil = nowMs + static_cast<uint64_t>(limits_.blockMs);
    e.failures.clear();
    return true;
  }
  return false;
}

bool dvrLoginGuard::End(const std::string& address, uint64_t nowMs, bool failed, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = entries_[address];
  e.lastMs = nowMs;
  // The place taken by Begin is given back, never below zero.
  if (e.checking > 0) --e.checking;
  if (failed) return FailLocked(e, nowMs);
  // With the table full, the user whose last login has the smallest counter is forgotten to make
  // room for a new name.
  if (known_.size() >= kMaxKnownUsers && !known_.count(user)) {
    auto oldest = std::min_element(known_.begin(), known_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastCount < b.second.lastCount; });
    known_.erase(oldest);
  }
  Known& k = known_[user];
  // Erasing first and appending moves a repeated address to the back, so the front is always the
  // one dropped.
  std::erase(k.addresses, address);
  k.addresses.push_back(address);
  if (k.addresses.size() > kKnownPerUser) k.addresses.pop_front();
  // A counter, not the clock: two logins in one millisecond still keep their order.
  k.lastCount = ++knownCount_;
  return false;
}

bool dvrLoginGuard::Fail(const std::string& address, uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = EntryLocked(address, nowMs, nullptr);
  // A blocked address or a full table counts nothing and returns false.
  return e && e->blockedUntil <= nowMs && FailLocked(*e, nowMs);
}

int dvrLoginGuard::Failures(const std::string& address, uint64_t nowMs) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return 0;
  const Entry& e = it->second;
  // While blocked, the limit is reported. Otherwise only failures still inside the window count,
  // because this const method cannot prune.
  if (e.blockedUntil > nowMs) return limits_.failures;
  const auto recent = std::count_if(e.failures.begin(), e.failures.end(), [&](uint64_t t) {
    return t + static_cast<uint64_t>(limits_.windowMs) > nowMs;
  });
  return static_cast<int>(recent) + e.checking;
}

bool dvrLoginGuard::ForgetOneLocked(uint64_t nowMs) {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& e = it->second;
    // Blocked or checking entries are never chosen, so evicting one never lifts a block or loses a
    // running check.
    if (e.blockedUntil > nowMs || e.checking > 0) continue;
    if (oldest == entries_.end() || e.lastMs < oldest->second.lastMs) oldest = it;
  }
  if (oldest == entries_.end()) return false;
  entries_.erase(oldest);
  return true;
}

bool dvrLoginGuard::LoggedInBefore(const std::string& address, const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = known_.find(user);
  return it != known_.end() && std::find(it->second.addresses.begin(), it->second.addresses.end(), address) !=
                                   it->second.addresses.end();
}

void dvrLoginGuard::Abandon(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(address);
  // Gives back the place without counting a failure. An unknown address or one with no running
  // check is left as it is.
  if (it != entries_.end() && it->second.checking > 0) --it->second.checking;
}
