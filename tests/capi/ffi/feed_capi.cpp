// The change feed through the public header: which writes send an event
// and what it says, the numbering, the bounded queues, the waits and the
// subscriptions' lifecycle.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

using FeedClock = std::chrono::steady_clock;

// An event with the defaults of a write that names no keys and no edges.
struct FeedEvent {
  // The string members hold finished JSON arrays that are pasted in as they stand, so a test that
  // expects keys builds the brackets and commas itself.
  std::string collections = "[]";
  std::string edge_types = "[]";
  std::string keys = "[]";
  uint64_t keys_total = 0;
  bool truncated = false;
  uint64_t rows_affected = 0;
  uint64_t sequence = 0;
  uint64_t unnamed_writes = 0;

  // Tests compare this text with the whole event, so the order of the members and the absence of
  // spaces matter as much as the values. `truncated` is rendered as "keys_truncated".
  std::string json() const {
    return "{\"collections\":" + collections + ",\"edge_types\":" + edge_types + ",\"keys\":" + keys +
           ",\"keys_total\":" + std::to_string(keys_total) + ",\"keys_truncated\":" + (truncated ? "true" : "false") +
           ",\"rows_affected\":" + std::to_string(rows_affected) + ",\"sequence\":" + std::to_string(sequence) +
           ",\"unnamed_writes\":" + std::to_string(unnamed_writes) + "}";
  }
};

// The key is inserted without escaping, so it must hold no quote, backslash or control character.
std::string feed_key(uint32_t collection, const std::string& key, const char* kind) {
  return "{\"collection\":" + std::to_string(collection) + ",\"key\":\"" + key + "\",\"kind\":\"" + kind + "\"}";
}

// A service handle over a fresh directory with collections a (an indexed
// int n) and b, whose ids the feed shows.
struct FeedFixture {
  // Declared before `db` because the initializer of `db` uses it, and because members are
  // destroyed in reverse order: the handle goes first and the directory outlives it.
  TempDir dir;
  Handle db{dravino_open_service((dir / "db").c_str())};
  uint32_t a = 0, b = 0;

  FeedFixture() {
    // Failures here are non-fatal, since gtest's ASSERT macros return from the function and cannot
    // stand in a constructor. After a failed setup the test body still runs.
    EXPECT_TRUE(db) << last_error();
    EXPECT_EQ(dravino_execute(db.get(), "CREATE TABLE a (n INT) WITH (index: [n])", nullptr), 0) << last_error();
    // Success looks different in the two calls: the CREATE TABLE statement reports 0 affected
    // rows, while create_collection reports 1 for a collection it made.
    EXPECT_EQ(dravino_create_collection(db.get(), "b", "[]"), 1) << last_error();
    // The ids in creation order, as the catalog hands them out.
    a = 1;
    b = 2;
  }
  dravino_db* get() const { return db.get(); }
};

// The next event, or none with no error after a wait of `timeout_ms`.
std::optional<std::string> next_event(dravino_db* db, int64_t subscription, uint64_t timeout_ms = 0) {
  // A NULL result stands both for "nothing arrived in time" and for a failed call; the last error
  // code is what tells them apart. Without the check below, a refused call would pass for an empty
  // queue.
  std::optional<std::string> event = take(dravino_next_change(db, subscription, timeout_ms));
  if (!event) {
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK) << last_error();
  }
  return event;
}

// Renders `count` rows with consecutive numbers as one JSON array: first 0 and count 2 give keys
// k0 and k1 with n 0 and 1. A count of 0 gives an empty array.
std::string put_many_rows(int first, int count) {
  std::string rows = "[";
  for (int i = first; i < first + count; ++i) {
    if (i != first) rows += ",";
    rows += "{\"key\":\"k" + std::to_string(i) + "\",\"doc\":{\"n\":" + std::to_string(i) + "}}";
  }
  return rows + "]";
}

