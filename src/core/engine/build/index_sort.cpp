#include "core/engine/build/index_sort.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "core/kernel/aligned_region.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::build {

namespace {

// The buffer of each run's writer and reader: the merge holds one per run.
constexpr size_t kRunBuffer = 8192;

std::atomic<uint64_t> sort_counter{0};

constexpr std::string_view SORT_KIND = "zq-idxsort-";

Error sort_failure(const kernel::KernelError& e) {
  bool io = e.kind() == kernel::KernelError::Kind::Io;
  return Error::invalid_input_owned("index sort: " + (io ? e.io_error().text() : e.display()));
}

std::unexpected<Error> failure(const kernel::KernelError& e) { return std::unexpected(sort_failure(e)); }

int compare_records(SortRecord a, SortRecord b) {
  if (int c = kernel::compare_keys(a.key, b.key); c != 0) return c;
  return kernel::compare_keys(a.value, b.value);
}

// KeyHead::of, read in place for the keys of 16 bytes or more that index
// builds mostly push, once per record pushed and per record merged.
KeyHead head_of(std::span<const uint8_t> key) {
  if (key.size() < 16) return KeyHead::of(key);
  return {kernel::load_be<uint64_t>(key.data()), kernel::load_be<uint64_t>(key.data() + 8)};
}

// The last name of the database directory's path, if it has one.
std::filesystem::path database_name(const std::filesystem::path& directory) {
  std::string text = directory.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path name = std::filesystem::path(text).filename();
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

}  // namespace

kernel::SpillBase index_sort_base_dir(const std::filesystem::path& database_directory) {
  kernel::SpillBase base{kernel::temporary_directory(), "zq-index-sort"};
  if (auto name = database_name(database_directory); !name.empty()) base.below /= name;
  return base;
}

void SortBuffer::reserve(size_t bytes, size_t entries) {
  bytes_.reserve(bytes);
  entries_.reserve(entries);
  kernel::advise_large_pages(bytes_.data(), bytes_.capacity());
  kernel::advise_large_pages(entries_.data(), entries_.capacity() * sizeof(Entry));
}

void SortBuffer::append(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  entries_.push_back(Entry{head_of(key), bytes_.size(), key.size(), value.size()});
  bytes_.insert(bytes_.end(), key.begin(), key.end());
  bytes_.insert(bytes_.end(), value.begin(), value.end());
}

SortRecord SortBuffer::record(const Entry& e) const {
  const uint8_t* at = bytes_.data() + e.offset;
  return {{at, e.key_length}, {at + e.key_length, e.value_length}};
}

void SortBuffer::sort() {
  // Equal records are identical, so an unstable sort serves.
  std::ranges::sort(entries_, [&](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    return compare_records(record(a), record(b)) < 0;
  });
}

void SortBuffer::clear() {
  bytes_.clear();
  entries_.clear();
}

Result<IndexSort> IndexSort::create(const std::filesystem::path& database_directory) {
  const kernel::SpillBase base = index_sort_base_dir(database_directory);
  for (const std::string_view kind : {SORT_KIND, kernel::BULK_SPILL_KIND}) {
    kernel::SpillDirectory::remove_abandoned(base, kind);
  }
  std::string prefix = fmt::format("{}{}-{}-", SORT_KIND, ::getpid(), sort_counter.fetch_add(1));
  auto directory = kernel::SpillDirectory::create(base, prefix);
  if (!directory) return failure(directory.error());
  return IndexSort(std::move(*directory));
}

Result<void> IndexSort::push(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  uint64_t size = key.size() + value.size() + 8;
  uint64_t total = buffered_bytes_ > UINT64_MAX - size ? UINT64_MAX : buffered_bytes_ + size;
  if (!buffer_.empty() && total > kBudget) {
    if (auto r = spill(); !r) return r;
    total = size;
  }
  buffered_bytes_ = total;
  // Every record counts at least 8 bytes, so the budget bounds both.
  if (buffer_.empty()) buffer_.reserve(kBudget, kBudget / 8);
  buffer_.append(key, value);
  return {};
}

Result<kernel::SpillWriter> IndexSort::write_run(std::string name) {
  auto run = kernel::SpillWriter::create(*directory_, std::move(name), kRunBuffer);
  if (!run) return failure(run.error());
  auto written = [&]() -> kernel::KResult<void> {
    for (size_t i = 0; i < buffer_.size(); ++i) {
      if (auto r = run->push(buffer_[i].key, buffer_[i].value); !r) return r;
    }
    return run->seal();
  }();
  if (!written) {
    directory_->remove_file(run->name());
    return failure(written.error());
  }
  return std::move(*run);
}

Result<void> IndexSort::spill() {
  if (buffer_.empty()) return {};
  buffer_.sort();
  if (!directory_) return std::unexpected(Error::invalid_input("index sort directory gone"));
  auto run = write_run(fmt::format("run-{:06}.dat", runs_.size()));
  if (!run) return std::unexpected(run.error());
  runs_.push_back(std::move(*run));
  buffer_.clear();
  buffered_bytes_ = 0;
  return {};
}

Result<IndexSortMerge> IndexSort::finish() && {
  if (!directory_) return std::unexpected(Error::invalid_input("index sort directory gone"));
  // The merge owns the directory from here, so a failure below removes it.
  IndexSortMerge merge;
  merge.directory_ = std::move(directory_);
  for (auto& written : runs_) {
    auto reader = kernel::SpillReader::open(*merge.directory_, written.name(), kRunBuffer);
    if (!reader) return failure(reader.error());
    merge.runs_.push_back({std::move(written), std::move(*reader), {}});
    auto first = merge.runs_.back().advance();
    if (!first) return std::unexpected(first.error());
    if (*first) merge.push_heap(static_cast<uint32_t>(merge.runs_.size() - 1));
  }
  buffer_.sort();
  merge.buffer_ = std::move(buffer_);
  if (!merge.buffer_.empty()) merge.push_heap(static_cast<uint32_t>(merge.runs_.size()));
  return merge;
}

Result<bool> IndexSortMerge::RunSource::advance() {
  auto more = reader.next(record, written.longest_key(), written.longest_value());
  if (!more) return failure(more.error());
  // A record is due until the count written is reached, the end after it.
  if (*more != (read < written.records())) {
    return std::unexpected(Error::invalid_input_owned(fmt::format(
        "index sort: {} does not hold the {} records written to it", written.name(), written.records())));
  }
  if (*more) ++read;
  return *more;
}

SortRecord IndexSortMerge::current(uint32_t source) const {
  if (source < runs_.size()) return {runs_[source].record.key, runs_[source].record.value};
  return buffer_[buffer_position_];
}

bool IndexSortMerge::before(const HeapEntry& a, const HeapEntry& b) const {
  if (a.head != b.head) return a.head < b.head;
  int c = compare_records(current(a.source), current(b.source));
  return c != 0 ? c < 0 : a.source < b.source;
}

void IndexSortMerge::push_heap(uint32_t source) {
  heap_.push_back(HeapEntry{head_of(current(source).key), source});
  std::ranges::push_heap(heap_, [&](const HeapEntry& a, const HeapEntry& b) { return before(b, a); });
}

Result<std::optional<SortRecord>> IndexSortMerge::next() {
  if (heap_.empty()) return std::nullopt;
  std::ranges::pop_heap(heap_, [&](const HeapEntry& a, const HeapEntry& b) { return before(b, a); });
  const uint32_t source = heap_.back().source;
  heap_.pop_back();
  if (source == runs_.size()) {
    SortRecord record = buffer_[buffer_position_++];
    if (buffer_position_ < buffer_.size()) push_heap(source);
    return record;
  }
  RunSource& run = runs_[source];
  std::swap(run.record, record_);
  auto more = run.advance();
  if (!more) return std::unexpected(more.error());
  if (*more) push_heap(source);
  return SortRecord{record_.key, record_.value};
}

}  // namespace dravino::engine::build
