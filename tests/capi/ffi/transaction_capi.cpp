// The transaction calls through the public header, in both modes: what a
// commit keeps and a rollback leaves, the failures that leave a transaction
// open, the plans a catalog change inside one retires, what other threads
// see while one is open, and a handle that changes threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

// t holds a = 1, b = 2 and gone = 0.
void tx_seed(dravino_db* db) {
  // The ASSERT macros leave a function with a plain return, so a helper that uses them must return
  // void. The two answers differ in kind: the CREATE answers 0, the INSERT the 3 rows it wrote.
  ASSERT_EQ(dravino_execute(db, "CREATE TABLE t (n INT)", nullptr), 0) << last_error();
  ASSERT_EQ(dravino_execute(db, "INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2), ('gone', 0)", nullptr), 3)
      << last_error();
}

// The documents of t that the tests write, and the edges out of a, as one
// text to compare.
std::string tx_state(dravino_db* db) {
  // Each key adds its document and a blank, and the neighbours of a close the text. Keys are
  // visited in a fixed order, so two states are equal exactly when their texts are.
  std::string state;
  for (const char* key : {"a", "b", "gone", "k1"}) {
    // An absent text has two meanings, and the error code tells them apart: "-" for a row that is
    // not there, "(failed)" for a call that went wrong. The argument of value_or is evaluated
    // after the get, so the code it reads belongs to that get.
    state += take(dravino_get(db, "t", key)).value_or(dravino_last_error_code() ? "(failed)" : "-") + " ";
  }
  // The error code is not consulted here: a missing list counts as a failure, whatever the reason.
  return state + take(dravino_neighbours(db, "t", "a", "e", 0, 10)).value_or("(failed)");
}

// Each pairing of mode and ending starts from a new directory, makes the same writes in one
// transaction and then compares tx_state with what that ending must leave.
TEST(TransactionCalls, CommitKeepsEveryWriteAndRollbackNone) {
  for (const OpenMode& mode : kOpenModes) {
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::string(mode.name) + (commit ? " commit" : " rollback"));
      TempDir dir;
      Handle db(mode.open((dir / "db").c_str()));
      ASSERT_TRUE(db) << last_error();
      tx_seed(db.get());
      // Taken before the transaction begins, this text serves twice: as what a service handle must
      // still read while the writes are open, and as what a rollback must leave.
      const std::string before = tx_state(db.get());

      dravino_tx* tx = dravino_tx_begin(db.get());
      ASSERT_NE(tx, nullptr) << last_error();
      // A `_key` inside the document is accepted because it agrees with the key argument;
      // AFailedCallLeavesTheTransactionOpen has the pair that disagrees.
      EXPECT_EQ(dravino_tx_put(tx, "t", "k1", R"({"n": 7, "_key": "k1"})"), 0) << last_error();
      EXPECT_EQ(dravino_tx_delete(tx, "t", "gone"), 1) << last_error();
      EXPECT_EQ(dravino_tx_link(tx, "t", "a", "e", "t", "b"), 0) << last_error();
      // The answer 3 proves that the statement sees the writes made before it: a (1), b (2) and
      // the uncommitted k1 (7) match n >= 1, while gone is deleted already. They become 11, 12 and
      // 17.
      EXPECT_EQ(dravino_tx_execute(tx, "UPDATE t SET n = n + $1 WHERE n >= 1", "[10]"), 3) << last_error();
      // Written through the handle, seen by its later calls.
      EXPECT_EQ(dravino_tx_delete(tx, "t", "k1"), 1) << last_error();
      // This replaces the 17 the UPDATE gave k1, so the final state must show 8. The document
      // carries no `_key`, yet the stored one is read back with it.
      EXPECT_EQ(dravino_tx_put(tx, "t", "k1", R"({"n": 8})"), 0) << last_error();
      // A service handle reads the last commit meanwhile, on this thread too.
      if (mode.service) {
        // The comparison is left out in single mode because a read there waits for the open
        // transaction, which only this thread could end.
        EXPECT_EQ(tx_state(db.get()), before);
      }

      // Either call ends the transaction, so tx is not used after this line.
      EXPECT_EQ(commit ? dravino_tx_commit(tx) : dravino_tx_rollback(tx), 0) << last_error();
      EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
      // After a commit a is 1 + 10 = 11 and b is 2 + 10 = 12, gone shows as "-" and k1 holds its
      // second put. The edge was linked before the UPDATE, yet the neighbour list shows b with 12:
      // it gives the row as it now stands, not as it was when linked.
      EXPECT_EQ(tx_state(db.get()), commit ? R"({"_key":"a","n":11} {"_key":"b","n":12} - {"_key":"k1","n":8} )"
                                             R"([{"collection":"t","document":{"_key":"b","n":12},"key":"b"}])"
                                           : before);
      // The writer lock is free again.
      EXPECT_EQ(dravino_put(db.get(), "t", "after", "{}"), 0) << last_error();
    }
  }
}

