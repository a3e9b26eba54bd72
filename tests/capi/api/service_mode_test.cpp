// A service-mode handle: reads answer from the last published commit while
// a write is open, a guard may be ended on another thread, and a steady
// stream of commits beside busy readers keeps the log folded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "capi/api/collections.h"
#include "capi/api/describe.h"
#include "capi/api/documents.h"
#include "capi/api/edges.h"
#include "capi/api/maintenance.h"
#include "capi/api/writer_guard.h"
#include "support/temp_dir.h"

namespace dravino::capi::api {
namespace {

std::unique_ptr<Db> service_mode_open(const std::filesystem::path& dir) {
  auto db = Db::open_service(dir.string());
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return db ? std::move(*db) : nullptr;
}

// What the reading calls answer, each on its own; -1 for a failed call.
struct ServiceModeView {
  int64_t rows = -1;
  int has_k2 = -1;
  int collections = -1;
  int described = -1;
  int storage = -1;
  int64_t neighbours = -1;
};

ServiceModeView service_mode_view(Db& db) {
  ServiceModeView v;
  if (auto r = count_rows(db, "c")) v.rows = static_cast<int64_t>(*r);
  if (auto r = document_exists(db, "c", "k2")) v.has_k2 = *r;
  if (auto r = collection_names(db)) v.collections = static_cast<int>(r->size());
  if (auto r = describe_collection(db, "c")) v.described = r->has_value();
  if (auto r = storage(db)) v.storage = r->contains("wal_bytes");
  if (auto r = document_neighbours(db, {"c", "k1"}, std::nullopt, 0, 10)) v.neighbours = static_cast<int64_t>(r->size());
  return v;
}

// The view, taken on another thread; a read that waited for the open write
// would not be back in time.
ServiceModeView service_mode_view_elsewhere(Db& db) {
  auto view = std::async(std::launch::async, [&] { return service_mode_view(db); });
  EXPECT_EQ(view.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a read waited for the writer";
  return view.get();
}

TEST(ServiceMode, ReadsAnswerFromTheLastCommitWhileAWriteIsOpen) {
  testing::TempDir dir;
  auto db = service_mode_open(dir / "nested" / "db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(create_collection(*db, "c", {}));
  ASSERT_TRUE(put_document(*db, "c", "k1", JsonValue::parse(R"({"n":1})")));
  ASSERT_TRUE(put_document(*db, "c", "k3", JsonValue::parse(R"({"n":3})")));
  ASSERT_TRUE(link_documents(*db, {"c", "k1"}, "e", {"c", "k3"}, JsonValue::object()));

  auto guard = std::make_unique<WriterGuard>(*db);
  auto id = resolve_collection_arg(guard->database(), "c");
  ASSERT_TRUE(id);
  ASSERT_TRUE(guard->database().put(*id, "k2", JsonValue::parse(R"({"n":2})")));
  auto before = service_mode_view_elsewhere(*db);
  EXPECT_EQ(before.rows, 2);
  EXPECT_EQ(before.has_k2, 0);
  EXPECT_EQ(before.collections, 1);
  EXPECT_EQ(before.described, 1);
  EXPECT_EQ(before.storage, 1);
  EXPECT_EQ(before.neighbours, 1);
  // A publication while the write is open publishes the last commit only.
  ASSERT_TRUE(db->publish());
  EXPECT_EQ(service_mode_view_elsewhere(*db).has_k2, 0);

  // The guard ends on another thread than the one that began it, and the
  // writer lock is free again afterwards.
  std::thread([&] { ASSERT_TRUE(guard->commit()); guard.reset(); }).join();
  auto after = service_mode_view_elsewhere(*db);
  EXPECT_EQ(after.rows, 3);
  EXPECT_EQ(after.has_k2, 1);
  ASSERT_TRUE(delete_document(*db, "c", "k2"));
  EXPECT_EQ(service_mode_view(*db).has_k2, 0);
}

TEST(ServiceMode, AFailedWriteLeavesNoTraceForReaders) {
  testing::TempDir dir;
  auto db = service_mode_open(dir / "db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(create_collection(*db, "c", {}));
  std::vector<PutRow> rows;
  rows.push_back({"a", JsonValue::parse(R"({"n":1})")});
  rows.push_back({"b", JsonValue::parse("[1]")});
  EXPECT_FALSE(put_documents(*db, "c", std::move(rows)));
  EXPECT_EQ(service_mode_view(*db).rows, 0);
  ASSERT_TRUE(put_document(*db, "c", "a", JsonValue::parse(R"({"n":1})")));
  EXPECT_EQ(service_mode_view(*db).rows, 1);
}

TEST(ServiceMode, ManyPutsBesideReadersKeepTheLogFolded) {
  testing::TempDir dir;
  const auto path = dir / "db";
  auto db = service_mode_open(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(create_collection(*db, "c", {}));
  ASSERT_TRUE(put_document(*db, "c", "k0", JsonValue::parse(R"({"n":0})")));
  std::atomic<bool> done{false};
  std::atomic<uint64_t> failed_reads{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto got = get_document(*db, "c", "k0");
        if (!got || !*got) failed_reads.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  uint64_t largest_log = 0;
  // Each commit logs a few pages: well past the fold's threshold unfolded.
  constexpr int kPuts = 1200;
  const JsonValue document{{"pad", std::string(6000, 'x')}};
  for (int i = 1; i <= kPuts; ++i) {
    auto put = put_document(*db, "c", "k" + std::to_string(i), document);
    ASSERT_TRUE(put) << put.error().message();
    if (i % 50 == 0) largest_log = std::max<uint64_t>(largest_log, std::filesystem::file_size(path / "wal"));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failed_reads.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
  // Unfolded, these commits leave well over 8 MiB of log; the fold keeps
  // it near its 4 MiB threshold.
  EXPECT_LT(largest_log, 8u << 20);
  EXPECT_EQ(checkpoint(*db), false) << "a service folds on its own";
  EXPECT_EQ(*count_rows(*db, "c"), kPuts + 1u);
}

}  // namespace
}  // namespace dravino::capi::api