// Ids passed here were never issued, yet the expected error is about the mode or the handle: both
// are checked before the subscription id is looked up.
TEST(FeedCalls, SingleModeAndANullHandleAreRefusedUnderEachCallsName) {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  const struct {
    const char* name;
    // True when the call returned its own failure value, which is -1 for the calls that return a
    // number and NULL for the one that returns text.
    std::function<bool(dravino_db*)> failed;
  } cases[] = {
      {"dravino_subscribe", [](dravino_db* d) { return dravino_subscribe(d) == -1; }},
      {"dravino_next_change", [](dravino_db* d) { return dravino_next_change(d, 1, 0) == nullptr; }},
      {"dravino_unsubscribe", [](dravino_db* d) { return dravino_unsubscribe(d, 1) == -1; }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.failed(db.get())) << c.name;
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
    EXPECT_EQ(last_error(), std::string(c.name) +
                                " refused: this handle was opened in single mode, which has no change feed; open it "
                                "with dravino_open_service");
    // The same call with no handle gives a different code, invalid input instead of refused, so a
    // caller can tell a missing handle from one in the wrong mode.
    EXPECT_TRUE(c.failed(nullptr)) << c.name;
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
    EXPECT_EQ(last_error(), "`db` is NULL");
  }
}

// Each step is one call; its event, when it sends one, is the next in
// number: a step that sends none takes no number.
TEST(FeedEvents, EachCommittingWriteSendsOneEventAndNothingElseDoes) {
  FeedFixture f;
  dravino_db* db = f.get();
  const uint32_t a = f.a, b = f.b;
  // Before any subscription, writes record nothing and take no number.
  ASSERT_EQ(dravino_put(db, "a", "early", R"({"n":0})"), 0);
  // This row is what the transaction near the end of the table deletes from b; without it that
  // delete would find nothing and return 0.
  ASSERT_EQ(dravino_put(db, "b", "y", "{}"), 0);
  ASSERT_EQ(dravino_subscribe(db), 1);
  const struct {
    const char* what;
    // True when the call returned exactly what the step expects, which for the failing steps is -1
    // and for a delete or unlink that finds nothing is 0.
    std::function<bool(dravino_db*)> write;
    std::optional<FeedEvent> event;  // its sequence is filled in below
  } steps[] = {
      {"a put", [](dravino_db* d) { return dravino_put(d, "a", "k1", R"({"n":1})") == 0; },
       FeedEvent{.collections = "[" + std::to_string(a) + "]", .keys = "[" + feed_key(a, "k1", "put") + "]",
                 .keys_total = 1}},
      {"a put many with a key twice",
       [](dravino_db* d) {
         // The return value and keys_total count rows given, not distinct keys: k2 appears twice,
         // so both are 3 and the event lists k2 twice, although only two documents result.
         return dravino_put_many(d, "a", R"([{"key":"k2","doc":{"n":2}},{"key":"k2","doc":{"n":3}},{"key":"k3","doc":{"n":3}}])") == 3;
       },
       FeedEvent{.collections = "[" + std::to_string(a) + "]",
                 .keys = "[" + feed_key(a, "k2", "put") + "," + feed_key(a, "k2", "put") + "," +
                         feed_key(a, "k3", "put") + "]",
                 .keys_total = 3}},
      {"a delete", [](dravino_db* d) { return dravino_delete(d, "b", "none") == 0; }, std::nullopt},
      {"a put into b", [](dravino_db* d) { return dravino_put(d, "b", "x", "{}") == 0; },
       FeedEvent{.collections = "[" + std::to_string(b) + "]", .keys = "[" + feed_key(b, "x", "put") + "]",
                 .keys_total = 1}},
      {"a delete that finds the row", [](dravino_db* d) { return dravino_delete(d, "b", "x") == 1; },
       FeedEvent{.collections = "[" + std::to_string(b) + "]", .keys = "[" + feed_key(b, "x", "delete") + "]",
                 .keys_total = 1}},
      {"a link", [](dravino_db* d) { return dravino_link(d, "a", "k1", "knows", "a", "k2") == 0; },
       FeedEvent{.edge_types = "[1]"}},
      {"a second edge type",
       [](dravino_db* d) { return dravino_link_with(d, "a", "k2", "likes", "a", "k3", R"({"w":1})") == 0; },
       FeedEvent{.edge_types = "[2]"}},
      {"an unlink of no edge", [](dravino_db* d) { return dravino_unlink(d, "a", "k3", "knows", "a", "k1") == 0; },
       std::nullopt},
      {"an unlink", [](dravino_db* d) { return dravino_unlink(d, "a", "k1", "knows", "a", "k2") == 1; },
       FeedEvent{.edge_types = "[1]"}},
      {"an UPDATE of 4 rows", [](dravino_db* d) { return dravino_execute(d, "UPDATE a SET n = 7 WHERE n >= 0", nullptr) == 4; },
       FeedEvent{.rows_affected = 4, .unnamed_writes = 1}},
      {"an UPDATE of no row",
       [](dravino_db* d) { return dravino_execute(d, "UPDATE a SET n = 8 WHERE n = 99", nullptr) == 0; },
       FeedEvent{.rows_affected = 0, .unnamed_writes = 1}},
      {"a failed put", [](dravino_db* d) { return dravino_put(d, "a", "k9", "[1]") == -1; }, std::nullopt},
      {"a put many rolled back by its last row",
       [](dravino_db* d) { return dravino_put_many(d, "a", R"([{"key":"k8","doc":{"n":8}},{"key":"k9","doc":{"n":"x"}}])") == -1; },
       std::nullopt},
      {"a collection created", [](dravino_db* d) { return dravino_create_collection(d, "c", "[]") == 1; },
       std::nullopt},
      {"a collection dropped", [](dravino_db* d) { return dravino_drop_collection(d, "c") == 1; }, std::nullopt},
      {"a table created through SQL",
       [](dravino_db* d) { return dravino_execute(d, "CREATE TABLE c2 (n INT)", nullptr) == 0; }, std::nullopt},
      {"a transaction of two puts into a and a delete in b",
       [](dravino_db* d) {
         // Three writes over two collections make one event at commit, with the keys in the order
         // they were written. The && chain reaches the commit only when each write returned what
         // it should.
         dravino_tx* tx = dravino_tx_begin(d);
         return tx != nullptr && dravino_tx_put(tx, "a", "t1", R"({"n":1})") == 0 &&
                dravino_tx_put(tx, "a", "t2", R"({"n":2})") == 0 && dravino_tx_delete(tx, "b", "y") == 1 &&
                dravino_tx_commit(tx) == 0;
       },
       FeedEvent{.collections = "[" + std::to_string(a) + "," + std::to_string(b) + "]",
                 .keys = "[" + feed_key(a, "t1", "put") + "," + feed_key(a, "t2", "put") + "," +
                         feed_key(b, "y", "delete") + "]",
                 .keys_total = 3}},
      {"a transaction rolled back",
       [](dravino_db* d) {
         dravino_tx* tx = dravino_tx_begin(d);
         // The transaction holds both a document write and a link, so neither kind may leak into
         // the feed when it is rolled back.
         return tx != nullptr && dravino_tx_put(tx, "a", "t3", R"({"n":3})") == 0 &&
                dravino_tx_link(tx, "a", "t1", "knows", "a", "t2") == 0 && dravino_tx_rollback(tx) == 0;
       },
       std::nullopt},
      {"a transaction without writes",
       [](dravino_db* d) {
         // Committing with nothing written still succeeds with 0, but it sends no event.
         dravino_tx* tx = dravino_tx_begin(d);
         return tx != nullptr && dravino_tx_commit(tx) == 0;
       },
       std::nullopt},
  };
  // Counts the events expected so far, not the steps. The delete and the unlink that find nothing
  // are passed over, while the UPDATE of no row does count, so the three-write transaction expects
  // number 10.
  uint64_t sequence = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.write(db)) << last_error();
    if (step.event) {
      FeedEvent expected = *step.event;
      expected.sequence = ++sequence;
      // The read waits 0 ms, so this also requires the event to be in the queue by the time the
      // write call has returned.
      EXPECT_EQ(next_event(db, 1), expected.json());
    }
    // Runs after each step, with or without an event: it catches a second event from one write as
    // well as an event from a step that should be silent.
    EXPECT_EQ(next_event(db, 1), std::nullopt);
  }
  // The rolled-back and failed writes left nothing to read.
  EXPECT_EQ(take(dravino_get(db, "a", "k8")), std::nullopt);
  EXPECT_EQ(take(dravino_get(db, "a", "t3")), std::nullopt);
  // The six are early, k1, k2, k3, t1 and t2. The first four are also the rows the UPDATE with n
  // >= 0 reported.
  EXPECT_EQ(dravino_count_rows(db, "a"), 6);
}

