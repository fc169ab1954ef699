// app/helper/executor.hpp: a fixed set of worker threads behind a bounded queue.
// Work that may block on the network (webhook posts, auto-replies) runs here instead of on a thread of its
// own: the number of threads never grows with the load, and a full queue refuses new work at once (the
// caller decides what a refusal means) instead of piling it up in memory.
// Thread: Submit from any thread; the destructor stops taking work, finishes what is queued and joins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvora::helper {

class BoundedExecutor {
 public:
  // `name` labels the log line of a task that throws.
  BoundedExecutor(std::string name, std::size_t threads, std::size_t queue_capacity);
  ~BoundedExecutor();
  BoundedExecutor(const BoundedExecutor&) = delete;
  BoundedExecutor& operator=(const BoundedExecutor&) = delete;

  // Queues `task`; false (the task is dropped) when the queue holds queue_capacity tasks or stopping.
  bool Submit(std::function<void()> task);
  // Tasks queued and not yet started.
  std::size_t Queued() const;

 private:
  void Work();

  const std::string name_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards: queue_, stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelvora::helper
