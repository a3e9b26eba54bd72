#include "core/engine/store/pagewal/page_wal_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/store/pagewal/reader_table.h"
#include "core/engine/store/pagewal/replay.h"
#include "core/engine/store/pagewal/store_open.h"
#include "core/kernel/crc32c.h"
#include "support/temp_dir.h"
#include "support/tree_fixture.h"
#include "support/wal_builder.h"

namespace dravino::engine::store::pagewal {
namespace {

using kernel::KernelError;
using testing::TempDir;

using testing::bytes;

std::unique_ptr<PageWalStore> open_store(const std::filesystem::path& dir, SyncMode sync = SyncMode::Off,
                                         uint64_t budget = MIN_BUDGET_BYTES) {
  auto store = open_writer_store(dir, StoreConfig{budget, IoMode::Buffered, sync});
  EXPECT_TRUE(store) << (store ? "" : store.error().display());
  return store ? std::move(*store) : nullptr;
}

std::string value_of(PageWalStore& store, std::string_view key) {
  auto v = store.get(bytes(key));
  EXPECT_TRUE(v) << v.error().display();
  if (!v || !*v) return "<absent>";
  return std::string((*v)->begin(), (*v)->end());
}

uint64_t size_of(const std::filesystem::path& p) { return std::filesystem::file_size(p); }

// The log's bytes up to its last commit; after a checkpoint the file is longer.
uint64_t log_in_use(PageWalStore& store) { return store.shared()->lock()->durable_end; }

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const KernelError& kernel_error_of(const Error& e) {
  EXPECT_EQ(e.kind(), Error::Kind::Kernel) << e.display();
  return e.kernel_error();
}

// The image each page but page 0 has in the store's log, by page.
std::map<uint32_t, std::vector<uint8_t>> logged_images(PageWalStore& store, const std::filesystem::path& dir) {
  std::map<uint32_t, std::vector<uint8_t>> logged;
  auto wal = kernel::FilePager::open(dir / "wal");
  EXPECT_TRUE(wal);
  if (!wal) return logged;
  auto state = store.shared()->lock();
  for (const auto& [page_no, entry] : state->index) {
    if (page_no == 0) continue;
    auto frame = read_wal_frame(**wal, entry.offset, entry.crc);
    EXPECT_TRUE(frame);
    if (frame) logged[page_no].assign(frame->body().begin(), frame->body().end());
  }
  return logged;
}

// Every page of `logged` is in the data file as logged.
void expect_at_home(const std::filesystem::path& dir, const std::map<uint32_t, std::vector<uint8_t>>& logged) {
  auto data = kernel::FilePager::open(dir / "data");
  ASSERT_TRUE(data);
  for (const auto& [page_no, image] : logged) {
    PageImage copy;
    ASSERT_TRUE((*data)->read_exact_at(copy, uint64_t{page_no} * 4096));
    ASSERT_TRUE(std::ranges::equal(copy, image)) << "page " << page_no;
  }
}

// Runs `body` in a forked child and returns its exit status.
int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PageWalStore, FirstOpenCreatesTheDirectoryAndReopenReadsCommits) {
  TempDir tmp;
  auto dir = tmp / "db" / "nested";
  {
    auto store = open_store(dir);
    ASSERT_TRUE(store);
    for (const char* name :
         {"data", "wal", "writer.lock", "readers.lock", "reader-0.lock", "reader-7.lock"}) {
      EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    EXPECT_EQ(size_of(dir / "data"), 2 * 4096u);
    EXPECT_EQ(store->root(), 2u);
    ASSERT_TRUE(store->put(bytes("alpha"), bytes("one")));
    ASSERT_TRUE(store->put(bytes("beta"), bytes("two")));
    ASSERT_TRUE(store->commit());
    ASSERT_TRUE(store->put(bytes("gamma"), bytes("never committed")));
  }
  std::filesystem::remove(dir / "reader-3.lock");
  auto store = open_store(dir);
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::exists(dir / "reader-3.lock"));
  EXPECT_EQ(value_of(*store, "alpha"), "one");
  EXPECT_EQ(value_of(*store, "beta"), "two");
  EXPECT_EQ(value_of(*store, "gamma"), "<absent>");
  auto hint = file_bytes(dir / "readers.lock");
  ASSERT_GE(hint.size(), 96u);
  EXPECT_EQ(std::string(hint.begin(), hint.begin() + 8), "ZQPWHNT1");
  EXPECT_TRUE(std::equal(hint.begin(), hint.begin() + 48, hint.begin() + 48));
}

TEST(PageWalStore, SecondWriterIsRefusedInThisProcessAndAnother) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  auto second = open_writer_store(tmp.path(), StoreConfig{});
  ASSERT_FALSE(second);
  EXPECT_EQ(kernel_error_of(second.error()), KernelError::writer_locked());
  int status = in_child([&] {
    auto other = open_writer_store(tmp.path(), StoreConfig{});
    return !other && other.error().kind() == Error::Kind::Kernel &&
                   other.error().kernel_error() == KernelError::writer_locked()
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  store.reset();
  EXPECT_TRUE(open_store(tmp.path()));
}

TEST(PageWalStore, OpenRunsTheEngineHooksAndInstallsItsLimits) {
  TempDir tmp;
  std::vector<std::string> calls;
  OpenHooks hooks;
  hooks.create_catalog = [&](PageWalStore& s) -> Result<void> {
    calls.push_back(fmt::format("create after {} commits", s.shared()->counters.commits.load()));
    return lift(s.put(bytes("header"), bytes("h")));
  };
  hooks.open_catalog = [&](PageWalStore& s) -> Result<std::optional<kernel::ResourceLimits>> {
    calls.push_back("open " + value_of(s, "header"));
    return kernel::ResourceLimits{1 << 24, 1 << 22, UINT64_MAX, 5000, 8, 4096};
  };
  ASSERT_TRUE(open_writer_store(tmp.path(), StoreConfig{}, hooks));
  auto store = open_writer_store(tmp.path(), StoreConfig{}, hooks);
  ASSERT_TRUE(store);
  EXPECT_EQ(calls, (std::vector<std::string>{"create after 0 commits", "open h"}));
  ASSERT_TRUE((*store)->allowances());
  EXPECT_EQ((*store)->allowances()->wal_bytes, uint64_t{1} << 22);
  store->reset();

  hooks.open_catalog = [](PageWalStore&) -> Result<std::optional<kernel::ResourceLimits>> {
    return std::unexpected(Error::corrupt("all metadata copies missing or damaged"));
  };
  auto refused = open_writer_store(tmp.path(), StoreConfig{}, hooks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Corrupt(\"all metadata copies missing or damaged\")");
  EXPECT_TRUE(open_store(tmp.path())) << "a refused open leaves no lock behind";
}

TEST(PageWalStore, OpenRefusesUnsupportedSettings) {
  TempDir tmp;
  auto direct =
      open_writer_store(tmp.path(), StoreConfig{DEFAULT_BUDGET_BYTES, IoMode::Direct, SyncMode::Normal});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().display(), "Unsupported(\"page-WAL collections support IoMode::Buffered only\")");
  auto small =
      open_writer_store(tmp.path(), StoreConfig{MIN_BUDGET_BYTES - 1, IoMode::Buffered, SyncMode::Normal});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().display(), "Unsupported(\"cache budget below 65536 bytes\")");
}

TEST(PageWalStore, CommitLogsChangedPagesPageZeroAndAChecksummedCommitFrame) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  uint64_t before = size_of(tmp / "wal");
  ASSERT_TRUE(store->commit());
  EXPECT_EQ(size_of(tmp / "wal"), before) << "an empty commit writes nothing";