// The two cases sit on either side of the limit. At 1025 keys the list is not cut to 1024 but left
// empty, while keys_total still says 1025, so a reader must look at the mark before trusting an
// empty list.
TEST(FeedEvents, AWriteListsItsFirst1024KeysOrNoneWithTheTruncationMark) {
  const struct {
    int puts;
    bool truncated;
  } cases[] = {{1024, false}, {1025, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.puts);
    // A fresh database for each case, so the subscription id and the sequence both start at 1
    // again.
    FeedFixture f;
    ASSERT_EQ(dravino_subscribe(f.get()), 1);
    ASSERT_EQ(dravino_put_many(f.get(), "a", put_many_rows(0, c.puts).c_str()), c.puts) << last_error();
    FeedEvent expected{.collections = "[" + std::to_string(f.a) + "]",
                       .keys_total = static_cast<uint64_t>(c.puts),
                       .truncated = c.truncated,
                       .sequence = 1};
    if (!c.truncated) {
      // Keys are expected in the order of the input rows, k0 first, not sorted as text, which
      // would put k10 before k2.
      expected.keys = "[";
      for (int i = 0; i < c.puts; ++i) expected.keys += (i ? "," : "") + feed_key(f.a, "k" + std::to_string(i), "put");
      expected.keys += "]";
    }
    EXPECT_EQ(next_event(f.get(), 1), expected.json());
  }
}

