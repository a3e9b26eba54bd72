#include "core/kernel/spill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/kernel/crc32c.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"
#include "core/kernel/sys_call.h"

namespace dravino::kernel {

namespace {

constexpr size_t HEADER_SIZE = 12;

std::unexpected<KernelError> short_read() {
  return io_failure(IoError::Kind::UnexpectedEof, "failed to fill whole buffer");
}

std::unexpected<KernelError> invalid_data(const char* message) {
  return io_failure(IoError::Kind::InvalidData, message);
}

KResult<File> open_in(int dir_fd, const std::string& name, int flags, mode_t mode = 0) {
  int fd =
      retry_interrupted([&] { return ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode); });
  if (fd < 0) return os_failure();
  return File(fd);
}

uint32_t record_crc(std::span<const uint8_t> header8, std::span<const uint8_t> key,
                    std::span<const uint8_t> value) {
  uint32_t crc = crc32c::value(header8);
  crc = crc32c::extend(crc, key);
  return crc32c::extend(crc, value);
}

}  // namespace

KResult<std::unique_ptr<SpillDirectory>> SpillDirectory::create(const std::filesystem::path& parent) {
  if (auto r = create_directory_tree(parent); !r) return std::unexpected(r.error());
  std::string pattern = (parent / "bulk-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return os_failure();
  std::filesystem::path path = pattern;
  auto parent_dir = open_directory(parent);
  if (!parent_dir) {
    ::rmdir(path.c_str());
    return std::unexpected(parent_dir.error());
  }
  auto self = open_in(parent_dir->fd(), path.filename().native(), O_RDONLY | O_DIRECTORY);
  if (!self) {
    ::rmdir(path.c_str());
    return std::unexpected(self.error());
  }
  return std::unique_ptr<SpillDirectory>(
      new SpillDirectory(std::move(*parent_dir), std::move(*self), path, path.filename().native()));
}

SpillDirectory::~SpillDirectory() {
  for (const auto& name : files_) ::unlinkat(self_.fd(), name.c_str(), 0);
  ::unlinkat(parent_.fd(), name_.c_str(), AT_REMOVEDIR);
}

KResult<File> SpillDirectory::create_file(const std::string& name) {
  auto file = open_in(self_.fd(), name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (file) files_.push_back(name);
  return file;
}

KResult<File> SpillDirectory::open_file(const std::string& name) const {
  return open_in(self_.fd(), name, O_RDONLY);
}

void SpillDirectory::remove_file(const std::string& name) {
  auto it = std::ranges::find(files_, name);
  if (it == files_.end()) return;
  ::unlinkat(self_.fd(), name.c_str(), 0);
  files_.erase(it);
}

KResult<SpillWriter> SpillWriter::create(SpillDirectory& directory, uint64_t build, uint32_t& file_counter) {
  std::string name = fmt::format("sep-{}-{}-{:05}.tmp", ::getpid(), build, file_counter);
  auto file = directory.create_file(name);
  if (!file) return std::unexpected(file.error());
  ++file_counter;
  return SpillWriter(std::move(name), std::move(*file));
}

KResult<void> SpillWriter::push(std::span<const uint8_t> key, uint32_t page_no) {
  check(!sealed_, "separators pushed after seal");
  if (key.size() > UINT32_MAX) return invalid_data("scratch key is too long");
  uint64_t cost = key.size() + 16;
  if (total_bytes_ > UINT64_MAX - cost) return std::unexpected(KernelError::too_large());
  uint8_t header[HEADER_SIZE];
  uint8_t value[4];
  store_u32(header, static_cast<uint32_t>(key.size()));
  store_u32(header + 4, 4);
  store_u32(value, page_no);
  store_u32(header + 8, record_crc(std::span(header, 8), key, value));
  size_t length = HEADER_SIZE + key.size() + 4;
  if (buffer_.size() + length > SPILL_BUFFER_SIZE) {
    if (auto r = flush(); !r) return r;
  }
  buffer_.insert(buffer_.end(), header, header + HEADER_SIZE);
  buffer_.insert(buffer_.end(), key.begin(), key.end());
  buffer_.insert(buffer_.end(), value, value + 4);
  if (buffer_.size() >= SPILL_BUFFER_SIZE) {
    if (auto r = flush(); !r) return r;
  }
  total_bytes_ += cost;
  ++records_;
  longest_key_ = std::max<uint64_t>(longest_key_, key.size());
  return {};
}

KResult<void> SpillWriter::flush() {
  std::span<const uint8_t> rest = buffer_;
  while (!rest.empty()) {
    ssize_t n = retry_interrupted([&] { return ::write(file_.fd(), rest.data(), rest.size()); });
    if (n < 0) return os_failure();
    if (n == 0) return io_failure(IoError::Kind::WriteZero, "failed to write whole buffer");
    rest = rest.subspan(static_cast<size_t>(n));
  }
  buffer_.clear();
  return {};
}

KResult<void> SpillWriter::seal() {
  if (auto r = flush(); !r) return r;
  sealed_ = true;
  file_ = File();
  return {};
}

KResult<SpillReader> SpillReader::open(const SpillDirectory& directory, const std::string& name) {
  auto file = directory.open_file(name);
  if (!file) return std::unexpected(file.error());
  return SpillReader(std::move(*file));
}

KResult<bool> SpillReader::read(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (position_ == filled_) {
      ssize_t n = retry_interrupted([&] { return ::read(file_.fd(), buffer_.data(), buffer_.size()); });
      if (n < 0) return os_failure();
      if (n == 0) {
        if (done == 0) return false;
        return short_read();
      }
      position_ = 0;
      filled_ = static_cast<size_t>(n);
    }
    size_t take = std::min(out.size() - done, filled_ - position_);
    std::copy_n(buffer_.data() + position_, take, out.data() + done);
    position_ += take;
    done += take;
  }
  return true;
}

KResult<std::optional<Separator>> SpillReader::next(uint64_t longest_key) {
  if (failed_) return std::unexpected(*failed_);
  auto record = read_record(longest_key);
  if (!record) failed_ = record.error();
  return record;
}

KResult<std::optional<Separator>> SpillReader::read_record(uint64_t longest_key) {
  uint8_t header[HEADER_SIZE];
  auto first = read(std::span(header, 1));
  if (!first) return std::unexpected(first.error());
  if (!*first) return std::nullopt;
  auto rest = read(std::span(header + 1, HEADER_SIZE - 1));
  if (!rest) return std::unexpected(rest.error());
  if (!*rest) {
    return short_read();
  }
  uint32_t key_length = load_u32(header);
  uint32_t value_length = load_u32(header + 4) & 0x7FFFFFFF;
  if (key_length > longest_key || value_length > 4) {
    return invalid_data("scratch record length exceeds its writer's bound");
  }
  Separator sep;
  sep.key.resize(key_length);
  uint8_t value[4];
  for (auto part : {std::span<uint8_t>(sep.key), std::span<uint8_t>(value, value_length)}) {
    if (part.empty()) continue;
    auto r = read(part);
    if (!r) return std::unexpected(r.error());
    if (!*r) {
      return short_read();
    }
  }
  if (record_crc(std::span(header, 8), sep.key, std::span(value, value_length)) != load_u32(header + 8)) {
    return invalid_data("scratch record checksum mismatch");
  }
  if (value_length != 4) return invalid_data("separator spill record is not a 4-byte page number");
  sep.page_no = load_u32(value);
  return sep;
}

}  // namespace dravino::kernel
