#include "core/engine/build/index_sort.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/kernel/aligned_region.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::build {

namespace {

// The buffer of a run's reader: the merge holds one per run, so together
// they take about the sort's budget, between 8 KiB and the spill default
// each. The one writer at a time takes the default.
size_t run_read_buffer(size_t runs) {
  return std::clamp<size_t>(IndexSort::kBudget / std::max<size_t>(runs, 1), 8192, kernel::SPILL_BUFFER_SIZE);
}

std::atomic<uint64_t> sort_counter{0};

// How many records ahead a walk over the sorted buffer asks for: enough to
// cover a miss to memory at a record's cost.
constexpr size_t kPrefetchDistance = 16;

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

// Adjacent bytes in which the heads differ, within one half of the head:
// packed in one shift and mask.
struct ByteRun {
  unsigned shift;  // of the run's lowest byte
  unsigned bits;   // 8 per byte, up to 64
  uint64_t mask;
};

// The runs of the set bytes of `differing`, most significant first; the
// number of bytes they hold.
size_t byte_runs(uint64_t differing, ByteRun (&runs)[8], size_t& count) {
  count = 0;
  size_t bytes = 0;
  for (int shift = 56; shift >= 0; shift -= 8) {
    if (((differing >> shift) & 0xFF) == 0) continue;
    ++bytes;
    if (count > 0 && runs[count - 1].shift == static_cast<unsigned>(shift) + 8) {
      runs[count - 1].shift = static_cast<unsigned>(shift);
      runs[count - 1].bits += 8;
    } else {
      runs[count++] = ByteRun{static_cast<unsigned>(shift), 8, 0};
    }
  }
  for (size_t i = 0; i < count; ++i) {
    runs[i].mask = runs[i].bits == 64 ? ~uint64_t{0} : (uint64_t{1} << runs[i].bits) - 1;
  }
  return bytes;
}

// `key` with the run's bytes of `half` below it. It shifts by the run's width
// in two steps, so that a run of all 64 bits shifts everything out rather
// than by the full width.
uint64_t shift_in(uint64_t key, const ByteRun& run, uint64_t half) {
  return ((key << (run.bits - 1)) << 1) | ((half >> run.shift) & run.mask);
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
  entries_.push_back(Entry{head_of(key), bytes_.size()});
  // A record's two lengths take at most the 8 bytes its counted size allows
  // for them until a length reaches 2^28, which only a record buffered alone
  // can, so the block stays within the budget it was reserved for.
  uint8_t lengths[20];
  size_t n = 0;
  for (uint64_t length : {uint64_t{key.size()}, uint64_t{value.size()}}) {
    for (; length >= 0x80; length >>= 7) lengths[n++] = static_cast<uint8_t>(length | 0x80);
    lengths[n++] = static_cast<uint8_t>(length);
  }
  bytes_.insert(bytes_.end(), lengths, lengths + n);
  bytes_.insert(bytes_.end(), key.begin(), key.end());
  bytes_.insert(bytes_.end(), value.begin(), value.end());
}

SortRecord SortBuffer::record(const Entry& e) const {
  const uint8_t* at = bytes_.data() + e.offset;
  auto length = [&] {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const uint8_t b = *at++;
      v |= uint64_t{b & 0x7Fu} << shift;
      if (b < 0x80) return static_cast<size_t>(v);
    }
  };
  const size_t key_length = length();
  const size_t value_length = length();
  return {{at, key_length}, {at + key_length, value_length}};
}

void SortBuffer::sort() {
  // Equal records are identical, so an unstable sort serves.
  if (sort_heads()) return sort_equal_heads();
  std::ranges::sort(entries_, [&](const Entry& a, const Entry& b) {
    if (a.head != b.head) return a.head < b.head;
    return compare_records(record(a), record(b)) < 0;
  });
}

// The keys of a build end in the row's sequence, and rows are pushed in
// sequence order, so the slots often stand in order by their low digits
// already (by all of them when the values rise with the rows).
size_t SortBuffer::ordered_low_digits(std::span<const Slot> slots, size_t digits) {
  // Most k fail at once on their first pairs out of order; a k that holds
  // costs one pass of compares, far less than a radix pass.
  for (size_t k = digits; k > 0; --k) {
    const uint64_t mask = k == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * k)) - 1;
    const auto low_before = [&](const Slot& a, const Slot& b) { return (a.key & mask) < (b.key & mask); };
    if (std::ranges::is_sorted(slots, low_before)) return k;
  }
  return 0;
}

