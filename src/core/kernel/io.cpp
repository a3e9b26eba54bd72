/*
 * Reads, writes, syncs and resizes one file by absolute byte offset, using a descriptor for the
 * file and another for the directory holding it. A pager is built by opening or creating a path
 * and takes ownership of both descriptors. Each I/O call then first puts an event to the I/O hook,
 * whose nonzero verdict is returned as the error before any system call is made. Short transfers
 * are continued until the whole request is done, so success means every byte was moved. Reads and
 * writes are also counted.
 */
#include "core/kernel/io.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <vector>

#include "core/kernel/fault.h"
#include "core/kernel/io_hook.h"
#include "core/kernel/sys_call.h"

namespace dravino::kernel {

namespace {

// The directory holding `path`; "." for a bare name or the root.
std::filesystem::path parent_of(const std::filesystem::path& path) {
  // The root has no relative part, and its parent_path() would be the root itself, so it is caught
  // here. "a/b" gives "a", while "b" gives an empty parent that becomes ".".
  std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : std::filesystem::path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Repeats a positional read or write until the whole buffer is done,
// retrying interrupted calls; a call that moves nothing fails with
// `stalled_kind`.
template <typename Byte, typename Call>
KResult<void> transfer_all(std::span<Byte> buffer, uint64_t offset, Call call, IoError::Kind stalled_kind,
                           const char* stalled_message) {
  // An empty buffer succeeds without a system call. On failure, the pieces already moved stay
  // moved: a read may leave the buffer partly filled, a write the file partly changed.
  while (!buffer.empty()) {
    ssize_t n = retry_interrupted([&] { return call(buffer, static_cast<off_t>(offset)); });
    if (n < 0) return os_failure();
    // Zero must end the loop, since neither the buffer nor the offset would advance and the same
    // call would repeat forever.
    if (n == 0) return io_failure(stalled_kind, stalled_message);
    buffer = buffer.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace

// The descriptor is read-only, so a later write through this pager comes back as a system error.
// If a step fails, the File already opened closes itself on return.
KResult<std::shared_ptr<FilePager>> FilePager::open(const std::filesystem::path& path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  auto directory = open_directory(parent_of(path));
  if (!directory) return std::unexpected(directory.error());
  auto file = open_existing_read_only(path);
  if (!file) return std::unexpected(file.error());
  return std::make_shared<FilePager>(std::move(*file), std::move(*directory));
}

KResult<std::shared_ptr<FilePager>> FilePager::create(const std::filesystem::path& path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  std::filesystem::path parent = parent_of(path);
  // Must come before the directory is opened, which needs it to exist. A file already at the path
  // keeps its contents.
  if (auto ok = create_directory_tree(parent); !ok) return std::unexpected(ok.error());
  auto directory = open_directory(parent);
  if (!directory) return std::unexpected(directory.error());
  auto file = open_or_create_read_write(path);
  if (!file) return std::unexpected(file.error());
  return std::make_shared<FilePager>(std::move(*file), std::move(*directory));
}

KResult<void> FilePager::release_page(uint32_t) { fault("internal error: entered unreachable code"); }

KResult<void> FilePager::read_exact_at(std::span<uint8_t> buffer, uint64_t offset) {
  // One per request, however many preads it takes, and counted even if it fails. Relaxed order is
  // enough for a tally that guards no other data.
  counters_.reads.fetch_add(1, std::memory_order_relaxed);
  if (int err = io_hook_verdict([&] {
        return IoEvent{.call = IoCall::Read, .fd = file_.fd(), .offset = static_cast<int64_t>(offset),
                       .length = buffer.size()};
      })) {
    return os_failure(err);
  }
  return transfer_all(
      buffer, offset, [&](auto b, off_t at) { return ::pread(file_.fd(), b.data(), b.size(), at); },
      IoError::Kind::UnexpectedEof, "failed to fill whole buffer");
}

KResult<void> FilePager::write_all_at(std::span<const uint8_t> buffer, uint64_t offset) {
  counters_.writes.fetch_add(1, std::memory_order_relaxed);
  counters_.bytes_written.fetch_add(buffer.size(), std::memory_order_relaxed);
  if (int err = io_hook_verdict([&] {
        // The single buffer is passed as a list of one, so the hook sees the same shape as for a
        // gathered write.
        return IoEvent{.call = IoCall::Write, .fd = file_.fd(), .offset = static_cast<int64_t>(offset),
                       .length = buffer.size(), .pieces = std::span(&buffer, 1)};
      })) {
    return os_failure(err);
  }
  return transfer_all(
      buffer, offset, [&](auto b, off_t at) { return ::pwrite(file_.fd(), b.data(), b.size(), at); },
      IoError::Kind::WriteZero, "failed to write whole buffer");
}

KResult<void> FilePager::write_all_at_gathered(std::span<const std::span<const uint8_t>> buffers,
                                               uint64_t offset) {
  counters_.writes.fetch_add(1, std::memory_order_relaxed);
  // A commit writes a few dozen buffers at a time: their vectors are kept on
  // the stack, and only a longer list takes the heap.
  constexpr size_t kOnStack = 256;
  // Left uninitialised; only the first `used` vectors are ever read.
  std::array<iovec, kOnStack> on_stack;
  std::vector<iovec> on_heap;
  std::span<iovec> pending = on_stack;
  if (buffers.size() > kOnStack) {
    on_heap.resize(buffers.size());
    pending = on_heap;
  }
  size_t used = 0;
  uint64_t bytes = 0;
  for (auto buffer : buffers) {
    bytes += buffer.size();
    // Empty buffers are left out: a call holding nothing else would return 0 and be taken for a
    // stalled write. The const_cast is needed because iov_base is not const; pwritev only reads
    // through it.
    if (!buffer.empty()) pending[used++] = iovec{const_cast<uint8_t*>(buffer.data()), buffer.size()};
  }
  counters_.bytes_written.fetch_add(bytes, std::memory_order_relaxed);
  if (int err = io_hook_verdict([&] {
        return IoEvent{.call = IoCall::Write, .fd = file_.fd(), .offset = static_cast<int64_t>(offset),
                       .length = bytes, .pieces = buffers};
      })) {
    return os_failure(err);
  }
  std::span<iovec> left = pending.first(used);
  while (!left.empty()) {
    // The system refuses more than IOV_MAX vectors in one call, so a longer list goes out in
    // several rounds.
    int count = static_cast<int>(std::min<size_t>(left.size(), IOV_MAX));
    const auto at = static_cast<off_t>(offset);
    ssize_t n = retry_interrupted([&] { return ::pwritev(file_.fd(), left.data(), count, at); });
    if (n < 0) return os_failure();
    if (n == 0) return io_failure(IoError::Kind::WriteZero, "failed to write whole buffer");
    offset += static_cast<uint64_t>(n);
    auto done = static_cast<size_t>(n);
    // Drops the vectors written in full. With lengths 100, 50 and 200 and n = 120, the first goes
    // and done becomes 20; the second then starts 20 bytes further on with 30 left.
    while (!left.empty() && done >= left.front().iov_len) {
      done -= left.front().iov_len;
      left = left.subspan(1);
    }
    if (done > 0) {
      left.front().iov_base = static_cast<uint8_t*>(left.front().iov_base) + done;
      left.front().iov_len -= done;
    }
  }
  return {};
}

// fdatasync flushes the data and the metadata needed to read it back, such as a changed size, but
// may leave out timestamps.
KResult<void> FilePager::sync_data() {
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::SyncData, .fd = file_.fd()}; })) {
    return os_failure(err);
  }
  if (::fdatasync(file_.fd()) != 0) return os_failure();
  return {};
}

KResult<void> FilePager::sync_all() {
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::SyncAll, .fd = file_.fd()}; })) {
    return os_failure(err);
  }
  if (retry_interrupted([&] { return ::fsync(file_.fd()); }) != 0) return os_failure();
  return {};
}

