/*
 * Drives FilePager against real files and checks it from the outside: through the file's mode,
 * length and contents, the process's open descriptors, and the pager's own counters. Errors from
 * the system are expected to carry an errno, while those the pager raises itself carry an error
 * kind. Counters are expected to move when a call starts, so failed and empty calls show up in
 * them too.
 */
#include "core/kernel/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/fault.h"
#include "support/fd_probe.h"
#include "support/temp_dir.h"

namespace dravino::kernel {
namespace {

using testing::TempDir;

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::shared_ptr<FilePager> created(const std::filesystem::path& path) {
  auto pager = FilePager::create(path);
  EXPECT_TRUE(pager) << pager.error().display();
  return *pager;
}

TEST(FilePager, CreateMakesDirectoriesWithUmaskedModesAndCloseOnExec) {
  TempDir dir;
  // The mask is process-wide, so it is put back before the first ASSERT could leave the test.
  // Setting it here makes the expected modes independent of the caller's environment.
  mode_t old_mask = ::umask(027);
  auto path = dir / "a" / "b" / "data";
  auto pager = FilePager::create(path);
  ::umask(old_mask);
  ASSERT_TRUE(pager) << pager.error().display();

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Under mask 027, a file mode of 0666 becomes 0640 and a directory mode of 0777 becomes 0750.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  auto fds = testing::descriptors_open_on(path);
  auto dir_fds = testing::descriptors_open_on(dir / "a" / "b");
  ASSERT_EQ(fds.size(), 1u);
  ASSERT_EQ(dir_fds.size(), 1u);
  EXPECT_TRUE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(dir_fds[0], F_GETFD) & FD_CLOEXEC);

  pager->reset();  // releasing the pager closes both descriptors
  EXPECT_TRUE(testing::descriptors_open_on(path).empty());
  EXPECT_TRUE(testing::descriptors_open_on(dir / "a" / "b").empty());
}

TEST(FilePager, CreateKeepsAnExistingFile) {
  TempDir dir;
  write_file(dir / "data", "keep me");
  auto pager = created(dir / "data");
  EXPECT_EQ(*pager->len(), 7u);
  std::vector<uint8_t> buf(7);
  ASSERT_TRUE(pager->read_exact_at(buf, 0));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "keep me");
}

TEST(FilePager, OpenMissingFileFailsAndLeavesNoDescriptor) {
  TempDir dir;
  // Counted before the attempt, so a descriptor opened on the way to the failure and not closed
  // would show as a difference.
  size_t before = testing::open_descriptor_count();
  auto pager = FilePager::open(dir / "missing");
  ASSERT_FALSE(pager);
  EXPECT_EQ(pager.error().io_error().os_error(), ENOENT);
  EXPECT_EQ(testing::open_descriptor_count(), before);
  EXPECT_FALSE(FilePager::open(dir / "no-dir" / "data"));
}

TEST(FilePager, OpenIsReadOnly) {
  TempDir dir;
  write_file(dir / "data", std::string(4096, 'x'));
  auto pager = FilePager::open(dir / "data");
  ASSERT_TRUE(pager);
  std::vector<uint8_t> buf(4096);
  EXPECT_TRUE((*pager)->read_exact_at(buf, 0));
  auto written = (*pager)->write_all_at(buf, 0);
  ASSERT_FALSE(written);
  // EBADF is the system's answer to writing through a read-only descriptor, so the write got as
  // far as the system call.
  EXPECT_EQ(written.error().io_error().os_error(), EBADF);
  EXPECT_EQ((*pager)->io_counters()->writes.load(), 1u);  // counted although it failed
  EXPECT_EQ((*pager)->io_counters()->bytes_written.load(), 4096u);
}

TEST(FilePager, PositionalReadsAndWritesCountAtTheStart) {
  TempDir dir;
  auto pager = created(dir / "data");
  const IoCounters& counters = *pager->io_counters();
  std::vector<uint8_t> page(4096, 0x11);
  ASSERT_TRUE(pager->write_all_at(page, 8192));
  // 8192 + 4096 = 12288; the first two pages were never written and form the hole read below.
  EXPECT_EQ(*pager->len(), 12288u);
  std::vector<uint8_t> back(4096);
  ASSERT_TRUE(pager->read_exact_at(back, 8192));
  EXPECT_EQ(back, page);
  ASSERT_TRUE(pager->read_exact_at(back, 0));  // the hole reads as zeros
  EXPECT_EQ(back, std::vector<uint8_t>(4096, 0));

  // Zero-length calls succeed without touching the file and still count.
  ASSERT_TRUE(pager->write_all_at({}, 1 << 30));
  ASSERT_TRUE(pager->read_exact_at({}, 1 << 30));
  EXPECT_EQ(*pager->len(), 12288u);

  // Only 100 bytes remain for a 4096-byte buffer. Reaching the end of a file is no system error,
  // so the failure has a kind and not an errno.
  auto short_read = pager->read_exact_at(back, 12288 - 100);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().io_error().kind(), IoError::Kind::UnexpectedEof);
  EXPECT_EQ(short_read.error().display(), "io error: failed to fill whole buffer");

  // The two writes are the page and the empty one; the four reads are the page, the hole, the
  // empty one and the short one.
  EXPECT_EQ(counters.writes.load(), 2u);
  EXPECT_EQ(counters.bytes_written.load(), 4096u);
  EXPECT_EQ(counters.reads.load(), 4u);
}