  ASSERT_TRUE(store->put(bytes("k"), bytes("v")));
  ASSERT_TRUE(store->commit());
  ASSERT_EQ(size_of(tmp / "wal"), before + 3 * FRAME_SIZE);
  auto wal = kernel::FilePager::open(tmp / "wal");
  ASSERT_TRUE(wal);
  uint32_t crc = 0;
  std::vector<uint32_t> pages;
  for (uint64_t o = before; o < before + 2 * FRAME_SIZE; o += FRAME_SIZE) {
    auto frame = load_wal_frame(**wal, o);
    ASSERT_TRUE(frame);
    pages.push_back(frame->page_no());
    crc = kernel::crc32c::extend(crc, frame->bytes());
  }
  std::ranges::sort(pages);
  EXPECT_EQ(pages, (std::vector<uint32_t>{0, store->root()}));
  auto commit = load_wal_frame(**wal, before + 2 * FRAME_SIZE);
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->kind(), static_cast<uint32_t>(FrameKind::Commit));
  EXPECT_EQ(kernel::load_u32(commit->body().data()), crc);
}

// A changed page whose bytes were damaged in memory before the commit is
// refused before anything of the transaction reaches the log.
TEST(PageWalStore, CommitRefusesAPageDamagedInMemory) {
  TempDir tmp;
  {
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(bytes("kept"), bytes("yes")));
    ASSERT_TRUE(store->commit());
    ASSERT_TRUE(store->put(bytes("lost"), bytes("no")));
    const uint64_t before = size_of(tmp / "wal");
    {
      auto pin = store->pool().read_pin(store->root());
      ASSERT_TRUE(pin);
      // A free pointer inside the slot array.
      kernel::store_u16(store->pool().frame_page(pin->frame()).data() + kernel::page_offset::free_pointer, 41);
    }
    auto refused = store->commit();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              KernelError::corrupt(store->root(), "free pointer is outside the page payload area"));
    EXPECT_EQ(size_of(tmp / "wal"), before);
  }
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(value_of(*store, "kept"), "yes");
  EXPECT_EQ(value_of(*store, "lost"), "<absent>");
}

TEST(PageWalStore, CommitSyncsTheLogByMode) {
  struct Case {
    SyncMode mode;
    uint64_t full, data;
  };
  for (auto c : {Case{SyncMode::Full, 1, 0}, Case{SyncMode::Normal, 0, 1}, Case{SyncMode::Off, 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TempDir tmp;
    auto store = open_store(tmp.path(), c.mode);
    ASSERT_TRUE(store);
    auto& counters = store->shared()->counters;
    uint64_t full = counters.full_syncs, data = counters.data_syncs, commits = counters.commit_syncs;
    ASSERT_TRUE(store->put(bytes("k"), bytes("v")));
    ASSERT_TRUE(store->commit());
    EXPECT_EQ(counters.full_syncs - full, c.full);
    EXPECT_EQ(counters.data_syncs - data, c.data);
    EXPECT_EQ(counters.commit_syncs - commits, c.full + c.data);
  }
}

TEST(PageWalStore, CheckpointFoldsTheLogIntoTheDataFile) {
  TempDir tmp;
  {
    auto store = open_store(tmp.path(), SyncMode::Full);
    ASSERT_TRUE(store);
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(store->put(bytes("key" + std::to_string(i)), bytes(std::string(100, 'a' + i % 26))));
    }
    ASSERT_TRUE(store->commit());
    auto done = store->checkpoint();
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    EXPECT_EQ(log_in_use(*store), 0u);
    EXPECT_EQ(size_of(tmp / "data"), uint64_t{store->pool().page_count()} * 4096);
    auto data = kernel::FilePager::open(tmp / "data");
    PageImage p0, p1;
    ASSERT_TRUE((*data)->read_exact_at(p0, 0));
    ASSERT_TRUE((*data)->read_exact_at(p1, 4096));
    EXPECT_EQ(*parse_checkpoint_metadata(p0, 0), *parse_checkpoint_metadata(p1, 1));
    auto again = store->checkpoint();
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again) << "an empty log checkpoints at once";
  }
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(value_of(*store, "key7"), std::string(100, 'h'));
  EXPECT_EQ(value_of(*store, "key299"), std::string(100, 'n'));
}

// After a checkpoint the log is written over from its start. The covered
// transactions' frames past the new end are never replayed, and one of them
// left inside a new transaction (as a lost write would leave it) ends the log
// there, unless a sync acknowledged that transaction: then the open refuses.
TEST(PageWalStore, ALogWrittenOverAfterACheckpointReplaysOnlyItsNewTransactions) {
  auto key = [](int i) { return fmt::format("k{:02}", i); };
  struct Case {
    SyncMode sync;
    bool refused;
  };
  for (const Case& c : {Case{SyncMode::Off, false}, Case{SyncMode::Normal, true}}) {
    SCOPED_TRACE(static_cast<int>(c.sync));
    TempDir tmp;
    std::vector<uint8_t> covered;
    uint64_t first_end = 0, second_end = 0;
    {
      auto store = open_store(tmp.path(), c.sync);
      ASSERT_TRUE(store);
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(store->put(bytes(key(i)), bytes(fmt::format("old{}", round))));
        ASSERT_TRUE(store->commit());
      }
      covered = file_bytes(tmp / "wal");
      ASSERT_TRUE(store->checkpoint());
      EXPECT_EQ(size_of(tmp / "wal"), covered.size());
      ASSERT_TRUE(store->put(bytes(key(0)), bytes("first")));
      ASSERT_TRUE(store->commit());
      first_end = log_in_use(*store);
      ASSERT_TRUE(store->put(bytes(key(1)), bytes("second")));
      ASSERT_TRUE(store->commit());
      second_end = log_in_use(*store);
    }
    ASSERT_LT(second_end, covered.size());
    EXPECT_EQ(size_of(tmp / "wal"), covered.size()) << "the covered frames lie past the end";
    {
      auto data = kernel::FilePager::open(tmp / "data");
      auto wal = kernel::FilePager::open(tmp / "wal");
      ASSERT_TRUE(data && wal);
      auto replayed = replay_wal(**data, **wal, std::nullopt);
      ASSERT_TRUE(replayed) << replayed.error().display();
      EXPECT_EQ(replayed->durable_end, second_end);
      for (const auto& [page_no, entry] : replayed->index) EXPECT_LT(entry.offset, second_end) << page_no;
    }

    // The second transaction's first frame was never written.
    {
      std::fstream wal(tmp / "wal", std::ios::in | std::ios::out | std::ios::binary);
      wal.seekp(static_cast<std::streamoff>(first_end));
      wal.write(reinterpret_cast<const char*>(covered.data() + first_end), FRAME_SIZE);
    }
    auto store = open_writer_store(tmp.path(), StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, c.sync});
    if (c.refused) {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error().display(),
                Error::from_kernel(KernelError::corrupt_wal(0, "WAL transaction sequence")).display());
      continue;
    }
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_EQ(value_of(**store, key(0)), "first");
    EXPECT_EQ(value_of(**store, key(1)), "old19");
    EXPECT_EQ(value_of(**store, key(29)), "old19");
    EXPECT_EQ(size_of(tmp / "wal"), first_end) << "the writer cuts the tail at its open";
  }
}

