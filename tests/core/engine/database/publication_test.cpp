// Publication: every commit publishes a reader of the newest commit that
// reading calls take; a failed publication keeps the old reader and is
// retried; an old reader lives on in the calls that hold it; and the log is
// folded while readers stay published. A crash of a forked writer that
// publishes and folds under reading threads loses no acknowledged commit.
#include "core/engine/database/publication.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/database/open.h"
#include "core/engine/store/pagewal/reader_table.h"
#include "core/kernel/files.h"
#include "support/catalog_fixture.h"
#include "support/crash_rounds.h"
#include "support/ends_within.h"
#include "support/killed_child.h"
#include "support/temp_dir.h"
#include "support/reader_has.h"

namespace dravino::engine::database {
namespace {

using testing::reader_has;

using store::pagewal::IoMode;
using store::pagewal::StoreConfig;
using store::pagewal::SyncMode;
using testing::must;
using testing::outcome;

const StoreConfig kPublicationConfig{1 << 20, IoMode::Buffered, SyncMode::Normal};
// A log allowance of 256 KiB puts the checkpoint threshold at 128 KiB.
const kernel::ResourceLimits SMALL_LOG{1 << 28, 1 << 18, 0, 100'000, 8, 4096};
constexpr uint64_t SMALL_LOG_THRESHOLD = 1 << 17;

struct Service {
  explicit Service(std::optional<kernel::ResourceLimits> limits = std::nullopt, const std::filesystem::path& at = {}) {
    dir = at.empty() ? tmp.path() : at;
    writer = must(open_database(dir, kPublicationConfig, limits));
    if (auto found = must(writer->resolve_collection("public", "c"))) {
      c = *found;
    } else {
      c = must(writer->create_collection("public", "c", {}));
      must(writer->commit());
    }
    publication = must(SnapshotPublication::open(writer->store().shared_state(), dir, kPublicationConfig,
                                                 limits ? limits->readers : 8));
  }
  Result<void> put(const std::string& key) {
    if (auto r = writer->put(c, key, {{"n", 1}}); !r) return std::unexpected(std::move(r.error()));
    if (auto r = writer->commit(); !r) return r;
    return publication->after_commit(*writer);
  }

  testing::TempDir tmp;
  std::filesystem::path dir;
  std::unique_ptr<Database> writer;
  uint32_t c = 0;
  std::unique_ptr<SnapshotPublication> publication;
};

TEST(Publication, EachCommitPublishesTheNextGenerationAndACallKeepsTheCommitItTook) {
  Service s;
  auto first = must(s.publication->published_reader());
  EXPECT_EQ(first->generation, 1u);
  must(s.put("a"));
  auto second = must(s.publication->published_reader());
  EXPECT_NE(second, first) << "a call that runs beside another has a reader of its own";
  EXPECT_EQ(second->generation, 2u);
  EXPECT_TRUE(reader_has(*second, s.c, "a"));
  EXPECT_FALSE(reader_has(*first, s.c, "a")) << "a call that took the old commit finishes on it";
  first.reset();
  second.reset();
  must(s.put("b"));
  auto third = must(s.publication->published_reader());
  EXPECT_EQ(third->generation, 3u);
  EXPECT_TRUE(reader_has(*third, s.c, "b")) << "a reader given back is moved to the newest publication";
  third.reset();
  must(s.publication->publish());
  EXPECT_EQ(must(s.publication->published_reader())->generation, 4u);
  EXPECT_EQ(s.publication->failed_readers(), 0u);
}

// A reader given back and taken again after commits that changed the
// catalog (a new collection, a graph's first edge, which turns a header
// feature on without a definition, a renamed collection) reads the catalog
// of the commit it was moved to, not the one it had cached.
TEST(Publication, AReaderMovedOnReadsTheCatalogOfItsNewCommit) {
  Service s;
  must(s.put("a"));
  auto held = must(s.publication->published_reader());
  {
    std::lock_guard lock(held->mutex);
    EXPECT_EQ(must(held->database->resolve_collection("public", "c")), s.c);
    EXPECT_FALSE(must(held->database->resolve_collection("public", "d")));
    EXPECT_FALSE(held->database->has_feature(catalog::FEATURE_GRAPH));
  }
  held.reset();
  const uint32_t d = must(s.writer->create_collection("public", "d", {}));
  must(s.writer->put(d, "x", {{"n", 2}}));
  must(s.writer->commit());
  must(s.publication->after_commit(*s.writer, true));
  auto again = must(s.publication->published_reader());
  {
    std::lock_guard lock(again->mutex);
    EXPECT_EQ(must(again->database->resolve_collection("public", "d")), d);
    EXPECT_TRUE(must(again->database->entity_by_external_key(d, "x")));
  }
  again.reset();
  const auto a = must(s.writer->entity_by_external_key(s.c, "a"))->id;
  const auto x = must(s.writer->entity_by_external_key(d, "x"))->id;
  must(s.writer->begin_graph_write());
  must(s.writer->link(a, "knows", x, JsonValue::object()));
  must(s.writer->commit());
  must(s.publication->after_commit(*s.writer));
  again = must(s.publication->published_reader());
  {
    std::lock_guard lock(again->mutex);
    EXPECT_TRUE(again->database->has_feature(catalog::FEATURE_GRAPH));
    EXPECT_TRUE(must(again->database->edge_type_id("knows")));
  }
  again.reset();
  must(s.writer->rename_collection(d, "e"));
  must(s.writer->commit());
  must(s.publication->after_commit(*s.writer, true));
  again = must(s.publication->published_reader());
  std::lock_guard lock(again->mutex);
  EXPECT_FALSE(must(again->database->resolve_collection("public", "d")));
  EXPECT_EQ(must(again->database->resolve_collection("public", "e")), d);
}

// Reading calls on several threads at once each hold a reader of their own,
// up to the persisted reader bound; a call past it waits until one is given
// back.
TEST(Publication, ReadersRunSideBySideUpToTheirBound) {
  kernel::ResourceLimits two = SMALL_LOG;
  two.readers = 2;
  Service s(two);
  must(s.put("a"));
  auto one = must(s.publication->published_reader());
  auto other = must(s.publication->published_reader());
  EXPECT_NE(one, other);
  std::unique_lock first(one->mutex, std::try_to_lock), second(other->mutex, std::try_to_lock);
  EXPECT_TRUE(first.owns_lock() && second.owns_lock()) << "no call waits for another's reader";
  first.unlock();
  second.unlock();
  std::atomic<bool> third_taken{false};
  std::thread third([&] {
    auto reader = must(s.publication->published_reader());
    third_taken = true;
    EXPECT_TRUE(reader_has(*reader, s.c, "a"));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third_taken.load()) << "a third call waits past the bound of two";
  one.reset();
  third.join();
  EXPECT_TRUE(third_taken.load());
}

// A reading call that unwound partway through its reader spoils it: the
// reader is dropped when the call gives it back, not handed to the next.
TEST(Publication, ASpoiledReaderIsDroppedAndTheNextCallReadsOnAFreshOne) {
  Service s;
  must(s.put("a"));
  auto reader = must(s.publication->published_reader());
  const auto opened = reader->opened_at;
  reader.reset();
  reader = must(s.publication->published_reader());
  EXPECT_EQ(reader->opened_at, opened) << "a reader given back is kept";
  reader->spoiled = true;
  reader.reset();
  reader = must(s.publication->published_reader());
  EXPECT_GT(reader->opened_at, opened);
  EXPECT_FALSE(reader->spoiled.load());
  EXPECT_TRUE(reader_has(*reader, s.c, "a"));
}

TEST(Publication, TheLogIsFoldedWhileReadersStayPublished) {
  Service s(SMALL_LOG);
  std::atomic<uint64_t> published{0};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> reads{0};
  std::thread reading([&] {
    while (!done) {
      const uint64_t before = published.load();
      auto reader = must(s.publication->published_reader());
      std::lock_guard lock(reader->mutex);
      if (before > 0) {
        ASSERT_TRUE(must(reader->database->entity_by_external_key(s.c, std::to_string(before - 1))))
            << "commit " << before - 1 << " was published before the read began";
      }
      reads += 1;
    }
  });
  uint64_t largest_wal = 0;
  const uint64_t checkpoints_before = s.writer->store().shared()->counters.checkpoints;
  for (uint64_t n = 0; n < 5000; ++n) {
    auto r = s.put(std::to_string(n));
    ASSERT_TRUE(r) << "commit " << n << ": " << r.error().display();
    published = n + 1;
    largest_wal = std::max<uint64_t>(largest_wal, std::filesystem::file_size(s.dir / "wal"));
  }
  done = true;
  reading.join();
  const auto& counters = s.writer->store().shared()->counters;
  EXPECT_GT(counters.checkpoints - checkpoints_before, 10u);
  EXPECT_LE(largest_wal, SMALL_LOG_THRESHOLD + counters.max_transaction_frames * store::pagewal::FRAME_SIZE);
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(s.publication->failed_readers(), 0u);
}

TEST(Publication, AReaderHeldByAnotherThreadDelaysTheFold) {
  Service s(SMALL_LOG);
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  std::thread holder;
  for (uint64_t n = 0; n < 400; ++n) {
    if (n == 5) {
      holder = std::thread([&] {
        auto reader = must(s.publication->published_reader());
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(reader_has(*reader, s.c, "5")) << "it reads its own snapshot to the end";
        released = true;
      });
      while (!holding) std::this_thread::yield();
    }
    const uint64_t before = s.writer->store().shared()->counters.checkpoints;
    ASSERT_TRUE(s.put(std::to_string(n))) << n;
    if (s.writer->store().shared()->counters.checkpoints != before && n > 5 && holder.joinable()) {
      EXPECT_TRUE(released.load()) << "the fold waited for the held reader";
      holder.join();
    }
  }
  if (holder.joinable()) holder.join();
  EXPECT_TRUE(released.load());
}

// A thread that still holds a reader cannot let go of it while its own
// commit waits: the commits at the threshold publish and leave the fold to
// the first commit after the reader goes.
TEST(Publication, AThreadThatHoldsAReaderCommitsPastTheThreshold) {
  testing::TempDir dir;
  // Before, the fold waited on its own thread's reader and never returned.
  testing::expect_ends_within(std::chrono::seconds(60), [&] {
    Service s(SMALL_LOG, dir.path());
    const auto& counters = s.writer->store().shared()->counters;
    const uint64_t checkpoints = counters.checkpoints;
    auto held = must(s.publication->published_reader());
    // Two commits that find the log at its threshold, each of which folds
    // once no reader is held.
    uint64_t n = 0;
    for (int at_threshold = 0; at_threshold < 2; ++n) {
      ASSERT_TRUE(s.put(std::to_string(n))) << n;
      if (s.writer->store().checkpoint_threshold_reached()) ++at_threshold;
    }
    EXPECT_EQ(counters.checkpoints, checkpoints) << "its reader keeps the log from folding";
    EXPECT_FALSE(reader_has(*held, s.c, "0")) << "it reads its own snapshot";
    EXPECT_TRUE(reader_has(*must(s.publication->published_reader()), s.c, std::to_string(n - 1)))
        << "each commit was published";
    held.reset();
    ASSERT_TRUE(s.put(std::to_string(n)));
    EXPECT_EQ(counters.checkpoints, checkpoints + 1) << "the next commit folds";
  });
}

// A forked writer commits numbered documents, publishing each and folding the
// log, while two threads read through the published reader; it is killed at
// a random moment. The reopened writer and a snapshot reader of the
// directory find every acknowledged commit and agree.
TEST(Publication, ACrashWhilePublishingAndFoldingLosesNoAcknowledgedCommit) {
  testing::run_crash_rounds(
      [](const std::filesystem::path& dir, uint64_t, int report_fd) {
        Service s(SMALL_LOG, dir);
        uint64_t next = 1;
        while (must(s.writer->entity_by_external_key(s.c, std::to_string(next)))) ++next;
        uint64_t zero = 0;
        if (::write(report_fd, &zero, sizeof zero) != sizeof zero) ::_exit(3);
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 2; ++i) {
          readers.emplace_back([&] {
            while (!stop) {
              auto reader = s.publication->published_reader();
              if (!reader) ::_exit(4);
              std::lock_guard lock((*reader)->mutex);
              if (!(*reader)->database->entity_by_external_key(s.c, "1")) ::_exit(5);
            }
          });
        }
        for (;; ++next) {
          if (!s.put(std::to_string(next))) ::_exit(6);
          if (::write(report_fd, &next, sizeof next) != sizeof next) ::_exit(3);
        }
      },
      [](const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& found) {
        auto writer = must(open_database(dir, kPublicationConfig));
        auto c = must(writer->resolve_collection("public", "c"));
        if (!c) return;  // killed before the collection was created
        while (must(writer->entity_by_external_key(*c, std::to_string(found + 1)))) ++found;
        EXPECT_GE(found, acknowledged);
        auto reader = must(open_snapshot_reader(dir, kPublicationConfig, 1));
        EXPECT_TRUE(must(reader->database->entity_by_external_key(*c, std::to_string(found))) || found == 0);
        EXPECT_FALSE(must(reader->database->entity_by_external_key(*c, std::to_string(found + 1))));
      });
}

// A reader of another process holds its snapshot across the death of the
// writer and keeps reading it unchanged; a new writer opens beside it.
TEST(Publication, AReaderOfAnotherProcessOutlivesAKilledWriter) {
  testing::TempDir tmp;
  {
    Service s(std::nullopt, tmp.path());
    for (int n = 1; n <= 20; ++n) must(s.put(std::to_string(n)));
  }
  int to_reader[2], from_reader[2];
  ASSERT_EQ(::pipe(to_reader), 0);
  ASSERT_EQ(::pipe(from_reader), 0);
  const pid_t reader_pid = ::fork();
  if (reader_pid == 0) {
    auto reader = open_snapshot_reader(tmp.path(), kPublicationConfig, 1);
    char go = reader ? 'r' : 'x';
    if (::write(from_reader[1], &go, 1) != 1 || !reader) ::_exit(2);
    if (::read(to_reader[0], &go, 1) != 1) ::_exit(3);
    auto c = (*reader)->database->resolve_collection("public", "c");
    if (!c || !*c) ::_exit(4);
    for (int n = 1; n <= 40; ++n) {
      auto found = (*reader)->database->entity_by_external_key(**c, std::to_string(n));
      if (!found || found->has_value() != (n <= 20)) ::_exit(10 + n);
    }
    ::_exit(0);
  }
  char ready = 0;
  ASSERT_EQ(::read(from_reader[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'r');

  const testing::KilledChild killed = testing::kill_after(
      [&](int report_fd) {
        Service s(std::nullopt, tmp.path());
        for (uint64_t n = 21;; ++n) {
          if (!s.put(std::to_string(n))) ::_exit(6);
          if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(3);
        }
      },
      20, std::chrono::microseconds(2000));
  EXPECT_TRUE(killed.killed);
  {
    Service again(std::nullopt, tmp.path());
    must(again.put("new"));
    EXPECT_TRUE(reader_has(*must(again.publication->published_reader()), again.c, "new"));
  }
  char go = 'g';
  ASSERT_EQ(::write(to_reader[1], &go, 1), 1);
  int status = 0;
  ::waitpid(reader_pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader exit " << WEXITSTATUS(status);
  for (int fd : {to_reader[0], to_reader[1], from_reader[0], from_reader[1]}) ::close(fd);
}

}  // namespace
}  // namespace dravino::engine::database
