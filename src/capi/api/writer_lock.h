// WriterLock: the lock a write guard holds, which the thread that ends the
// guard releases even when another thread began it (a transaction handle
// may be committed from any thread). A mutex must be unlocked by its owner;
// a binary semaphore has no owner, so this is one.
#pragma once

#include <semaphore>

namespace dravino::capi::api {

class WriterLock {
 public:
  void lock() { free_.acquire(); }
  void unlock() { free_.release(); }

 private:
  std::binary_semaphore free_{1};
};

}  // namespace dravino::capi::api