// The first commit after a checkpoint writes over the covered log from its
// start; the power fails before its sync, with only part of its write on
// disk, and "readers.lock" holding the hint the checkpoint wrote or, lost
// too, the one before it. Nothing after the checkpoint was acknowledged: the
// database opens as the checkpoint left it and goes on.
TEST(PageWalStore, AFirstCommitAfterACheckpointCutShortLeavesTheCheckpoint) {
  auto key = [](int i) { return fmt::format("k{:02}", i); };
  struct Case {
    const char* name;
    uint64_t from, to;  // the bytes of the commit's write that landed
    bool hint_before_checkpoint;
  };
  const Case cases[] = {
      {"bytes 8192 to 12287", 8192, 12288, false},
      {"its second frame", FRAME_SIZE, 2 * FRAME_SIZE, false},
      {"bytes 8192 to 12287, the hint of before the checkpoint", 8192, 12288, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::map<std::string, std::vector<uint8_t>> synced;
    std::vector<uint8_t> written;
    {
      auto store = open_store(tmp.path(), SyncMode::Normal);
      ASSERT_TRUE(store);
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(store->put(bytes(key(i)), bytes(fmt::format("old{}", round))));
        ASSERT_TRUE(store->commit());
      }
      const auto hint_before = file_bytes(tmp / "readers.lock");
      ASSERT_TRUE(store->checkpoint());
      for (const char* name : {"data", "wal", "readers.lock"}) synced[name] = file_bytes(tmp / name);
      if (c.hint_before_checkpoint) synced["readers.lock"] = hint_before;
      ASSERT_TRUE(store->put(bytes(key(0)), bytes("first")));
      ASSERT_TRUE(store->commit());
      ASSERT_GE(log_in_use(*store), c.to);
      written = file_bytes(tmp / "wal");
    }
    std::copy(written.begin() + static_cast<std::ptrdiff_t>(c.from),
              written.begin() + static_cast<std::ptrdiff_t>(c.to),
              synced["wal"].begin() + static_cast<std::ptrdiff_t>(c.from));
    for (const auto& [name, contents] : synced) {
      std::ofstream(tmp / name, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(contents.data()), std::ssize(contents));
    }
    {
      auto store = open_writer_store(tmp.path(), StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, SyncMode::Normal});
      ASSERT_TRUE(store) << store.error().display();
      for (int i : {0, 1, 29}) EXPECT_EQ(value_of(**store, key(i)), "old19");
      EXPECT_EQ(size_of(tmp / "wal"), 0u) << "the open cuts the log it read as empty";
      ASSERT_TRUE((*store)->put(bytes(key(1)), bytes("after")));
      ASSERT_TRUE((*store)->commit());
    }
    auto store = open_store(tmp.path(), SyncMode::Normal);
    ASSERT_TRUE(store);
    EXPECT_EQ(value_of(*store, key(0)), "old19");
    EXPECT_EQ(value_of(*store, key(1)), "after");
  }
}

// The checkpoint writes neighbouring pages in runs: a run longer than one
// write takes, a run cut by a gap and single pages all land exactly as the
// log held them.
TEST(PageWalStore, CheckpointCopiesRunsOfNeighbouringPagesAsLogged) {
  TempDir tmp;
  auto key = [](int i) { return fmt::format("k{:03}", i); };
  {
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(store->put(bytes(key(i)), bytes(std::string(1500, 'a'))));
    ASSERT_TRUE(store->commit());
    ASSERT_TRUE(store->checkpoint());
    for (int i = 0; i < 300; ++i) {
      if (i < 200 || i % 7 == 0) {
        ASSERT_TRUE(store->put(bytes(key(i)), bytes(std::string(1500, 'b' + i % 20))));
      }
    }
    ASSERT_TRUE(store->commit());

    const auto logged = logged_images(*store, tmp.path());
    size_t longest = 0, run = 0, gaps = 0;
    uint32_t previous = 0;
    for (const auto& [page_no, image] : logged) {
      run = page_no == previous + 1 ? run + 1 : 1;
      if (run == 1 && previous != 0) ++gaps;
      longest = std::max(longest, run);
      previous = page_no;
    }
    ASSERT_GT(longest, 64u) << "the fixture needs a run longer than one write";
    ASSERT_GT(gaps, 2u) << "the fixture needs runs cut by gaps";

    auto done = store->checkpoint();
    ASSERT_TRUE(done && *done);
    expect_at_home(tmp.path(), logged);
  }
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  for (int i : {0, 150, 199, 200, 203, 294, 299}) {
    const char fill = i < 200 || i % 7 == 0 ? static_cast<char>('b' + i % 20) : 'a';
    EXPECT_EQ(value_of(*store, key(i)), std::string(1500, fill)) << key(i);
  }
}

// One store checkpoints again and again, its logs growing past the frame
// bytes a store keeps between checkpoints (1 MiB) and shrinking below
// them: every checkpoint writes home every page its log held, as logged,
// and syncs the data file after the pages and after the first metadata
// copy, whatever an earlier checkpoint of the same store left behind.
TEST(PageWalStore, EachOfManyCheckpointsCopiesAndSyncsItsWholeLog) {
  TempDir tmp;
  auto key = [](int i) { return fmt::format("k{:03}", i); };
  const std::pair<int, char> rounds[] = {{20, 'a'}, {800, 'b'}, {5, 'c'}, {150, 'd'}, {800, 'e'}, {1, 'f'}};
  size_t most = 0, least = SIZE_MAX;
  {
    auto store = open_store(tmp.path(), SyncMode::Full);
    ASSERT_TRUE(store);
    auto& counters = store->shared()->counters;
    for (const auto& [count, fill] : rounds) {
      SCOPED_TRACE(fill);
      for (int i = 0; i < count; ++i) ASSERT_TRUE(store->put(bytes(key(i)), bytes(std::string(1500, fill))));
      ASSERT_TRUE(store->commit());
      const auto logged = logged_images(*store, tmp.path());
      most = std::max(most, logged.size());
      least = std::min(least, logged.size());
      const uint64_t pages = counters.checkpoint_pages, data_syncs = counters.checkpoint_data_syncs,
                     meta_syncs = counters.checkpoint_meta_syncs;
      auto done = store->checkpoint();
      ASSERT_TRUE(done && *done);
      EXPECT_EQ(counters.checkpoint_pages - pages, logged.size());
      EXPECT_EQ(counters.checkpoint_data_syncs - data_syncs, 1u);
      EXPECT_EQ(counters.checkpoint_meta_syncs - meta_syncs, 1u);
      expect_at_home(tmp.path(), logged);
    }
  }
  ASSERT_GT(most * FRAME_SIZE, size_t{1} << 20) << "a log must outgrow the kept frame bytes";
  ASSERT_LT(least * FRAME_SIZE, size_t{1} << 20);
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  for (int i : {0, 1, 4, 5, 19, 20, 149, 150, 299, 799}) {
    char fill = 'a';
    for (const auto& [count, round_fill] : rounds) {
      if (i < count) fill = round_fill;
    }
    EXPECT_EQ(value_of(*store, key(i)), std::string(1500, fill)) << key(i);
  }
}

