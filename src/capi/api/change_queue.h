// The change feed's queues. A commit that recorded changes becomes one
// ChangeEvent, numbered from 1 per handle, which the committing writer
// offers to every subscription's queue without waiting: a queue holds at
// most 256 events, and one that is full (or that memory runs out to grow)
// loses the event for its subscriber alone, who sees the loss as a gap in
// the numbers. The writer holds the sending end (ChangeSender), the
// handle's subscription map the receiving end (ChangeReceiver); either end
// closing is seen by the other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/engine/store/change_capture.h"

namespace dravino::capi::api {

// What one commit changed, as its capture recorded it. Shared between the
// queues it was offered to: it is never changed after it is built.
struct ChangeEvent {
  uint64_t sequence = 0;
  engine::store::ChangeCapture changes;
};
using SharedChangeEvent = std::shared_ptr<const ChangeEvent>;

inline constexpr size_t CHANGE_QUEUE_CAPACITY = 256;

// The queue between one subscription's two ends.
class ChangeChannel {
 public:
  enum class Offer : uint8_t { Accepted, Full, ReceiverGone };

  // Never waits.
  Offer offer(SharedChangeEvent event);
  // The oldest event, waiting for one until `deadline` (none: for as long
  // as it takes); none when the deadline passed with nothing queued, when
  // the receiving end has closed, or when the sending end has closed and
  // nothing is left. A deadline in the past takes only what is queued.
  SharedChangeEvent take(std::optional<std::chrono::steady_clock::time_point> deadline);

  // The receiving end's close drops what is queued.
  void close_receiver();
  void close_sender();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<SharedChangeEvent> events_;
  bool receiver_open_ = true;
  bool sender_open_ = true;
};

// Each end closes its side of the channel when it is released.
class ChangeSender {
 public:
  explicit ChangeSender(std::shared_ptr<ChangeChannel> channel) : channel_(std::move(channel)) {}
  ~ChangeSender() {
    if (channel_) channel_->close_sender();
  }
  ChangeSender(ChangeSender&&) noexcept = default;
  ChangeSender& operator=(ChangeSender&& other) noexcept {
    if (this != &other) {
      if (channel_) channel_->close_sender();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }

  ChangeChannel::Offer offer(SharedChangeEvent event) { return channel_->offer(std::move(event)); }

 private:
  std::shared_ptr<ChangeChannel> channel_;
};

class ChangeReceiver {
 public:
  explicit ChangeReceiver(std::shared_ptr<ChangeChannel> channel) : channel_(std::move(channel)) {}
  ~ChangeReceiver() {
    if (channel_) channel_->close_receiver();
  }
  ChangeReceiver(ChangeReceiver&&) noexcept = default;
  ChangeReceiver& operator=(ChangeReceiver&&) = delete;

  // The channel, for a wait that outlives the map's lock: a receiver closed
  // meanwhile ends that wait.
  const std::shared_ptr<ChangeChannel>& channel() const { return channel_; }

 private:
  std::shared_ptr<ChangeChannel> channel_;
};

// The receiving ends of a handle's open subscriptions, by id.
struct Subscriptions {
  std::mutex mutex;
  std::map<uint64_t, ChangeReceiver> receivers;
};

// The sending ends, in subscription order, with their count, which the
// write guards' captures read without the lock to decide whether to record.
class Subscribers {
 public:
  const engine::store::SubscriberCount& count() const { return count_; }

  void add(uint64_t id, ChangeSender sender);
  // Whether a subscriber of that id was removed.
  bool remove(uint64_t id);
  // Offers the event to every subscriber, in order, without waiting; drops
  // the subscribers whose receiving end is gone.
  void offer(const SharedChangeEvent& event);
  // Closes every sending end.
  void clear();

 private:
  struct Subscriber {
    ChangeSender sender;
    uint64_t id;
    bool receiver_gone = false;
  };
  void recount() { count_mutable_->store(list_.size(), std::memory_order_release); }

  std::mutex mutex_;
  std::vector<Subscriber> list_;
  std::shared_ptr<std::atomic<uint64_t>> count_mutable_ = std::make_shared<std::atomic<uint64_t>>(0);
  engine::store::SubscriberCount count_ = count_mutable_;
};

}  // namespace dravino::capi::api
