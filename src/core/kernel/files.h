// Descriptors, lock files and directories of the storage kernel. Every file
// is opened close-on-exec; files are created with mode 0666 and directories
// with 0777, both less the process umask. A path holding a NUL byte is an Io
// error of kind InvalidInput.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/kernel/kernel_error.h"

namespace dravino::kernel {

// An owned file descriptor, closed when the object ends.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release();

 private:
  int fd_ = -1;
};

// An open directory stream, closed when the object ends, so that memory
// running out while its entries are read leaks neither it nor its
// descriptor.
struct CloseDirectory {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirectoryStream = std::unique_ptr<DIR, CloseDirectory>;

// Opens an existing file for reading only.
KResult<File> open_existing_read_only(std::filesystem::path path);
// Opens an existing file for reading and writing.
KResult<File> open_existing_read_write(const std::filesystem::path& path);
// Opens a file for reading and writing, creating it when missing; an
// existing file is neither truncated nor appended to.
KResult<File> open_or_create_read_write(const std::filesystem::path& path);
// Opens a directory read-only (for fsync of its entries).
KResult<File> open_directory(const std::filesystem::path& path);
// Creates the directory and every missing ancestor; existing ones are fine.
KResult<void> create_directory_tree(const std::filesystem::path& path);

// Advisory whole-file locks (flock).
enum class LockKind { Shared, Exclusive };
// Waits until the lock is granted.
KResult<void> lock_file(int fd, LockKind kind);
// Does not wait: false when another holder refuses the lock.
KResult<bool> try_lock_file(int fd, LockKind kind);
// Releases the lock; a failure is ignored.
void unlock_file(int fd);

// Removes a directory and everything below it. A symbolic link is removed as
// a link and never followed, at the top or below; the path must end in a name
// (not ".", ".." or "/").
KResult<void> remove_directory_tree(std::filesystem::path path);
// Removes the directory `name` inside the open directory `parent_fd` and
// everything below it, every step relative to an open directory: a `name`
// that is not a directory fails, and no symbolic link is followed.
KResult<void> remove_directory_at(int parent_fd, const std::string& name);

// Io InvalidInput when the path holds a NUL byte.
KResult<void> check_path(const std::filesystem::path& path);

}  // namespace dravino::kernel
