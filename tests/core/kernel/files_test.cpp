/*
 * Runs directory removal, read-only opening and file locking against a real file system. Each test
 * builds what it needs inside its own TempDir, makes the call, then checks both the result and
 * what is left on disk. Refusals are told apart by the errno or the error kind they carry. Lock
 * checks also need a second process, so a helper forks a child and reads its answer from the exit
 * status.
 */
#include "core/kernel/files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace dravino::kernel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(RemoveDirectoryTree, RemovesEverythingBelowButNeverFollowsLinks) {
  TempDir dir;
  fs::create_directories(dir / "outside" / "deep");
  touch(dir / "outside" / "deep" / "precious");
  fs::create_directories(dir / "tree" / "a" / "b" / "c");
  touch(dir / "tree" / "top");
  touch(dir / "tree" / "a" / "b" / "c" / "leaf");
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "a" / "to-dir");
  fs::create_symlink(dir / "outside" / "deep" / "precious", dir / "tree" / "a" / "b" / "to-file");
  // The target never exists, so removal has to act on the link itself; a walk that looked through
  // links would find nothing here and leave the directory non-empty.
  fs::create_symlink(dir / "nowhere", dir / "tree" / "dangling");

  ASSERT_TRUE(remove_directory_tree(dir / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_TRUE(fs::exists(dir / "outside" / "deep" / "precious"));
}

TEST(RemoveDirectoryTree, ALinkAtTheTopIsRemovedAsALink) {
  TempDir dir;
  fs::create_directories(dir / "target" / "sub");
  touch(dir / "target" / "sub" / "file");
  fs::create_directory_symlink(dir / "target", dir / "link");
  // With a trailing slash the system resolves the link to its target directory, so this spelling
  // checks that the link goes and the target's contents stay.
  ASSERT_TRUE(remove_directory_tree((dir / "link").string() + "/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::exists(dir / "target" / "sub" / "file"));
}

TEST(RemoveDirectoryTree, Refusals) {
  TempDir dir;
  fs::create_directories(dir / "kept" / "inner");
  touch(dir / "kept" / "file");

  auto missing = remove_directory_tree(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_error().os_error(), ENOENT);

  auto file = remove_directory_tree(dir / "kept" / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().io_error().os_error(), ENOTDIR);

  // The NUL is appended as a counted string because a "\0" literal would add nothing. Cut at its
  // NUL, this path would name the existing "kept" directory, so the checks at the end also show
  // that it was not removed.
  auto nul = remove_directory_tree((dir / "kept").string() + std::string(1, '\0'));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().io_error().kind(), IoError::Kind::InvalidInput);
  EXPECT_EQ(nul.error().display(), "io error: file name contained an unexpected NUL byte");

  // A path that names its directory only through "." or ".." is refused
  // before anything below it is touched.
  for (fs::path odd : {dir / "kept" / "inner" / "..", dir / "kept" / ".", fs::path("/")}) {
    auto refused = remove_directory_tree(odd);
    ASSERT_FALSE(refused) << odd;
    EXPECT_EQ(refused.error().io_error().kind(), IoError::Kind::InvalidInput) << odd;
  }
  EXPECT_TRUE(fs::exists(dir / "kept" / "file"));
  EXPECT_TRUE(fs::exists(dir / "kept" / "inner"));
}

TEST(OpenExistingReadOnly, OpensOnlyExistingFilesForReading) {
  TempDir dir;
  auto missing = open_existing_read_only(dir / "reader-0.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_error().os_error(), ENOENT);
  EXPECT_FALSE(fs::exists(dir / "reader-0.lock"));

  touch(dir / "reader-0.lock");
  auto file = open_existing_read_only(dir / "reader-0.lock");
  ASSERT_TRUE(file);
  // The access mode is a masked field, not a flag: O_RDONLY is zero on Linux, so it has to be
  // compared, not tested as a bit.
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC);
}

// Whether another process can take the lock at this moment.
bool child_can_lock(const fs::path& path, LockKind kind) {
  // The child answers by exit status: 0 for a lock taken, 1 for one refused, 2 for a lock call
  // that failed. It leaves through _exit so that it neither runs the parent's exit handlers nor
  // flushes copied output buffers.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened afresh because a descriptor inherited through fork shares the parent's open file,
    // whose lock does not conflict with itself.
    auto file = open_existing_read_only(path);
    auto locked = file ? try_lock_file(file->fd(), kind) : KResult<bool>(false);
    ::_exit(!locked ? 2 : *locked ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the child's lock call failed";
  return WEXITSTATUS(status) == 0;
}

TEST(FileLocks, RefusedLocksAreToldApartAndReleased) {
  TempDir dir;
  auto path = dir / "writer.lock";
  auto created = open_or_create_read_write(path);
  ASSERT_TRUE(created);

  ASSERT_TRUE(lock_file(created->fd(), LockKind::Shared));
  EXPECT_TRUE(child_can_lock(path, LockKind::Shared));
  EXPECT_FALSE(child_can_lock(path, LockKind::Exclusive));

  auto again = open_existing_read_only(path);
  ASSERT_TRUE(again);
  // The conflict arises within one process, so a lock belongs to the open file and not to the
  // process.
  auto exclusive = try_lock_file(again->fd(), LockKind::Exclusive);
  ASSERT_TRUE(exclusive);
  EXPECT_FALSE(*exclusive);  // refused, not failed

  unlock_file(created->fd());
  EXPECT_TRUE(*try_lock_file(again->fd(), LockKind::Exclusive));
  EXPECT_FALSE(child_can_lock(path, LockKind::Shared));
  unlock_file(again->fd());
  EXPECT_TRUE(child_can_lock(path, LockKind::Exclusive));
}

}  // namespace
}  // namespace dravino::kernel