TEST(TransactionCalls, AnEmptyTransactionCommitsAndRollsBack) {
  for (const OpenMode& mode : kOpenModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    Handle db(mode.open((dir / "db").c_str()));
    ASSERT_TRUE(db) << last_error();
    // Both endings run in turn on one handle, so the second begin also shows that ending an empty
    // transaction lets another start. The braces form a list only because the two functions have
    // the same type.
    for (auto end : {dravino_tx_commit, dravino_tx_rollback}) {
      dravino_tx* tx = dravino_tx_begin(db.get());
      ASSERT_NE(tx, nullptr) << last_error();
      EXPECT_EQ(end(tx), 0) << last_error();
    }
    // A write outside any transaction must still succeed once both have ended; the answer 1 means
    // the collection was created.
    EXPECT_EQ(dravino_create_collection(db.get(), "c", "[]"), 1) << last_error();
  }
}

// One transaction runs through the whole table of failures, between a first and a last put that
// must both survive the commit. The rows therefore act on the state the earlier rows left, and a
// new row that writes something changes the count and the query checked at the end.
TEST(TransactionCalls, AFailedCallLeavesTheTransactionOpen) {
  // The statements that clash on n share this text. The put that clashes reports the same
  // violation in another form, so its row spells out its own message.
  static constexpr char kUniqueClash[] =
      "duplicate key value violates unique constraint `t_n_key`: Key (n) already exists (SQLSTATE 23505)";
  struct Failure {
    const char* what;
    // The int64_t result lets calls of different kinds, those that answer a status and those that
    // answer a row count, stand in one table.
    std::function<int64_t(dravino_tx*)> call;
    int64_t answer;
    int32_t code;
    const char* message;  // nullptr: any
  };
  // The two deletes are here as contrasts: nothing to delete is no error, even in a missing
  // collection, so they answer 0 with DRAVINO_OK. The clashes rest on the seeded values 1, 2 and 0
  // of n. For ('c', 40), ('d', 40) the row c is written, d clashes with it, and c stays although
  // the statement answers -1. The predicated UPDATEs match only gone, whose 0 would become the 2
  // that b holds.
  const Failure failures[] = {
      {"put into a missing collection", [](dravino_tx* tx) { return dravino_tx_put(tx, "x", "k", "{}"); }, -1,
       DRAVINO_INVALID_INPUT, "collection `x` is not in the catalog"},
      {"put of bad JSON", [](dravino_tx* tx) { return dravino_tx_put(tx, "t", "k", "{"); }, -1,
       DRAVINO_INVALID_INPUT, nullptr},
      {"put of a key that disagrees", [](dravino_tx* tx) { return dravino_tx_put(tx, "t", "k", R"({"_key": "j"})"); },
       -1, DRAVINO_REFUSED, nullptr},
      {"put without a key", [](dravino_tx* tx) { return dravino_tx_put(tx, "t", nullptr, "{}"); }, -1,
       DRAVINO_INVALID_INPUT, "`key` is NULL; it is required"},
      {"delete from a missing collection", [](dravino_tx* tx) { return dravino_tx_delete(tx, "x", "k"); }, 0,
       DRAVINO_OK, nullptr},
      {"delete of a missing key", [](dravino_tx* tx) { return dravino_tx_delete(tx, "t", "nothing"); }, 0,
       DRAVINO_OK, nullptr},
      {"link to a missing row", [](dravino_tx* tx) { return dravino_tx_link(tx, "t", "a", "e", "t", "zz"); }, -1,
       DRAVINO_MISSING_ROW, "no row `zz` in collection `t`"},
      {"link without a type", [](dravino_tx* tx) { return dravino_tx_link(tx, "t", "a", nullptr, "t", "b"); }, -1,
       DRAVINO_INVALID_INPUT, "`edge_type` is NULL; it is required"},
      {"a statement that does not parse", [](dravino_tx* tx) { return dravino_tx_execute(tx, "UPDATE", nullptr); },
       -1, DRAVINO_INVALID_INPUT, nullptr},
      {"a query", [](dravino_tx* tx) { return dravino_tx_execute(tx, "SELECT n FROM t", nullptr); }, -1,
       DRAVINO_REFUSED, nullptr},
      {"bad parameters", [](dravino_tx* tx) { return dravino_tx_execute(tx, "DELETE FROM t", "[1"); }, -1,
       DRAVINO_INVALID_INPUT, nullptr},
      // A clash is refused before the row is written: the statement leaves
      // the rows it wrote before it, and the transaction goes on.
      {"an INSERT of a key held", [](dravino_tx* tx) { return dravino_tx_execute(tx, "INSERT INTO t (_key, n) VALUES ('a', 50)", nullptr); },
       -1, DRAVINO_INVALID_INPUT,
       "duplicate key value violates the primary key of `t`: Key (_key)=(a) already exists (SQLSTATE 23505)"},
      {"an INSERT of a unique value held", [](dravino_tx* tx) { return dravino_tx_execute(tx, "INSERT INTO t (_key, n) VALUES ('u', 1)", nullptr); },
       -1, DRAVINO_INVALID_INPUT, kUniqueClash},
      {"an INSERT whose second row clashes with its first",
       [](dravino_tx* tx) { return dravino_tx_execute(tx, "INSERT INTO t (_key, n) VALUES ('c', 40), ('d', 40)", nullptr); },
       -1, DRAVINO_INVALID_INPUT, kUniqueClash},
      {"an UPDATE at a key onto a value held",
       [](dravino_tx* tx) { return dravino_tx_execute(tx, "UPDATE t SET n = 1 WHERE _key = 'b'", nullptr); }, -1,
       DRAVINO_INVALID_INPUT, kUniqueClash},
      {"a predicated UPDATE onto a value held",
       [](dravino_tx* tx) { return dravino_tx_execute(tx, "UPDATE t SET n = 2 WHERE n = 0", nullptr); }, -1,
       DRAVINO_INVALID_INPUT, kUniqueClash},
      {"a predicated UPDATE that files a text too",
       [](dravino_tx* tx) { return dravino_tx_execute(tx, "UPDATE t SET n = 2, body = 'x y' WHERE n = 0", nullptr); },
       -1, DRAVINO_INVALID_INPUT, kUniqueClash},
      {"a put of a unique value held", [](dravino_tx* tx) { return dravino_tx_put(tx, "t", "p", R"({"n": 2})"); }, -1,
       DRAVINO_INVALID_INPUT,
       R"(Constraint { sqlstate: "23505", message: "duplicate key value violates unique constraint `t_n_key`: Key )"
       R"((n) already exists" })"},
  };
  for (const OpenMode& mode : kOpenModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    Handle db(mode.open((dir / "db").c_str()));
    ASSERT_TRUE(db) << last_error();
    tx_seed(db.get());
    ASSERT_EQ(dravino_execute(db.get(), "ALTER TABLE t ADD COLUMN body TEXT", nullptr), 0) << last_error();
    // The text index gives the UPDATE that sets body a second index to maintain, so a clash on n
    // is also tried on that route.
    ASSERT_EQ(dravino_execute(db.get(), "CREATE INDEX t_body_text ON t USING gin (to_tsvector('simple', body))",
                              nullptr),
              0)
        << last_error();
    // The constraint can be added because the seeded values 1, 2 and 0 are distinct. Without it
    // none of the clashes on n in the table would be refused.
    ASSERT_EQ(dravino_execute(db.get(), "ALTER TABLE t ADD UNIQUE (n)", nullptr), 0) << last_error();
    dravino_tx* tx = dravino_tx_begin(db.get());
    ASSERT_NE(tx, nullptr) << last_error();
    // The rows first and last carry no n, so the unique constraint does not set them against each
    // other, and the closing query on n passes them over.
    ASSERT_EQ(dravino_tx_put(tx, "t", "first", "{}"), 0) << last_error();
    // The code is checked after the successful deletes as well. Each follows a failed call, so
    // finding DRAVINO_OK there shows that a success clears the code left before it.
    for (const Failure& f : failures) {
      EXPECT_EQ(f.call(tx), f.answer) << f.what;
      EXPECT_EQ(dravino_last_error_code(), f.code) << f.what << ": " << last_error();
      if (f.message) {
        EXPECT_EQ(last_error(), f.message) << f.what;
      }
    }
    ASSERT_EQ(dravino_tx_put(tx, "t", "last", "{}"), 0) << last_error();
    // The commit must succeed after all those failures and keep what was written around and
    // between them.
    ASSERT_EQ(dravino_tx_commit(tx), 0) << last_error();
    for (const char* key : {"a", "b", "gone", "first", "c", "last"}) {
      EXPECT_EQ(dravino_exists(db.get(), "t", key), 1) << key;
    }
    // Three seeded rows, first, last and the c that its failed INSERT left make 6. A row d, u or p
    // that slipped in would raise the count.
    EXPECT_EQ(dravino_count_rows(db.get(), "t"), 6);
    // Only four of the six rows have an n. The values also show that no refused UPDATE took hold:
    // gone is still 0 and b still 2.
    EXPECT_EQ(take(dravino_query(db.get(), "SELECT _key, n FROM t WHERE n >= 0 ORDER BY n", nullptr)),
              R"([{"_key":"gone","n":0},{"_key":"a","n":1},{"_key":"b","n":2},{"_key":"c","n":40}])");
  }
}

