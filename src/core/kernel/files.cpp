/*
 * Opens, locks, creates and removes files and directories, reporting failed system calls as
 * KResult errors. Opening, taking a lock, creating directories and removing an entry first ask the
 * I/O hook, and a nonzero verdict is reported as the errno value in place of making the call. An
 * open descriptor belongs to a File, which closes it unless it is released. Tree removal works
 * from the leaves up, each step relative to an open directory descriptor.
 */
#include "core/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/kernel/io_hook.h"
#include "core/kernel/sys_call.h"

namespace dravino::kernel {

namespace {

std::unexpected<KernelError> invalid_input(const char* message) {
  return io_failure(IoError::Kind::InvalidInput, message);
}

KResult<File> open_at(int dir_fd, const char* path, int flags, mode_t mode = 0) {
  if (int err = io_hook_verdict([&] {
        return IoEvent{.call = IoCall::Open, .fd = dir_fd == AT_FDCWD ? -1 : dir_fd, .name = path};
      })) {
    return os_failure(err);
  }
  int fd = retry_interrupted([&] { return ::openat(dir_fd, path, flags | O_CLOEXEC, mode); });
  if (fd < 0) return os_failure();
  return File(fd);
}

int flock_retrying(int fd, int operation) {
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::Lock, .fd = fd}; })) {
    // Callers read errno after a -1, so a verdict from the hook must look like a failed flock.
    errno = err;
    return -1;
  }
  return retry_interrupted([&] { return ::flock(fd, operation); });
}

bool is_directory_entry(int dir_fd, const dirent& entry) {
  // Some file systems leave the type unknown, and only then is a stat needed. It does not follow
  // links, so a link to a directory counts as a plain entry and is itself unlinked.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st;
  return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Removes one entry, as the hook allows; answers 0 or the errno value.
int remove_entry(int dir_fd, const char* name, int flags) {
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::Remove, .fd = dir_fd, .name = name}; })) {
    return err;
  }
  return ::unlinkat(dir_fd, name, flags) == 0 ? 0 : errno;
}

// An entry that has already vanished counts as removed, which suits the children of a tree being
// emptied; remove_entry still reports ENOENT for the tree's own top.
int unlink_entry(int dir_fd, const char* name, int flags) {
  int err = remove_entry(dir_fd, name, flags);
  return err == ENOENT ? 0 : err;
}

// Empties the directory `name` inside `parent_fd`, never leaving it through a
// symbolic link: every step is relative to an open directory descriptor.
KResult<void> remove_children(int parent_fd, const char* name) {
  auto dir_file = open_at(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!dir_file) return std::unexpected(dir_file.error());
  DirectoryStream dir(::fdopendir(dir_file->fd()));
  if (dir == nullptr) return os_failure();
  // The stream owns the descriptor once fdopendir has succeeded, so File must let go of it or it
  // would be closed twice. Before that, a failure return leaves the closing to File.
  dir_file->release();
  int fd = ::dirfd(dir.get());
  KResult<void> result;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every turn because the calls in the loop body may have set it.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) result = os_failure();
      break;
    }
    std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    int flags = 0;
    if (is_directory_entry(fd, *entry)) {
      result = remove_children(fd, entry->d_name);
      if (!result) break;
      // unlinkat removes a directory only with this flag and only when it is empty, hence the
      // recursion first.
      flags = AT_REMOVEDIR;
    }
    if (int err = unlink_entry(fd, entry->d_name, flags)) {
      result = os_failure(err);
      break;
    }
  }
  return result;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// c_str() ends at the first NUL, so a path containing one would silently name a different, shorter
// path.
KResult<void> check_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return invalid_input("file name contained an unexpected NUL byte");
  }
  return {};
}

KResult<File> open_existing_read_only(std::filesystem::path path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  return open_at(AT_FDCWD, path.c_str(), O_RDONLY);
}

KResult<File> open_existing_read_write(const std::filesystem::path& path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  return open_at(AT_FDCWD, path.c_str(), O_RDWR);
}

KResult<File> open_or_create_read_write(const std::filesystem::path& path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  return open_at(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT, 0666);
}

KResult<File> open_directory(const std::filesystem::path& path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  return open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
}

KResult<void> create_directory_tree(const std::filesystem::path& path) {
  if (auto ok = check_path(path); !ok) return ok;
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::MakeDirectory, .name = path.native()}; })) {
    return os_failure(err);
  }
  std::error_code ec;
  // Directories that already exist are no error. The hook was asked once for the whole path, not
  // for each level.
  std::filesystem::create_directories(path, ec);  // mode 0777 less the umask
  if (ec) return os_failure(ec.value());
  return {};
}

KResult<void> lock_file(int fd, LockKind kind) {
  if (flock_retrying(fd, kind == LockKind::Shared ? LOCK_SH : LOCK_EX) != 0) return os_failure();
  return {};
}

KResult<bool> try_lock_file(int fd, LockKind kind) {
  int operation = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  if (flock_retrying(fd, operation) == 0) return true;
  // A lock held elsewhere is an answer, not an error.
  if (errno == EWOULDBLOCK) return false;
  return os_failure();
}

void unlock_file(int fd) { ::flock(fd, LOCK_UN); }

KResult<void> remove_directory_tree(std::filesystem::path path) {
  if (auto ok = check_path(path); !ok) return ok;
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Splits off the last component: /a/b// gives /a and b, /b gives / and b, and a bare b gives .
  // and b. The root alone leaves an empty name and is refused below.
  size_t cut = text.rfind('/');
  std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : text.substr(0, cut);
  std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") {
    return invalid_input("a directory tree to remove must be named by its last path component");
  }
  auto parent_dir = open_directory(parent);
  if (!parent_dir) return std::unexpected(parent_dir.error());
  int parent_fd = parent_dir->fd();
  struct stat st;
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
  // A link is removed itself, and the tree it points to stays.
  if (S_ISLNK(st.st_mode)) {
    if (int err = remove_entry(parent_fd, name.c_str(), 0)) return os_failure(err);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
  return remove_directory_at(parent_fd, name);
}

// A symbolic link as the name fails to open in remove_children, unlike in remove_directory_tree,
// which unlinks it. After a failure midway, the entries already removed stay removed.
KResult<void> remove_directory_at(int parent_fd, const std::string& name) {
  if (auto ok = remove_children(parent_fd, name.c_str()); !ok) return ok;
  if (int err = remove_entry(parent_fd, name.c_str(), AT_REMOVEDIR)) return os_failure(err);
  return {};
}

}  // namespace dravino::kernel
