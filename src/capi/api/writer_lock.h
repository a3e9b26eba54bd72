// WriterLock: the lock a write guard holds, which the thread that ends the
// guard releases even when another thread began it (a transaction handle
// may be committed from any thread). A mutex must be unlocked by its owner,
// so the lock is a flag that a mutex guards; a release wakes a waiter only
// when there is one, so an uncontended lock makes no system call.
#pragma once

#include <condition_variable>
#include <mutex>

namespace dravino::capi::api {

class WriterLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    freed_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};

}  // namespace dravino::capi::api
