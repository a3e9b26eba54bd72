// A process killed inside CREATE INDEX or CREATE TABLE leaves tables that SQL
// can use. A forked child runs the statement through the C interface and
// kills itself with SIGKILL as the store is about to sync for the k-th time
// (the commits synced before hold): at the first three syncs of an
// undisturbed run, the middle one and the last. The indexes are built over
// a table in a database made with a small log, so that a build commits many
// steps. The reopen finds the index READY, answering what the undisturbed
// run answers, or absent (killed early, or a build that cannot succeed)
// with the statement free to run again; never still building.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/database/open.h"
#include "core/kernel/io_hook.h"
#include "dravino.h"
#include "support/capi.h"
#include "support/one_leaf_log.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 2000;

// Counts the syncs of the store; with `kill_at`, SIGKILLs the process just
// before the one of that number.
struct SyncCounter final : kernel::IoHook {
  int kill_at = 0;
  int syncs = 0;
  int before(const kernel::IoEvent& event) override {
    if (event.call != kernel::IoCall::SyncData && event.call != kernel::IoCall::SyncAll) return 0;
    if (++syncs == kill_at) ::raise(SIGKILL);
    return 0;
  }
};

// A table t of kRows rows without indexes, in a database whose bulk steps
// hold one leaf each: n repeats every 500 rows, u is
// unique but for its last row, body holds one of seven words, v a vector.
void make_rows(const fs::path& path) {
  ASSERT_TRUE(engine::database::open_database(path, engine::store::pagewal::StoreConfig{}, one_leaf_log()));
  Handle db = open_handle(path.string());
  ASSERT_TRUE(db) << last_error();
  ASSERT_EQ(dravino_execute(db.get(), "CREATE TABLE t (n INT, u INT, body TEXT, v VECTOR(2)) WITH (index: none)",
                            nullptr),
            0)
      << last_error();
  for (int from = 0; from < kRows; from += 100) {
    std::string rows = "[";
    for (int i = from; i < from + 100; ++i) {
      rows += fmt::format(R"({}{{"key":"r{}","doc":{{"n":{},"u":{},"body":"w{} common","v":[{},{}]}}}})",
                          i == from ? "" : ",", i, i % 500, i == kRows - 1 ? 0 : i, i % 7, i, -i);
    }
    ASSERT_EQ(dravino_put_many(db.get(), "t", (rows + "]").c_str()), 100) << last_error();
  }
  // Each statement starts with the whole log to itself.
  ASSERT_EQ(dravino_checkpoint(db.get()), 1) << last_error();
}

void make_empty(const fs::path& path) { ASSERT_TRUE(open_handle(path.string())) << last_error(); }

// What the statement returned: its count, or its error.
std::string run(dravino_db* db, const std::string& statement) {
  const int64_t rc = dravino_execute(db, statement.c_str(), nullptr);
  return rc < 0 ? last_error() : std::to_string(rc);
}

std::string answer(dravino_db* db, const std::string& query) {
  return take(dravino_query(db, query.c_str(), nullptr)).value_or("error: " + last_error());
}

// "ready", "building", or empty when `table` has no index `name`.
std::string index_state(dravino_db* db, const std::string& table, const std::string& name) {
  const std::string described = take(dravino_describe(db, table.c_str())).value_or("");
  const size_t at = described.find(fmt::format(R"("name":"{}")", name));
  if (at == std::string::npos) return "";
  const size_t ready = described.find(R"("ready":)", described.rfind('{', at));
  return described.compare(ready + 8, 4, "true") == 0 ? "ready" : "building";
}

struct Case {
  const char* name;
  std::string statement;
  std::string table;   // where the index goes
  std::string index;   // its name
  std::string probe;   // a query only the index answers, reaching its last entries
  bool always_built;   // the undisturbed run builds it
  bool over_rows;      // run on t (else on an empty database)
};

TEST(IndexCrash, AKilledIndexBuildIsFinishedOrRemovedAtTheNextOpen) {
  TempDir dir;
  make_rows(dir / "rows");
  make_empty(dir / "empty");
  if (HasFatalFailure()) return;
  const std::vector<Case> cases = {
      {"btree", "CREATE INDEX t_n ON t (n)", "t", "t_n", "SELECT count(*) AS c FROM t WHERE n >= 1", true, true},
      {"unique btree over a duplicate", "CREATE UNIQUE INDEX t_u ON t (u)", "t", "t_u",
       "SELECT count(*) AS c FROM t WHERE u = 0", false, true},
      {"gin", "CREATE INDEX t_body ON t USING gin (to_tsvector('simple', body))", "t", "t_body",
       "SELECT count(*) AS c FROM t WHERE to_tsvector('simple', body) @@ to_tsquery('simple', 'common')", true,
       true},
      {"exact vector", "CREATE INDEX t_v ON t USING exact (v)", "t", "t_v",
       "SELECT _key FROM t ORDER BY v <-> '[1999,-1999]' LIMIT 2", true, true},
      {"automatic index of CREATE TABLE", "CREATE TABLE fresh (n INT)", "fresh", "fresh_n_btree",
       "SELECT count(*) AS c FROM fresh WHERE n = 1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The undisturbed run: its syncs, what it returns and what the probe
    // answers after it.
    const fs::path undisturbed = dir / "undisturbed";
    fs::remove_all(undisturbed);
    fs::copy(dir / (c.over_rows ? "rows" : "empty"), undisturbed, fs::copy_options::recursive);
    SyncCounter counted;
    std::string returned, expected;
    {
      Handle db = open_handle(undisturbed.string());
      ASSERT_TRUE(db) << last_error();
      kernel::set_io_hook(&counted);
      returned = run(db.get(), c.statement);
      kernel::set_io_hook(nullptr);
      expected = answer(db.get(), c.probe);
      EXPECT_EQ(index_state(db.get(), c.table, c.index), c.always_built ? "ready" : "");
    }
    ASSERT_GE(counted.syncs, 2) << returned;
    EXPECT_EQ(returned == "0", c.always_built) << returned;
    if (c.always_built) {
      EXPECT_EQ(expected.find("error"), std::string::npos) << expected;
    }

    const int last = counted.syncs;
    int finished = 0;  // kills before the last sync that left the index ready
    for (const int kill_at : std::set<int>{1, 2, 3, (last + 1) / 2, last}) {
      if (kill_at > last) continue;
      SCOPED_TRACE(fmt::format("killed at sync {} of {}", kill_at, counted.syncs));
      const fs::path path = dir / "killed";
      fs::remove_all(path);
      fs::copy(dir / (c.over_rows ? "rows" : "empty"), path, fs::copy_options::recursive);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        dravino_db* db = dravino_open(path.c_str());
        if (db == nullptr) ::_exit(2);
        SyncCounter killer;
        killer.kill_at = kill_at;
        kernel::set_io_hook(&killer);
        run(db, c.statement);
        ::_exit(3);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;

      Handle db = open_handle(path.string());
      ASSERT_TRUE(db) << last_error();
      // Killed early, the statement may have left nothing.
      const std::string state = index_state(db.get(), c.table, c.index);
      EXPECT_TRUE(state == "" || (state == "ready" && c.always_built)) << state;
      finished += state == "ready" && kill_at < last;
      if (state.empty()) {
        EXPECT_EQ(run(db.get(), c.statement), returned) << "the statement runs again";
      }
      EXPECT_EQ(answer(db.get(), c.probe), expected);
    }
    // Some kill came after the registration's commit and before the build's
    // last: the open finished that build.
    if (c.always_built) {
      EXPECT_GT(finished, 0);
    }
  }
}

}  // namespace
}  // namespace dravino::testing