// In single mode too: a COMMIT run inside the handle would make its writes
// durable while a later dravino_tx_rollback reported them undone.
TEST(TransactionCalls, BothModesRefuseTheBarrierWordsAndStayOpen) {
  for (const OpenMode& mode : kOpenModes) {
    TempDir dir;
    Handle db(mode.open((dir / "db").c_str()));
    ASSERT_TRUE(db) << last_error();
    tx_seed(db.get());
    dravino_tx* tx = dravino_tx_begin(db.get());
    ASSERT_NE(tx, nullptr) << last_error();
    // This write is the witness: had any of the words below committed the transaction, k would
    // outlive the rollback.
    ASSERT_EQ(dravino_tx_put(tx, "t", "k", "{}"), 0) << last_error();
    // Each pair is a statement and the word its refusal must begin with. The word is found past
    // leading blanks, a comment and any letter case, and is reported in capitals: "Start
    // Transaction" gives START.
    const std::pair<const char*, const char*> cases[] = {
        {"BEGIN", "BEGIN"}, {"  commit", "COMMIT"}, {"Start Transaction", "START"}, {"end", "END"},
        {"ROLLBACK", "ROLLBACK"}, {"/* hidden */ COMMIT", "COMMIT"}};
    for (const auto& [sql, word] : cases) {
      EXPECT_EQ(dravino_tx_execute(tx, sql, nullptr), -1) << sql;
      EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED) << sql;
      // The code is the same in both modes and only the explanation differs, so the expected text
      // is put together as the word followed by the reason for the mode.
      const std::string reason =
          mode.service
              ? ": BEGIN, COMMIT and ROLLBACK are the service's own barrier: use dravino_tx_begin with "
                "dravino_tx_commit or dravino_tx_rollback so the change feed fires exactly once, after durability"
              : ": a transaction handle ends only with dravino_tx_commit or dravino_tx_rollback";
      EXPECT_EQ(last_error(), std::string(word) + reason) << sql;
    }
    // An answer of 0 shows that neither END nor ROLLBACK had ended the handle, and the absent k
    // shows that no COMMIT went through.
    ASSERT_EQ(dravino_tx_rollback(tx), 0) << last_error();
    EXPECT_EQ(dravino_exists(db.get(), "t", "k"), 0);
  }
}

