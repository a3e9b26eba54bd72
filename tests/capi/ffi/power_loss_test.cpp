// Power losses. One run of the C interface is recorded call by call: puts,
// batches, SQL writes, index builds, a committed and a rolled-back
// transaction, checkpoints, and a service-mode session with a publication.
// Crash images are built from the record at the moment just before each
// sync: each file's synced bytes plus what was done to it since, lost, torn
// or landed out of order (support/power_loss.h). Every image must open and
// hold exactly what the steps acknowledged before the crash, or that and
// the step under way: every acknowledged commit whole, nothing stale,
// nothing partial. It must then take a write, checkpoint into a data file
// whose every page verifies, and reopen to the same.
//
// DRAVINO_POWER_LOSS_IMAGES sets how many images of each landing are built
// at each moment (default 2); DRAVINO_POWER_LOSS_SEED fixes the random
// choices.
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/json/json_value.h"
#include "dravino.h"
#include "support/capi.h"
#include "support/data_pages.h"
#include "support/power_loss.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

namespace fs = std::filesystem;

// What the database holds: the value "n" of every row by key, and the state
// of the index on n ("ready" or "building"), of each collection; the
// collections are "c", written by the document calls, and "t", by SQL.
struct Collection {
  std::map<std::string, int64_t> rows;
  std::string index;  // empty: none
};
using Contents = std::map<std::string, Collection>;

std::string describe(const Contents& contents) {
  std::string text;
  for (const auto& [name, collection] : contents) {
    text += fmt::format("{}[{}]{{", name, collection.index);
    for (const auto& [key, n] : collection.rows) text += fmt::format("{}={},", key, n);
    text += "} ";
  }
  return text;
}

// One call of the run, between two moments, and what the database holds
// once it has returned. `builds`: the collection whose index it builds,
// which a crash may leave building.
struct Step {
  std::string name;
  size_t begin = 0;
  size_t end = 0;
  Contents after;
  std::string builds;
};

std::string document(int64_t n, size_t pad) {
  return fmt::format(R"({{"n":{},"pad":"{}"}})", n, std::string(pad, 'p'));
}

// The recorded run, taking each step through the C interface.
class RecordedRun {
 public:
  explicit RecordedRun(const fs::path& path) : path_(path) { recorder_.emplace(path); }

  template <typename Call>
  void step(const std::string& name, Call call, const std::string& builds = {}) {
    Step s;
    s.name = name;
    s.builds = builds;
    s.begin = recorder_->now();
    call();
    s.end = recorder_->now();
    s.after = contents_;
    steps_.push_back(std::move(s));
  }

