// A snapshot reader: a read-only Database over the newest published commit
// of a database directory, beside a live writer in this process or another,
// or alone. It holds one of the eight reader slots for its life, which keeps
// the writer from folding the log under it; the slot is freed when the
// reader ends. Reading calls that share a reader take turns on its mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/engine/database/database.h"
#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/store_config.h"

namespace dravino::engine::database {

struct ReaderState {
  std::mutex mutex;
  std::unique_ptr<Database> database;  // used only with `mutex` held
  uint64_t generation = 0;             // the publication that opened it
  // The catalog version of the service when it was published: a plan
  // compiled on a reader of one version runs only on readers of that one.
  uint64_t catalog_version = 0;
  std::chrono::steady_clock::time_point opened_at;
  std::chrono::steady_clock::duration open_time{};
  // A reading call unwound partway through it (an internal fault, memory
  // that ran out): it is not trusted again, and the next reading call
  // publishes a fresh reader in its place.
  std::atomic<bool> spoiled{false};
};

// Opens a reader of the newest published commit (store/pagewal/snapshot_open.h
// for the admission and its refusals), loads and checks its catalog and finds
// a drop in flight, as every open does.
Result<std::unique_ptr<ReaderState>> open_snapshot_reader(const std::filesystem::path& directory,
                                                          const store::pagewal::StoreConfig& config,
                                                          uint64_t generation);

}  // namespace dravino::engine::database
