/*
 * Gives each reading call a reader at the published commit, and moves that commit forward as the
 * writer commits. Publishing and folding run under publication_mutex_. A reading call takes a
 * lane, sits in the gate, loads the published cell and only then moves or opens the lane's reader;
 * the deleter of the reference it gets gives the lane back. The two sides meet in the cell, the
 * gate and the atomic pending_ flag.
 */
#include "core/engine/database/publication.h"

#include <algorithm>

#include "core/engine/store/pagewal/reader_table.h"

namespace dravino::engine::database {

using MonotonicClock = std::chrono::steady_clock;

SnapshotPublication::SnapshotPublication(std::shared_ptr<store::pagewal::WalShared> writer_state,
                                         std::filesystem::path directory, store::pagewal::StoreConfig config,
                                         uint32_t readers)
    : writer_state_(std::move(writer_state)), directory_(std::move(directory)), config_(config) {
  static_assert(store::pagewal::READER_SLOTS <= store::pagewal::SnapshotGate::SEATS);
  // A request for 0 readers becomes 1, since with no usable lane every reading call would wait for
  // ever.
  lanes_->limit = std::clamp<size_t>(readers, 1, store::pagewal::READER_SLOTS);
}

Result<std::unique_ptr<SnapshotPublication>> SnapshotPublication::open(
    std::shared_ptr<store::pagewal::WalShared> writer_state, std::filesystem::path directory,
    store::pagewal::StoreConfig config, uint32_t readers) {
  std::unique_ptr<SnapshotPublication> publication(
      new SnapshotPublication(std::move(writer_state), std::move(directory), config, readers));
  {
    std::lock_guard lock(publication->publication_mutex_);
    publication->publication_.next_publication = 1;
    publication->publish_snapshot();
  }
  // The first reader is opened now, so that a database no reader can read
  // refuses the open.
  auto first = publication->published_reader();
  if (!first) return std::unexpected(std::move(first.error()));
  return publication;
}

// Takes the version from, say, 4 to 5, writes the fields, then sets 6. The release fence keeps a
// field from being seen without the odd version before it, and the last store makes all three
// visible with the even one. A plain load and add is enough because publications write one at a
// time.
void SnapshotPublication::PublishedCell::store(const Published& published) {
  const uint64_t version = version_.load(std::memory_order_relaxed);
  version_.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  sequence_.store(published.sequence, std::memory_order_relaxed);
  generation_.store(published.generation, std::memory_order_relaxed);
  catalog_version_.store(published.catalog_version, std::memory_order_relaxed);
  version_.store(version + 2, std::memory_order_release);
}

SnapshotPublication::Published SnapshotPublication::PublishedCell::load() const {
  for (;;) {
    const uint64_t before = version_.load(std::memory_order_acquire);
    Published published{sequence_.load(std::memory_order_relaxed), generation_.load(std::memory_order_relaxed),
                        catalog_version_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    // A copy counts only if the version was even and has not moved: 4 then 4 passes, while 5 (a
    // write under way) or 4 then 6 (one went by) reads again. The acquire fence keeps this second
    // load after the field loads.
    if (before % 2 == 0 && version_.load(std::memory_order_relaxed) == before) return published;
  }
}

std::optional<size_t> SnapshotPublication::Lanes::take() {
  // Only a hint: a lane is the thread's while it holds it busy.
  thread_local struct {
    const Lanes* lanes = nullptr;
    size_t lane = 0;
  } last;
  // The pointer is compared first because the thread may last have used another publication, whose
  // lane number means nothing here.
  if (last.lanes == this && lanes[last.lane].take(Lane::IDLE)) return last.lane;
  // Empty lanes come before idle ones, so while there is room a new thread opens its own reader
  // instead of taking over another thread's.
  for (uint32_t from : {Lane::EMPTY, Lane::IDLE}) {
    for (size_t i = 0; i < limit; ++i) {
      if (lanes[i].take(from)) {
        last = {this, i};
        return i;
      }
    }
  }
  return std::nullopt;
}

void SnapshotPublication::Lanes::give_back(size_t index) {
  Lane& lane = lanes[index];
  // Out of the gate first: the seat is the lane's, and the lane may be
  // taken again as soon as it is idle.
  lane.entry.reset();
  if (lane.reader && lane.reader->spoiled.load()) lane.reader.reset();
  lane.holder.store(std::thread::id(), std::memory_order_relaxed);
  lane.state.store(lane.reader ? Lane::IDLE : Lane::EMPTY);
  // The state is stored before `waiting` is read, and a waiter raises `waiting` before it tries
  // the lanes again, so at least one of them sees the other. Passing through the mutex then delays
  // the notify until that waiter is inside its wait, so the wakeup is not lost.
  if (waiting.load() == 0) return;
  { std::lock_guard lock(mutex); }
  idle_again.notify_all();
}

bool SnapshotPublication::due() const {
  if (!pending_.load() || publication_.held) return false;
  auto elapsed = std::max(MonotonicClock::now() - publication_.last_publication, MonotonicClock::duration::zero());
  // With a period of 0 a pending commit is due at once. With 5000, a commit 2 ms after the last
  // publication stays pending until a later commit or reading call finds 5 ms gone.
  return elapsed >= std::chrono::microseconds(publication_.period_us);
}

void SnapshotPublication::publish_snapshot() {
  if (publication_.held) {
    pending_ = true;
    return;
  }
  const uint64_t newest = writer_state_->trail.newest();
  lanes_->published.store(Published{newest, publication_.next_publication, publication_.catalog_version});
  // Readers are told first: the trail lets a checkpoint empty the log past
  // this commit only once no reader can be moved to an older one.
  writer_state_->trail.publish(newest);
  publication_.next_publication += 1;
  publication_.last_publication = MonotonicClock::now();
  pending_ = false;
}

Result<void> SnapshotPublication::fold(store::pagewal::PageWalStore& writer) {
  // Waiting for its own reader, the thread would wait for ever.
  const auto self = std::this_thread::get_id();
  for (size_t i = 0; i < lanes_->limit; ++i) {
    const Lane& lane = lanes_->lanes[i];
    if (lane.state.load() == Lane::BUSY && lane.holder.load(std::memory_order_relaxed) == self) return {};
  }
  auto closed = writer_state_->snapshots.close();
  auto folded = writer.checkpoint();
  if (!folded) return std::unexpected(Error::from_kernel(std::move(folded.error())));
  return {};
}

Result<void> SnapshotPublication::after_commit(Database& writer, bool catalog_changed) {
  std::lock_guard lock(publication_mutex_);
  if (catalog_changed) publication_.catalog_version += 1;
  // The hold ends whatever catalog_changed says, and before due(), which answers false during one.
  publication_.held = false;
  pending_ = true;
  if (due()) publish_snapshot();
  // Still pending means the commit was not due, so readers cannot be moved to it yet and the fold
  // is left for later.
  if (pending_ || !writer.store().checkpoint_threshold_reached()) return {};
  return fold(writer.store());
}

void SnapshotPublication::hold() {
  std::lock_guard lock(publication_mutex_);
  publication_.held = true;
}

void SnapshotPublication::release(bool catalog_changed) {
  std::lock_guard lock(publication_mutex_);
  publication_.held = false;
  // Without a catalog change nothing is published here, and a publication left pending waits for a
  // later call. With one, the period is not waited for.
  if (!catalog_changed) return;
  publication_.catalog_version += 1;
  publish_snapshot();
}

Result<void> SnapshotPublication::publish() {
  std::lock_guard lock(publication_mutex_);
  publish_snapshot();
  return {};
}

Result<void> SnapshotPublication::ready_lane(Lane& lane, const Published& published) {
  if (lane.reader) {
    if (auto r = lane.reader->database->follow_commit(published.sequence); !r) {
      return std::unexpected(std::move(r.error()));
    }
  } else {
    auto reader =
        open_follower_reader(writer_state_, directory_, config_, published.sequence, published.generation);
    if (!reader) return std::unexpected(std::move(reader.error()));
    lane.reader = std::move(*reader);
  }
  lane.reader->generation = published.generation;
  lane.reader->catalog_version = published.catalog_version;
  return {};
}

Result<std::shared_ptr<ReaderState>> SnapshotPublication::published_reader() {
  // The atomic flag lets calls skip the mutex when nothing is pending; due() looks again under it,
  // as another call may have published meanwhile.
  if (pending_.load()) {
    std::lock_guard lock(publication_mutex_);
    if (due()) publish_snapshot();
  }
  auto taken = lanes_->take();
  if (!taken) {
    std::unique_lock lock(lanes_->mutex);
    lanes_->waiting.fetch_add(1);
    while (!(taken = lanes_->take())) lanes_->idle_again.wait(lock);
    lanes_->waiting.fetch_sub(1);
  }
  const size_t index = *taken;
  Lane& lane = lanes_->lanes[index];
  lane.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Inside the gate before the published commit is read: a checkpoint,
  // which waits for the gate, has then left the trail at or before it.
  lane.entry = writer_state_->snapshots.sit(index);
  if (auto ready = ready_lane(lane, lanes_->published.load()); !ready) {
    // A reader that fails to open or move is not kept: the next call opens
    // a fresh one.
    failed_readers_.fetch_add(1);
    // Dropped before give_back, which then marks the lane empty rather than idle.
    lane.reader.reset();
    lanes_->give_back(index);
    return std::unexpected(std::move(ready.error()));
  }
  // The deleter gives the lane back instead of deleting the reader. It holds its own reference to
  // the lanes, so a reader may outlive this object and still be returned.
  return std::shared_ptr<ReaderState>(lane.reader.get(),
                                      [lanes = lanes_, index](ReaderState*) { lanes->give_back(index); });
}

uint64_t SnapshotPublication::catalog_version() {
  std::lock_guard lock(publication_mutex_);
  return publication_.catalog_version;
}

uint64_t SnapshotPublication::next_publication() {
  std::lock_guard lock(publication_mutex_);
  return publication_.next_publication;
}

void SnapshotPublication::set_period_us(uint64_t period_us) {
  std::lock_guard lock(publication_mutex_);
  publication_.period_us = period_us;
}

}  // namespace dravino::engine::database