  void open(dravino_db* (*opener)(const char*)) {
    step("open", [&] {
      db_.reset(opener(path_.c_str()));
      ASSERT_TRUE(db_) << last_error();
    });
  }
  void close() {
    step("close", [&] { db_.reset(); });
  }
  void create_c() {
    step("create c", [&] {
      ASSERT_EQ(dravino_create_collection(db_.get(), "c", R"([{"name":"n","kind":"int"}])"), 1) << last_error();
      contents_["c"];
    });
  }
  void put(const std::string& key, int64_t n) {
    step("put " + key, [&] {
      ASSERT_EQ(dravino_put(db_.get(), "c", key.c_str(), document(n, 100).c_str()), 0) << last_error();
      contents_["c"].rows[key] = n;
    });
  }
  void put_many(const std::string& prefix, int count, int64_t n) {
    step("put_many " + prefix, [&] {
      std::string rows = "[";
      for (int i = 0; i < count; ++i) {
        rows += fmt::format(R"({}{{"key":"{}{}","doc":{}}})", i == 0 ? "" : ",", prefix, i, document(n + i, 300));
      }
      rows += "]";
      ASSERT_EQ(dravino_put_many(db_.get(), "c", rows.c_str()), count) << last_error();
      for (int i = 0; i < count; ++i) contents_["c"].rows[prefix + std::to_string(i)] = n + i;
    });
  }
  // A transaction of a put and a SQL update, committed, and one of large
  // documents, enough that pages reach the log before it ends, rolled back.
  void transactions() {
    step("transaction", [&] {
      dravino_tx* tx = dravino_tx_begin(db_.get());
      ASSERT_NE(tx, nullptr) << last_error();
      const bool written = dravino_tx_put(tx, "c", "x", document(50, 100).c_str()) == 0 &&
                           dravino_tx_execute(tx, "UPDATE c SET n = n + 1 WHERE n = 50", nullptr) == 1;
      if (!written) dravino_tx_rollback(tx);
      ASSERT_TRUE(written) << last_error();
      ASSERT_EQ(dravino_tx_commit(tx), 0) << last_error();
      contents_["c"].rows["x"] = 51;
    });
    step("rollback", [&] {
      dravino_tx* tx = dravino_tx_begin(db_.get());
      ASSERT_NE(tx, nullptr) << last_error();
      bool written = true;
      for (int i = 0; i < 120 && written; ++i) {
        written = dravino_tx_put(tx, "c", fmt::format("ghost{}", i).c_str(), document(-1, 3000).c_str()) == 0;
      }
      EXPECT_TRUE(written) << last_error();
      ASSERT_EQ(dravino_tx_rollback(tx), 0) << last_error();
    });
  }
  // A SQL statement and what it does.
  template <typename Change>
  void sql(const std::string& statement, int64_t affected, Change change, const std::string& builds = {}) {
    step(
        statement.substr(0, 24),
        [&] {
          ASSERT_EQ(dravino_execute(db_.get(), statement.c_str(), nullptr), affected) << last_error();
          change(contents_);
        },
        builds);
  }
  void checkpoint() {
    step("checkpoint", [&] { ASSERT_EQ(dravino_checkpoint(db_.get()), 1) << last_error(); });
  }
  void publish() {
    step("publish", [&] { ASSERT_EQ(dravino_publish(db_.get()), 0) << last_error(); });
  }

  // Ends the recording and hands over the calls.
  std::vector<RecordedCall> finish() {
    std::vector<RecordedCall> calls = recorder_->calls();
    recorder_.reset();
    return calls;
  }
  const std::vector<Step>& steps() const { return steps_; }

 private:
  fs::path path_;
  std::optional<PowerLossRecorder> recorder_;
  Handle db_;
  Contents contents_;
  std::vector<Step> steps_;
};

// The run: every kind of write, with checkpoints before small and large
// first commits, one of them longer than the log the checkpoint covered.
void record_run(RecordedRun& run) {
  // The smallest cache, so that transactions write pages to the log before
  // they end.
  run.open([](const char* path) { return dravino_open_with_config(path, R"({"budget_bytes":65536})"); });
  run.create_c();
  for (int i = 0; i < 6; ++i) run.put(fmt::format("k{}", i), i);
  run.put_many("m", 40, 100);
  run.checkpoint();
  run.put("k0", 1000);  // the first commit after a checkpoint, over the covered log
  for (int i = 6; i < 10; ++i) run.put(fmt::format("k{}", i), i);
  run.sql("CREATE INDEX ON c (n)", 0, [](Contents& c) { c["c"].index = "ready"; }, "c");
  run.transactions();
  run.sql("CREATE TABLE t (n INT)", 0, [](Contents& c) { c["t"].index = "ready"; }, "t");
  std::string insert = "INSERT INTO t (_key, n) VALUES ";
  for (int i = 0; i < 20; ++i) insert += fmt::format("{}('r{}', {})", i == 0 ? "" : ", ", i, i + 10);
  run.sql(insert, 20, [](Contents& c) {
    for (int i = 0; i < 20; ++i) c["t"].rows[fmt::format("r{}", i)] = i + 10;
  });
  run.sql("UPDATE t SET n = n + 20 WHERE n < 15", 5, [](Contents& c) {
    for (auto& [key, n] : c["t"].rows) n += n < 15 ? 20 : 0;
  });
  run.sql("DELETE FROM t WHERE n >= 25 AND n < 29", 4, [](Contents& c) {
    std::erase_if(c["t"].rows, [](const auto& row) { return row.second >= 25 && row.second < 29; });
  });
  run.checkpoint();
  run.put("k10", 10);  // a small log for the next checkpoint to cover
  run.checkpoint();
  run.put_many("m", 40, 200);  // a first commit longer than the covered log
  run.put_many("w", 30, 300);
  run.close();
  run.open(dravino_open_service);
  for (int i = 11; i < 14; ++i) run.put(fmt::format("k{}", i), i);
  run.publish();
  run.put("k1", 1001);
  run.close();
  run.open(dravino_open);
  run.put("k2", 1002);
  run.close();
}

