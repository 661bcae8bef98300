// A one-shot cancellation flag shared between a walk and whoever may stop it.
#pragma once

#include <atomic>

namespace sizemole {

// Cancelled once, cancelled for good. cancel() may be called from any thread,
// any number of times, and from a signal handler: it is a single lock-free
// store. cancelled() is a relaxed load, cheap enough to poll in a hot loop.
class CancelToken {
 public:
  void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace sizemole
