// A snapshot reader: a read-only Database over one commit of a database
// directory. Opened from the directory's files, it reads the newest
// published commit beside a live writer in this process or another, or
// alone, and holds one of the eight reader slots for its life, which keeps
// the writer from folding the log under it; the slot is freed when the
// reader ends. Opened over the writer's own shared state in this process,
// it follows the writer's commits instead (open_follower_reader): it holds
// no slot, keeps the log from being folded only while it is inside the
// state's snapshot gate, and moves to a later commit between reads. Reading
// calls that share a reader take turns on its mutex.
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

// A reader of the writer's commit `sequence` over its shared state
// (PageWalStore::open_follower), with the pool of `config`'s budget; its
// catalog is loaded and checked and a drop in flight found, as at every
// open. The caller holds a place in the state's snapshot gate. Moved on
// with Database::follow_commit.
Result<std::unique_ptr<ReaderState>> open_follower_reader(std::shared_ptr<store::pagewal::WalShared> writer_state,
                                                          const std::filesystem::path& directory,
                                                          const store::pagewal::StoreConfig& config,
                                                          uint64_t sequence, uint64_t generation);

}  // namespace dravino::engine::database