// The checkpoint reads the log's frames in runs; a damaged frame anywhere in
// a large log is still refused before any page is copied, and of two
// damaged frames the one of the lower page names the failure.
TEST(PageWalStore, CheckpointRefusesADamagedFrameOfALargeLog) {
  struct Case {
    const char* what;
    bool low_replaced;
    size_t high_flipped_at;  // a byte of the frame, 0 for none
    const char* message;
  };
  const Case cases[] = {
      {"a flipped byte in an image", false, WalFrame::BODY + 100, "page WAL frame checksum/magic"},
      {"a flipped byte in the identity, the image intact", false, WalFrame::IDENTITY + 3,
       "page WAL frame checksum/magic"},
      {"a valid frame of another page in its place", true, 0, "WAL frame differs from published version"},
      {"both, the lower page replaced", true, WalFrame::BODY + 100, "WAL frame differs from published version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store);
    auto key = [](int i) { return fmt::format("k{:03}", i); };
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(store->put(bytes(key(i)), bytes(std::string(1500, 'a'))));
    ASSERT_TRUE(store->commit());
    for (int i = 0; i < 300; i += 3) ASSERT_TRUE(store->put(bytes(key(i)), bytes(std::string(1500, 'b'))));
    ASSERT_TRUE(store->commit());
    std::vector<WalIndexEntry> entries;
    for (const auto& [page_no, entry] : store->shared()->lock()->index) {
      if (page_no != 0) entries.push_back(entry);
    }
    ASSERT_GT(entries.size(), 130u) << "the fixture needs a log of several runs";
    const WalIndexEntry low = entries[entries.size() / 3], high = entries[2 * entries.size() / 3];
    {
      std::fstream wal(tmp / "wal", std::ios::in | std::ios::out | std::ios::binary);
      if (c.high_flipped_at != 0) {
        wal.seekg(high.offset + c.high_flipped_at);
        const char byte = static_cast<char>(wal.get() ^ 0x40);
        wal.seekp(high.offset + c.high_flipped_at);
        wal.put(byte);
      }
      if (c.low_replaced) {
        std::vector<char> other(FRAME_SIZE);
        wal.seekg(entries.front().offset);
        wal.read(other.data(), FRAME_SIZE);
        wal.seekp(low.offset);
        wal.write(other.data(), FRAME_SIZE);
      }
    }
    const auto data_before = file_bytes(tmp / "data");
    auto done = store->checkpoint();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), KernelError::corrupt_wal(0, c.message));
    EXPECT_EQ(file_bytes(tmp / "data"), data_before) << "no page is copied home";
  }
}

// Commits build their frames in a buffer kept between them: commits after a
// larger one and a checkpoint, smaller and larger than what came before, log
// only their own frames, and the log replays to what they wrote.
TEST(PageWalStore, CommitsAfterACheckpointLogOnlyTheirOwnFrames) {
  TempDir tmp;
  auto key = [](int i) { return fmt::format("k{:03}", i); };
  auto put_range = [&](PageWalStore& store, int from, int to, char fill) {
    for (int i = from; i < to; ++i) ASSERT_TRUE(store.put(bytes(key(i)), bytes(std::string(1500, fill))));
    ASSERT_TRUE(store.commit());
  };
  {
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store);
    put_range(*store, 0, 150, 'a');
    put_range(*store, 150, 300, 'a');
    auto done = store->checkpoint();
    ASSERT_TRUE(done && *done) << "the checkpoint read more pages than the last commit logged";
    put_range(*store, 7, 8, 'b');
    EXPECT_LE(log_in_use(*store), 4 * FRAME_SIZE) << "a one-row commit logs its leaf, page 0 and its commit";
    put_range(*store, 0, 250, 'c');
  }
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  for (int i : {0, 7, 249, 250, 299}) EXPECT_EQ(value_of(*store, key(i)), std::string(1500, i < 250 ? 'c' : 'a'));
}

TEST(PageWalStore, CheckpointWaitsForReadersOfAnotherProcess) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->put(bytes("k"), bytes("v")));
  ASSERT_TRUE(store->commit());
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open((tmp / "reader-3.lock").c_str(), O_RDONLY);
    char c = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (::write(held[1], &c, 1) != 1) ::_exit(2);
    ::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto wal = file_bytes(tmp / "wal");
  auto data = file_bytes(tmp / "data");
  auto hint = file_bytes(tmp / "readers.lock");
  auto done = store->checkpoint();
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
  EXPECT_EQ(file_bytes(tmp / "wal"), wal);
  EXPECT_EQ(file_bytes(tmp / "data"), data);
  EXPECT_EQ(file_bytes(tmp / "readers.lock"), hint);
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  ::waitpid(pid, nullptr, 0);
  done = store->checkpoint();
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);

  // A slot file deleted and created again is a new file: a reader holding
  // it still keeps the checkpoint out.
  std::filesystem::remove(tmp / "reader-5.lock");
  ASSERT_TRUE(ensure_reader_lock_files(tmp.path()));
  ASSERT_TRUE(store->put(bytes("k"), bytes("w")));
  ASSERT_TRUE(store->commit());
  int fd = ::open((tmp / "reader-5.lock").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  done = store->checkpoint();
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
  ::close(fd);
  done = store->checkpoint();
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
}

// Values of 3000 bytes take a leaf each, so a few dozen puts dirty more pages
// than a 16-frame pool holds and the pool spills them into the log.
void put_large(PageWalStore& store, int from, int to) {
  for (int i = from; i < to; ++i) {
    ASSERT_TRUE(store.put(bytes(fmt::format("large{:05}", i)), bytes(std::string(3000, 'x')))) << i;
  }
}