// What a database holds, read by a scan of each collection, each row also
// found by its key and, through the index when it is ready, by its value.
Contents read_contents(dravino_db* db) {
  Contents found;
  const auto names = json::parse_json(take(dravino_collections(db)).value_or("null"));
  if (!names || !names->is_array()) {
    ADD_FAILURE() << "collections: " << last_error();
    return found;
  }
  for (const auto& name : *names) {
    const std::string collection = name.get<std::string>();
    auto& rows = found[collection].rows;
    const auto scanned = json::parse_json(
        take(dravino_query(db, fmt::format("SELECT _key AS k, n FROM {}", collection).c_str(), nullptr))
            .value_or("null"));
    if (!scanned || !scanned->is_array()) {
      ADD_FAILURE() << collection << ": " << last_error();
      continue;
    }
    for (const auto& row : *scanned) {
      const auto key = row.value("k", std::string());
      rows[key] = row.value("n", int64_t{-9});
      const auto document = json::parse_json(take(dravino_get(db, collection.c_str(), key.c_str())).value_or("null"));
      EXPECT_TRUE(document && document->value("n", int64_t{-9}) == rows[key]) << collection << " " << key;
    }
    EXPECT_EQ(dravino_count_rows(db, collection.c_str()), static_cast<int64_t>(rows.size())) << collection;
    EXPECT_EQ(dravino_scan_count_rows(db, collection.c_str()), static_cast<int64_t>(rows.size())) << collection;

    const auto described = json::parse_json(take(dravino_describe(db, collection.c_str())).value_or("null"));
    if (!described || !described->contains("indexes")) {
      ADD_FAILURE() << collection << ": " << last_error();
      continue;
    }
    for (const auto& index : (*described)["indexes"]) {
      found[collection].index = index.value("ready", false) ? "ready" : "building";
    }
    if (found[collection].index != "ready") continue;
    for (int64_t n : {12, 31, 1000}) {
      auto answer = take(dravino_query(db, fmt::format("SELECT count(*) AS c FROM {} WHERE n = $1", collection).c_str(),
                                       std::to_string(n).c_str()));
      const auto expected = std::ranges::count_if(rows, [&](const auto& row) { return row.second == n; });
      EXPECT_EQ(answer.value_or(last_error()), fmt::format(R"([{{"c":{}}}])", expected)) << collection << " " << n;
    }
  }
  return found;
}

// The failures the running test has had so far.
int failed_parts() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed();
  return failed;
}

int images_per_landing() {
  const char* env = std::getenv("DRAVINO_POWER_LOSS_IMAGES");
  return env ? std::max(1, std::atoi(env)) : 2;
}

uint64_t power_loss_seed() {
  if (const char* env = std::getenv("DRAVINO_POWER_LOSS_SEED")) return std::strtoull(env, nullptr, 10);
  std::random_device device;
  return (uint64_t{device()} << 32) | device();
}

// Opens an image without syncing: it is never cut short again, and what it
// holds does not depend on the sync mode of the open that reads it.
Handle open_image(const fs::path& path) {
  return Handle(dravino_open_with_config(path.c_str(), R"({"sync":"off","budget_bytes":262144})"));
}

