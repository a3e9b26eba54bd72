/*
 * Opens, reads and closes change subscriptions, each a channel with two ends under one id: the
 * sender is listed in the service's subscribers, the receiver in the handle's own map. Events
 * enter through the sender, and next_change takes them from the channel and turns them into JSON.
 * The mutex guards the receiver map alone; it is not held during a wait or while the service's
 * subscribers are changed.
 */
#include "capi/service/change_feed.h"

#include <fmt/format.h>

#include <string>

#include "capi/api/statement_limits.h"

namespace dravino::capi::service {

namespace {

api::FfiResult<uint64_t> subscription_id(int64_t subscription) {
  // The sign is tested before the cast, since -1 would otherwise become the id
  // 18446744073709551615.
  if (subscription < 0) {
    return std::unexpected(api::FfiError::invalid_argument("`subscription` is not an id dravino_subscribe returned"));
  }
  return static_cast<uint64_t>(subscription);
}

// The end of a wait of `timeout_ms` from now: now itself for 0, none for a
// sum past the clock's range.
std::optional<engine::run::Instant> wait_deadline(uint64_t timeout_ms) {
  const engine::run::Instant now = engine::run::MonotonicClock::now();
  if (timeout_ms == 0) return now;
  uint64_t timeout_us;
  // Milliseconds become microseconds, so 1500 gives 1500000. A product too large for 64 bits
  // yields no deadline instead of wrapping round to a short one.
  if (__builtin_mul_overflow(timeout_ms, uint64_t{1000}, &timeout_us)) return std::nullopt;
  return api::statement_deadline(now, timeout_us);
}

}  // namespace

JsonValue change_event_json(const api::ChangeEvent& event) {
  const engine::store::ChangeCapture& changes = event.changes;
  JsonValue keys = JsonValue::array();
  for (const engine::store::KeyChange& change : changes.keys()) {
    keys.push_back({{"collection", change.collection},
                    {"key", std::string(change.key.begin(), change.key.end())},
                    {"kind", change.kind == engine::store::ChangeKind::Put ? "put" : "delete"}});
  }
  return {{"collections", changes.collections()},
          {"edge_types", changes.edge_types()},
          {"keys", std::move(keys)},
          {"keys_total", changes.keys_total()},
          {"keys_truncated", changes.keys_truncated()},
          {"rows_affected", changes.rows_affected()},
          {"sequence", event.sequence},
          {"unnamed_writes", changes.unnamed_writes()}};
}

uint64_t subscribe(api::Db& db, api::ServiceState& service) {
  auto channel = std::make_shared<api::ChangeChannel>();
  // The atomic add hands concurrent callers different ids without taking the mutex.
  const uint64_t id = service.next_subscription_id.fetch_add(1, std::memory_order_acq_rel);
  // The sender first: an event offered before the receiver is in the map
  // waits in the queue for it.
  service.subscribers.add(id, api::ChangeSender(channel));
  api::Subscriptions& subscriptions = db.subscriptions();
  std::lock_guard lock(subscriptions.mutex);
  // The sender above holds its own reference to the channel, so the last local one can be moved
  // into the receiver.
  subscriptions.receivers.emplace(id, api::ChangeReceiver(std::move(channel)));
  return id;
}

api::FfiResult<std::optional<JsonValue>> next_change(api::Db& db, int64_t subscription, uint64_t timeout_ms) {
  auto id = subscription_id(subscription);
  if (!id) return std::unexpected(std::move(id.error()));
  // The wait holds the channel, not the map: the other subscriptions take
  // their events meanwhile, and an unsubscribe ends this wait at once.
  std::shared_ptr<api::ChangeChannel> channel;
  {
    api::Subscriptions& subscriptions = db.subscriptions();
    std::lock_guard lock(subscriptions.mutex);
    auto found = subscriptions.receivers.find(*id);
    if (found == subscriptions.receivers.end()) {
      return std::unexpected(
          api::FfiError::invalid_argument(fmt::format("subscription {} is not open on this handle", *id)));
    }
    // The shared pointer is copied out under the lock, so the channel outlives an unsubscribe that
    // erases its receiver during the wait.
    channel = found->second.channel();
  }
  api::SharedChangeEvent event = channel->take(wait_deadline(timeout_ms));
  // A time-out and a close look the same here; after an unsubscribe, the next call tells them
  // apart by refusing the id as not open.
  if (!event) return std::nullopt;
  return change_event_json(*event);
}

api::FfiResult<bool> unsubscribe(api::Db& db, api::ServiceState& service, int64_t subscription) {
  auto id = subscription_id(subscription);
  if (!id) return std::unexpected(std::move(id.error()));
  {
    api::Subscriptions& subscriptions = db.subscriptions();
    std::lock_guard lock(subscriptions.mutex);
    // Erasing an id that is not in the map does nothing; the answer comes from the service's
    // subscribers below.
    subscriptions.receivers.erase(*id);
  }
  return service.subscribers.remove(*id);
}

}  // namespace dravino::capi::service