TEST(TransactionCalls, EveryCallRefusesANullHandle) {
  // The other arguments are well formed, so the NULL handle is the only thing that can be refused.
  const std::pair<const char*, std::function<int64_t()>> calls[] = {
      {"put", [] { return dravino_tx_put(nullptr, "t", "k", "{}"); }},
      {"delete", [] { return dravino_tx_delete(nullptr, "t", "k"); }},
      {"link", [] { return dravino_tx_link(nullptr, "t", "a", "e", "t", "b"); }},
      {"execute", [] { return dravino_tx_execute(nullptr, "DELETE FROM t", nullptr); }},
      {"commit", [] { return dravino_tx_commit(nullptr); }},
      {"rollback", [] { return dravino_tx_rollback(nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), -1) << name;
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT) << name;
    EXPECT_EQ(last_error(), "`tx` is NULL") << name;
  }
  // A begin answers with a pointer, so its failure is NULL instead of -1, and the message names
  // `db`, the argument at fault.
  EXPECT_EQ(dravino_tx_begin(nullptr), nullptr);
  EXPECT_EQ(last_error(), "`db` is NULL");
}

// A cached plan made before a catalog change inside a transaction is not
// run after it: the new column shows.
TEST(TransactionCalls, ACatalogChangeRetiresTheCachedPlans) {
  for (const OpenMode& mode : kOpenModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    Handle db(mode.open((dir / "db").c_str()));
    ASSERT_TRUE(db) << last_error();
    ASSERT_EQ(dravino_execute(db.get(), "CREATE TABLE s (n INT)", nullptr), 0) << last_error();
    ASSERT_EQ(dravino_put(db.get(), "s", "a", R"({"n": 1})"), 0) << last_error();
    // The same text is run before and after the transaction, since only a repeated query could
    // meet a plan cached by the first run.
    const char* all = "SELECT * FROM s";
    // This first run is the one that can leave a plan behind, made when s had only the column n.
    ASSERT_EQ(take(dravino_query(db.get(), all, nullptr)).value_or(""), R"([{"n":1}])");
    dravino_tx* tx = dravino_tx_begin(db.get());
    ASSERT_NE(tx, nullptr) << last_error();
    // The statement is in lower case, so the change has to be recognised however its words are
    // written.
    ASSERT_EQ(dravino_tx_execute(tx, "alter table s add column m int", nullptr), 0) << last_error();
    // The column m is usable inside the transaction that added it, before any commit. The answer 1
    // is the single row with n = 1.
    ASSERT_EQ(dravino_tx_execute(tx, "UPDATE s SET m = 5 WHERE n = 1", nullptr), 1) << last_error();
    ASSERT_EQ(dravino_tx_commit(tx), 0) << last_error();
    // A plan kept from the first run would still answer [{"n":1}]. If the query fails, value_or
    // puts the error text into the comparison, so the test output gives the cause.
    EXPECT_EQ(take(dravino_query(db.get(), all, nullptr)).value_or(last_error()), R"([{"m":5,"n":1}])");
  }
}