// A rollback after a checkpoint keeps the log's file unless its transaction
// wrote frames into it, which carry the sequence the next commit takes.
TEST(PageWalStore, ARollbackCutsTheLogOnlyWhenItsTransactionWroteFrames) {
  TempDir tmp;
  auto store = open_store(tmp.path());  // 16 frames: a large transaction evicts pages
  ASSERT_TRUE(store);
  put_large(*store, 0, 200);
  ASSERT_TRUE(store->commit());
  ASSERT_TRUE(store->checkpoint());
  const uint64_t kept = size_of(tmp / "wal");
  ASSERT_GT(kept, 0u);

  ASSERT_TRUE(store->put(bytes("small"), bytes("abandoned")));
  ASSERT_TRUE(store->rollback());
  EXPECT_EQ(size_of(tmp / "wal"), kept) << "nothing was written: nothing to cut";

  put_large(*store, 1000, 1150);
  ASSERT_GT(store->shared()->lock()->append_position, STAGED_FRAMES * FRAME_SIZE);
  ASSERT_TRUE(store->rollback());
  EXPECT_EQ(size_of(tmp / "wal"), 0u) << "cut back to the durable end";

  ASSERT_TRUE(store->put(bytes("small"), bytes("committed")));
  ASSERT_TRUE(store->commit());
  store.reset();
  store = open_store(tmp.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(value_of(*store, "small"), "committed");
  EXPECT_EQ(value_of(*store, "large01000"), "<absent>");
}

// A commit takes in its frames all at once: each page it logged has its
// index entry at its own frame, and the counters count every frame the log
// grew by. The second round logs pages the first logged already.
TEST(PageWalStore, ACommitIndexesAndCountsEveryFrameItWrote) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  const auto& counters = store->shared()->counters;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const uint64_t wal_before = size_of(tmp / "wal");
    const uint64_t frames_before = counters.frames_appended.load(), bytes_before = counters.bytes_appended.load();
    put_large(*store, 0, 6 + round);
    ASSERT_TRUE(store->commit());
    const uint64_t grown = size_of(tmp / "wal") - wal_before;
    ASSERT_EQ(grown % FRAME_SIZE, 0u);
    const uint64_t frames = grown / FRAME_SIZE;
    ASSERT_GT(frames, 7u) << "a leaf a value, a parent and page 0, then the commit frame";
    EXPECT_EQ(counters.bytes_appended.load() - bytes_before, grown);
    EXPECT_EQ(counters.frames_appended.load() - frames_before, frames - 1);
    auto wal = kernel::FilePager::open(tmp / "wal");
    ASSERT_TRUE(wal);
    auto state = store->shared()->lock();
    EXPECT_EQ(state->append_position, wal_before + grown);
    std::map<uint32_t, uint64_t> logged;
    for (uint64_t offset = wal_before; offset < wal_before + grown; offset += FRAME_SIZE) {
      auto frame = load_wal_frame(**wal, offset);
      ASSERT_TRUE(frame);
      if (offset + FRAME_SIZE == wal_before + grown) {
        EXPECT_EQ(frame->kind(), static_cast<uint32_t>(FrameKind::Commit));
        break;
      }
      EXPECT_EQ(frame->kind(), static_cast<uint32_t>(FrameKind::PageImage));
      EXPECT_TRUE(logged.emplace(frame->page_no(), offset).second) << "page " << frame->page_no() << " twice";
      EXPECT_EQ(state->index.at(frame->page_no()), (WalIndexEntry{static_cast<uint32_t>(offset), frame->stored_crc()}));
    }
    EXPECT_EQ(logged.size(), frames - 1);
  }
}

TEST(PageWalStore, CheckpointMidTransactionIsRefusedAndPoisons) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  put_large(*store, 0, 40);
  {
    auto state = store->shared()->lock();
    ASSERT_GT(state->append_position, state->durable_end) << "the pool spilled pages into the log";
  }
  auto done = store->checkpoint();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), KernelError::corrupt_wal(0, "checkpoint with unpublished pages"));
  EXPECT_EQ(store->commit().error(), KernelError::store_poisoned());
}

TEST(PageWalStore, AutomaticCheckpointFollowsTheLogThreshold) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  // Unbounded allowances: the log is folded once it reaches 4 MiB, and its
  // file is kept to be written over.
  uint64_t longest = 0;
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(store->put(bytes(fmt::format("k{:04}", i)), bytes("v")));
    uint64_t before = log_in_use(*store);
    ASSERT_TRUE(store->commit());
    uint64_t after = log_in_use(*store);
    if (after == 0) {
      EXPECT_GE(before + 3 * FRAME_SIZE, 4u * 1024 * 1024);
      EXPECT_EQ(size_of(tmp / "wal"), before + 3 * FRAME_SIZE);
      break;
    }
    longest = after;
  }
  EXPECT_LT(longest, 4u * 1024 * 1024);
  EXPECT_GT(longest, 4u * 1024 * 1024 - 3 * FRAME_SIZE);

  // A WAL allowance of 20,000 bytes puts the threshold at 10,000, and leaves
  // no room to keep a file of 4 MiB.
  ASSERT_TRUE(store->set_allowances(UINT64_MAX, 20000, UINT64_MAX));
  ASSERT_TRUE(store->put(bytes("small"), bytes("v")));
  ASSERT_TRUE(store->commit());
  EXPECT_EQ(log_in_use(*store), 0u);
  EXPECT_EQ(size_of(tmp / "wal"), 0u);
}

TEST(PageWalStore, PoisonedStoreRefusesEverythingUntilReopened) {
  TempDir tmp;
  {
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(bytes("kept"), bytes("yes")));
    ASSERT_TRUE(store->commit());
    // One transaction of more pages than the log can hold.
    kernel::KResult<void> r;
    for (int i = 0; i < 5000 && r; ++i) {
      r = store->put(bytes(fmt::format("big{:05}", i)), bytes(std::string(3000, 'y')));
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), KernelError::resource_limit("page-WAL managed-byte allowance"));
    EXPECT_TRUE(store->poisoned());
    const KernelError poisoned = KernelError::store_poisoned();
    EXPECT_EQ(store->get(bytes("kept")).error(), poisoned);
    EXPECT_EQ(store->seek(bytes("")).error(), poisoned);
    EXPECT_EQ(store->put(bytes("a"), bytes("b")).error(), poisoned);
    EXPECT_EQ(store->remove(bytes("kept")).error(), poisoned);
    const std::span<const uint8_t> kept[] = {bytes("kept")};
    EXPECT_EQ(store->remove_each(kept).error(), poisoned);
    EXPECT_EQ(store->commit().error(), poisoned);
    EXPECT_EQ(store->checkpoint().error(), poisoned);
  }
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(value_of(*store, "kept"), "yes");
  EXPECT_EQ(value_of(*store, "big00000"), "<absent>");
  EXPECT_EQ(size_of(tmp / "wal") % FRAME_SIZE, 0u);
}

TEST(PageWalStore, RollbackAbandonsTheRunningTransaction) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->put(bytes("kept"), bytes("1")));
  ASSERT_TRUE(store->commit());
  uint64_t committed = size_of(tmp / "wal");
  put_large(*store, 0, 60);
  ASSERT_TRUE(store->remove(bytes("kept")));
  ASSERT_GT(size_of(tmp / "wal"), committed);
  ASSERT_TRUE(store->rollback());
  EXPECT_EQ(size_of(tmp / "wal"), committed);
  EXPECT_EQ(value_of(*store, "kept"), "1");
  EXPECT_EQ(value_of(*store, "large00003"), "<absent>");
  put_large(*store, 100, 160);
  ASSERT_TRUE(store->commit());
  EXPECT_EQ(value_of(*store, "large00150"), std::string(3000, 'x'));
}

