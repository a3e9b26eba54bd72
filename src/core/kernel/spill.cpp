/*
 * Makes private scratch directories, writes checksummed key/value records into files inside them
 * and reads the records back. SpillDirectory::create resolves the base, makes the directory and
 * holds descriptors of it and its parent; files are then opened relative to the directory's
 * descriptor, and the destructor unlinks the names kept in files_. A file goes through push, then
 * seal, and only then to a SpillReader, since unsealed records may still sit in the writer's
 * buffer. Errors travel as KResult, while cleanup ignores them.
 */
#include "core/kernel/spill.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/kernel/crc32c.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"
#include "core/kernel/io_hook.h"
#include "core/kernel/sys_call.h"

namespace dravino::kernel {

namespace {

constexpr size_t HEADER_SIZE = 12;
// The value length's top bit is reserved: readers ignore it, writers keep it clear.
constexpr uint32_t VALUE_LENGTH_MASK = 0x7FFFFFFF;

std::unexpected<KernelError> short_read() {
  return io_failure(IoError::Kind::UnexpectedEof, "failed to fill whole buffer");
}

std::unexpected<KernelError> invalid_data(const char* message) {
  return io_failure(IoError::Kind::InvalidData, message);
}

// A nonzero verdict from the hook fails the open before the file system is touched. O_NOFOLLOW
// refuses a symbolic link as the last component, and `mode` matters only together with O_CREAT.
KResult<File> open_in(int dir_fd, const std::string& name, int flags, mode_t mode = 0) {
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::Open, .fd = dir_fd, .name = name}; })) {
    return os_failure(err);
  }
  int fd =
      retry_interrupted([&] { return ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode); });
  if (fd < 0) return os_failure();
  return File(fd);
}

