// Crash safety of CREATE INDEX: a forked child builds a plain and a unique
// scalar index over 200,000 rows under a 1 MiB log allowance (so the build
// commits many bulk steps and entry batches) and is killed with SIGKILL at a
// random moment. After each kill the directory opens, which runs the whole
// catalog check, and each index is absent, still building and droppable,
// or ready with exactly one posting per row, the posting upkeep would write.
//
// Each round starts from a copy of one populated directory.
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 6).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/database/open.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "support/temp_dir.h"

namespace dravino::engine::build {
namespace {

using store::Kind;
using store::pagewal::StoreConfig;

// Kills an index build at a random point and checks that the database it leaves can be opened and
// used. One directory is populated once and copied for each round; a forked child builds both
// indexes in the copy, and the parent kills it after a random delay. A byte sent through a pipe
// tells the parent that the build is about to start. The same check runs on an undisturbed build
// first, which also gives the time span for the delays, and then on what is left after each kill.
constexpr int64_t ROWS = 200'000;
constexpr const char* TABLE = "t";

kernel::ResourceLimits crash_log_limits() {
  kernel::ResourceLimits limits;
  limits.data_bytes = uint64_t{4} << 30;
  // 1 MiB of log; the data limit above is 4 GiB and the managed limit below 8 GiB.
  limits.wal_bytes = uint64_t{1} << 20;
  limits.managed_bytes = uint64_t{8} << 30;
  limits.tracked_pages = 1u << 20;
  limits.readers = 1;
  limits.wal_reserve = 4096;
  return limits;
}

// `n` unique to its row, `m` shared by 16 rows.
void populate(const std::filesystem::path& dir) {
  auto db = database::open_database(dir, StoreConfig{}, crash_log_limits());
  ASSERT_TRUE(db) << db.error().display();
  auto t = (*db)->create_collection("public", TABLE, {{{"n", Kind::Int}, {"m", Kind::Int}}});
  ASSERT_TRUE(t) << t.error().display();
  for (int64_t i = 0; i < ROWS; ++i) {
    // 7919 is prime and does not divide ROWS, so `n` takes each value from 0 to ROWS - 1 once: row
    // 1 gets 7919 and row 26 gets 205,894 - 200,000 = 5,894. The unique index depends on this. `m`
    // has 200,000 / 16 = 12,500 values, so rows 0, 12,500, 25,000 and so on share 0. A new ROWS
    // must keep both properties.
    auto put = (*db)->put(*t, fmt::format("k{}", i), {{"n", (i * 7919) % ROWS}, {"m", i % (ROWS / 16)}});
    ASSERT_TRUE(put) << put.error().display();
    // Commits after rows 499, 999 and so on, which keeps each transaction small beside the log
    // allowance.
    if (i % 500 == 499) {
      ASSERT_TRUE((*db)->commit());
    }
  }
  ASSERT_TRUE((*db)->commit());
}

// Runs in the forked child and leaves only through _exit or the kill, so the parent's test state
// is never torn down twice. Each exit code names one failed step, and the parent prints it. After
// both builds it waits for the signal, so a late kill still finds a running process.
[[noreturn]] void build_indexes(const std::filesystem::path& dir, uint64_t seed, int report_fd) {
  auto db = database::open_database(dir, StoreConfig{});
  if (!db) ::_exit(3);
  auto t = (*db)->resolve_collection("public", TABLE);
  if (!t || !*t) ::_exit(4);
  // The rounds use consecutive seeds, so the order of the two builds alternates and a kill can hit
  // either kind first.
  const bool unique_first = seed % 2 == 0;
  const database::IndexSpec plain{database::IndexSpec::Scalar{"m"}};
  const database::IndexSpec unique{database::IndexSpec::Scalar{"n", true}};
  uint8_t started = 1;
  // Sent once the database is open and the collection found, so the parent's delay starts with the
  // build and not with the opening.
  if (::write(report_fd, &started, 1) != 1) ::_exit(5);
  if (!(*db)->create_index(**t, unique_first ? "unique" : "plain", unique_first ? unique : plain)) ::_exit(6);
  if (!(*db)->create_index(**t, unique_first ? "plain" : "unique", unique_first ? plain : unique)) ::_exit(7);
  while (true) ::pause();
}

void check_indexes(const std::filesystem::path& dir) {
  auto opened = database::open_database(dir, StoreConfig{});
  ASSERT_TRUE(opened) << opened.error().display();
  database::Database& db = **opened;
  const uint32_t t = **db.resolve_collection("public", TABLE);
  std::map<uint64_t, JsonValue> rows;
  auto scan = db.open_collection_scan(t, std::nullopt);
  ASSERT_TRUE(scan);
  // A failed read ends this loop just as the last row does; the row count below tells a scan cut
  // short from a full one.
  while (auto row = scan->next()) {
    if (!*row) break;
    rows.emplace((*row)->id.sequence, std::move((*row)->document));
  }
  ASSERT_EQ(rows.size(), static_cast<size_t>(ROWS));
  auto indexes = db.index_registry(t);
  ASSERT_TRUE(indexes) << indexes.error().display();
  // An index the child had not yet registered has no entry here, so an empty registry passes.
  for (const auto& index : *indexes) {
    SCOPED_TRACE(index.name);
    EXPECT_TRUE(index.name == "plain" || index.name == "unique");
    EXPECT_NE(index.lifecycle.state, catalog::IndexState::Dropping);
    // An unfinished index must still be removable: the drop is begun and then carried out in
    // steps, each committed, until a step reports that nothing is left.
    if (index.lifecycle.state != catalog::IndexState::Ready) {
      ASSERT_TRUE(db.begin_drop_index(index.id));
      while (true) {
        auto gone = db.drop_index_step(index.id);
        ASSERT_TRUE(gone) << gone.error().display();
        ASSERT_TRUE(db.commit());
        if (*gone) break;
      }
      continue;
    }
    const auto prefix = catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, index.id);
    std::vector<std::vector<uint8_t>> keys;
    auto collected = database::collect_prefix_keys(db, index.tree, prefix, SIZE_MAX, keys);
    ASSERT_TRUE(collected) << collected.error().display();
    const std::set<std::vector<uint8_t>> seen(keys.begin(), keys.end());
    // Equal sizes, together with finding each row's key below, rule out a stray posting. The
    // sequence is part of the key, so rows sharing one `m` still have separate postings.
    ASSERT_EQ(seen.size(), rows.size());
    for (const auto& [sequence, document] : rows) {
      auto value = index::scalar::scalar_index_value(index, document);
      ASSERT_TRUE(value);
      ASSERT_TRUE(seen.contains(index::scalar::scalar_posting_key(index.id, *value, sequence))) << sequence;
    }
  }
}

TEST(IndexBuildCrash, AKilledBuildLeavesEachIndexAbsentBuildingOrWhole) {
  int rounds = 6;
  // A value that is not a number reads as 0 and is raised to 1, so at least one round runs.
  if (const char* env = std::getenv("DRAVINO_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(env));
  testing::TmpdirOverride scratch;  // the sort directories killed builds leave
  testing::TempDir tmp;
  const auto base = tmp / "base";
  populate(base);
  // An ASSERT in a helper leaves only that helper, so the test has to ask whether it failed.
  if (HasFatalFailure()) return;
  std::random_device device;
  const uint64_t base_seed = (uint64_t{device()} << 32) | device();
  // How long an undisturbed child takes, to spread the kills over it.
  auto started_at = std::chrono::steady_clock::now();
  std::filesystem::copy(base, tmp / "timed", std::filesystem::copy_options::recursive);
  {
    // The inner block closes the database before check_indexes opens the same directory.
    auto db = database::open_database(tmp / "timed", StoreConfig{});
    ASSERT_TRUE(db);
    const uint32_t t = **(*db)->resolve_collection("public", TABLE);
    ASSERT_TRUE((*db)->create_index(t, "plain", database::IndexSpec{database::IndexSpec::Scalar{"m"}}));
    ASSERT_TRUE((*db)->create_index(t, "unique", database::IndexSpec{database::IndexSpec::Scalar{"n", true}}));
  }
  // The span also covers the copy and the opening, so it is longer than the build alone and some
  // delays may run past its end.
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                           started_at);
  check_indexes(tmp / "timed");

  for (int round = 0; round < rounds; ++round) {
    const uint64_t seed = base_seed + round;
    SCOPED_TRACE(fmt::format("round {} seed {}", round, seed));
    const auto dir = tmp / fmt::format("round{}", round);
    std::filesystem::copy(base, dir, std::filesystem::copy_options::recursive);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      build_indexes(dir, seed, fds[1]);
    }
    ::close(fds[1]);
    uint8_t started = 0;
    // The parent has closed its own write end, so a child that dies before sending the byte gives
    // end of file here instead of a read that never returns.
    const bool ran = ::read(fds[0], &started, 1) == 1;
    ::close(fds[0]);
    // The delay lies between 0 and one microsecond less than the span, and follows from the seed
    // shown in the trace.
    if (ran) std::this_thread::sleep_for(std::chrono::microseconds(std::mt19937_64(seed)() % span.count()));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that had already exited keeps its exit status despite the kill, because it has not
    // been waited for yet; this is how an early stop is told from a kill.
    ASSERT_TRUE(ran && WIFSIGNALED(status)) << "the builder stopped by itself with code " << WEXITSTATUS(status);
    check_indexes(dir);
    // The copy is removed before the failure test, so it goes even when the round failed inside
    // the check.
    std::filesystem::remove_all(dir);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace dravino::engine::build
