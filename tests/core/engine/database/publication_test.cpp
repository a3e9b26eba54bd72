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
    publication = must(SnapshotPublication::open(dir, kPublicationConfig));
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

// Whether some reader holds the slot file now.
bool slot_held(const std::filesystem::path& dir, uint32_t slot) {
  auto file = kernel::open_existing_read_only(dir / store::pagewal::reader_lock_names()[slot + 1]);
  return !kernel::try_lock_file(file.value().fd(), kernel::LockKind::Exclusive).value();
}

TEST(Publication, EachCommitPublishesAReaderOfTheNextGeneration) {
  Service s;
  auto first = must(s.publication->published_reader());
  EXPECT_EQ(first->generation, 1u);
  must(s.put("a"));
  auto second = must(s.publication->published_reader());
  EXPECT_EQ(second->generation, 2u);
  EXPECT_TRUE(reader_has(*second, s.c, "a"));
  EXPECT_FALSE(reader_has(*first, s.c, "a")) << "a call that took the old reader finishes on it";
  const uint32_t old_slot = first->database->store().reader_slot().value();
  EXPECT_TRUE(slot_held(s.dir, old_slot));
  first.reset();
  EXPECT_FALSE(slot_held(s.dir, old_slot)) << "its slot frees when the call lets go";
  must(s.put("b"));
  EXPECT_EQ(must(s.publication->published_reader())->generation, 3u);
  must(s.publication->publish());
  EXPECT_EQ(must(s.publication->published_reader())->generation, 4u);
  EXPECT_EQ(s.publication->failed_publications(), 0u);
}

TEST(Publication, AFailedPublicationKeepsTheOldReaderAndTheNextReadingCallRetries) {
  Service s;
  std::vector<std::unique_ptr<ReaderState>> others;
  for (int i = 0; i < 7; ++i) others.push_back(must(open_snapshot_reader(s.dir, kPublicationConfig, 99)));
  must(s.put("a"));
  EXPECT_EQ(s.publication->failed_publications(), 1u);
  auto reader = must(s.publication->published_reader());
  EXPECT_EQ(reader->generation, 1u) << "the old reader stays";
  EXPECT_FALSE(reader_has(*reader, s.c, "a"));
  EXPECT_EQ(s.publication->failed_publications(), 2u) << "the reading call tried again";
  EXPECT_EQ(outcome(s.publication->publish()), "Kernel(ResourceLimit(\"page-WAL permits at most eight snapshots\"))");

  others.pop_back();
  reader.reset();
  auto fresh = must(s.publication->published_reader());
  EXPECT_EQ(fresh->generation, 2u);
  EXPECT_TRUE(reader_has(*fresh, s.c, "a"));
  EXPECT_EQ(must(s.publication->published_reader()), fresh) << "a second call does not publish again";
  EXPECT_EQ(s.publication->next_publication(), 3u);
  EXPECT_EQ(s.publication->failed_publications(), 3u);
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
  EXPECT_EQ(s.publication->failed_publications(), 0u);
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
    EXPECT_EQ(counters.checkpoints, checkpoints) << "its slot keeps the log from folding";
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
