/*
 * Carries shared change events from a writer to the receivers of its subscriptions.
 * Subscribers::offer walks its list under its own lock and pushes into each channel under that
 * channel's mutex, while take pops from the other end. Closing either end sets a flag and wakes
 * the waiters.
 */
#include "capi/api/change_queue.h"

#include <algorithm>
#include <new>

namespace dravino::capi::api {

ChangeChannel::Offer ChangeChannel::offer(SharedChangeEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_open_) return Offer::ReceiverGone;
    if (events_.size() >= CHANGE_QUEUE_CAPACITY) return Offer::Full;
    // A queue that memory runs out to grow is full for this event.
    try {
      events_.push_back(std::move(event));
    } catch (const std::bad_alloc&) {
      return Offer::Full;
    }
  }
  arrived_.notify_all();
  return Offer::Accepted;
}

SharedChangeEvent ChangeChannel::take(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  // Both closes belong to the condition: without them a wait with no deadline would sleep on after
  // an end has gone.
  const auto ready = [&] { return !events_.empty() || !receiver_open_ || !sender_open_; };
  if (deadline) {
    arrived_.wait_until(lock, *deadline, ready);
  } else {
    arrived_.wait(lock, ready);
  }
  // What was queued before the sender left is still the receiver's.
  if (events_.empty() || !receiver_open_) return nullptr;
  SharedChangeEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void ChangeChannel::close_receiver() {
  // Declared outside the locked block so that events whose last reference is here are freed after
  // the mutex is released.
  std::deque<SharedChangeEvent> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    dropped.swap(events_);
  }
  arrived_.notify_all();
}

void ChangeChannel::close_sender() {
  {
    // Setting the flag under the mutex keeps a receiver from checking it, missing the notification
    // and then sleeping.
    std::lock_guard lock(mutex_);
    sender_open_ = false;
  }
  arrived_.notify_all();
}

void Subscribers::add(uint64_t id, ChangeSender sender) {
  std::lock_guard lock(mutex_);
  list_.push_back({std::move(sender), id});
  recount();
}

bool Subscribers::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  const size_t removed = std::erase_if(list_, [&](const Subscriber& s) { return s.id == id; });
  if (removed != 0) recount();
  return removed != 0;
}

void Subscribers::offer(const SharedChangeEvent& event) {
  std::lock_guard lock(mutex_);
  bool gone = false;
  for (Subscriber& subscriber : list_) {
    // A full queue loses this event for its subscriber only.
    if (subscriber.sender.offer(event) == ChangeChannel::Offer::ReceiverGone) {
      // Only marked here, since erasing inside the loop would invalidate its iteration.
      subscriber.receiver_gone = true;
      gone = true;
    }
  }
  if (!gone) return;
  std::erase_if(list_, [](const Subscriber& s) { return s.receiver_gone; });
  recount();
}

void Subscribers::clear() {
  std::lock_guard lock(mutex_);
  // Destroying each sender closes its channel, so a waiting receiver wakes, yet can still take
  // what was queued.
  list_.clear();
  recount();
}

}  // namespace dravino::capi::api
