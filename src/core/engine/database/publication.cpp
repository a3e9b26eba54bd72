#include "core/engine/database/publication.h"

#include <algorithm>

namespace dravino::engine::database {

using MonotonicClock = std::chrono::steady_clock;

SnapshotPublication::SnapshotPublication(std::filesystem::path directory, store::pagewal::StoreConfig config)
    : directory_(std::move(directory)), config_(config) {}

Result<std::unique_ptr<SnapshotPublication>> SnapshotPublication::open(std::filesystem::path directory,
                                                                       store::pagewal::StoreConfig config) {
  std::unique_ptr<SnapshotPublication> publication(new SnapshotPublication(std::move(directory), config));
  auto first = open_snapshot_reader(publication->directory_, config, 1);
  if (!first) return std::unexpected(std::move(first.error()));
  publication->published_ = std::move(*first);
  publication->publication_.last_publication = MonotonicClock::now();
  return publication;
}

// One reference handed out, listed under its thread while it lives.
class SnapshotPublication::Held {
 public:
  Held(std::shared_ptr<ReaderState> reader, std::shared_ptr<LiveReaders> live)
      : reader_(std::move(reader)), live_(std::move(live)) {
    std::lock_guard lock(live_->mutex);
    live_->holders.push_back(thread_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // The reference goes (and with the last one the reader and its slot)
  // before the holder does, so a fold that finds no holder finds every slot
  // of this process free.
  ~Held() {
    reader_.reset();
    std::lock_guard lock(live_->mutex);
    live_->holders.erase(std::ranges::find(live_->holders, thread_));
    live_->released.notify_all();
  }
  ReaderState* reader() const { return reader_.get(); }

 private:
  std::shared_ptr<ReaderState> reader_;
  std::shared_ptr<LiveReaders> live_;
  const std::thread::id thread_ = std::this_thread::get_id();
};

std::shared_ptr<ReaderState> SnapshotPublication::hand_out() {
  auto held = std::make_shared<Held>(published_, live_);
  return std::shared_ptr<ReaderState>(held, held->reader());
}

bool SnapshotPublication::due() const {
  if (!publication_.pending || publication_.held) return false;
  auto elapsed = std::max(MonotonicClock::now() - publication_.last_publication, MonotonicClock::duration::zero());
  return elapsed >= std::chrono::microseconds(publication_.period_us);
}

Result<void> SnapshotPublication::publish_snapshot() {
  if (publication_.held) {
    publication_.pending = true;
    return {};
  }
  auto opened = open_snapshot_reader(directory_, config_, publication_.next_publication);
  if (!opened) {
    failed_publications_.fetch_add(1);
    return std::unexpected(std::move(opened.error()));
  }
  (*opened)->catalog_version = publication_.catalog_version;
  std::shared_ptr<ReaderState> fresh = std::move(*opened);
  std::shared_ptr<ReaderState> old;
  {
    std::unique_lock lock(published_mutex_);
    old = std::exchange(published_, std::move(fresh));
  }
  // The old reader ends here, or with the last reading call that holds it.
  old.reset();
  publication_.next_publication += 1;
  publication_.last_publication = MonotonicClock::now();
  publication_.pending = false;
  return {};
}

Result<void> SnapshotPublication::fold(store::pagewal::PageWalStore& writer) {
  const std::thread::id self = std::this_thread::get_id();
  {
    // This thread's own reader keeps its slot however long it waits.
    std::lock_guard lock(live_->mutex);
    if (std::ranges::find(live_->holders, self) != live_->holders.end()) {
      (void)publish_snapshot();
      return {};
    }
  }
  {
    std::shared_ptr<ReaderState> old;
    std::unique_lock lock(published_mutex_);
    old = std::exchange(published_, nullptr);
  }
  {
    std::unique_lock lock(live_->mutex);
    live_->released.wait(lock, [this] { return live_->holders.empty(); });
  }
  auto folded = writer.checkpoint();
  // Published whatever the checkpoint did: the readers go on from the
  // newest commit, and a fold left undone is tried again at the next one.
  (void)publish_snapshot();
  if (!folded) return std::unexpected(Error::from_kernel(std::move(folded.error())));
  return {};
}

Result<void> SnapshotPublication::after_commit(Database& writer, bool catalog_changed) {
  std::lock_guard lock(publication_mutex_);
  if (catalog_changed) publication_.catalog_version += 1;
  publication_.held = false;
  publication_.pending = true;
  if (writer.store().checkpoint_threshold_reached()) return fold(writer.store());
  if (due()) (void)publish_snapshot();
  return {};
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
  publication_.pending = true;
  (void)publish_snapshot();
}

Result<void> SnapshotPublication::publish() {
  std::lock_guard lock(publication_mutex_);
  return publish_snapshot();
}

Result<std::shared_ptr<ReaderState>> SnapshotPublication::published_reader() {
  // While a publication opens its reader (a commit's, or another reading
  // call's), the reader published before it answers at once: reads never
  // wait for a publication. A fold takes the published reader away before
  // it waits, so a call that finds none waits for the fold's new one.
  std::unique_lock lock(publication_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    {
      std::shared_lock read(published_mutex_);
      if (published_) return hand_out();
    }
    lock.lock();
  }
  // The reference is taken before the publication mutex is let go: a fold,
  // which holds that mutex while no reader is published, then waits only
  // for references taken before it began.
  if (due() || !published_) {
    auto r = publish_snapshot();
    if (!r && !published_) return std::unexpected(std::move(r.error()));
  }
  // Nothing published (a fold's publication failed) while a catalog change
  // is being written: no reader may be opened over its half-written catalog.
  if (!published_) return std::unexpected(Error::failed());
  std::shared_lock read(published_mutex_);
  return hand_out();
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