// Keys taken out together go in order, an absent one among them taking
// nothing, and what they leave is what commits.
TEST(PageWalStore, RemoveEachTakesOutEveryPresentKeyAndCommitsTheRest) {
  TempDir tmp;
  {
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store);
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(store->put(bytes(key), bytes(key)));
    ASSERT_TRUE(store->commit());
    const std::span<const uint8_t> keys[] = {bytes("c"), bytes("absent"), bytes("a")};
    ASSERT_TRUE(store->remove_each(keys));
    EXPECT_EQ(value_of(*store, "a"), "<absent>");
    EXPECT_EQ(value_of(*store, "b"), "b");
    ASSERT_TRUE(store->commit());
  }
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(value_of(*store, "a"), "<absent>");
  EXPECT_EQ(value_of(*store, "b"), "b");
  EXPECT_EQ(value_of(*store, "c"), "<absent>");
}

// Every key and value of the primary tree, read through the store's pool.
std::map<std::string, std::string> contents(PageWalStore& store) {
  std::map<std::string, std::string> out;
  auto cursor = store.seek(bytes(""));
  EXPECT_TRUE(cursor) << cursor.error().display();
  if (!cursor) return out;
  while (true) {
    auto entry = cursor->next();
    EXPECT_TRUE(entry) << entry.error().display();
    if (!entry || !*entry) return out;
    out.emplace(std::string((*entry)->key.begin(), (*entry)->key.end()),
                std::string((*entry)->value.begin(), (*entry)->value.end()));
  }
}

// A transaction that frees and evicts more pages than it keeps staged: at
// its commit every frame it took in is in the log where the index names it,
// and a reopen replays a free chain that hands every freed page out again.
TEST(PageWalStore, EveryStagedFrameIsInTheLogAtTheCommit) {
  TempDir tmp;
  auto store = open_store(tmp.path());  // 16 frames: most pages are evicted
  ASSERT_TRUE(store);
  put_large(*store, 0, 300);
  ASSERT_TRUE(store->commit());
  ASSERT_TRUE(store->checkpoint());
  const auto& counters = store->shared()->counters;
  const uint64_t frames_before = counters.frames_appended.load();
  for (int i = 0; i < 300; i += 2) ASSERT_TRUE(store->remove(bytes(fmt::format("large{:05}", i))));
  ASSERT_TRUE(store->commit());
  const uint64_t logged = log_in_use(*store);
  EXPECT_GT(logged / FRAME_SIZE, STAGED_FRAMES + 100) << "freed pages and evictions past what is staged";
  EXPECT_EQ(counters.frames_appended.load() - frames_before, logged / FRAME_SIZE - 1);
  {
    auto state = store->shared()->lock();
    EXPECT_TRUE(state->staged.empty());
    for (const auto& [page_no, entry] : state->index) {
      auto frame = read_wal_frame(*store->shared()->wal, entry.offset, entry.crc);
      ASSERT_TRUE(frame) << page_no;
      EXPECT_EQ(frame->page_no(), page_no);
    }
  }
  const auto committed = contents(*store);
  EXPECT_EQ(committed.size(), 150u);
  store.reset();
  store = open_store(tmp.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(contents(*store), committed);
  const uint32_t extent = store->shared()->lock()->working_extent;
  put_large(*store, 1000, 1100);
  ASSERT_TRUE(store->commit());
  EXPECT_EQ(store->shared()->lock()->working_extent, extent) << "the freed pages came back off the chain";
}

// A refused write rolls back without replaying the log: the pages its
// transaction evicted to the log, the free pages it took, the pages it freed
// and the pages it added past the extent must all read as committed again,
// and the store must go on committing on top of that state.
TEST(PageWalStore, RollbackOfADirtyingTransactionLeavesExactlyTheCommittedState) {
  TempDir tmp;
  auto store = open_store(tmp.path(), SyncMode::Normal);  // 16 frames: most pages are evicted
  ASSERT_TRUE(store);
  put_large(*store, 0, 200);
  ASSERT_TRUE(store->commit());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(store->remove(bytes(fmt::format("large{:05}", i))));
  ASSERT_TRUE(store->put(bytes("small"), bytes("committed")));
  ASSERT_TRUE(store->commit());  // the free chain now holds pages
  const auto committed = contents(*store);
  const uint64_t wal_length = size_of(tmp / "wal");

  for (int i = 100; i < 160; ++i) ASSERT_TRUE(store->remove(bytes(fmt::format("large{:05}", i))));
  for (int i = 1000; i < 1150; ++i) {
    ASSERT_TRUE(store->put(bytes(fmt::format("large{:05}", i)), bytes(std::string(3000, 'u'))));
  }
  ASSERT_TRUE(store->put(bytes("small"), bytes("uncommitted")));
  ASSERT_GT(size_of(tmp / "wal"), wal_length) << "the transaction must have evicted pages to the log";
  ASSERT_FALSE(store->poisoned());

  ASSERT_TRUE(store->rollback());
  EXPECT_FALSE(store->poisoned());
  EXPECT_FALSE(store->dirty());
  EXPECT_EQ(size_of(tmp / "wal"), wal_length);
  EXPECT_EQ(contents(*store), committed);

  // Allocation resumes from the committed free chain and extent: a second
  // transaction over the same ground commits and reopens intact.
  auto expected = committed;
  for (int i = 2000; i < 2120; ++i) {
    const std::string key = fmt::format("large{:05}", i);
    ASSERT_TRUE(store->put(bytes(key), bytes(std::string(3000, 'v'))));
    expected[key] = std::string(3000, 'v');
  }
  ASSERT_TRUE(store->commit());
  EXPECT_EQ(contents(*store), expected);
  store.reset();
  auto reopened = open_store(tmp.path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(contents(*reopened), expected);
  ASSERT_TRUE(reopened->checkpoint());
  EXPECT_EQ(contents(*reopened), expected);
}

// Undoing a small transaction costs what it touched: only the pages it
// dirtied are read again, the committed pages it never changed stay cached.
TEST(PageWalStore, RollbackKeepsTheCommittedPagesCached) {
  TempDir tmp;
  auto store = open_store(tmp.path(), SyncMode::Off, 4 << 20);
  ASSERT_TRUE(store);
  put_large(*store, 0, 200);
  ASSERT_TRUE(store->commit());
  const auto committed = contents(*store);
  ASSERT_TRUE(store->put(bytes("zzz"), bytes("uncommitted")));
  ASSERT_TRUE(store->rollback());
  const uint64_t misses = store->pool().stats().misses;
  EXPECT_EQ(contents(*store), committed);
  EXPECT_LE(store->pool().stats().misses - misses, 3u) << "one leaf and its parents were dirtied";
}

TEST(PageWalStore, AllowancesCannotShrinkBelowWhatIsStored) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  const KernelError refused = KernelError::resource_limit("existing extent exceeds the requested allowance");
  EXPECT_EQ(store->set_allowances(4096, UINT64_MAX, UINT64_MAX).error(), refused);
  EXPECT_EQ(store->set_allowances(UINT64_MAX, 4144, UINT64_MAX).error(), refused);
  EXPECT_EQ(store->set_allowances(UINT64_MAX, UINT64_MAX, 1).error(), refused);
  EXPECT_FALSE(store->allowances());
  ASSERT_TRUE(store->set_allowances(64 * 4096, 1 << 20, 1000));
  kernel::KResult<void> r;
  for (int i = 0; i < 100 && r; ++i) {
    r = store->put(bytes(fmt::format("large{:05}", i)), bytes(std::string(3000, 'x')));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), KernelError::resource_limit("page-WAL data_bytes allowance"));
  EXPECT_TRUE(store->poisoned());
}