// More buffers than one call may take (IOV_MAX is 1024 here), empty ones
// among them, land back to back as one counted write.
TEST(FilePager, GatheredWritesLandBackToBack) {
  TempDir dir;
  auto pager = created(dir / "data");
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < 1500; ++i) {
    // Lengths cycle from 0 to 6, so every seventh piece is empty and the 1500 pieces add up to
    // 4495 bytes. Neighbouring pieces hold different fill bytes, so a piece lost or misplaced
    // where the write is split would show.
    pieces.emplace_back(i % 7, static_cast<uint8_t>(i));
    expected.insert(expected.end(), pieces.back().begin(), pieces.back().end());
  }
  // The spans borrow the storage of the pieces, which must stay alive and unchanged until the
  // write returns.
  std::vector<std::span<const uint8_t>> buffers(pieces.begin(), pieces.end());
  ASSERT_TRUE(pager->write_all_at_gathered(buffers, 100));
  EXPECT_EQ(*pager->len(), 100 + expected.size());
  std::vector<uint8_t> back(expected.size());
  ASSERT_TRUE(pager->read_exact_at(back, 100));
  EXPECT_EQ(back, expected);
  EXPECT_EQ(pager->io_counters()->writes.load(), 1u);
  EXPECT_EQ(pager->io_counters()->bytes_written.load(), expected.size());
}

TEST(FilePager, LengthChangesAndSyncs) {
  TempDir dir;
  auto pager = created(dir / "data");
  // 20000 is not a multiple of 4096, so this also shows that the length is kept in bytes, without
  // rounding to pages.
  ASSERT_TRUE(pager->set_len(20000));
  EXPECT_EQ(*pager->len(), 20000u);
  ASSERT_TRUE(pager->set_len(4096));
  EXPECT_EQ(*pager->len(), 4096u);
  EXPECT_TRUE(pager->sync_data());
  EXPECT_TRUE(pager->sync_all());
  EXPECT_TRUE(pager->sync_directory());
  EXPECT_EQ(pager->barrier_name(), "fsync (sync_all)");
}

TEST(FilePager, HugeLengthIsRefusedWithoutASystemCall) {
  TempDir dir;
  write_file(dir / "data", "x");
  // Read-only: a real ftruncate would fail with an OS error instead.
  auto pager = FilePager::open(dir / "data");
  ASSERT_TRUE(pager);
  // 2^63 is one more than a signed 64-bit file offset can hold, so it has to be refused before
  // conversion, which would turn it negative.
  auto refused = (*pager)->set_len(uint64_t{1} << 63);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_error().kind(), IoError::Kind::InvalidInput);
  EXPECT_EQ(*(*pager)->len(), 1u);
}

TEST(FilePager, KeepsNoFreePages) {
  TempDir dir;
  auto pager = created(dir / "data");
  EXPECT_FALSE(pager->manages_free_pages());
  // The call itself succeeds; the empty optional inside the result says that there is no free page
  // to hand out.
  EXPECT_EQ(*pager->take_free_page(), std::nullopt);
  // Giving a page back to a pager that keeps none is treated as a caller's mistake, so it throws
  // and does not return an error result.
  EXPECT_THROW((void)pager->release_page(5), InternalFault);
}

TEST(FilePager, NulInPathIsInvalidInput) {
  TempDir dir;
  // The NUL sits mid-name: cut there, the path would name "da" and create would make the wrong
  // file.
  std::string bad = (dir / "da").string() + std::string(1, '\0') + "ta";
  for (auto result : {FilePager::create(bad), FilePager::open(bad)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().io_error().kind(), IoError::Kind::InvalidInput);
    EXPECT_EQ(result.error().display(), "io error: file name contained an unexpected NUL byte");
  }
}

}  // namespace
}  // namespace dravino::kernel