// Single mode: a read waits for the open transaction. Service mode: it
// answers at once from the last commit, and sees the transaction once its
// commit has returned.
TEST(TransactionCalls, OtherThreadsWaitOnlyInSingleMode) {
  for (const OpenMode& mode : kOpenModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    Handle db(mode.open((dir / "db").c_str()));
    ASSERT_TRUE(db) << last_error();
    ASSERT_EQ(dravino_create_collection(db.get(), "c", "[]"), 1) << last_error();
    dravino_tx* tx = dravino_tx_begin(db.get());
    ASSERT_NE(tx, nullptr) << last_error();
    // The document k exists only inside the open transaction, so what a reader answers for it
    // tells which state it saw.
    ASSERT_EQ(dravino_tx_put(tx, "c", "k", R"({"v": 1})"), 0) << last_error();

    std::atomic<bool> started = false;
    // The async policy is needed: a deferred task would not start until get(), and the wait on
    // `started` would never end. The flag is set before the read, so it shows that the thread
    // runs, not that it is already inside the call.
    auto read = std::async(std::launch::async, [&] {
      started = true;
      return take(dravino_get(db.get(), "c", "k"));
    });
    while (!started) std::this_thread::yield();
    if (!mode.service) {
      // A timeout is the wanted outcome here: the read must still be waiting after 200 ms.
      EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
          << "a read ran beside the open transaction";
      // The commit has to come before read.get(). The read waits for the transaction to end, so
      // the other order would leave both threads waiting for each other.
      ASSERT_EQ(dravino_tx_commit(tx), 0) << last_error();
      EXPECT_EQ(read.get(), std::optional<std::string>(R"({"_key":"k","v":1})"));
    } else {
      // The 30 seconds are only a ceiling for a slow machine. The transaction is still open, so a
      // read that waited for it could not become ready.
      ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a read waited for the writer";
      // The missing document shows that the read was answered from the commit before the
      // transaction.
      EXPECT_EQ(read.get(), std::nullopt);
      ASSERT_EQ(dravino_tx_commit(tx), 0) << last_error();
      EXPECT_EQ(take(dravino_get(db.get(), "c", "k")), std::optional<std::string>(R"({"_key":"k","v":1})"));
    }
  }
}

