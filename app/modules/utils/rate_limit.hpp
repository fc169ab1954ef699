// app/modules/utils/rate_limit.hpp: in-memory limits on what one caller (or everyone together) may try.
// BackOff: after a number of free failures, every further failure doubles the wait before the next try
// (login). WindowCounter: at most N events per key in a fixed window (one-time code requests). Both
// forget keys that went quiet and hold a bounded number of keys, so a crowd of addresses cannot grow
// them without end. Neither survives a restart: they slow down guessing, the stored state stays correct.
// Thread: any; each object has its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelvora::utils {

using LimitClock = std::chrono::steady_clock;

class BackOff {
 public:
  struct Policy {
    int free_failures = 5;                    // failures before any wait
    std::chrono::seconds first_delay{1};      // wait after the first failure beyond the free ones
    std::chrono::seconds max_delay{900};      // the doubling stops here
    std::chrono::seconds forget_after{3600};  // a key quiet this long starts afresh
    std::size_t max_keys = 100000;            // bound on memory; stale keys are dropped first
  };
  explicit BackOff(Policy policy) : policy_(policy) {}

  // How long the key must still wait before its next try; zero when it may try now.
  std::chrono::seconds WaitFor(std::string_view key, LimitClock::time_point now = LimitClock::now());
  void Failed(std::string_view key, LimitClock::time_point now = LimitClock::now());
  void Succeeded(std::string_view key);
  void Clear();

 private:
  struct Entry {
    int failures = 0;
    LimitClock::time_point last{};
  };
  std::chrono::seconds Delay(const Entry& entry) const;

  const Policy policy_;
  std::mutex mutex_;
  // guards: entries_
  std::unordered_map<std::string, Entry> entries_;
};

class WindowCounter {
 public:
  WindowCounter(int max_events, std::chrono::seconds window, std::size_t max_keys = 100000)
      : max_events_(max_events), window_(window), max_keys_(max_keys) {}

  // Counts one event for key and returns true, or returns false (counting nothing) when the key has
  // used up its events in the current window.
  bool TryTake(std::string_view key, LimitClock::time_point now = LimitClock::now());
  void Clear();

 private:
  struct Entry {
    int events = 0;
    LimitClock::time_point start{};
  };
  const int max_events_;
  const std::chrono::seconds window_;
  const std::size_t max_keys_;
  std::mutex mutex_;
  // guards: entries_
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zelvora::utils
