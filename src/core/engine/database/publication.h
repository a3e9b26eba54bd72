// The publication of snapshot readers for a database served to many reading
// threads. A publication names the commit readers see (with the catalog
// version it was published under); it costs no reader of its own. Readers
// are kept instead, at most one per reading call running at once: each
// follows the writer's commits over the writer's own shared state, and a
// reading call takes an idle one (its thread's last, where it can), moves it
// to the published commit (taking in only what the commits since it last
// read changed) and gives it back when it ends. So reading calls run side by
// side, each on a reader of its own, taking no lock they share, and a call
// that took its reader before a publication finishes on the commit it took.
//
// A reader is inside the writer's snapshot gate while a call holds it, which
// keeps a checkpoint from folding the log under it. A publication folds the
// log itself once a commit leaves it at its checkpoint threshold: it closes
// the gate, which waits until the calls inside have given their readers
// back (calls that come meanwhile wait), checkpoints the writer and opens
// the gate again. A thread that holds a reader when it commits leaves the
// fold to a later commit; a reader of another process makes the checkpoint
// answer not done, and the fold is tried again at the next commit.
//
// Each publication carries the catalog version it was published under. A
// write that changes the catalog holds publications from before its first
// log write (a definition may commit several times on its way) until its
// end, which raises the version and publishes under one lock; so no reader
// ever shows a catalog under another version than its own.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/engine/database/snapshot_reader.h"
#include "core/engine/store/pagewal/wal_shared.h"

namespace dravino::engine::database {

struct PublicationState {
  std::chrono::steady_clock::time_point last_publication;
  uint64_t next_publication = 2;  // the generation of the next publication; the first is 1
  bool held = false;              // a catalog change is being written
  uint64_t catalog_version = 0;   // raised at the end of every catalog change
  uint64_t period_us = 0;         // the least time between two publications
};

class SnapshotPublication {
 public:
  // Publishes the writer's newest commit as generation 1 and opens a first
  // reader of it, whose failure is the result. At most `readers` readers
  // are kept (and never more than eight).
  static Result<std::unique_ptr<SnapshotPublication>> open(std::shared_ptr<store::pagewal::WalShared> writer_state,
                                                           std::filesystem::path directory,
                                                           store::pagewal::StoreConfig config, uint32_t readers);
  SnapshotPublication(const SnapshotPublication&) = delete;
  SnapshotPublication& operator=(const SnapshotPublication&) = delete;

  // After each commit of `writer`, with the writer lock still held: marks a
  // publication pending and publishes when one is due, folding the log
  // after it when it has reached its threshold. The result is the failure
  // of the fold's checkpoint, which poisons the writer's store.
  // `catalog_changed` raises the catalog version first and ends a hold.
  Result<void> after_commit(Database& writer, bool catalog_changed = false);
  // A write that may change the catalog holds publications before it
  // writes; it ends the hold by its commit or, when it ends otherwise, by
  // release, which raises the version when the catalog may have changed
  // (a definition commits on its way) and publishes what was committed.
  void hold();
  void release(bool catalog_changed);
  // Publishes the newest commit now, pending or not. During a hold it only
  // marks the publication pending.
  Result<void> publish();
  // A reader at the published commit for one reading call, publishing
  // first when a publication is pending and due. It is the call's alone
  // until the reference is let go, and must be let go before the thread
  // that holds it commits a fold, or that fold waits for the next commit.
  // Fails when no reader can be opened or moved.
  Result<std::shared_ptr<ReaderState>> published_reader();

  // Readers that could not be opened or moved to a published commit.
  uint64_t failed_readers() const { return failed_readers_.load(); }
  uint64_t next_publication();
  uint64_t catalog_version();
  void set_period_us(uint64_t period_us);

 private:
  // What readers are moved to: the commit, and the generation and catalog
  // version it was published under.
  struct Published {
    uint64_t sequence = 0;
    uint64_t generation = 0;
    uint64_t catalog_version = 0;
  };
  // The published commit, written by one publication at a time and read by
  // every reading call without a lock: a sequence lock, odd while written.
  class PublishedCell {
   public:
    void store(const Published& published);
    Published load() const;

   private:
    std::atomic<uint64_t> version_{0};
    std::atomic<uint64_t> sequence_{0}, generation_{0}, catalog_version_{0};
  };
  // A kept reader and its seat in the snapshot gate, on a cache line of its
  // own: a reading thread takes the lane it had last, so a reader's pages
  // and state stay with one thread and no two threads write one line.
  struct alignas(64) Lane {
    enum : uint32_t { EMPTY, IDLE, BUSY };
    std::atomic<uint32_t> state{EMPTY};
    std::atomic<std::thread::id> holder{};
    // Its holder's alone while busy.
    std::unique_ptr<ReaderState> reader;
    std::optional<store::pagewal::SnapshotGate::Entry> entry;
    bool take(uint32_t from) {
      return state.load() == from && state.compare_exchange_strong(from, BUSY);
    }
  };
  // The kept readers, shared with the references handed out, which give
  // their reader back when they end. Only a call that finds every lane of
  // the bound busy takes the mutex, to wait.
  struct Lanes {
    std::array<Lane, store::pagewal::SnapshotGate::SEATS> lanes;
    size_t limit = 0;
    PublishedCell published;
    alignas(64) std::atomic<uint32_t> waiting{0};
    std::mutex mutex;
    std::condition_variable idle_again;
    // A lane taken busy: the one this thread had last, else one with no
    // reader yet, else any idle one; none when every lane is busy.
    std::optional<size_t> take();
    // A spoiled reader, or one that failed, is dropped rather than kept.
    void give_back(size_t lane);
  };

  SnapshotPublication(std::shared_ptr<store::pagewal::WalShared> writer_state, std::filesystem::path directory,
                      store::pagewal::StoreConfig config, uint32_t readers);
  // Both with the publication mutex held.
  void publish_snapshot();
  Result<void> fold(store::pagewal::PageWalStore& writer);
  bool due() const;
  // The lane's reader moved to `published`, or opened there.
  Result<void> ready_lane(Lane& lane, const Published& published);

  const std::shared_ptr<store::pagewal::WalShared> writer_state_;
  const std::filesystem::path directory_;
  const store::pagewal::StoreConfig config_;
  std::mutex publication_mutex_;
  PublicationState publication_;
  std::atomic<bool> pending_{false};  // a commit happened since the last publication
  std::atomic<uint64_t> failed_readers_{0};
  const std::shared_ptr<Lanes> lanes_ = std::make_shared<Lanes>();
};

}  // namespace dravino::engine::database
