// The change feed's cost to the writer: one-document commits per second on
// a service handle with 0, 1, 8 and 64 subscriptions, each drained by a
// thread of its own waiting in dravino_next_change, beside SQLite 3 in WAL
// mode committing the same documents one per transaction
// (synchronous=FULL, which syncs each commit as our "normal" does). Each
// run lasts a fixed wall-clock while; the counters are rates, the ratio is
// ours over SQLite's, and "events_lost" counts the events the subscribers'
// full queues dropped (gaps in the numbers), which should stay 0.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravino.h"
#include "support/capi_setup.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace feed_bench {

using namespace dravino::bench;
using dravino::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr auto kFeedWhile = std::chrono::milliseconds(1500);

std::string feed_document(int64_t i) {
  return "{\"n\":" + std::to_string(i) + ",\"name\":\"Customer " + std::to_string(i) + "\"}";
}

// Commits `commit(i)` for kFeedWhile; the rate per second.
template <typename Commit>
double commits_for_a_while(Commit commit) {
  int64_t done = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < kFeedWhile) commit(done++);
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct FeedRates {
  double commits_per_s = 0;
  uint64_t events_lost = 0;
};

FeedRates dravino_side(int subscribers) {
  TempDir dir;
  dravino_db* db = dravino_open_service((dir / "db").c_str());
  must_call(db != nullptr, "dravino_open_service");
  must_call(dravino_create_collection(db, "c", "[]") == 1, "dravino_create_collection");
  std::atomic<bool> stop = false;
  std::atomic<uint64_t> lost = 0;
  std::vector<std::thread> drains;
  for (int s = 0; s < subscribers; ++s) {
    const int64_t id = dravino_subscribe(db);
    must_call(id > 0, "dravino_subscribe");
    drains.emplace_back([&, id] {
      uint64_t expected = 1;
      while (!stop.load(std::memory_order_relaxed)) {
        char* event = dravino_next_change(db, id, 50);
        if (event == nullptr) continue;
        // "sequence":n: a jump past the next number is a lost event.
        const char* at = std::strstr(event, "\"sequence\":");
        const uint64_t sequence = std::strtoull(at + 11, nullptr, 10);
        if (sequence > expected) lost += sequence - expected;
        expected = sequence + 1;
        dravino_string_free(event);
      }
    });
  }
  const double rate = commits_for_a_while([&](int64_t i) {
    must_call(dravino_put(db, "c", scrambled_key(i).c_str(), feed_document(i).c_str()) == 0, "dravino_put");
  });
  stop = true;
  for (auto& drain : drains) drain.join();
  dravino_close(db);
  return {rate, lost.load()};
}

double sqlite_side() {
  SqliteFile file(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
      "CREATE TABLE c (key TEXT PRIMARY KEY, doc TEXT) WITHOUT ROWID");
  Statement put(file.db(), "INSERT OR REPLACE INTO c (key, doc) VALUES (?1, ?2)");
  return commits_for_a_while([&](int64_t i) {
    put.text(1, scrambled_key(i));
    put.text(2, feed_document(i));
    put.run();
  });
}

// Argument: subscriptions, each drained on its own thread.
void BM_FeedCommitsWithSubscribers(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  FeedRates ours;
  double theirs = 0;
  for (auto _ : state) {
    ours = dravino_side(subscribers);
    theirs = sqlite_side();
  }
  state.counters["commits_per_s"] = ours.commits_per_s;
  state.counters["sqlite_commits_per_s"] = theirs;
  state.counters["commits_ratio"] = ours.commits_per_s / theirs;
  state.counters["events_lost"] = static_cast<double>(ours.events_lost);
}
BENCHMARK(BM_FeedCommitsWithSubscribers)->Arg(0)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace feed_bench
