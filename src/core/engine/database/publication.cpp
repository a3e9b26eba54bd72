#include "core/engine/database/publication.h"

#include <algorithm>

#include "core/engine/store/pagewal/reader_table.h"

namespace dravino::engine::database {

using MonotonicClock = std::chrono::steady_clock;

SnapshotPublication::SnapshotPublication(std::shared_ptr<store::pagewal::WalShared> writer_state,
                                         std::filesystem::path directory, store::pagewal::StoreConfig config,
                                         uint32_t readers)
    : writer_state_(std::move(writer_state)), directory_(std::move(directory)), config_(config) {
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

void SnapshotPublication::Lanes::give_back(std::unique_ptr<Lane> lane) {
  auto entry = std::move(lane->entry);
  {
    std::lock_guard lock(mutex);
    holders.erase(std::ranges::find(holders, lane->holder));
    idle.push_back(std::move(lane));
  }
  idle_again.notify_one();
  // Out of the gate last: a fold that waits for it finds the reader idle.
}

void SnapshotPublication::Lanes::forget(std::thread::id holder) {
  {
    std::lock_guard lock(mutex);
    holders.erase(std::ranges::find(holders, holder));
    --open;
  }
  idle_again.notify_one();
}

bool SnapshotPublication::due() const {
  if (!pending_.load() || publication_.held) return false;
  auto elapsed = std::max(MonotonicClock::now() - publication_.last_publication, MonotonicClock::duration::zero());
  return elapsed >= std::chrono::microseconds(publication_.period_us);
}

void SnapshotPublication::publish_snapshot() {
  if (publication_.held) {
    pending_ = true;
    return;
  }
  const uint64_t newest = writer_state_->trail.newest();
  {
    std::lock_guard lock(lanes_->mutex);
    lanes_->published = Published{newest, publication_.next_publication, publication_.catalog_version};
  }
  // Readers are told first: the trail lets a checkpoint empty the log past
  // this commit only once no reader can be moved to an older one.
  writer_state_->trail.publish(newest);
  publication_.next_publication += 1;
  publication_.last_publication = MonotonicClock::now();
  pending_ = false;
}

Result<void> SnapshotPublication::fold(store::pagewal::PageWalStore& writer) {
  {
    std::lock_guard lock(lanes_->mutex);
    // Waiting for its own reader, the thread would wait for ever.
    if (std::ranges::find(lanes_->holders, std::this_thread::get_id()) != lanes_->holders.end()) return {};
  }
  auto closed = writer_state_->snapshots.close();
  auto folded = writer.checkpoint();
  if (!folded) return std::unexpected(Error::from_kernel(std::move(folded.error())));
  return {};
}

Result<void> SnapshotPublication::after_commit(Database& writer, bool catalog_changed) {
  std::lock_guard lock(publication_mutex_);
  if (catalog_changed) publication_.catalog_version += 1;
  publication_.held = false;
  pending_ = true;
  if (due()) publish_snapshot();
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
  if (!catalog_changed) return;
  publication_.catalog_version += 1;
  publish_snapshot();
}

Result<void> SnapshotPublication::publish() {
  std::lock_guard lock(publication_mutex_);
  publish_snapshot();
  return {};
}

Result<std::unique_ptr<SnapshotPublication::Lane>> SnapshotPublication::ready_lane(std::unique_ptr<Lane> lane,
                                                                                  const Published& published) {
  if (lane) {
    if (auto r = lane->reader->database->follow_commit(published.sequence); !r) {
      return std::unexpected(std::move(r.error()));
    }
  } else {
    auto reader =
        open_follower_reader(writer_state_, directory_, config_, published.sequence, published.generation);
    if (!reader) return std::unexpected(std::move(reader.error()));
    lane = std::make_unique<Lane>();
    lane->reader = std::move(*reader);
  }
  lane->reader->generation = published.generation;
  lane->reader->catalog_version = published.catalog_version;
  return lane;
}

Result<std::shared_ptr<ReaderState>> SnapshotPublication::published_reader() {
  if (pending_.load()) {
    std::lock_guard lock(publication_mutex_);
    if (due()) publish_snapshot();
  }
  // Inside the gate before the published commit is read: a checkpoint,
  // which waits for the gate, has then left the trail at or before it.
  auto entry = writer_state_->snapshots.enter(UINT64_MAX);
  std::unique_ptr<Lane> lane;
  Published published;
  const auto holder = std::this_thread::get_id();
  {
    std::unique_lock lock(lanes_->mutex);
    lanes_->idle_again.wait(lock, [&] { return !lanes_->idle.empty() || lanes_->open < lanes_->limit; });
    if (!lanes_->idle.empty()) {
      lane = std::move(lanes_->idle.back());
      lanes_->idle.pop_back();
    } else {
      ++lanes_->open;
    }
    lanes_->holders.push_back(holder);
    published = lanes_->published;
  }
  auto ready = ready_lane(std::move(lane), published);
  if (!ready) {
    // A reader that fails to open or move is not kept: the next call opens
    // a fresh one.
    failed_readers_.fetch_add(1);
    lanes_->forget(holder);
    return std::unexpected(std::move(ready.error()));
  }
  (*ready)->entry = std::move(entry);
  (*ready)->holder = holder;
  ReaderState* reader = (*ready)->reader.get();
  return std::shared_ptr<ReaderState>(
      reader, [lanes = lanes_, lane = ready->release()](ReaderState*) { lanes->give_back(std::unique_ptr<Lane>(lane)); });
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