// Syncing a file does not by itself make its name durable; a newly created file needs its
// directory synced as well.
KResult<void> FilePager::sync_directory() {
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::SyncDirectory, .fd = directory_.fd()}; })) {
    return os_failure(err);
  }
  if (retry_interrupted([&] { return ::fsync(directory_.fd()); }) != 0) return os_failure();
  return {};
}

KResult<uint64_t> FilePager::len() {
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::Stat, .fd = file_.fd()}; })) {
    return os_failure(err);
  }
  struct stat st;
  if (::fstat(file_.fd(), &st) != 0) return os_failure();
  return static_cast<uint64_t>(st.st_size);
}

KResult<void> FilePager::set_len(uint64_t length) {
  // Checked before the casts below, which would turn a larger length negative.
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return io_failure(IoError::Kind::InvalidInput, "file length exceeds the largest signed 64-bit value");
  }
  if (int err = io_hook_verdict([&] {
        // A truncate event carries the new length in its offset field. Growing the file fills the
        // added range with zeros; shrinking it discards the tail.
        return IoEvent{.call = IoCall::Truncate, .fd = file_.fd(), .offset = static_cast<int64_t>(length)};
      })) {
    return os_failure(err);
  }
  if (retry_interrupted([&] { return ::ftruncate(file_.fd(), static_cast<off_t>(length)); }) != 0) {
    return os_failure();
  }
  return {};
}

}  // namespace dravino::kernel