// The keys of one index share their first bytes (key space, index id, often
// the value's high bytes), so their heads mostly differ in a few bytes only.
// Those bytes, packed in order, order the heads as the heads do, and a
// counting pass per byte sorts them in linear time where comparing would
// branch unpredictably twenty times per entry.
bool SortBuffer::sort_heads() {
  const size_t n = entries_.size();
  if (n < 2) return true;
  const KeyHead first = entries_[0].head;
  uint64_t high = 0;
  uint64_t low = 0;
  for (const Entry& e : entries_) {
    high |= e.head.high ^ first.high;
    low |= e.head.low ^ first.low;
  }
  // The differing bytes, most significant first, in runs of adjacent ones:
  // they mostly lie together (a value's low bytes, a sequence's).
  ByteRun high_runs[8];
  ByteRun low_runs[8];
  size_t high_count = 0;
  size_t low_count = 0;
  const size_t digits = byte_runs(high, high_runs, high_count) + byte_runs(low, low_runs, low_count);
  if (digits > 8) return false;

  if (slots_.capacity() < 2 * n) {
    slots_.reserve(2 * n);
    kernel::advise_large_pages(slots_.data(), slots_.capacity() * sizeof(Slot));
  }
  slots_.resize(2 * n);
  std::span<Slot> slots(slots_.data(), n);
  std::span<Slot> spare(slots_.data() + n, n);
  for (size_t i = 0; i < n; ++i) {
    const KeyHead& h = entries_[i].head;
    uint64_t key = 0;
    for (size_t r = 0; r < high_count; ++r) key = shift_in(key, high_runs[r], h.high);
    for (size_t r = 0; r < low_count; ++r) key = shift_in(key, low_runs[r], h.low);
    slots[i] = Slot{key, entries_[i].offset};
  }
  for (size_t d = ordered_low_digits(slots, digits); d < digits; ++d) {
    const unsigned shift = static_cast<unsigned>(8 * d);
    size_t start[256] = {};
    for (const Slot& s : slots) ++start[(s.key >> shift) & 0xFF];
    size_t at = 0;
    for (size_t& count : start) at += std::exchange(count, at);
    for (const Slot& s : slots) spare[start[(s.key >> shift) & 0xFF]++] = s;
    std::swap(slots, spare);
  }

  // The entries are rewritten in order from the slots alone: reaching for
  // the entries in sorted order would miss the cache at nearly every step.
  // Each keeps its packed bytes for a head, equal exactly where the heads
  // are, which is all that sort_equal_heads asks of them.
  for (size_t i = 0; i < n; ++i) entries_[i] = Entry{KeyHead{0, slots[i].key}, slots[i].offset};
  return true;
}

void SortBuffer::sort_equal_heads() {
  const auto by_record = [&](const Entry& a, const Entry& b) { return compare_records(record(a), record(b)) < 0; };
  for (auto begin = entries_.begin(); begin != entries_.end();) {
    auto end = std::find_if(begin + 1, entries_.end(), [&](const Entry& e) { return e.head != begin->head; });
    if (end - begin > 1) std::sort(begin, end, by_record);
    begin = end;
  }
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
  auto run = kernel::SpillWriter::create(*directory_, std::move(name));
  if (!run) return failure(run.error());
  auto written = [&]() -> kernel::KResult<void> {
    for (size_t i = 0; i < buffer_.size(); ++i) {
      buffer_.prefetch(i + kPrefetchDistance);
      const SortRecord record = buffer_[i];
      if (auto r = run->push(record.key, record.value); !r) return r;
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
    auto reader = kernel::SpillReader::open(*merge.directory_, written.name(), run_read_buffer(runs_.size()));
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

void IndexSortMerge::replace_top(bool more) {
  if (more) {
    heap_[0].head = head_of(current(heap_[0].source).key);
  } else {
    heap_[0] = heap_.back();
    heap_.pop_back();
  }
  // The top moves down past every child that comes before it, the one
  // sift a pop and a push would each have done.
  const size_t n = heap_.size();
  const HeapEntry moving = heap_.empty() ? HeapEntry{} : heap_[0];
  size_t at = 0;
  while (true) {
    size_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], moving)) break;
    heap_[at] = heap_[child];
    at = child;
  }
  if (n != 0) heap_[at] = moving;
}

Result<std::optional<SortRecord>> IndexSortMerge::next() {
  if (heap_.empty()) return std::nullopt;
  const uint32_t source = heap_[0].source;
  if (source == runs_.size()) {
    buffer_.prefetch(buffer_position_ + kPrefetchDistance);
    SortRecord record = buffer_[buffer_position_++];
    replace_top(buffer_position_ < buffer_.size());
    return record;
  }
  RunSource& run = runs_[source];
  std::swap(run.record, record_);
  auto more = run.advance();
  replace_top(more && *more);
  if (!more) return std::unexpected(more.error());
  return SortRecord{record_.key, record_.value};
}

}  // namespace dravino::engine::build