// Begun on one thread, written on a second, ended on a third: the writer
// lock goes with the handle, and once it is ended every thread writes.
TEST(TransactionCalls, AHandleChangesThreads) {
  // The third ending adds a refused put on the second thread, to see that a failure there neither
  // keeps the lock nor spoils the commit. The trace shows these as numbers: 0, 1 and 2.
  enum class End { Commit, Rollback, CommitAfterAFailedWrite };
  for (const OpenMode& mode : kOpenModes) {
    for (End end : {End::Commit, End::Rollback, End::CommitAfterAFailedWrite}) {
      SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(static_cast<int>(end)));
      TempDir dir;
      Handle db(mode.open((dir / "db").c_str()));
      ASSERT_TRUE(db) << last_error();
      ASSERT_EQ(dravino_create_collection(db.get(), "c", "[]"), 1) << last_error();
      dravino_tx* tx = nullptr;
      // Each thread is joined before the next one starts, so the handle passes from one to another
      // and is never used by two at once. The join also makes the new tx visible to this thread.
      std::thread([&] { tx = dravino_tx_begin(db.get()); }).join();
      ASSERT_NE(tx, nullptr);
      // No call here is expected to answer -2, so a variable that keeps it shows that its call was
      // not made.
      int put = -2, failed = -2, ended = -2;
      std::thread([&] {
        put = dravino_tx_put(tx, "c", "k", "{}");
        if (end == End::CommitAfterAFailedWrite) failed = dravino_tx_put(tx, "missing", "k", "{}");
      }).join();
      std::thread([&] { ended = end == End::Rollback ? dravino_tx_rollback(tx) : dravino_tx_commit(tx); }).join();
      EXPECT_EQ(put, 0);
      // In the first two cases the failing put is skipped and -2 must remain; in the third it must
      // have answered -1.
      EXPECT_EQ(failed, end == End::CommitAfterAFailedWrite ? -1 : -2);
      EXPECT_EQ(ended, 0);
      EXPECT_EQ(dravino_exists(db.get(), "c", "k"), end == End::Rollback ? 0 : 1);
      // Every thread writes again, the main one last; none waits for a lock
      // left behind.
      std::atomic<int> writes = 0;
      std::thread others[2];
      for (int i = 0; i < 2; ++i) {
        // The comparison is made before the addition, so each successful put adds 1 and a failed
        // one 0. The counter is atomic because both threads may add at the same time.
        others[i] = std::thread([&, i] { writes += dravino_put(db.get(), "c", i == 0 ? "x" : "y", "{}") == 0; });
      }
      for (auto& t : others) t.join();
      EXPECT_EQ(dravino_put(db.get(), "c", "z", "{}"), 0) << last_error();
      EXPECT_EQ(writes, 2);
      // A last begin and rollback on the main thread show that a new transaction can also start
      // after the old handle ended on another thread.
      dravino_tx* again = dravino_tx_begin(db.get());
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(dravino_tx_rollback(again), 0);
    }
  }
}

}  // namespace
}  // namespace dravino::testing
