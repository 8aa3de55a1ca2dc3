#include "remote/peer_log.h"

bool dvrPeerLog::Keyed(const std::string& key, uint64_t intervalMs, unsigned perInterval, const std::string& message,
                       uint64_t reserveBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Many addresses at once: their counts start again rather than the map growing; the budget
  // still holds them all.
  if (keyed_.size() >= 2 * kMaxAddresses && !keyed_.count(key)) keyed_.clear();
  return keyed_.try_emplace(key, intervalMs, perInterval, &budget_).first->second.Write(message, reserveBytes);
}
