// CommitTrail: the commits the log holds since it was last emptied, kept for
// the snapshots of this process that read the writer's own log. Each commit
// is kept as the index entries of the pages it logged, in commit order, with
// its sequence, its data extent, its primary-tree root and the writer's
// counts of watched key writes after it. A snapshot moves from one commit to
// a later one by taking in only the entries between them (follow), so what a
// move costs follows the frames written since, not the log's length. A
// replay (an open, a rollback that replays) starts a new epoch whose first
// commit holds the whole index it leaves, and a checkpoint one whose first
// commit is the newest, with the log emptied; a snapshot that meets a new
// epoch starts its index afresh from it. The epoch a checkpoint ended is
// kept until the next, so that a snapshot moving across the checkpoint
// still learns which pages changed since it last read.
//
// The writer also names the last commit its readers may see (publish). A
// checkpoint starts the new epoch at the newest commit, so it waits until
// that commit is published: no reader is ever moved to a commit that was
// not published to it.
//
// The trail has a mutex of its own, held only to copy entries in or out:
// the writer takes it inside the state mutex, readers on its own. A
// follower already at the commit it asks for takes nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/store/pagewal/wal_frame.h"

namespace dravino::engine::store::pagewal {

// The groups of watched primary-tree keys whose writes a store counts
// (PageWalStore::watch_first_byte).
inline constexpr size_t WATCH_GROUPS = 4;
using WatchCounts = std::array<uint64_t, WATCH_GROUPS>;

using IndexEntries = std::vector<std::pair<uint32_t, WalIndexEntry>>;

// Where a follower stands on the trail.
struct TrailPlace {
  uint64_t epoch = 0;  // 0: nowhere yet
  uint64_t sequence = 0;
  size_t end = 0;  // the entries taken in
  std::optional<WatchCounts> watched;
  uint32_t extent = 0;  // the commit's, as its move told them
  uint32_t root = 0;
};

// What one move of a follower takes in.
struct TrailMove {
  bool moved = false;
  // A new epoch: the follower's index starts empty.
  bool restarted = false;
  // Every page the follower cached may have changed; otherwise the pages
  // that did are listed.
  bool all_stale = false;
  uint32_t extent = 0;
  uint32_t root = 0;  // 0 when the trail does not know it: read it from page 0
  // How far each group of watched writes moved; every group moves on a
  // restart.
  WatchCounts watched_moves{};
};

class CommitTrail {
 public:
  // A new epoch whose first commit, `sequence`, holds `index`. A root of 0
  // is not known here.
  void restart(uint64_t sequence, uint32_t extent, uint32_t root, const WalIndex& index);
  // A checkpoint emptied the log into the data file at the newest commit,
  // whose root is `root`: a new epoch that starts there with an empty index.
  void emptied(uint32_t root);
  // The commit after the newest one: the entries of its page images in log
  // order, a page logged twice in both.
  void append(uint64_t sequence, uint32_t extent, uint32_t root, std::span<const std::pair<uint32_t, WalIndexEntry>> pages,
              const WatchCounts& watched);
  // The last commit readers may see; from the first call on, a checkpoint
  // waits for the newest commit to be published.
  void publish(uint64_t sequence);
  // Whether the newest commit may be shown to readers.
  bool newest_published();
  uint64_t newest();
  // Moves `place` to commit `sequence`, or to the epoch's first commit when
  // that lies later (a checkpoint or replay moved the epoch on). The entries
  // to take in are put in `entries`, in order, and the pages whose cached
  // copies went stale in `stale` (unless all did).
  TrailMove follow(TrailPlace& place, uint64_t sequence, IndexEntries& entries, std::vector<uint32_t>& stale);
  // The index as of the newest commit.
  WalIndex index();

 private:
  struct Commit {
    uint64_t sequence = 0;
    uint32_t extent = 0;
    uint32_t root = 0;
    size_t end = 0;
    std::optional<WatchCounts> watched;
  };

  struct Epoch {
    uint64_t number = 0;
    IndexEntries entries;
    std::vector<Commit> commits;  // consecutive sequences from the epoch's first
  };

  std::mutex mutex_;
  Epoch current_;
  std::atomic<uint64_t> epoch_{0};  // current_.number, read without the mutex
  std::optional<Epoch> previous_;  // the one a checkpoint ended
  std::optional<uint64_t> published_;
};

}  // namespace dravino::engine::store::pagewal
