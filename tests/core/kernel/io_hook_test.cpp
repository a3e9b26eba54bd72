/*
 * Checks that a hook sees the pager's I/O calls before they run and can make a chosen one fail.
 * The recorder logs each event and returns zero to let the call proceed or an errno to fail it.
 * The test works out the number of the next call, fails that write, and confirms that the file
 * kept its length.
 */
#include "core/kernel/io_hook.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/io.h"
#include "support/temp_dir.h"

namespace dravino::kernel {
namespace {

using testing::TempDir;

// Records every call it sees and fails the one numbered `fail_at` (from 1).
struct Recorder final : IoHook {
  int fail_at = 0;
  std::vector<IoCall> calls;
  std::vector<uint8_t> written;

  int before(const IoEvent& event) override {
    calls.push_back(event.call);
    if (event.call == IoCall::Write) {
      for (auto piece : event.pieces) written.insert(written.end(), piece.begin(), piece.end());
    }
    // The event is already in the list, so the list's size is its number; a fail_at of 0 matches
    // no call.
    return static_cast<int>(calls.size()) == fail_at ? EIO : 0;
  }
};

// Clears the hook when the scope ends, even if an ASSERT returns early, so no later call reaches a
// destroyed recorder.
struct Installed {
  explicit Installed(IoHook& hook) { set_io_hook(&hook); }
  ~Installed() { set_io_hook(nullptr); }
};

TEST(IoHook, SeesEachCallAndFailsTheChosenOneUnrun) {
  TempDir dir;
  Recorder recorder;
  std::shared_ptr<FilePager> pager;
  {
    Installed installed(recorder);
    auto created = FilePager::create(dir / "data");
    ASSERT_TRUE(created) << created.error().display();
    pager = *created;
    const std::vector<uint8_t> a{1, 2}, b{3};
    const std::span<const uint8_t> pieces[] = {a, b};
    ASSERT_TRUE(pager->write_all_at_gathered(pieces, 0));
    ASSERT_TRUE(pager->sync_data());
    recorder.fail_at = static_cast<int>(recorder.calls.size()) + 1;
    auto failed = pager->write_all_at(a, 3);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("Input/output error"), std::string::npos) << failed.error().display();
  }
  // Bytes are copied before the outcome is decided, so the refused write's 1, 2 follow the
  // gathered 1, 2, 3.
  EXPECT_EQ(recorder.written, (std::vector<uint8_t>{1, 2, 3, 1, 2}));
  EXPECT_EQ(recorder.calls.back(), IoCall::Write);
  EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(), IoCall::SyncData), recorder.calls.end());
  // The failed write never reached the file, and with the hook gone calls run.
  auto length = pager->len();
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, 3u);
  EXPECT_TRUE(pager->write_all_at(std::vector<uint8_t>{9}, 3));
}

}  // namespace
}  // namespace dravino::kernel
