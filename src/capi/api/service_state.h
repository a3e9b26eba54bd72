// ServiceState: the part of a handle opened in service mode. One writer
// Database behind the writer lock takes the writes; reading calls take the
// published snapshot reader and never the writer lock. The change feed's
// senders live here, beside the writer that offers them its events; their
// receivers are the handle's (Db::subscriptions).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "capi/api/change_queue.h"
#include "capi/api/writer_lock.h"
#include "core/engine/database/database.h"
#include "core/engine/database/publication.h"
#include "core/engine/store/pagewal/store_config.h"

namespace dravino::capi::api {

struct ServiceState {
  std::string path;
  engine::store::pagewal::StoreConfig config;
  WriterLock writer_lock;
  std::unique_ptr<engine::database::Database> writer;  // used only with writer_lock held
  std::unique_ptr<engine::database::SnapshotPublication> publication;
  // The change feed: the sending ends, whose count every write guard's
  // capture reads; the next subscription's id; the last event's number.
  Subscribers subscribers;
  std::atomic<uint64_t> next_subscription_id{1};
  std::atomic<uint64_t> change_sequence{0};
};

}  // namespace dravino::capi::api
