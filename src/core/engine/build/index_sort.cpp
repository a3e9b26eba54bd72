#include "core/engine/build/index_sort.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::build {

namespace {

constexpr size_t kWriteBuffer = 8192;

std::atomic<uint64_t> sort_counter{0};

Error sort_failure(const kernel::KernelError& e) {
  bool io = e.kind() == kernel::KernelError::Kind::Io;
  return Error::invalid_input_owned("index sort: " + (io ? e.io_error().text() : e.display()));
}

std::unexpected<Error> failure(const kernel::KernelError& e) { return std::unexpected(sort_failure(e)); }

std::unexpected<Error> unexpected_end() {
  return std::unexpected(Error::invalid_input("index sort: failed to fill whole buffer"));
}

int compare_records(SortRecord a, SortRecord b) {
  if (int c = kernel::compare_keys(a.key, b.key); c != 0) return c;
  return kernel::compare_keys(a.value, b.value);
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

void SortBuffer::append(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  uint8_t head[16] = {};
  std::memcpy(head, key.data(), std::min(key.size(), sizeof head));
  entries_.push_back(Entry{{kernel::load_be<uint64_t>(head), kernel::load_be<uint64_t>(head + 8)},
                           bytes_.size(),
                           key.size(),
                           value.size()});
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
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    return compare_records(record(a), record(b)) < 0;
  });
}

void SortBuffer::clear() {
  bytes_.clear();
  entries_.clear();
}

Result<SortRun> SortRun::open(const kernel::SpillDirectory& directory, const std::string& name) {
  auto file = directory.open_file(name);
  if (!file) return failure(file.error());
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return failure(kernel::KernelError::os(errno));
  return SortRun(std::move(*file), static_cast<uint64_t>(st.st_size));
}

Result<size_t> SortRun::read_some(std::span<uint8_t> out) {
  auto n = in_.read(out);
  if (!n) return failure(n.error());
  remaining_ -= std::min<uint64_t>(remaining_, *n);
  return *n;
}

Result<void> SortRun::read_exact(std::vector<uint8_t>& out, uint32_t length) {
  // A damaged length never makes us allocate more than the run still holds.
  if (length > remaining_) return unexpected_end();
  out.resize(length);
  auto n = read_some(out);
  if (!n) return std::unexpected(n.error());
  if (*n < length) return unexpected_end();
  return {};
}

Result<bool> SortRun::read_record(std::vector<uint8_t>& key, std::vector<uint8_t>& value) {
  uint8_t length[4];
  auto n = read_some(length);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return false;
  if (*n < 4) return std::unexpected(Error::invalid_input("index sort truncated key length"));
  if (auto r = read_exact(key, kernel::load_be<uint32_t>(length)); !r) return std::unexpected(r.error());
  n = read_some(length);
  if (!n) return std::unexpected(n.error());
  if (*n < 4) return std::unexpected(Error::invalid_input("index sort truncated value length"));
  if (auto r = read_exact(value, kernel::load_be<uint32_t>(length)); !r) return std::unexpected(r.error());
  return true;
}

Result<IndexSort> IndexSort::create(const std::filesystem::path& database_directory) {
  std::string prefix = fmt::format("zq-idxsort-{}-{}-", ::getpid(), sort_counter.fetch_add(1));
  auto directory = kernel::SpillDirectory::create(index_sort_base_dir(database_directory), prefix);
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
  buffer_.append(key, value);
  return {};
}

Result<uint64_t> IndexSort::write_run(const std::string& name) {
  auto file = directory_->create_file(name);
  if (!file) return failure(file.error());
  kernel::BufferedWriter out(std::move(*file), kWriteBuffer);
  for (size_t i = 0; i < buffer_.size(); ++i) {
    SortRecord record = buffer_[i];
    for (auto part : {record.key, record.value}) {
      if (part.size() > UINT32_MAX) {
        return std::unexpected(Error::invalid_input("index sort record exceeds 4 GiB"));
      }
      uint8_t length[4];
      kernel::store_be(length, static_cast<uint32_t>(part.size()));
      if (auto r = out.write(length); !r) return failure(r.error());
      if (auto r = out.write(part); !r) return failure(r.error());
    }
  }
  if (auto r = out.flush(); !r) return failure(r.error());
  return buffer_.size();
}

Result<void> IndexSort::spill() {
  if (buffer_.empty()) return {};
  buffer_.sort();
  if (!directory_) return std::unexpected(Error::invalid_input("index sort directory gone"));
  std::string name = fmt::format("run-{:06}.dat", runs_.size());
  auto checked = [&]() -> Result<void> {
    auto written = write_run(name);
    if (!written) return std::unexpected(written.error());
    auto run = SortRun::open(*directory_, name);
    if (!run) return std::unexpected(run.error());
    std::vector<uint8_t> key, value;
    uint64_t read = 0;
    while (true) {
      auto more = run->read_record(key, value);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      ++read;
    }
    if (read != *written) {
      return std::unexpected(Error::invalid_input_owned(
          fmt::format("index sort spill verify: wrote {} records, read {}", *written, read)));
    }
    return {};
  }();
  if (!checked) {
    directory_->remove_file(name);
    return checked;
  }
  runs_.push_back(std::move(name));
  buffer_.clear();
  buffered_bytes_ = 0;
  return {};
}

Result<IndexSortMerge> IndexSort::finish() && {
  if (!directory_) return std::unexpected(Error::invalid_input("index sort directory gone"));
  // The merge owns the directory from here, so a failure below removes it.
  IndexSortMerge merge;
  merge.directory_ = std::move(directory_);
  for (const auto& name : runs_) {
    auto run = SortRun::open(*merge.directory_, name);
    if (!run) return std::unexpected(run.error());
    IndexSortMerge::RunSource source{std::move(*run), {}, {}};
    auto first = source.run.read_record(source.key, source.value);
    if (!first) return std::unexpected(first.error());
    merge.runs_.push_back(std::move(source));
    if (*first) merge.push_heap(static_cast<uint32_t>(merge.runs_.size() - 1));
  }
  buffer_.sort();
  merge.buffer_ = std::move(buffer_);
  if (!merge.buffer_.empty()) merge.push_heap(static_cast<uint32_t>(merge.runs_.size()));
  return merge;
}

SortRecord IndexSortMerge::current(uint32_t source) const {
  if (source < runs_.size()) return {runs_[source].key, runs_[source].value};
  return buffer_[buffer_position_];
}

bool IndexSortMerge::before(uint32_t a, uint32_t b) const {
  int c = compare_records(current(a), current(b));
  return c != 0 ? c < 0 : a < b;
}

void IndexSortMerge::push_heap(uint32_t source) {
  heap_.push_back(source);
  std::ranges::push_heap(heap_, [&](uint32_t a, uint32_t b) { return before(b, a); });
}

Result<std::optional<SortRecord>> IndexSortMerge::next() {
  if (heap_.empty()) return std::nullopt;
  std::ranges::pop_heap(heap_, [&](uint32_t a, uint32_t b) { return before(b, a); });
  uint32_t source = heap_.back();
  heap_.pop_back();
  if (source == runs_.size()) {
    SortRecord record = buffer_[buffer_position_++];
    if (buffer_position_ < buffer_.size()) push_heap(source);
    return record;
  }
  RunSource& run = runs_[source];
  std::swap(run.key, key_);
  std::swap(run.value, value_);
  auto more = run.run.read_record(run.key, run.value);
  if (!more) return std::unexpected(more.error());
  if (*more) push_heap(source);
  return SortRecord{key_, value_};
}

}  // namespace dravino::engine::build
