/*
 * Keeps one growing list of index entries per epoch, with each commit marking where its part ends,
 * so that moving a follower forward means copying the slice between two marks. The writer restarts
 * the trail before anything else, then appends commits one by one and empties it at a checkpoint.
 * Followers hold their own place and pass it to follow, which compares its epoch with the current
 * and the previous one to choose between a slice and a fresh start.
 */
#include "core/engine/store/pagewal/commit_trail.h"

#include <algorithm>

#include "core/kernel/fault.h"

namespace dravino::engine::store::pagewal {

// Must run before the other calls that read the newest commit, as they take the back of a list
// that starts out empty. Dropping the previous epoch makes followers from before it treat all
// their cached pages as stale. The commit carries no watched counts.
void CommitTrail::restart(uint64_t sequence, uint32_t extent, uint32_t root, const WalIndex& index) {
  std::lock_guard lock(mutex_);
  previous_.reset();
  current_.number += 1;
  epoch_.store(current_.number);
  current_.entries.assign(index.begin(), index.end());
  current_.commits.assign(1, Commit{sequence, extent, root, current_.entries.size(), std::nullopt});
}

void CommitTrail::emptied(uint32_t root) {
  std::lock_guard lock(mutex_);
  // The newest commit is carried over with its sequence and watched counts, so the next append
  // still follows on and counts can be compared across the checkpoint. Its end becomes 0 because
  // the new epoch has no entries, and a root of 0 keeps the known one.
  Commit first = current_.commits.back();
  first.end = 0;
  if (root != 0) first.root = root;
  Epoch next{current_.number + 1, {}, {first}};
  previous_ = std::exchange(current_, std::move(next));
  epoch_.store(current_.number);
}

void CommitTrail::append(uint64_t sequence, uint32_t extent, uint32_t root,
                         std::span<const std::pair<uint32_t, WalIndexEntry>> pages, const WatchCounts& watched) {
  std::lock_guard lock(mutex_);
  kernel::check(current_.commits.back().sequence + 1 == sequence, "a commit follows the trail's newest commit");
  current_.entries.insert(current_.entries.end(), pages.begin(), pages.end());
  // The end is taken after the insert. With 10 entries before and 3 pages logged it is 13, and a
  // follower at 10 takes entries 10 to 12.
  current_.commits.push_back(Commit{sequence, extent, root, current_.entries.size(), watched});
}

void CommitTrail::publish(uint64_t sequence) {
  std::lock_guard lock(mutex_);
  published_ = sequence;
}

bool CommitTrail::newest_published() {
  std::lock_guard lock(mutex_);
  return !published_ || *published_ >= current_.commits.back().sequence;
}

uint64_t CommitTrail::newest() {
  std::lock_guard lock(mutex_);
  return current_.commits.back().sequence;
}

TrailMove CommitTrail::follow(TrailPlace& place, uint64_t sequence, IndexEntries& entries,
                              std::vector<uint32_t>& stale) {
  // A place in the current epoch at `sequence` has nothing to take in.
  if (place.epoch != 0 && place.sequence == sequence && place.epoch == epoch_.load()) {
    entries.clear();
    stale.clear();
    TrailMove move;
    move.extent = place.extent;
    move.root = place.root;
    return move;
  }
  std::lock_guard lock(mutex_);
  const auto& commits = current_.commits;
  // Sequences in an epoch are consecutive, so the distance from the first is the index. With
  // commits 5 to 7, asking for 6 gives index 1, 3 gives commit 5 and 9 gives commit 7.
  const Commit& to = commits[std::clamp(sequence, commits.front().sequence, commits.back().sequence) -
                             commits.front().sequence];
  TrailMove move;
  move.extent = to.extent;
  move.root = to.root;
  entries.clear();
  stale.clear();
  if (place.epoch == current_.number && place.sequence == to.sequence) return move;
  move.moved = true;
  auto taken = [&](const IndexEntries& from, size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) stale.push_back(from[i].first);
  };
  if (place.epoch == current_.number && place.sequence < to.sequence) {
    entries.assign(current_.entries.begin() + static_cast<ptrdiff_t>(place.end),
                   current_.entries.begin() + static_cast<ptrdiff_t>(to.end));
    taken(current_.entries, place.end, to.end);
  } else {
    // Also reached when the place is ahead of the target in the same epoch: entries cannot be
    // taken back, so the index is rebuilt and everything counts as stale.
    move.restarted = true;
    entries.assign(current_.entries.begin(), current_.entries.begin() + static_cast<ptrdiff_t>(to.end));
    // Across a checkpoint the pages changed since the place are those the
    // ended epoch logged after it and those logged since.
    move.all_stale = !(previous_ && place.epoch == previous_->number);
    if (!move.all_stale) {
      taken(previous_->entries, place.end, previous_->entries.size());
      taken(current_.entries, 0, to.end);
    }
  }
  // Without counts on both sides each group reports 1, so a possible write is not missed.
  // Otherwise counts of 3 and 5 report 2.
  const bool counted = !move.all_stale && place.watched && to.watched;
  for (size_t group = 0; group < WATCH_GROUPS; ++group) {
    move.watched_moves[group] = counted ? (*to.watched)[group] - (*place.watched)[group] : 1;
  }
  place = TrailPlace{current_.number, to.sequence, to.end, to.watched, to.extent, to.root};
  return move;
}

WalIndex CommitTrail::index() {
  std::lock_guard lock(mutex_);
  WalIndex index;
  // Entries go in log order, so for a page logged twice the later entry wins.
  for (const auto& [page_no, entry] : current_.entries) index[page_no] = entry;
  return index;
}

}  // namespace dravino::engine::store::pagewal