// A subscriber that reads nothing keeps the first 256 events and loses the
// rest, alone: the other subscriber, which reads as the commits come, has
// them all, and the writer never waited.
TEST(FeedQueues, AFullQueueLosesEventsForItsSubscriberAloneAndShowsAGap) {
  // 300 puts overrun a queue of 256 by 44, which subscription 1 loses because it does not read
  // until the loop has ended.
  FeedFixture f;
  dravino_db* db = f.get();
  ASSERT_EQ(dravino_subscribe(db), 1);
  ASSERT_EQ(dravino_subscribe(db), 2);
  for (uint64_t n = 1; n <= 300; ++n) {
    ASSERT_EQ(dravino_put(db, "b", ("k" + std::to_string(n)).c_str(), "{}"), 0) << last_error();
    // Reading after each put keeps this queue at one event at most, so it can't overflow.
    std::optional<std::string> event = next_event(db, 2);
    ASSERT_TRUE(event);
    // The commas on both sides make the match exact: without the trailing one, a search for 1
    // would also be met by 10 or 100.
    EXPECT_NE(event->find(",\"sequence\":" + std::to_string(n) + ","), std::string::npos) << *event;
  }
  for (uint64_t n = 1; n <= 256; ++n) {
    std::optional<std::string> event = next_event(db, 1);
    ASSERT_TRUE(event) << n;
    EXPECT_NE(event->find("\"key\":\"k" + std::to_string(n) + "\""), std::string::npos) << *event;
    EXPECT_NE(event->find(",\"sequence\":" + std::to_string(n) + ","), std::string::npos) << *event;
  }
  EXPECT_EQ(next_event(db, 1), std::nullopt);
  // The queue has been drained by now, so there is room again and this commit is delivered.
  ASSERT_EQ(dravino_put(db, "b", "after", "{}"), 0);
  std::optional<std::string> after = next_event(db, 1);
  ASSERT_TRUE(after);
  // The 300 puts and this one make 301, which is 256 + 45. Numbers 257 to 300 went to the lost
  // events, and the jump from 256 to 301 is how the reader learns of them.
  EXPECT_NE(after->find(",\"sequence\":" + std::to_string(256 + 45) + ","), std::string::npos) << *after;
}