// The image opens with what `allowed` lists, takes a write, checkpoints and
// reopens to the same.
void check_image(const fs::path& path, const std::vector<std::string>& allowed) {
  Contents found;
  {
    Handle db = open_image(path);
    ASSERT_TRUE(db) << last_error();
    found = read_contents(db.get());
    ASSERT_NE(std::ranges::find(allowed, describe(found)), allowed.end())
        << "found " << describe(found) << "\nallowed " << fmt::format("{}", fmt::join(allowed, "\n or "));
    if (!found.contains("c")) {
      ASSERT_EQ(dravino_create_collection(db.get(), "c", R"([{"name":"n","kind":"int"}])"), 1) << last_error();
    }
    ASSERT_EQ(dravino_put(db.get(), "c", "after", R"({"n":7})"), 0) << last_error();
    found["c"].rows["after"] = 7;
    ASSERT_EQ(dravino_checkpoint(db.get()), 1) << last_error();
  }
  expect_data_pages_verify(path / "data");
  Handle db = open_image(path);
  ASSERT_TRUE(db) << last_error();
  EXPECT_EQ(describe(read_contents(db.get())), describe(found)) << "after a write, a checkpoint and a reopen";
}

TEST(PowerLoss, EveryImageOpensWithEveryAcknowledgedCommitAndNothingElse) {
  TempDir dir;
  RecordedRun run(dir / "db");
  record_run(run);
  if (HasFatalFailure()) return;
  const std::vector<RecordedCall> calls = run.finish();
  // The rolled-back transaction wrote pages to the log, which its rollback
  // cut away again.
  const auto rollback = std::ranges::find(run.steps(), "rollback", &Step::name);
  ASSERT_NE(rollback, run.steps().end());
  std::vector<RecordedCall::Kind> on_log;
  for (size_t i = rollback->begin; i < rollback->end; ++i) {
    if (calls[i].file == "wal") on_log.push_back(calls[i].kind);
  }
  EXPECT_NE(std::ranges::find(on_log, RecordedCall::Kind::Write), on_log.end());
  EXPECT_NE(std::ranges::find(on_log, RecordedCall::Kind::Truncate), on_log.end());
  const uint64_t seed = power_loss_seed();
  SCOPED_TRACE(fmt::format("DRAVINO_POWER_LOSS_SEED={}", seed));
  std::mt19937_64 random(seed);
  const int per_landing = images_per_landing();
  std::map<Landing, int> built, failed;
  int images = 0;
  for_each_crash_point(calls, [&](const CrashPoint& point) {
    // What the steps acknowledged before the crash, and what the one under
    // way leaves, its index perhaps half built.
    std::vector<std::string> allowed{describe({})};
    std::string when = "before the first step";
    for (const Step& s : run.steps()) {
      if (s.end <= point.moment) {
        allowed = {describe(s.after)};
        when = "after " + s.name;
      } else if (s.begin < point.moment) {
        when = "during " + s.name;
        allowed.push_back(describe(s.after));
        if (!s.builds.empty()) {
          Contents building = s.after;
          building[s.builds].index = "building";
          allowed.push_back(describe(building));
        }
      }
    }
    for (Landing landing : kLandings) {
      for (int i = 0; i < per_landing; ++i) {
        SCOPED_TRACE(fmt::format("moment {} ({}), {}", point.moment, when, landing_name(landing)));
        const fs::path path = dir / fmt::format("image-{}", images++);
        write_image(point.image(landing, random), path);
        const int failed_before = failed_parts();
        check_image(path, allowed);
        ++built[landing];
        failed[landing] += failed_parts() > failed_before;
        fs::remove_all(path);
      }
    }
  });
  for (Landing landing : kLandings) {
    std::cout << fmt::format("[ power loss ] {}: {} images, {} failed\n", landing_name(landing), built[landing],
                             failed[landing]);
  }
}

}  // namespace
}  // namespace dravino::testing