// The directory `name` inside `parent_fd`, made 0700 when missing; none when
// it cannot be made or is not a real directory of this user's.
std::optional<File> own_directory(int parent_fd, const std::string& name) {
  // EEXIST is no failure: the directory may be left from an earlier run, and the checks on the
  // opened descriptor decide whether it serves.
  if (::mkdirat(parent_fd, name.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  auto dir = open_in(parent_fd, name, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::nullopt;
  struct stat st;
  // Looks at the opened descriptor, not the name, so the directory checked is the one used even if
  // the name is replaced meanwhile.
  if (::fstat(dir->fd(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  return std::move(*dir);
}

uint32_t record_crc(std::span<const uint8_t> header8, std::span<const uint8_t> key,
                    std::span<const uint8_t> value) {
  // Most records are a few dozen bytes, where each checksum call costs more
  // than its bytes: a short record is checksummed in one call from a copy.
  constexpr size_t kShort = 256;
  // The 8 header bytes share the buffer, so key and value may total 248 bytes: 200 + 48 fills it
  // exactly, and 249 takes the chained path below. Both paths give the same CRC.
  if (key.size() + value.size() <= kShort - 8) {
    uint8_t joined[kShort];
    std::memcpy(joined, header8.data(), 8);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!key.empty()) std::memcpy(joined + 8, key.data(), key.size());
    if (!value.empty()) std::memcpy(joined + 8 + key.size(), value.data(), value.size());
    return crc32c::value(std::span(joined, 8 + key.size() + value.size()));
  }
  uint32_t crc = crc32c::value(header8);
  crc = crc32c::extend(crc, key);
  return crc32c::extend(crc, value);
}

// Both forms of the directory are needed: mkdtemp takes a path, while later steps work relative to
// the descriptor.
struct OpenBase {
  File directory;
  std::filesystem::path path;
};

// The directory scratch directories go into (see the top of spill.h).
KResult<OpenBase> open_base(const SpillBase& base) {
  if (auto r = check_path(base.below); !r) return std::unexpected(r.error());
  auto temporary = open_directory(base.temporary);
  if (!temporary) return std::unexpected(temporary.error());
  File parent;
  std::filesystem::path parent_path = base.temporary;
  for (const auto& component : base.below) {
    const std::string& name = component.native();
    // An absolute `below` starts with "/", which is skipped like the others, so the walk stays
    // under the temporary directory.
    if (name.empty() || name == "." || name == ".." || name == "/") continue;
    auto next = own_directory(parent ? parent.fd() : temporary->fd(), name);
    // One unusable component gives up the whole chain: with "a/b", where b belongs to another
    // user, the result is the temporary directory itself, not a.
    if (!next) {
      parent = File();
      break;
    }
    parent = std::move(*next);
    parent_path /= name;
  }
  if (!parent) return OpenBase{std::move(*temporary), base.temporary};
  return OpenBase{std::move(parent), std::move(parent_path)};
}

// Whether `name` is `kind`, a process id and "-", of a process that no
// longer exists. A process that exists under another user (EPERM) is alive.
bool left_by_dead_process(std::string_view name, std::string_view kind) {
  if (!name.starts_with(kind)) return false;
  name.remove_prefix(kind.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // With kind "zq-bulk-", "zq-bulk-417-aB3xYz" yields 417 and stops at the "-". "zq-bulk-417" has
  // no "-" after the number and "zq-bulk-x-" has no number, so neither matches.
  if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') return false;
  // from_chars accepts a minus sign, and kill() takes zero or a negative number as a process
  // group, so such values must not reach it.
  if (pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 delivers nothing and only tests whether the process exists.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The names in an open directory, read through a descriptor of its own.
std::vector<std::string> entry_names(int dir_fd) {
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given, so the duplicate keeps dir_fd usable for the
  // caller. Both share one read position: the listing is complete only if dir_fd has not been read
  // before.
  const int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return names;
  DirectoryStream dir(::fdopendir(fd));
  // A failed fdopendir leaves the descriptor with its caller, so it is closed here.
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

}  // namespace

std::filesystem::path temporary_directory() {
  const char* value = ::secure_getenv("TMPDIR");
  if (value == nullptr || *value == '\0') return "/tmp";
  return value;
}

KResult<std::unique_ptr<SpillDirectory>> SpillDirectory::create(const SpillBase& base, std::string_view prefix) {
  auto opened = open_base(base);
  if (!opened) return std::unexpected(opened.error());
  File parent = std::move(opened->directory);
  std::string pattern = (opened->path / (std::string(prefix) + "XXXXXX")).native();
  if (auto r = check_path(pattern); !r) return std::unexpected(r.error());
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::MakeDirectory, .name = pattern}; })) {
    return os_failure(err);
  }
  // mkdtemp replaces the six X in place, so afterwards `pattern` holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) return os_failure();
  // The directory exists from here: a failure removes it again, and so does
  // memory that runs out on the way.
  const char* made = pattern.c_str() + pattern.rfind('/') + 1;
  try {
    // Copied, not moved: `made` points into `pattern`, and the cleanup needs it without
    // allocating.
    std::filesystem::path path = pattern;
    std::string name = path.filename().native();
    auto self = open_in(parent.fd(), name, O_RDONLY | O_DIRECTORY);
    if (!self) {
      ::unlinkat(parent.fd(), made, AT_REMOVEDIR);
      return std::unexpected(self.error());
    }
    // The allocation happens before the constructor's arguments are initialised, so if it throws,
    // `parent` still holds its descriptor for the handler below.
    return std::unique_ptr<SpillDirectory>(
        new SpillDirectory(std::move(parent), std::move(*self), std::move(path), std::move(name)));
  } catch (...) {
    ::unlinkat(parent.fd(), made, AT_REMOVEDIR);
    throw;
  }
}

size_t SpillDirectory::remove_abandoned(const SpillBase& base, std::string_view kind) {
  auto opened = open_base(base);
  // Removal is best effort: an unreachable base or a vanished entry only lowers the count, and no
  // error reaches the caller.
  if (!opened) return 0;
  const int parent = opened->directory.fd();
  size_t removed = 0;
  // The names are gathered in full first, so nothing is deleted while the directory is still being
  // read.
  for (const auto& name : entry_names(parent)) {
    if (!left_by_dead_process(name, kind)) continue;
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (remove_directory_at(parent, name)) ++removed;
  }
  return removed;
}

SpillDirectory::~SpillDirectory() {
  // Files go first because AT_REMOVEDIR works only on an empty directory; a file that create_file
  // did not record keeps the directory in place.
  for (const auto& name : files_) ::unlinkat(self_.fd(), name.c_str(), 0);
  ::unlinkat(parent_.fd(), name_.c_str(), AT_REMOVEDIR);
}

KResult<File> SpillDirectory::create_file(const std::string& name) {
  // The name's room first: a file once created is kept without taking
  // memory, so the directory always knows what to remove.
  if (files_.size() == files_.capacity()) files_.reserve(std::max<size_t>(4, 2 * files_.size()));
  // Copied before the open for the same reason; moving it into the reserved slot takes no memory.
  std::string kept = name;
  auto file = open_in(self_.fd(), name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (file) files_.push_back(std::move(kept));
  return file;
}

KResult<File> SpillDirectory::open_file(const std::string& name) const {
  return open_in(self_.fd(), name, O_RDONLY);
}

void SpillDirectory::remove_file(const std::string& name) {
  auto it = std::ranges::find(files_, name);
  // A name not recorded here is left alone, even if such a file exists in the directory.
  if (it == files_.end()) return;
  ::unlinkat(self_.fd(), name.c_str(), 0);
  files_.erase(it);
}

KResult<SpillWriter> SpillWriter::create(SpillDirectory& directory, std::string name, size_t buffer_size) {
  auto file = directory.create_file(name);
  if (!file) return std::unexpected(file.error());
  return SpillWriter(std::move(name), std::move(*file), buffer_size);
}

KResult<SpillWriter> SpillWriter::create(SpillDirectory& directory, uint64_t build, uint32_t& file_counter) {
  // Process 417, build 3 and counter 2 give "sep-417-3-00002.tmp".
  auto writer = create(directory, fmt::format("sep-{}-{}-{:05}.tmp", ::getpid(), build, file_counter));
  // A failed creation leaves the counter alone, so level numbers have no gaps.
  if (writer) ++file_counter;
  return writer;
}

KResult<void> SpillWriter::push(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  check(!sealed_, "spill records pushed after seal");
  if (key.size() > UINT32_MAX) return invalid_data("scratch key is too long");
  if (value.size() > VALUE_LENGTH_MASK) return invalid_data("scratch value is too long");
  // A 5-byte key with a 4-byte value costs 12 + 5 + 4 = 21 bytes.
  uint64_t cost = HEADER_SIZE + key.size() + value.size();
  // Compared by subtraction so that the test itself cannot wrap around.
  if (total_bytes_ > UINT64_MAX - cost) return std::unexpected(KernelError::too_large());
  uint8_t header[HEADER_SIZE];
  store_u32(header, static_cast<uint32_t>(key.size()));
  store_u32(header + 4, static_cast<uint32_t>(value.size()));
  // The checksum covers both length fields, so a damaged length is detected as well as damaged
  // contents.
  store_u32(header + 8, record_crc(std::span(header, 8), key, value));
  for (auto part : {std::span<const uint8_t>(header), key, value}) {
    if (part.empty()) continue;
    if (auto r = out_.write(part); !r) return r;
  }
  // The totals move only after all parts were accepted, so records() does not count a record whose
  // write failed.
  total_bytes_ += cost;
  ++records_;
  longest_key_ = std::max<uint64_t>(longest_key_, key.size());
  longest_value_ = std::max<uint64_t>(longest_value_, value.size());
  return {};
}

// Stores the number as four little-endian bytes, the size that the separator form of
// SpillReader::next insists on.
KResult<void> SpillWriter::push(std::span<const uint8_t> key, uint32_t page_no) {
  uint8_t value[4];
  store_u32(value, page_no);
  return push(key, value);
}

KResult<void> SpillWriter::seal() {
  // Flushing first reports a failed write of the buffered tail here; the writer counts as sealed
  // only once that succeeded.
  if (auto r = out_.flush(); !r) return r;
  sealed_ = true;
  out_.close();
  return {};
}

KResult<SpillReader> SpillReader::open(const SpillDirectory& directory, const std::string& name, size_t buffer_size) {
  auto file = directory.open_file(name);
  if (!file) return std::unexpected(file.error());
  return SpillReader(std::move(*file), buffer_size);
}

KResult<bool> SpillReader::next(SpillRecord& record, uint64_t longest_key, uint64_t longest_value) {
  if (failed_) return std::unexpected(*failed_);
  auto more = read_record(record, longest_key, longest_value);
  // Records have no marker between them, so after a bad one there is no known place to resume; the
  // kept error answers later calls.
  if (!more) failed_ = more.error();
  return more;
}

KResult<std::optional<Separator>> SpillReader::next(uint64_t longest_key) {
  SpillRecord record;
  // The bound of 4 already rejects longer values, which leaves values of 0 to 3 bytes for the size
  // check below.
  auto more = next(record, longest_key, 4);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  if (record.value.size() != 4) {
    // The record itself read without error, so the failure must be stored here to make later calls
    // fail too.
    failed_ = invalid_data("separator spill record is not a 4-byte page number").error();
    return std::unexpected(*failed_);
  }
  return Separator{std::move(record.key), load_u32(record.value.data())};
}

// On failure `record` may hold partial or damaged bytes, so callers use it only when the result is
// true.
KResult<bool> SpillReader::read_record(SpillRecord& record, uint64_t longest_key, uint64_t longest_value) {
  uint8_t header[HEADER_SIZE];
  // Nothing at all is the clean end; part of a header, a cut record.
  auto read = in_.read(std::span(header, HEADER_SIZE));
  if (!read) return std::unexpected(read.error());
  if (*read == 0) return false;
  if (*read < HEADER_SIZE) return short_read();
  uint32_t key_length = load_u32(header);
  // Only the length is masked; the checksum below takes the header bytes as they were read, top
  // bit included.
  uint32_t value_length = load_u32(header + 4) & VALUE_LENGTH_MASK;
  // Tested before the buffers are resized: a damaged length such as 0xFFFFFFF0 would otherwise ask
  // for about 4 GiB before the checksum could expose it.
  if (key_length > longest_key || value_length > longest_value) {
    return invalid_data("scratch record length exceeds its writer's bound");
  }
  // Resizing the caller's vectors lets a record reused across calls keep its capacity.
  record.key.resize(key_length);
  record.value.resize(value_length);
  for (auto part : {std::span<uint8_t>(record.key), std::span<uint8_t>(record.value)}) {
    if (part.empty()) continue;
    auto r = in_.read(part);
    if (!r) return std::unexpected(r.error());
    // The header promised these bytes, so an end of file here means a cut record, even when no
    // byte of the part was read.
    if (*r < part.size()) return short_read();
  }
  if (record_crc(std::span(header, 8), record.key, record.value) != load_u32(header + 8)) {
    return invalid_data("scratch record checksum mismatch");
  }
  return true;
}

}  // namespace dravino::kernel