TEST(PageWalStore, OpenCutsAnUncommittedTailAndFinishesAnInterruptedCreation) {
  TempDir tmp;
  {
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store);
    // More evicted pages than a transaction keeps staged, so that some
    // reach the log before the store is dropped uncommitted.
    put_large(*store, 0, 150);
  }
  uint64_t torn = size_of(tmp / "wal");
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store);
  EXPECT_LT(size_of(tmp / "wal"), torn);
  EXPECT_EQ(size_of(tmp / "wal"), store->shared()->lock()->durable_end);
  store.reset();

  // Creation stopped after the metadata pages, before the first commit.
  TempDir fresh;
  CheckpointMeta m;
  m.identity = testing::test_identity();
  testing::WalBuilder b(fresh.path(), m, 2);
  b.image(2, 1);
  b.write_log();
  store = open_store(fresh.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->root(), 2u);
  ASSERT_TRUE(store->put(bytes("k"), bytes("v")));
  ASSERT_TRUE(store->commit());
  store.reset();

  // Creation stopped inside the write of the metadata pages, after it took
  // the lock file: a data file shorter than both pages, or both pages not
  // yet written, and an empty log.
  for (uint64_t length : {uint64_t{4096}, uint64_t{8191}, uint64_t{8192}}) {
    SCOPED_TRACE(length);
    TempDir torn_creation;
    {
      std::ofstream lock(torn_creation / "writer.lock");
      std::ofstream data(torn_creation / "data", std::ios::binary);
      data << std::string(length, '\0');
      std::ofstream wal(torn_creation / "wal", std::ios::binary);
    }
    store = open_store(torn_creation.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(bytes("k"), bytes("v")));
    ASSERT_TRUE(store->commit());
    store.reset();
    store = open_store(torn_creation.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(value_of(*store, "k"), "v");
  }
}

// A creation cut short inside its write of the two metadata pages, on a
// device that lands whole sectors in any order: the data file holds some
// sectors of the fresh pages and zeros in the others, the log is empty. The
// next open creates the database afresh. A sector that no fresh page holds
// makes the file another's, which the open refuses and leaves as it was.
TEST(PageWalStore, ACreationCutShortInsideItsMetadataWriteIsCreatedAgain) {
  struct Case {
    const char* name;
    std::vector<size_t> sectors;  // of the 16, those that landed
    bool foreign;
  };
  const Case cases[] = {
      {"the first page's record", {7}, false},
      {"the first page's header and the second page's record", {0, 15}, false},
      {"the second page whole", {8, 9, 10, 11, 12, 13, 14, 15}, false},
      {"all but the last", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, false},
      {"a sector no fresh page holds", {0, 7}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    CheckpointMeta m;
    m.identity = testing::test_identity();
    std::vector<uint8_t> fresh(2 * kernel::PAGE_SIZE);
    std::ranges::copy(write_checkpoint_metadata(m, 0), fresh.begin());
    std::ranges::copy(write_checkpoint_metadata(m, 1), fresh.begin() + kernel::PAGE_SIZE);
    std::vector<uint8_t> data(fresh.size());
    for (size_t sector : c.sectors) {
      std::copy_n(fresh.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512,
                  data.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    }
    if (c.foreign) data[7 * 512 + 100] = 'x';
    {
      std::ofstream lock(tmp / "writer.lock");
      std::ofstream wal(tmp / "wal");
      std::ofstream(tmp / "data", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::ssize(data));
    }
    auto store = open_writer_store(tmp.path(), StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, SyncMode::Normal});
    if (c.foreign) {
      ASSERT_FALSE(store);
      EXPECT_EQ(kernel_error_of(store.error()), KernelError::corrupt_wal(0, "both checkpoint metadata copies damaged"));
      EXPECT_EQ(file_bytes(tmp / "data"), data);
      EXPECT_EQ(size_of(tmp / "wal"), 0u);
      EXPECT_FALSE(std::filesystem::exists(tmp / "readers.lock"));
      continue;
    }
    ASSERT_TRUE(store) << store.error().display();
    ASSERT_TRUE((*store)->put(bytes("k"), bytes("v")));
    ASSERT_TRUE((*store)->commit());
    store->reset();
    auto reopened = open_store(tmp.path());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(value_of(*reopened, "k"), "v");
  }
}

// An acknowledged commit is never dropped silently: damage inside it refuses
// the open and leaves every file as it was, for the user to inspect. Only a
// hint that stops before the damaged transaction lets the open end the log
// at the commit before it.
TEST(PageWalStore, OpenRefusesDamageInsideAnAcknowledgedCommit) {
  struct Case {
    const char* name;
    uint64_t damaged_frame;  // of the last transaction
    bool hint_behind;
  };
  const Case cases[] = {
      {"second page image", 1, false},
      {"commit frame", 4, false},
      {"second page image, hint one commit behind", 1, true},
  };
  const std::string big(3000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    uint64_t start;
    std::vector<uint8_t> earlier_hint;
    {
      auto store = open_store(tmp.path(), SyncMode::Normal);
      ASSERT_TRUE(store);
      for (const char* key : {"a", "m", "z"}) ASSERT_TRUE(store->put(bytes(key), bytes(big)));
      ASSERT_TRUE(store->commit());
      start = size_of(tmp / "wal");
      earlier_hint = file_bytes(tmp / "readers.lock");
      for (const char* key : {"a", "m", "z"}) ASSERT_TRUE(store->put(bytes(key), bytes(key)));
      ASSERT_TRUE(store->commit());
      ASSERT_EQ(size_of(tmp / "wal"), start + 5 * FRAME_SIZE) << "three leaves, page 0 and the commit";
    }
    {
      std::fstream wal(tmp / "wal", std::ios::binary | std::ios::in | std::ios::out);
      wal.seekp(static_cast<std::streamoff>(start + c.damaged_frame * FRAME_SIZE + 500));
      wal.put('\x5A');
    }
    if (c.hint_behind) {
      std::ofstream(tmp / "readers.lock", std::ios::binary)
          .write(reinterpret_cast<const char*>(earlier_hint.data()), std::ssize(earlier_hint));
    }
    std::map<std::string, std::vector<uint8_t>> before;
    for (const char* name : {"data", "wal", "readers.lock"}) before[name] = file_bytes(tmp / name);

    auto store =
        open_writer_store(tmp.path(), StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, SyncMode::Normal});
    if (c.hint_behind) {
      ASSERT_TRUE(store) << store.error().display();
      EXPECT_EQ(value_of(**store, "m"), big);
      EXPECT_EQ(size_of(tmp / "wal"), start);
      continue;
    }
    ASSERT_FALSE(store);
    EXPECT_EQ(kernel_error_of(store.error()), KernelError::corrupt_wal(0, "page WAL frame checksum/magic"));
    for (const auto& [name, contents] : before) EXPECT_EQ(file_bytes(tmp / name), contents) << name;
  }
}

