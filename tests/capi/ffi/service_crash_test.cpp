// Crash safety of service mode: a forked child opens the directory with
// dravino_open_service and commits numbered puts, every third followed by a
// link to the one before, while two reading threads of its own read
// published snapshots; it reports each acknowledged step and is killed with
// SIGKILL at a random moment. A reopen finds every acknowledged put and
// link, nothing two steps past the last acknowledgement, every page of
// "data" verifying, and all eight reader slots free again, since the file
// locks of the killed readers died with them.
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/database/snapshot_reader.h"
#include "dravino.h"
#include "support/capi.h"
#include "support/crash_rounds.h"
#include "support/data_pages.h"

namespace dravino::testing {
namespace {

std::string service_crash_key(uint64_t n) { return fmt::format("k{}", n); }
bool service_crash_links(uint64_t n) { return n % 3 == 0 && n > 1; }

[[noreturn]] void service_crash_writer(const std::filesystem::path& dir, uint64_t seed, int report) {
  dravino_db* db = dravino_open_service((dir / "db").c_str());
  if (db == nullptr) ::_exit(2);
  if (dravino_create_collection(db, "c", "[]") < 0) ::_exit(3);
  const int64_t stored = dravino_count_rows(db, "c");
  if (stored < 0) ::_exit(3);
  // The last stored step may have lost its link to the kill.
  if (service_crash_links(stored) &&
      dravino_link(db, "c", service_crash_key(stored).c_str(), "prev", "c", service_crash_key(stored - 1).c_str()) < 0) {
    ::_exit(4);
  }
  std::atomic<uint64_t> written{static_cast<uint64_t>(stored)};
  std::vector<std::thread> readers;
  for (uint64_t t = 0; t < 2; ++t) {
    readers.emplace_back([&, t] {
      for (uint64_t i = 0;; ++i) {
        const uint64_t known = written.load();
        if (known == 0) continue;
        const uint64_t n = 1 + mix(seed + t * 1'000'003 + i) % known;
        char* doc = dravino_get(db, "c", service_crash_key(n).c_str());
        if (doc == nullptr) ::_exit(8);  // a read begun after the commit sees it
        dravino_string_free(doc);
      }
    });
  }
  const uint64_t started = 0;
  if (::write(report, &started, sizeof started) != sizeof started) ::_exit(5);
  for (uint64_t n = static_cast<uint64_t>(stored) + 1;; ++n) {
    const std::string key = service_crash_key(n);
    if (dravino_put(db, "c", key.c_str(), fmt::format(R"({{"n":{}}})", n).c_str()) < 0) ::_exit(6);
    written.store(n);
    if (service_crash_links(n) && dravino_link(db, "c", key.c_str(), "prev", "c", service_crash_key(n - 1).c_str()) < 0) {
      ::_exit(7);
    }
    if (::write(report, &n, sizeof n) != sizeof n) ::_exit(5);
  }
}

TEST(ServiceCrash, AcknowledgedCommitsSurviveSigkillAndTheReaderSlotsComeBack) {
  uint64_t checked = 0;
  run_crash_rounds(service_crash_writer, [&](const std::filesystem::path& dir, uint64_t acknowledged,
                                             uint64_t& found) {
    {
      // No handle is open here: the eight slots must all be free.
      std::vector<std::unique_ptr<engine::database::ReaderState>> readers;
      for (uint64_t g = 1; g <= 8; ++g) {
        auto reader = engine::database::open_snapshot_reader(dir / "db", {}, g);
        ASSERT_TRUE(reader) << "reader " << g << ": " << reader.error().display();
        readers.push_back(std::move(*reader));
      }
    }
    Handle db(dravino_open_service((dir / "db").c_str()));
    ASSERT_TRUE(db) << last_error();
    for (uint64_t n = checked + 1; n <= acknowledged; ++n) {
      const std::string key = service_crash_key(n);
      ASSERT_EQ(dravino_exists(db.get(), "c", key.c_str()), 1) << "acknowledged put " << n;
      if (service_crash_links(n)) {
        EXPECT_EQ(take(dravino_neighbours(db.get(), "c", key.c_str(), "prev", 0, 4)),
                  fmt::format(R"([{{"collection":"c","document":{{"_key":"{}","n":{}}},"key":"{}"}}])",
                              service_crash_key(n - 1), n - 1, service_crash_key(n - 1)))
            << "acknowledged link " << n;
      }
    }
    EXPECT_EQ(dravino_exists(db.get(), "c", service_crash_key(acknowledged + 2).c_str()), 0);
    const int64_t stored = dravino_count_rows(db.get(), "c");
    ASSERT_GE(stored, static_cast<int64_t>(acknowledged));
    found = checked = static_cast<uint64_t>(stored);
    db.reset();
    expect_data_pages_verify(dir / "db" / "data");
  });
}

}  // namespace
}  // namespace dravino::testing