// The steps build on each other: later ids and sequence numbers depend on which subscriptions were
// open at each earlier commit.
TEST(FeedSubscriptions, IdsWaitsAndClosing) {
  FeedFixture f;
  dravino_db* db = f.get();
  EXPECT_EQ(dravino_subscribe(db), 1);
  EXPECT_EQ(dravino_subscribe(db), 2);

  auto started = FeedClock::now();
  EXPECT_EQ(next_event(db, 1, 0), std::nullopt);
  EXPECT_EQ(next_event(db, 1, 50), std::nullopt);
  // Only a lower bound is checked, since a busy machine may stretch the wait but nothing may cut
  // it short while the queue is empty.
  EXPECT_GE(FeedClock::now() - started, std::chrono::milliseconds(50));

  EXPECT_EQ(dravino_unsubscribe(db, 1), 1);
  // Subscription 1 is closed but 2 is still open, so this commit takes number 1 and waits in the
  // queue of 2 while the refusals below run.
  ASSERT_EQ(dravino_put(db, "a", "k", R"({"n":1})"), 0);
  const struct {
    const char* what;
    std::function<bool(dravino_db*)> failed;
    // A closed id and one never issued get the same wording; a negative id, which subscribe cannot
    // return on success, gets a message of its own.
    const char* message;
  } refusals[] = {
      {"next of a closed id", [](dravino_db* d) { return dravino_next_change(d, 1, 0) == nullptr; },
       "subscription 1 is not open on this handle"},
      {"next of an id never issued", [](dravino_db* d) { return dravino_next_change(d, 7, 0) == nullptr; },
       "subscription 7 is not open on this handle"},
      {"next of a negative id", [](dravino_db* d) { return dravino_next_change(d, -1, 0) == nullptr; },
       "`subscription` is not an id dravino_subscribe returned"},
      {"unsubscribe of a negative id", [](dravino_db* d) { return dravino_unsubscribe(d, -3) == -1; },
       "`subscription` is not an id dravino_subscribe returned"},
  };
  for (const auto& r : refusals) {
    EXPECT_TRUE(r.failed(db)) << r.what;
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT) << r.what;
    EXPECT_EQ(last_error(), r.message) << r.what;
  }
  // Closing a closed or unknown id is no error, unlike reading from one: it returns 0 and sets the
  // code to OK, which also replaces the failure left by the loop above.
  EXPECT_EQ(dravino_unsubscribe(db, 1), 0);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
  EXPECT_EQ(dravino_unsubscribe(db, 9), 0);
  // The other subscription was not disturbed; the next id is new.
  std::optional<std::string> event = next_event(db, 2);
  ASSERT_TRUE(event);
  EXPECT_NE(event->find(",\"sequence\":1,"), std::string::npos) << *event;
  // Id 1 is free but is not handed out again, so a stale id can't reach a newer subscription.
  EXPECT_EQ(dravino_subscribe(db), 3);

  // With every subscription closed, commits take no number.
  EXPECT_EQ(dravino_unsubscribe(db, 2), 1);
  EXPECT_EQ(dravino_unsubscribe(db, 3), 1);
  ASSERT_EQ(dravino_put(db, "a", "unheard", R"({"n":2})"), 0);
  EXPECT_EQ(dravino_subscribe(db), 4);
  ASSERT_EQ(dravino_put(db, "a", "heard", R"({"n":3})"), 0);
  event = next_event(db, 4);
  ASSERT_TRUE(event);
  // Numbering pauses while nobody listens and does not restart: the first put had 1, "unheard" had
  // none, and "heard" gets 2.
  EXPECT_NE(event->find(",\"sequence\":2,"), std::string::npos) << *event;
}

