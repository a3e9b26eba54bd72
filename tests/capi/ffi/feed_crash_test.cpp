// Crash safety of the change feed: a forked child opens the directory with
// dravino_open_service and commits numbered steps, each one write committed
// through a transaction handle after a transaction that is rolled back (in
// groups of five: a put, a second put, a link of the second to an anchor
// document, an UPDATE of the first, a delete of the first), while two
// subscribers on threads of their own append every event they receive to a
// pipe and two reading threads read published snapshots; it acknowledges each step and is killed with SIGKILL at a
// random moment. A reopen finds every acknowledged step and at most one
// more; every event received describes a step that is there and says what
// that step did; each subscriber's numbers run from 1 without a gap; and
// nothing a rolled-back transaction wrote is there.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/json_value.h"
#include "dravino.h"
#include "support/capi.h"
#include "support/crash_rounds.h"
#include "support/data_pages.h"

namespace dravino::testing {
namespace {

std::string feed_crash_key(uint64_t n) { return fmt::format("k{}", n); }

// The first step of the group of step n.
uint64_t feed_crash_group(uint64_t n) { return (n - 1) / 5 * 5 + 1; }

// Commits step n as a transaction of one write; whether it succeeded. A
// transaction that is rolled back goes before it: it leaves no trace,
// sends no event and takes no number.
bool feed_crash_step(dravino_db* db, uint64_t n) {
  dravino_tx* ghost = dravino_tx_begin(db);
  if (ghost == nullptr || dravino_tx_put(ghost, "c", "ghost", R"({"n":-1,"u":0})") != 0 ||
      dravino_tx_link(ghost, "c", "ghost", "prev", "c", "anchor") != 0 || dravino_tx_rollback(ghost) != 0) {
    return false;
  }
  dravino_tx* tx = dravino_tx_begin(db);
  if (tx == nullptr) return false;
  const uint64_t first = feed_crash_group(n);
  bool written = false;
  switch (n - first) {
    case 0:
    case 1:
      written = dravino_tx_put(tx, "c", feed_crash_key(n).c_str(), fmt::format(R"({{"n":{},"u":0}})", n).c_str()) == 0;
      break;
    case 2:
      written = dravino_tx_link(tx, "c", feed_crash_key(first + 1).c_str(), "prev", "c", "anchor") == 0;
      break;
    case 3:
      written = dravino_tx_execute(tx, fmt::format("UPDATE c SET u = {} WHERE n = {}", n, first).c_str(), nullptr) == 1;
      break;
    default:
      written = dravino_tx_delete(tx, "c", feed_crash_key(first).c_str()) == 1;
  }
  if (!written) {
    dravino_tx_rollback(tx);
    return false;
  }
  return dravino_tx_commit(tx) == 0;
}

// The number of steps the database holds, read from what each step left.
uint64_t feed_crash_steps_done(dravino_db* db) {
  for (uint64_t first = 1;; first += 5) {
    const bool has_first = dravino_exists(db, "c", feed_crash_key(first).c_str()) == 1;
    if (dravino_exists(db, "c", feed_crash_key(first + 1).c_str()) != 1) return has_first ? first : first - 1;
    auto neighbours = take(dravino_neighbours(db, "c", feed_crash_key(first + 1).c_str(), "prev", 0, 4));
    if (neighbours.value_or("[]") == "[]") return first + 1;
    if (!has_first) continue;  // deleted: the group is whole
    auto document = json::parse_json(take(dravino_get(db, "c", feed_crash_key(first).c_str())).value_or("{}"));
    const bool updated = document && document->value("u", uint64_t{0}) == first + 3;
    return updated ? first + 3 : first + 2;
  }
}

// Writes the whole line or exits.
void feed_crash_write(int fd, const std::string& line) {
  if (line.size() > PIPE_BUF) ::_exit(12);  // one write, never interleaved
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(13);
}

[[noreturn]] void feed_crash_writer(const std::filesystem::path& dir, uint64_t seed, int report, int events) {
  dravino_db* db = dravino_open_service((dir / "db").c_str());
  if (db == nullptr) ::_exit(2);
  if (take(dravino_describe(db, "c")) == std::nullopt &&
      dravino_execute(db, "CREATE TABLE c (n INT, u INT) WITH (index: [n])", nullptr) < 0) {
    ::_exit(3);
  }
  if (dravino_put(db, "c", "anchor", R"({"n":0,"u":0})") < 0) ::_exit(3);
  const uint64_t done = feed_crash_steps_done(db);
  feed_crash_write(events, fmt::format("start {}\n", done));
  for (int s = 0; s < 2; ++s) {
    const int64_t id = dravino_subscribe(db);
    if (id < 0) ::_exit(4);
    std::thread([db, id, s, events] {
      for (;;) {
        char* event = dravino_next_change(db, id, 1000);
        if (event == nullptr) {
          if (dravino_last_error_code() != DRAVINO_OK) ::_exit(11);
          continue;
        }
        feed_crash_write(events, fmt::format("{} {}\n", s, event));
        dravino_string_free(event);
      }
    }).detach();
  }
  std::atomic<uint64_t> written{done};
  for (uint64_t t = 0; t < 2; ++t) {
    std::thread([&, t] {
      for (uint64_t i = 0;; ++i) {
        char* anchor = dravino_get(db, "c", "anchor");
        if (anchor == nullptr) ::_exit(8);
        dravino_string_free(anchor);
        // The second put of a group is never deleted: once written, every
        // read begun after finds it.
        const uint64_t groups = written.load() >= 2 ? (written.load() - 2) / 5 + 1 : 0;
        if (groups == 0) continue;
        const uint64_t second = (mix(seed + t * 1'000'003 + i) % groups) * 5 + 2;
        if (dravino_exists(db, "c", feed_crash_key(second).c_str()) != 1) ::_exit(9);
      }
    }).detach();
  }
  const uint64_t started = 0;
  if (::write(report, &started, sizeof started) != sizeof started) ::_exit(5);
  for (uint64_t n = done + 1;; ++n) {
    if (!feed_crash_step(db, n)) ::_exit(6);
    written.store(n);
    if (::write(report, &n, sizeof n) != sizeof n) ::_exit(5);
  }
}

// The read end of the events pipe, drained on a thread of the parent so
// that no subscriber of a child ever waits on a full pipe.
class FeedCrashEvents {
 public:
  FeedCrashEvents() {
    if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe failed";
    reader_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::read(fds_[0], buffer, sizeof buffer);
        if (got <= 0) return;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<size_t>(got));
        arrived_.notify_all();
      }
    });
  }
  ~FeedCrashEvents() {
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
  }
  int write_end() const { return fds_[1]; }

  // Every line written before the call (the children that wrote are gone).
  std::vector<std::string> take_lines() {
    feed_crash_write(fds_[1], "end\n");
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return text_.ends_with("end\n"); });
    std::vector<std::string> lines;
    std::istringstream in(text_);
    for (std::string line; std::getline(in, line) && line != "end";) lines.push_back(line);
    text_.clear();
    return lines;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
};

