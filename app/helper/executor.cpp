// app/helper/executor.cpp: the worker loop of BoundedExecutor.
#include "helper/executor.hpp"

#include "modules/logger/console.hpp"

namespace zelvora::helper {

// Runs submitted tasks on a fixed number of threads that share one queue, taking the oldest first.
// Submit adds a task under the mutex and wakes one worker; Work takes it out and runs it with the
// mutex released, so a slow task blocks neither Submit nor the other workers. The destructor sets
// stopping_, wakes all workers and joins them once the queue is drained.
BoundedExecutor::BoundedExecutor(std::string name, std::size_t threads, std::size_t queue_capacity)
    : name_(std::move(name)), capacity_(queue_capacity) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BoundedExecutor::~BoundedExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool BoundedExecutor::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

std::size_t BoundedExecutor::Queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void BoundedExecutor::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception leaving a thread's function would end the whole process, so it is logged and
    // the worker goes on.
    try {
      task();
    } catch (const std::exception& e) {
      logger::Log(name_, "task failed:", e.what());
    } catch (...) {
      logger::Log(name_, "task failed");
    }
  }
}

}  // namespace zelvora::helper
