// The floor the file format and the commit's steps set under a run of
// single-statement commits: the same file writes, reads and syncs the run
// made, with nothing else. A recording run (sync off) notes how many bytes
// each commit wrote to the log, where a checkpoint started it again, and
// which pages of "data" each checkpoint rewrote (the data file changes only
// at checkpoints, so the pages that differ from its previous copy are the
// ones written home). The floor writes those bytes, syncs the log as the
// mode does and writes the 144-byte publication record; where the run
// checkpointed it also reads each page's frame from the log, writes the
// pages home in runs of neighbours, sets the data file's length, syncs it,
// reads the pages back, writes, syncs and reads the first metadata copy,
// writes and reads the second, and rewrites the publication record. As in
// the engine, the log grows by appending until the first checkpoint and is
// written over from its start after each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "dravino.h"
#include "support/temp_dir.h"

namespace dravino::bench {

// What one checkpoint of the run wrote to "data": the pages it rewrote,
// ascending, and the file's length after it in pages.
struct CheckpointWrites {
  std::vector<uint32_t> pages;
  uint64_t extent = 0;
};

// Bytes each commit wrote to the log, whether a checkpoint followed it and
// what that checkpoint wrote home.
struct LogPattern {
  std::vector<uint64_t> appended;
  std::vector<bool> checkpoint_after;
  std::vector<CheckpointWrites> checkpoints;  // in order
  uint64_t first_extent = 0;                  // the data file's pages before the first commit
};

inline constexpr double kFrameBytes = 4144;

// The log bytes the storage report names.
uint64_t log_bytes(dravino_db* db);

// The pattern of `commits` commits, `commit(i)` making the i-th on `db`,
// whose directory is `db_dir`. A commit followed by a checkpoint leaves no
// length to read: it is given the mean of the others.
LogPattern record_log_pattern(dravino_db* db, const std::filesystem::path& db_dir, int64_t commits,
                              const std::function<void(int64_t)>& commit);

// The pattern's files in a directory of their own; each commit() replays
// the next commit of the pattern, from the first again after the last.
class LogFloor {
 public:
  // `sync`: 0 full (fsync), 1 normal (fdatasync), 2 off (no sync).
  LogFloor(const LogPattern& pattern, int sync);
  ~LogFloor();
  LogFloor(const LogFloor&) = delete;
  LogFloor& operator=(const LogFloor&) = delete;

  void commit();

 private:
  void sync(int fd);

  const LogPattern& pattern_;
  bool full_, off_;
  testing::TempDir dir_;
  int log_ = -1, hint_ = -1, data_ = -1;
  std::vector<uint8_t> bytes_, pages_, read_;
  size_t at_ = 0, checkpoint_ = 0;
  uint64_t end_ = 0;
};

}  // namespace dravino::bench
