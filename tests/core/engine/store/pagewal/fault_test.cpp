// Failed writes, short writes, dropped writes and failed syncs at chosen
// points of commits, tree writes and checkpoints: the store reports the
// error, poisons itself, and a reopen finds the last durable commit.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/store/pagewal/reader_table.h"
#include "core/engine/store/pagewal/replay.h"
#include "core/engine/store/pagewal/store_open.h"
#include "core/kernel/io.h"
#include "support/fault_pager.h"
#include "support/temp_dir.h"
#include "support/tree_fixture.h"

namespace dravino::engine::store::pagewal {
namespace {

using kernel::KernelError;
using testing::FaultPager;
using WriteFault = FaultPager::WriteFault;

using testing::bytes;

// A writer store whose data file, log and hint file can be made to fail; it
// is assembled the way the writer open assembles it.
struct FaultyStore {
  explicit FaultyStore(const std::filesystem::path& dir, SyncMode sync = SyncMode::Full) {
    data = std::make_shared<FaultPager>(*kernel::FilePager::create(dir / "data"));
    wal = std::make_shared<FaultPager>(*kernel::FilePager::create(dir / "wal"));
    auto state = replay_wal(*data, *wal, std::nullopt);
    EXPECT_TRUE(state);
    shared = std::make_shared<WalShared>(data, wal, std::move(*state), sync);
    auto lock = kernel::open_or_create_read_write(dir / "writer.lock");
    EXPECT_TRUE(lock && *kernel::try_lock_file(lock->fd(), kernel::LockKind::Exclusive));
    auto opened = PageWalStore::open_writer(
        dir, shared, StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, sync}, std::move(*lock));
    EXPECT_TRUE(opened);
    store = std::move(*opened);
    EXPECT_TRUE(store->read_pilot());
    EXPECT_TRUE(open_reader_table(*shared, dir, std::nullopt));
    hint = std::make_shared<FaultPager>(*kernel::FilePager::create(dir / "readers.lock"));
    shared->set_hint_file(hint);
  }

  kernel::KResult<void> put_and_commit(std::string_view key) {
    if (auto r = store->put(bytes(key), bytes("2")); !r) return r;
    return store->commit();
  }

