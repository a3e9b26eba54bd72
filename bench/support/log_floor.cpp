/*
 * Records the file traffic of a run of commits, then replays it with filler bytes. Recording
 * compares the log's length before and after each commit, and compares images of the data file
 * whenever the log has shrunk. Replay walks the recorded commits in a cycle, with one position for
 * commits, one for checkpoints and one for the end of the log.
 */
#include "support/log_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/capi_setup.h"

namespace dravino::bench {

namespace {

constexpr size_t kPageBytes = 4096;

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes(std::filesystem::file_size(path));
  const int fd = ::open(path.c_str(), O_RDONLY);
  must_call(fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "read data");
  ::close(fd);
  return bytes;
}

// The pages from 2 on (0 and 1 are the metadata copies) that differ between
// two images of the data file; a page past the old end counts as written.
std::vector<uint32_t> changed_pages(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  std::vector<uint32_t> pages;
  for (size_t page = 2; page < after.size() / kPageBytes; ++page) {
    const size_t at = page * kPageBytes;
    // The length test comes first, so memcmp never reads past the end of the older image.
    if (at + kPageBytes > before.size() || std::memcmp(&before[at], &after[at], kPageBytes) != 0) {
      pages.push_back(static_cast<uint32_t>(page));
    }
  }
  return pages;
}

// Calls `run`(first index, count) for each stretch of pages at most `gap`
// pages apart and 64 long from first to last: with no gap, the runs of
// neighbours the checkpoint writes home; with 3, the spans it reads back.
template <typename Run>
void for_each_run(const std::vector<uint32_t>& pages, uint32_t gap, Run run) {
  // Pages 2, 3, 5 and 9 with gap 0 give the runs 2-3, 5 and 9; with gap 3 they form one run, since
  // 9 - 5 is within gap + 1. The limit of 64 keeps each span within the page buffers that LogFloor
  // allocates.
  for (size_t first = 0; first < pages.size();) {
    size_t end = first + 1;
    while (end < pages.size() && pages[end] - pages[first] < 64 && pages[end] - pages[end - 1] <= gap + 1) ++end;
    run(first, end - first);
    first = end;
  }
}

}  // namespace

uint64_t log_bytes(dravino_db* db) {
  char* report = dravino_storage(db);
  must_call(report != nullptr, "storage");
  const char* field = std::strstr(report, "\"wal_bytes\":");
  must_call(field != nullptr, "wal_bytes");
  // Parsing stops at the first non-digit. The report is freed only afterwards, because field
  // points into it.
  const uint64_t bytes = std::strtoull(field + std::strlen("\"wal_bytes\":"), nullptr, 10);
  dravino_string_free(report);
  return bytes;
}

LogPattern record_log_pattern(dravino_db* db, const std::filesystem::path& db_dir, int64_t commits,
                              const std::function<void(int64_t)>& commit) {
  const std::filesystem::path data = db_dir / "data";
  LogPattern p;
  std::vector<uint8_t> home = file_bytes(data);
  p.first_extent = home.size() / kPageBytes;
  uint64_t last = log_bytes(db);
  uint64_t total = 0, counted = 0;
  for (int64_t i = 0; i < commits; ++i) {
    commit(i);
    const uint64_t now = log_bytes(db);
    // Between checkpoints the log only grows, so a smaller figure marks a checkpoint during this
    // commit.
    const bool checkpointed = now < last;
    p.appended.push_back(checkpointed ? 0 : now - last);
    p.checkpoint_after.push_back(checkpointed);
    if (!checkpointed) total += now - last, ++counted;
    if (checkpointed) {
      std::vector<uint8_t> after = file_bytes(data);
      p.checkpoints.push_back({changed_pages(home, after), after.size() / kPageBytes});
      home = std::move(after);
    }
    last = now;
  }
  // Fills the zeros left for checkpointed commits: measured appends of 4,000 and 6,000 bytes give
  // 5,000. If every commit checkpointed, the mean stays 0.
  const uint64_t mean = counted == 0 ? 0 : total / counted;
  for (size_t i = 0; i < p.appended.size(); ++i) {
    if (p.checkpoint_after[i]) p.appended[i] = mean;
  }
  return p;
}