// Whether `event` is what step n sends.
::testing::AssertionResult feed_crash_event_fits(const JsonValue& event, uint64_t n) {
  const uint64_t first = feed_crash_group(n);
  const JsonValue& keys = event.at("keys");
  const auto key_record = [&](uint64_t key, const char* kind) {
    return keys.size() == 1 && keys[0].at("key") == feed_crash_key(key) && json::json_is_text(keys[0].at("kind"), kind) &&
           event.at("collections") == JsonValue::array({keys[0].at("collection")}) &&
           event.at("edge_types").empty() && event.at("keys_total") == 1 && event.at("unnamed_writes") == 0;
  };
  bool fits = false;
  switch (n - first) {
    case 0:
    case 1:
      fits = key_record(n, "put");
      break;
    case 2:
      fits = keys.empty() && event.at("collections").empty() && event.at("edge_types").size() == 1 &&
             event.at("unnamed_writes") == 0;
      break;
    case 3:
      fits = keys.empty() && event.at("edge_types").empty() && event.at("unnamed_writes") == 1 &&
             event.at("rows_affected") == 1;
      break;
    default:
      fits = key_record(first, "delete");
  }
  if (fits) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "step " << n << " sent " << json::render_json(event);
}

TEST(FeedCrash, EveryEventReceivedDescribesADurableCommitWithoutGaps) {
  FeedCrashEvents events;
  uint64_t before = 0;  // the steps the directory held when the child began
  uint64_t heard = 0;
  run_crash_rounds(
      [&](const std::filesystem::path& dir, uint64_t seed, int report) {
        feed_crash_writer(dir, seed, report, events.write_end());
      },
      [&](const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& found) {
        Handle db(dravino_open_service((dir / "db").c_str()));
        ASSERT_TRUE(db) << last_error();
        found = feed_crash_steps_done(db.get());
        EXPECT_EQ(dravino_exists(db.get(), "c", "ghost"), 0) << "a rolled-back transaction left its put";
        EXPECT_GE(found, acknowledged) << "an acknowledged step was lost";
        EXPECT_LE(found, acknowledged + 1) << "a step was there that was never begun";
        db.reset();
        expect_data_pages_verify(dir / "db" / "data");

        const std::vector<std::string> lines = events.take_lines();
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines[0], fmt::format("start {}", before));
        uint64_t last[2] = {0, 0};
        for (size_t i = 1; i < lines.size(); ++i) {
          const std::string& line = lines[i];
          ASSERT_TRUE(line.size() > 2 && (line[0] == '0' || line[0] == '1') && line[1] == ' ') << line;
          auto event = json::parse_json(std::string_view(line).substr(2));
          ASSERT_TRUE(event) << line;
          const int subscriber = line[0] - '0';
          const uint64_t sequence = event->at("sequence").get<uint64_t>();
          EXPECT_EQ(sequence, last[subscriber] + 1) << "subscriber " << subscriber << " skipped";
          last[subscriber] = sequence;
          const uint64_t step = before + sequence;
          EXPECT_LE(step, found) << "an event for a commit that is not there: " << line;
          EXPECT_TRUE(feed_crash_event_fits(*event, step));
          ++heard;
        }
        before = found;
      });
  RecordProperty("events", static_cast<int>(heard));
}

}  // namespace
}  // namespace dravino::testing
