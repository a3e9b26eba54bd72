// The publication of snapshot readers for a database served to many reading
// threads: one published reader, replaced by a reader of the newest commit
// after commits, that every reading call takes and lets go of. An old reader
// lives on until the last call holding it lets go; only then is its slot
// free.
//
// A published reader always holds a slot, and a held slot keeps the writer
// from folding its log, so the publication folds it instead: when a commit
// leaves the log at its checkpoint threshold, it takes the published reader
// away, waits until every reading call has let go of the readers it took
// (new calls wait meanwhile), checkpoints the writer and publishes a fresh
// reader. A reader of another process is never waited for: its slot makes
// the checkpoint answer not done, and the fold is tried again at the next
// commit. Nor is a reader the committing thread itself still holds, which
// it cannot let go of while it waits: that commit only publishes, and a
// later one folds.
//
// Each reader carries the catalog version it was published under. A write
// that changes the catalog holds publications from before its first log
// write (a definition may commit several times on its way) until its end,
// which raises the version and publishes under one lock; so no reader ever
// shows a catalog under another version than its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/engine/database/snapshot_reader.h"

namespace dravino::engine::database {

struct PublicationState {
  std::chrono::steady_clock::time_point last_publication;
  uint64_t next_publication = 2;  // the generation of the next reader; the first is 1
  bool pending = false;           // a commit happened since the last publication
  bool held = false;              // a catalog change is being written
  uint64_t catalog_version = 0;   // raised at the end of every catalog change
  uint64_t period_us = 0;         // the least time between two publications
};

class SnapshotPublication {
 public:
  // Opens the first published reader, generation 1.
  static Result<std::unique_ptr<SnapshotPublication>> open(std::filesystem::path directory,
                                                           store::pagewal::StoreConfig config);
  SnapshotPublication(const SnapshotPublication&) = delete;
  SnapshotPublication& operator=(const SnapshotPublication&) = delete;

  // After each commit of `writer`, with the writer lock still held: marks a
  // publication pending and publishes when one is due, folding the log first
  // when it has reached its threshold. A failed publication is counted and
  // dropped (the next reading call retries); the result is the failure of
  // the fold's checkpoint, which poisons the writer's store.
  // `catalog_changed` raises the catalog version first and ends a hold.
  Result<void> after_commit(Database& writer, bool catalog_changed = false);
  // A write that may change the catalog holds publications before it
  // writes; it ends the hold by its commit or, when it ends otherwise, by
  // release, which raises the version when the catalog may have changed
  // (a definition commits on its way) and publishes what was committed.
  void hold();
  void release(bool catalog_changed);
  // Publishes now, pending or not; the failure of the open is the result.
  // During a hold it only marks the publication pending.
  Result<void> publish();
  // The reader a reading call uses, publishing first when a publication is
  // pending and due, held by the calling thread until the reference goes.
  // Fails only when no reader is published (the publication after a fold
  // failed) and opening one fails again.
  Result<std::shared_ptr<ReaderState>> published_reader();

  uint64_t failed_publications() const { return failed_publications_.load(); }
  uint64_t next_publication();
  uint64_t catalog_version();
  void set_period_us(uint64_t period_us);

 private:
  // The references published_reader handed out and not yet let go, each
  // under the thread it was handed to.
  struct LiveReaders {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::thread::id> holders;
  };

  SnapshotPublication(std::filesystem::path directory, store::pagewal::StoreConfig config);
  // Both with the publication mutex held.
  Result<void> publish_snapshot();
  Result<void> fold(store::pagewal::PageWalStore& writer);
  bool due() const;
  class Held;
  // The published reader as a reference held by the calling thread.
  std::shared_ptr<ReaderState> hand_out();

  const std::filesystem::path directory_;
  const store::pagewal::StoreConfig config_;
  std::shared_mutex published_mutex_;
  std::shared_ptr<ReaderState> published_;
  std::mutex publication_mutex_;
  PublicationState publication_;
  std::atomic<uint64_t> failed_publications_{0};
  const std::shared_ptr<LiveReaders> live_ = std::make_shared<LiveReaders>();
};

}  // namespace dravino::engine::database