// A wait without deadline ends with another thread's commit; while it
// waits, the other subscriptions take their events, and closing its own
// subscription from another thread ends it with no event and no error.
TEST(FeedSubscriptions, AnEndlessWaitEndsWithACommitOrItsUnsubscribeAndStallsNoOtherSubscription) {
  FeedFixture f;
  dravino_db* db = f.get();
  ASSERT_EQ(dravino_subscribe(db), 1);
  ASSERT_EQ(dravino_subscribe(db), 2);
  // Written by the waiting threads and read here only after join, which orders the accesses
  // without a lock.
  std::optional<std::string> waited;
  int32_t waited_code = -1;
  std::thread waiter([&] {
    waited = take(dravino_next_change(db, 1, UINT64_MAX));
    // The last error is kept per thread, so it has to be read on the thread that made the call.
    waited_code = dravino_last_error_code();
  });
  // Gives the thread time to begin waiting. The result does not hang on it, since an event queued
  // before the call would be returned as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(dravino_put(db, "a", "k", R"({"n":1})"), 0);
  waiter.join();
  ASSERT_TRUE(waited) << waited_code;
  EXPECT_NE(waited->find("\"key\":\"k\""), std::string::npos) << *waited;

  std::thread stalled([&] {
    // One below the value used above, to show that a huge timeout does not run out early either.
    waited = take(dravino_next_change(db, 1, UINT64_MAX - 1));
    waited_code = dravino_last_error_code();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(next_event(db, 2, 1000));  // the put's event, taken beside the wait
  // Opening a subscription must not block behind the wait either.
  EXPECT_EQ(dravino_subscribe(db), 3);
  EXPECT_EQ(dravino_unsubscribe(db, 1), 1);
  stalled.join();
  // `waited` still held the first event until this thread assigned it, so an empty value shows
  // that the second call returned without one.
  EXPECT_EQ(waited, std::nullopt);
  // Closed during its wait, or, on a slow machine, before it began.
  EXPECT_TRUE(waited_code == DRAVINO_OK || waited_code == DRAVINO_INVALID_INPUT) << waited_code;
}

// A subscriber draining on its own thread hears every commit of a writer
// on another, each once and in commit order.
TEST(FeedEvents, ASubscriberOnItsOwnThreadHearsEveryCommitInOrder) {
  FeedFixture f;
  dravino_db* db = f.get();
  ASSERT_EQ(dravino_subscribe(db), 1);
  constexpr int kCommits = 100;
  std::vector<std::string> heard;
  std::thread subscriber([&] {
    while (heard.size() < kCommits) {
      // The limit of 5 seconds applies to each event. If one is lost, the loop ends and the size
      // check below fails instead of the test hanging.
      std::optional<std::string> event = take(dravino_next_change(db, 1, 5000));
      if (!event) break;
      heard.push_back(*event);
    }
  });
  for (int n = 0; n < kCommits; ++n) {
    // 100 commits stay below the queue's 256, so no event is lost even if the subscriber thread
    // gets no time until the writer is done.
    ASSERT_EQ(dravino_put(db, "b", ("k" + std::to_string(n)).c_str(), "{}"), 0) << last_error();
  }
  subscriber.join();
  // Fatal, because the loop below indexes up to kCommits.
  ASSERT_EQ(heard.size(), static_cast<size_t>(kCommits));
  for (int n = 0; n < kCommits; ++n) {
    // Keys count from 0 and sequences from 1, so k0 is expected with sequence 1 and k99 with 100.
    EXPECT_EQ(heard[n], (FeedEvent{.collections = "[" + std::to_string(f.b) + "]",
                                   .keys = "[" + feed_key(f.b, "k" + std::to_string(n), "put") + "]",
                                   .keys_total = 1,
                                   .sequence = static_cast<uint64_t>(n + 1)})
                            .json());
  }
}

}  // namespace
}  // namespace dravino::testing
