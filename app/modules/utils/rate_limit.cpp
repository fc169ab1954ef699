// app/modules/utils/rate_limit.cpp: see rate_limit.hpp.
#include "modules/utils/rate_limit.hpp"

#include <algorithm>
#include <cstdint>

namespace zelvora::utils {
namespace {

// Drops entries for which stale(entry) holds; when the map is still full, drops everything: the limits
// then start afresh, which is better than growing without bound or refusing every new caller.
template <typename Map, typename Stale>
void MakeRoom(Map& entries, std::size_t max_keys, Stale stale) {
  // Below the cap nothing is scanned, so stale entries may linger in the map. Callers must
  // therefore test an entry's age themselves and not rely on its absence.
  if (entries.size() < max_keys) return;
  std::erase_if(entries, [&](const auto& item) { return stale(item.second); });
  if (entries.size() >= max_keys) entries.clear();
}

}  // namespace

std::chrono::seconds BackOff::Delay(const Entry& entry) const {
  // With the default policy, failures 1 to 5 cost nothing, the 6th gives 1 s and the 8th 4 s. The
  // 16th would give 1024 s and is cut to 900.
  const int over = entry.failures - policy_.free_failures;
  if (over <= 0) return std::chrono::seconds{0};
  // The cap keeps the shift well inside 64 bits however many failures pile up.
  const int doublings = std::min(over - 1, 30);
  const auto delay = policy_.first_delay * (std::int64_t{1} << doublings);
  return std::min<std::chrono::seconds>(delay, policy_.max_delay);
}

std::chrono::seconds BackOff::WaitFor(std::string_view key, LimitClock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::chrono::seconds{0};
  if (now - it->second.last >= policy_.forget_after) {
    entries_.erase(it);
    return std::chrono::seconds{0};
  }
  const auto ready = it->second.last + Delay(it->second);
  if (now >= ready) return std::chrono::seconds{0};
  // Rounds up, so a remaining 0.2 s is reported as 1 s and not as zero, which would mean the key
  // may try now.
  return std::chrono::ceil<std::chrono::seconds>(ready - now);
}

void BackOff::Failed(std::string_view key, LimitClock::time_point now) {
  std::lock_guard lock(mutex_);
  // Runs before the lookup below: cleaning up afterwards could erase the entry and leave the
  // reference dangling.
  MakeRoom(entries_, policy_.max_keys, [&](const Entry& e) { return now - e.last >= policy_.forget_after; });
  auto& entry = entries_[std::string(key)];
  // A stale entry survives while the map has room, so its old count is reset here and this failure
  // counts as the first.
  if (entry.failures > 0 && now - entry.last >= policy_.forget_after) entry.failures = 0;
  ++entry.failures;
  entry.last = now;
}

void BackOff::Succeeded(std::string_view key) {
  std::lock_guard lock(mutex_);
  entries_.erase(std::string(key));
}

void BackOff::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

bool WindowCounter::TryTake(std::string_view key, LimitClock::time_point now) {
  std::lock_guard lock(mutex_);
  MakeRoom(entries_, max_keys_, [&](const Entry& e) { return now - e.start >= window_; });
  auto& entry = entries_[std::string(key)];
  // Zero events marks an entry just created by the lookup. The window opens at a key's first
  // event, not on a clock boundary: with 60 s, a first event at second 10 holds the window until
  // second 70.
  if (entry.events == 0 || now - entry.start >= window_) entry = Entry{0, now};
  // Returns before anything changes, so refused tries do not prolong the window.
  if (entry.events >= max_events_) return false;
  ++entry.events;
  return true;
}

void WindowCounter::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace zelvora::utils