  std::shared_ptr<FaultPager> data, wal, hint;
  std::shared_ptr<WalShared> shared;
  std::unique_ptr<PageWalStore> store;
};

size_t logged_pages(FaultyStore& f) { return f.shared->lock()->index.size() - 1; }

struct Case {
  const char* name;
  std::function<kernel::KResult<void>(FaultyStore&)> run;
  bool new_commit_survives;
};

void check_case(const Case& c) {
  SCOPED_TRACE(c.name);
  testing::TempDir tmp;
  {
    auto base = open_writer_store(tmp.path(), StoreConfig{});
    ASSERT_TRUE(base);
    ASSERT_TRUE((*base)->put(bytes("base"), bytes("1")));
    ASSERT_TRUE((*base)->commit());
  }
  {
    FaultyStore f(tmp.path());
    auto r = c.run(f);
    ASSERT_FALSE(r) << "the fault went unnoticed";
    EXPECT_TRUE(f.data->fired() || f.wal->fired() || f.hint->fired());
    EXPECT_TRUE(f.store->poisoned());
    EXPECT_EQ(f.store->commit().error(), KernelError::store_poisoned());
  }
  auto reopened = open_writer_store(tmp.path(), StoreConfig{});
  ASSERT_TRUE(reopened) << reopened.error().display();
  PageWalStore& store = **reopened;
  auto base = store.get(bytes("base"));
  ASSERT_TRUE(base && *base);
  EXPECT_EQ(std::string((*base)->begin(), (*base)->end()), "1");
  auto fresh = store.get(bytes("new"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->has_value(), c.new_commit_survives);
  ASSERT_TRUE(store.put(bytes("after"), bytes("3")));
  ASSERT_TRUE(store.commit());
  ASSERT_TRUE(store.checkpoint());
}

TEST(Faults, FailedLogWritesLoseOnlyTheUnfinishedCommit) {
  auto fail_commit_write = [](uint64_t skip, WriteFault fault, size_t prefix) {
    return [=](FaultyStore& f) {
      if (auto r = f.store->put(bytes("new"), bytes("2")); !r) return r;
      f.wal->fault_write(skip, fault, prefix);
      return f.store->commit();
    };
  };
  // The commit below logs two page frames, each written in three pieces (the
  // 32 bytes before the page, the page from the pool, the identity after
  // it), then the commit frame whole.
  constexpr uint64_t pieces = 3;
  const Case cases[] = {
      {"first page frame fails", fail_commit_write(0, WriteFault::Fail, 0), false},
      {"second page frame fails", fail_commit_write(pieces, WriteFault::Fail, 0), false},
      {"commit frame fails", fail_commit_write(2 * pieces, WriteFault::Fail, 0), false},
      {"commit frame torn", fail_commit_write(2 * pieces, WriteFault::Short, 100), false},
      {"page frame torn", fail_commit_write(1, WriteFault::Short, 4000), false},
      // The commit frame is in the file: the transaction opens, although the
      // commit reported the failed sync.
      {"log sync fails",
       [](FaultyStore& f) {
         if (auto r = f.store->put(bytes("new"), bytes("2")); !r) return r;
         f.wal->fault_sync(0);
         return f.store->commit();
       },
       true},
      {"spilled page fails before the commit",
       [](FaultyStore& f) {
         f.wal->fault_write(3);
         for (int i = 0; i < 100; ++i) {
           auto r = f.store->put(bytes(fmt::format("big{}", i)), bytes(std::string(3000, 'z')));
           if (!r) return r;
         }
         return f.put_and_commit("new");
       },
       false},
      // The first hint copy names the commit: it is published and durable.
      {"second hint copy fails",
       [](FaultyStore& f) {
         if (auto r = f.store->put(bytes("new"), bytes("2")); !r) return r;
         f.hint->fault_write(1);
         uint64_t end = f.shared->lock()->durable_end;
         auto r = f.store->commit();
         auto state = f.shared->lock();
         EXPECT_TRUE(state->hint_begun);
         EXPECT_FALSE(state->hint_current);
         EXPECT_EQ(state->durable_end, end + 3 * FRAME_SIZE);
         return r;
       },
       true},
      // A torn first copy names nothing: the commit is not published in
      // memory, though its frames are in the log for the next open.
      {"first hint copy torn",
       [](FaultyStore& f) {
         if (auto r = f.store->put(bytes("new"), bytes("2")); !r) return r;
         f.hint->fault_write(0, WriteFault::Short, 20);
         uint64_t end = f.shared->lock()->durable_end;
         auto r = f.store->commit();
         auto state = f.shared->lock();
         EXPECT_FALSE(state->hint_begun);
         EXPECT_EQ(state->durable_end, end);
         return r;
       },
       true},
  };
  for (const auto& c : cases) check_case(c);
}

TEST(Faults, FailedCheckpointsKeepTheLog) {
  auto fail_checkpoint = [](std::function<void(FaultyStore&)> arm) {
    return [=](FaultyStore& f) -> kernel::KResult<void> {
      if (auto r = f.put_and_commit("new"); !r) return r;
      arm(f);
      auto done = f.store->checkpoint();
      if (!done) return std::unexpected(done.error());
      return {};
    };
  };
  const Case cases[] = {
      {"page copy fails", fail_checkpoint([](FaultyStore& f) { f.data->fault_write(0); }), true},
      {"page copy torn",
       fail_checkpoint([](FaultyStore& f) { f.data->fault_write(1, WriteFault::Short, 10); }), true},
      {"data sync fails", fail_checkpoint([](FaultyStore& f) { f.data->fault_sync(0); }), true},
      {"first metadata copy fails",
       fail_checkpoint([](FaultyStore& f) { f.data->fault_write(logged_pages(f)); }), true},
      {"metadata sync fails", fail_checkpoint([](FaultyStore& f) { f.data->fault_sync(1); }), true},
      {"second metadata copy torn", fail_checkpoint([](FaultyStore& f) {
         f.data->fault_write(logged_pages(f) + 1, WriteFault::Short, 50);
       }),
       true},
  };
  for (const auto& c : cases) check_case(c);
}

// The checkpoint after `write` has committed, with the `nth` write to the
// data file silently dropped: it must fail its read-back and keep the log.
Case dropped_copy(const char* name, std::function<kernel::KResult<void>(FaultyStore&)> write, int nth) {
  return {name,
          [write = std::move(write), nth](FaultyStore& f) -> kernel::KResult<void> {
            if (auto r = write(f); !r) return r;
            if (auto r = f.put_and_commit("new"); !r) return r;
            f.data->fault_write(nth, WriteFault::Drop);
            auto done = f.store->checkpoint();
            EXPECT_FALSE(done);
            if (done) return {};
            EXPECT_EQ(done.error(), KernelError::corrupt_wal(0, "checkpoint read-back mismatch"));
            EXPECT_GT(*f.wal->len(), 0u) << "the log still holds the pages";
            return std::unexpected(done.error());
          },
          true};
}

// Records of 1,500 bytes of `c` under every `step`-th of 200 keys named `prefix`.
kernel::KResult<void> fill(FaultyStore& f, std::string_view prefix, char c, int step) {
  for (int i = 0; i < 200; i += step) {
    auto r = f.store->put(bytes(fmt::format("{}{:03}", prefix, i)), bytes(std::string(1500, c)));
    if (!r) return r;
  }
  return {};
}

TEST(Faults, SilentlyDroppedDataWriteIsCaughtOnReadBack) {
  check_case(dropped_copy("dropped page copy", [](FaultyStore&) -> kernel::KResult<void> { return {}; }, 0));
  // A write dropped inside a long run of neighbouring pages.
  check_case(dropped_copy("dropped copy inside a run", [](FaultyStore& f) { return fill(f, "run", 'r', 1); }, 70));
  // A write dropped where the logged pages lie a page or two apart, so that
  // the read-back reads them together with the pages between them.
  check_case(dropped_copy(
      "dropped copy between unlogged pages",
      [](FaultyStore& f) -> kernel::KResult<void> {
        if (auto r = fill(f, "gap", 'a', 1); !r) return r;
        if (auto r = f.store->commit(); !r) return r;
        auto done = f.store->checkpoint();
        if (!done) return std::unexpected(done.error());
        EXPECT_TRUE(*done) << "the first checkpoint ran";
        // Two records fill a leaf: every other leaf changes.
        return fill(f, "gap", 'b', 4);
      },
      20));
}

}  // namespace
}  // namespace dravino::engine::store::pagewal
