#include "core/kernel/io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/kernel/fault.h"

namespace dravino::kernel {

namespace {

std::unexpected<KernelError> os_error(int errnum = errno) {
  return std::unexpected(KernelError::os(errnum));
}

std::unexpected<KernelError> io_failure(IoError::Kind kind, const char* message) {
  return std::unexpected(KernelError::io(IoError::custom(kind, message)));
}

// The directory holding `path`; "." for a bare name or the root.
std::filesystem::path parent_of(const std::filesystem::path& path) {
  std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : std::filesystem::path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

template <typename Call>
int retry_interrupted(Call call) {
  int rc;
  do {
    rc = call();
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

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
  if (auto ok = create_directory_tree(parent); !ok) return std::unexpected(ok.error());
  auto directory = open_directory(parent);
  if (!directory) return std::unexpected(directory.error());
  auto file = open_or_create_read_write(path);
  if (!file) return std::unexpected(file.error());
  return std::make_shared<FilePager>(std::move(*file), std::move(*directory));
}

KResult<void> FilePager::release_page(uint32_t) { fault("internal error: entered unreachable code"); }

KResult<void> FilePager::read_exact_at(std::span<uint8_t> buffer, uint64_t offset) {
  counters_.reads.fetch_add(1, std::memory_order_relaxed);
  while (!buffer.empty()) {
    ssize_t n = ::pread(file_.fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) return io_failure(IoError::Kind::UnexpectedEof, "failed to fill whole buffer");
    buffer = buffer.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

KResult<void> FilePager::write_all_at(std::span<const uint8_t> buffer, uint64_t offset) {
  counters_.writes.fetch_add(1, std::memory_order_relaxed);
  counters_.bytes_written.fetch_add(buffer.size(), std::memory_order_relaxed);
  while (!buffer.empty()) {
    ssize_t n = ::pwrite(file_.fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) return io_failure(IoError::Kind::WriteZero, "failed to write whole buffer");
    buffer = buffer.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

KResult<void> FilePager::sync_data() {
  if (::fdatasync(file_.fd()) != 0) return os_error();
  return {};
}

KResult<void> FilePager::sync_all() {
  if (retry_interrupted([&] { return ::fsync(file_.fd()); }) != 0) return os_error();
  return {};
}

KResult<void> FilePager::sync_directory() {
  if (retry_interrupted([&] { return ::fsync(directory_.fd()); }) != 0) return os_error();
  return {};
}

KResult<uint64_t> FilePager::len() {
  struct stat st;
  if (::fstat(file_.fd(), &st) != 0) return os_error();
  return static_cast<uint64_t>(st.st_size);
}

KResult<void> FilePager::set_len(uint64_t length) {
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return io_failure(IoError::Kind::InvalidInput, "file length exceeds the largest signed 64-bit value");
  }
  if (retry_interrupted([&] { return ::ftruncate(file_.fd(), static_cast<off_t>(length)); }) != 0) {
    return os_error();
  }
  return {};
}

}  // namespace dravino::kernel