// Keeps a reference to the pattern, which must outlive this object and hold at least one commit.
// The append buffer is as long as the largest commit, so each replayed append can write a prefix
// of it.
LogFloor::LogFloor(const LogPattern& pattern, int sync)
    : pattern_(pattern),
      full_(sync == 0),
      off_(sync == 2),
      bytes_(*std::ranges::max_element(pattern.appended), 0x5a),
      pages_(64 * kPageBytes, 0xa5),
      read_(64 * kPageBytes) {
  log_ = ::open((dir_ / "wal").c_str(), O_RDWR | O_CREAT, 0644);
  hint_ = ::open((dir_ / "readers.lock").c_str(), O_RDWR | O_CREAT, 0644);
  data_ = ::open((dir_ / "data").c_str(), O_RDWR | O_CREAT, 0644);
  must_call(log_ >= 0 && hint_ >= 0 && data_ >= 0, "open floor files");
  must_call(::ftruncate(data_, static_cast<off_t>(pattern.first_extent * kPageBytes)) == 0, "size data");
  must_call(::fsync(data_) == 0, "sync data");
}

LogFloor::~LogFloor() {
  ::close(log_);
  ::close(hint_);
  ::close(data_);
}

// With syncing off, the test succeeds before either call is made.
void LogFloor::sync(int fd) { must_call(off_ || (full_ ? ::fsync(fd) : ::fdatasync(fd)) == 0, "sync"); }

void LogFloor::commit() {
  auto write_page = [&](int fd, const uint8_t* from, size_t count, uint64_t page) {
    const auto n = static_cast<ssize_t>(count * kPageBytes);
    must_call(::pwrite(fd, from, n, static_cast<off_t>(page * kPageBytes)) == n, "write home");
  };
  auto read_page = [&](int fd, size_t count, uint64_t page) {
    const auto n = static_cast<ssize_t>(count * kPageBytes);
    must_call(::pread(fd, read_.data(), n, static_cast<off_t>(page * kPageBytes)) == n, "read back");
  };
  static const uint8_t record[144] = {};
  const uint64_t n = pattern_.appended[at_];
  must_call(::pwrite(log_, bytes_.data(), n, static_cast<off_t>(end_)) == static_cast<ssize_t>(n), "append");
  sync(log_);
  must_call(::pwrite(hint_, record, sizeof record, 0) == sizeof record, "hint");
  // Advanced before the checkpoint, so the frame reads below also cover the bytes just appended.
  end_ += n;
  if (pattern_.checkpoint_after[at_]) {
    const CheckpointWrites& home = pattern_.checkpoints[checkpoint_];
    for (size_t i = 0; i < home.pages.size(); ++i) {
      const auto frame = static_cast<uint64_t>(kFrameBytes);
      // Offsets step by one frame and wrap at the log's end: with 10,000 bytes they are 0, 4144,
      // 8288, then 2432. The max avoids a modulo by zero for an empty log. A read near the end may
      // be short, so only an error fails the check.
      const auto from = static_cast<off_t>(i * frame % std::max(end_, frame));
      must_call(::pread(log_, read_.data(), frame, from) >= 0, "read frame");
    }
    for_each_run(home.pages, 0, [&](size_t first, size_t count) {
      write_page(data_, pages_.data(), count, home.pages[first]);
    });
    must_call(::ftruncate(data_, static_cast<off_t>(home.extent * kPageBytes)) == 0, "set data length");
    sync(data_);
    // Reads whole spans, including unchanged pages between changed ones: 2, 3, 5 and 9 take one
    // read of eight pages.
    for_each_run(home.pages, 3, [&](size_t first, size_t count) {
      read_page(data_, home.pages[first + count - 1] - home.pages[first] + 1, home.pages[first]);
    });
    for (uint64_t copy : {0, 1}) {
      write_page(data_, pages_.data(), 1, copy);
      if (copy == 0) sync(data_);
      read_page(data_, 1, copy);
    }
    must_call(::pwrite(hint_, record, sizeof record, 0) == sizeof record, "hint");
    // The file is not truncated; the next append overwrites it from the start.
    end_ = 0;
    // Each true flag in checkpoint_after has one entry in checkpoints, so the divisor is not zero
    // here and both positions return to 0 together.
    checkpoint_ = (checkpoint_ + 1) % pattern_.checkpoints.size();
  }
  at_ = (at_ + 1) % pattern_.appended.size();
}

}  // namespace dravino::bench