// What a sync made durable is acknowledged, and its loss refuses the open as
// damage does; what sync off never made durable may be lost to a power loss,
// and the open ends the log at the last intact commit. Transaction A writes
// three large values, B overwrites them, each in a session of its own; a
// power loss is played by cutting or damaging the log afterwards.
TEST(PageWalStore, OnlyWhatASyncMadeDurableIsAcknowledged) {
  enum class Harm { None, LoseTailOfB, LoseAllOfB, DamageB, DamageAAndLoseB };
  struct Case {
    const char* name;
    SyncMode a_sync, b_sync;
    Harm harm;
    bool old_form;     // "readers.lock" as written before the acknowledgment record
    const char* why;   // the refusal, or nullptr when the open succeeds
    bool opens_at_b;
  };
  const Case cases[] = {
      {"normal, B cut short", SyncMode::Normal, SyncMode::Normal, Harm::LoseTailOfB, false,
       "WAL ends inside an acknowledged transaction", false},
      {"full, B lost whole", SyncMode::Full, SyncMode::Full, Harm::LoseAllOfB, false,
       "WAL ends inside an acknowledged transaction", false},
      {"off, B cut short", SyncMode::Off, SyncMode::Off, Harm::LoseTailOfB, false, nullptr, false},
      {"off, B lost whole", SyncMode::Off, SyncMode::Off, Harm::LoseAllOfB, false, nullptr, false},
      {"off, B damaged", SyncMode::Off, SyncMode::Off, Harm::DamageB, false, nullptr, false},
      {"normal then off, B cut short", SyncMode::Normal, SyncMode::Off, Harm::LoseTailOfB, false, nullptr, false},
      {"normal then off, A damaged and B lost", SyncMode::Normal, SyncMode::Off, Harm::DamageAAndLoseB, false,
       "page WAL frame checksum/magic", false},
      {"off then normal, B cut short", SyncMode::Off, SyncMode::Normal, Harm::LoseTailOfB, false,
       "WAL ends inside an acknowledged transaction", false},
      {"old form, intact", SyncMode::Normal, SyncMode::Normal, Harm::None, true, nullptr, true},
      {"old form, B cut short", SyncMode::Normal, SyncMode::Normal, Harm::LoseTailOfB, true,
       "WAL ends inside an acknowledged transaction", false},
  };
  const std::string big(3000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    uint64_t a_start, b_start;
    {
      auto store = open_store(tmp.path(), c.a_sync);
      ASSERT_TRUE(store);
      a_start = size_of(tmp / "wal");
      for (const char* key : {"a", "m", "z"}) ASSERT_TRUE(store->put(bytes(key), bytes(big)));
      ASSERT_TRUE(store->commit());
    }
    {
      auto store = open_store(tmp.path(), c.b_sync);
      ASSERT_TRUE(store);
      b_start = size_of(tmp / "wal");
      for (const char* key : {"a", "m", "z"}) ASSERT_TRUE(store->put(bytes(key), bytes(key)));
      ASSERT_TRUE(store->commit());
      ASSERT_EQ(size_of(tmp / "wal"), b_start + 5 * FRAME_SIZE) << "three leaves, page 0 and the commit";
    }
    EXPECT_EQ(size_of(tmp / "readers.lock"), 144u);
    if (c.old_form) std::filesystem::resize_file(tmp / "readers.lock", 96);
    auto damage = [&](uint64_t offset) {
      std::fstream wal(tmp / "wal", std::ios::binary | std::ios::in | std::ios::out);
      wal.seekp(static_cast<std::streamoff>(offset + 500));
      wal.put('\x5A');
    };
    switch (c.harm) {
      case Harm::None: break;
      case Harm::LoseTailOfB: std::filesystem::resize_file(tmp / "wal", b_start + 2 * FRAME_SIZE); break;
      case Harm::LoseAllOfB: std::filesystem::resize_file(tmp / "wal", b_start); break;
      case Harm::DamageB: damage(b_start + FRAME_SIZE); break;
      case Harm::DamageAAndLoseB:
        damage(a_start);
        std::filesystem::resize_file(tmp / "wal", b_start);
        break;
    }
    std::map<std::string, std::vector<uint8_t>> before;
    for (const char* name : {"data", "wal", "readers.lock"}) before[name] = file_bytes(tmp / name);

    auto store =
        open_writer_store(tmp.path(), StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, SyncMode::Normal});
    if (c.why != nullptr) {
      ASSERT_FALSE(store);
      uint64_t offset = c.harm == Harm::LoseTailOfB ? b_start + 2 * FRAME_SIZE
                        : c.harm == Harm::LoseAllOfB ? b_start
                                                     : 0;
      EXPECT_EQ(kernel_error_of(store.error()), KernelError::corrupt_wal(offset, c.why));
      for (const auto& [name, contents] : before) EXPECT_EQ(file_bytes(tmp / name), contents) << name;
      continue;
    }
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_EQ(value_of(**store, "m"), c.opens_at_b ? "m" : big);
    EXPECT_EQ(size_of(tmp / "readers.lock"), 144u) << "the open writes the acknowledgment";
  }
}

TEST(PageWalStore, OpenRefusesDamagedDirectories) {
  struct Case {
    const char* why;
    std::function<void(CheckpointMeta&)> meta;
    uint32_t pages;
  };
  const Case cases[] = {
      {"pilot root extent", [](CheckpointMeta& m) { m.root = 1; }, 4},
      {"pilot root extent", [](CheckpointMeta& m) { m.root = 4; }, 4},
      {"free head outside file", [](CheckpointMeta& m) { m.free_head = 1; }, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir tmp;
    CheckpointMeta m;
    m.identity = testing::test_identity();
    m.covered_sequence = 3;
    m.root = 2;
    c.meta(m);
    testing::WalBuilder b(tmp.path(), m, c.pages);
    auto store = open_writer_store(tmp.path(), StoreConfig{});
    ASSERT_FALSE(store);
    EXPECT_EQ(kernel_error_of(store.error()), KernelError::corrupt_wal(0, c.why));
  }
  TempDir tmp;
  open_store(tmp.path());
  std::filesystem::resize_file(tmp / "data", 8191);
  auto store = open_writer_store(tmp.path(), StoreConfig{});
  ASSERT_FALSE(store);
  EXPECT_EQ(kernel_error_of(store.error()), KernelError::corrupt_wal(0, "missing checkpoint metadata pages"));
}

}  // namespace
}  // namespace dravino::engine::store::pagewal
