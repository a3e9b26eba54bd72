// IndexSort: the external sort that orders an index build's entries before
// they reach the index's tree. Records (key and value byte strings) stay in
// memory up to 8 MiB of counted size (key + value + 8); each full buffer is
// sorted and written as a run file into a private sort directory. finish()
// merges the runs and the last buffer into one stream ordered by key, then
// value (unsigned bytes, a prefix first), then source: runs in writing
// order, the buffer last. The sort directory goes when the sort, or the
// merge that took it over, ends. Every failure is InvalidInput.
//
// The sort directory is a private scratch directory (kernel/spill.h) named
// "zq-idxsort-{pid}-{n}-" and six random characters, n counting the sorts of
// the process, in the base "zq-index-sort/{database directory's name}" of the
// temporary directory. A run file, "run-{nnnnnn}.dat" with nnnnnn the run's
// number from 000000, is a spill file (kernel/spill.h) holding its records
// in record order. The merge fails on a run that does not read back as
// exactly the records written to it. A build killed mid-way cannot remove
// its directories, so each new sort first removes the sort and bulk-load
// directories in its base whose process is gone (SpillDirectory::
// remove_abandoned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/store/error.h"
#include "core/kernel/insert_accel.h"
#include "core/kernel/spill.h"

namespace dravino::engine::build {

// A key's first 16 bytes as two big-endian numbers, zero padded: ordered as
// the keys are wherever they differ. Compared member by member, which the
// sort's inner loop needs to stay free of a call.
using KeyHead = kernel::KeyHead;

struct SortRecord {
  std::span<const uint8_t> key;
  std::span<const uint8_t> value;
};

// Where index builds keep their scratch files: the sort directories and the
// bulk loader's spill directories.
kernel::SpillBase index_sort_base_dir(const std::filesystem::path& database_directory);

// Records held in memory, back to back in one block.
class SortBuffer {
 public:
  // Takes room for `entries` records of `bytes` counted size (key + value +
  // 8) at once, in large pages, so that filling the buffer never copies it
  // to a larger block and first touches its memory cheaply.
  void reserve(size_t bytes, size_t entries);
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void append(std::span<const uint8_t> key, std::span<const uint8_t> value);
  void sort();
  void clear();
  SortRecord operator[](size_t i) const { return record(entries_[i]); }
  // Asks for the start of record i, when there is one, ahead of reading it:
  // in sorted order the records lie scattered over the block.
  void prefetch(size_t i) const {
    if (i < entries_.size()) __builtin_prefetch(bytes_.data() + entries_[i].offset);
  }

 private:
  // `head`: the key's first 16 bytes as two big-endian numbers, zero
  // padded, so that most comparisons never leave the entry; once
  // sort_heads ordered the entries, the bytes it ordered them by, equal
  // where the heads are. `offset`: where
  // the record starts in the block, as its key's and its value's lengths
  // (unsigned LEB128), the key and the value.
  struct Entry {
    KeyHead head;
    size_t offset;
  };
  // An entry's place in the radix sort: its head's differing bytes, packed.
  struct Slot {
    uint64_t key;
    size_t offset;
  };
  SortRecord record(const Entry& e) const;
  // Orders the entries by head alone when the heads differ in at most eight
  // of their bytes; false, leaving them as they were, otherwise.
  bool sort_heads();
  // The most of the slots' `digits` low digits that the slots are already
  // ordered by: the radix passes over them would change nothing.
  static size_t ordered_low_digits(std::span<const Slot> slots, size_t digits);
  // Orders each run of entries with equal heads by their records.
  void sort_equal_heads();

  std::vector<uint8_t> bytes_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // the radix sort's two halves, kept between sorts
};

class IndexSortMerge {
 public:
  // The next record in order, none once every source is exhausted. The
  // record's bytes stay valid until the next call.
  Result<std::optional<SortRecord>> next();

 private:
  friend class IndexSort;
  struct RunSource {
    kernel::SpillWriter written;  // sealed: the run's name, count and bounds
    kernel::SpillReader reader;
    kernel::SpillRecord record;
    uint64_t read = 0;

    // Reads the next record; false at the run's end, which must come after
    // exactly the records written.
    Result<bool> advance();
  };
  // A source in the heap with its current key's head (as SortBuffer keeps
  // it), which decides most comparisons without reaching the record.
  struct HeapEntry {
    KeyHead head;
    uint32_t source;
  };
  SortRecord current(uint32_t source) const;
  bool before(const HeapEntry& a, const HeapEntry& b) const;
  void push_heap(uint32_t source);
  // Puts the top's source back in its place after it moved to its next
  // record (`more`), or drops it from the heap once exhausted.
  void replace_top(bool more);

  // Declared first so that it is removed after the runs are closed.
  std::unique_ptr<kernel::SpillDirectory> directory_;
  std::vector<RunSource> runs_;
  SortBuffer buffer_;
  size_t buffer_position_ = 0;
  std::vector<HeapEntry> heap_;
  kernel::SpillRecord record_;
};

class IndexSort {
 public:
  static constexpr uint64_t kBudget = 8 * 1024 * 1024;

  // Makes the sort directory in index_sort_base_dir(database_directory).
  static Result<IndexSort> create(const std::filesystem::path& database_directory);

  // Adds one record, first spilling the buffer when the record would take
  // it past the budget; a record larger than the budget is buffered alone.
  // Fails only when that spill fails (the record is then dropped).
  Result<void> push(std::span<const uint8_t> key, std::span<const uint8_t> value);
  // Writes the buffer as the next run; an empty buffer writes nothing. A
  // failure leaves the buffer and the runs as they were.
  Result<void> spill();
  // Consumes the sort. Its directory moves into the merge, and is removed
  // at once when the merge cannot be set up.
  Result<IndexSortMerge> finish() &&;

  const std::filesystem::path& directory() const { return directory_->path(); }
  uint64_t spill_count() const { return runs_.size(); }

 private:
  explicit IndexSort(std::unique_ptr<kernel::SpillDirectory> directory) : directory_(std::move(directory)) {}
  Result<kernel::SpillWriter> write_run(std::string name);

  std::unique_ptr<kernel::SpillDirectory> directory_;
  std::vector<kernel::SpillWriter> runs_;
  SortBuffer buffer_;
  uint64_t buffered_bytes_ = 0;
};

}  // namespace dravino::engine::build
