// Crash safety of the collection drop: a forked child builds collection `c`
// (rows with a vector sidecar, two indexes in trees of their own, an edge
// from each row to a row of `keep` and three rows with 300 incoming edges
// each), drops it with CASCADE committing step by step, reports each
// acknowledged step through a pipe, and starts over; the parent kills it
// with SIGKILL at a random moment and reopens. A drop in flight must be
// found at its last committed step or the one after, and finish; then
// nothing of any `c` may remain in any keyspace or the catalog, `keep` must
// be whole, and every page of "data" must be in a tree or on the free chain.
//
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 12).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/collection_names.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/open.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/be_bytes.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"
#include "support/store_pages.h"
#include "support/temp_dir.h"

namespace dravino::engine::drop {
namespace {

using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using store::EntityId;
using store::Kind;
using store::pagewal::StoreConfig;
using store::pagewal::SyncMode;
using testing::must;

constexpr uint32_t KEEP = 1;
constexpr uint64_t KEEP_ROWS = 100;
constexpr uint64_t KEEP_EDGES = 50;
constexpr int CRASH_ROWS = 1500;
constexpr int HUBS = 3;

Result<void> link_edge(database::Database& db, EntityId from, EntityId to, uint64_t type, uint64_t context) {
  auto properties = index::graph::encode_edge_properties(JsonValue::object());
  if (!properties) return std::unexpected(std::move(properties.error()));
  auto written = db.write_new_edge(EdgeKey{from, EdgeTypeId{type}, to, GraphContextId{context}}, *properties, false);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

EntityId keep_row(uint64_t i) { return {i % KEEP_ROWS + 1, {KEEP}}; }

// `keep` with its index and the edges among its rows, the graph's two edge
// types and two contexts.
void set_up(const std::filesystem::path& dir) {
  auto db = must(database::open_database(dir, StoreConfig{}));
  testing::add_graph_names(*db, 2, 2);
  ASSERT_EQ(must(db->create_collection("public", "keep", {{{"n", Kind::Int}}})), KEEP);
  database::IndexRequest index;
  index.collection = KEEP;
  index.name = "keep_n";
  index.field = "n";
  index.kind = Kind::Int;
  must(db->add_index(index));
  for (uint64_t i = 0; i < KEEP_ROWS; ++i) must(db->put(KEEP, fmt::format("k{}", i), {{"n", i}}));
  for (uint64_t i = 0; i < KEEP_EDGES; ++i) must(link_edge(*db, keep_row(i), keep_row(i + 1), 1, 0));
  must(db->commit());
}

Result<uint32_t> build(database::Database& db) {
  auto c = db.create_collection("public", "c", {{{"n", Kind::Int}, {"u", Kind::Text}, {"v", Kind::vector(2)}}});
  if (!c) return c;
  for (const auto& [name, field, kind] : {std::tuple{"c_n", "n", Kind::Int}, std::tuple{"c_u", "u", Kind::Text}}) {
    database::IndexRequest index;
    index.collection = *c;
    index.name = name;
    index.field = field;
    index.kind = kind;
    index.per_index_tree = true;
    if (auto r = db.add_index(index); !r) return std::unexpected(std::move(r.error()));
  }
  for (int i = 0; i < CRASH_ROWS; ++i) {
    auto row = db.put(*c, fmt::format("r{}", i), {{"n", i % 37}, {"u", fmt::format("u{}", i)}, {"v", {i, 1}}});
    if (!row) return std::unexpected(std::move(row.error()));
    if (auto r = link_edge(db, *row, keep_row(i), 1, 0); !r) return std::unexpected(std::move(r.error()));
    // The first rows are hubs: 300 edges from `keep` in three contexts.
    for (uint64_t j = 0; i < HUBS && j < 3 * KEEP_ROWS; ++j) {
      if (auto r = link_edge(db, keep_row(j), *row, 2, j / KEEP_ROWS); !r) return std::unexpected(std::move(r.error()));
    }
    if (i % 250 == 249) {
      if (auto r = db.commit(); !r) return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = db.commit(); !r) return std::unexpected(std::move(r.error()));
  return c;
}

struct Report {
  uint32_t collection = 0;
  uint8_t phase = 0;
  uint8_t done = 0;
  uint64_t total = 0;
};

void send(int fd, const Report& report) {
  if (::write(fd, &report, sizeof report) != sizeof report) ::_exit(5);
}

// The child: builds and drops `c` again and again until it is killed. Exit
// codes name a failure.
[[noreturn]] void run_dropper(const std::filesystem::path& dir, uint64_t seed, int report_fd) {
  std::mt19937_64 rng(seed);
  const SyncMode sync = rng() % 3 == 0 ? SyncMode::Normal : SyncMode::Off;
  auto opened = database::open_database(
      dir, StoreConfig{store::pagewal::MIN_BUDGET_BYTES, store::pagewal::IoMode::Buffered, sync});
  if (!opened) ::_exit(3);
  database::Database& db = **opened;
  bool started = false;
  while (true) {
    uint32_t c = 0;
    if (db.drop_in_flight()) {
      c = *db.drop_in_flight();
    } else {
      auto found = db.resolve_collection("public", "c");
      if (!found) ::_exit(6);
      auto built = *found ? Result<uint32_t>(**found) : build(db);
      if (!built) ::_exit(7);
      c = *built;
      if (!db.begin_drop_collection(c, catalog::DropMode::Cascade)) ::_exit(8);
    }
    if (!started) send(report_fd, Report{});
    started = true;
    while (true) {
      auto progress = db.drop_collection_step(c);
      if (!progress) ::_exit(9);
      if (!db.commit()) ::_exit(10);
      send(report_fd, Report{c, static_cast<uint8_t>(progress->phase), progress->done, progress->total});
      if (progress->done) break;
      if (rng() % 16 == 0 && !db.store().checkpoint()) ::_exit(11);
    }
  }
}

// Whether `key`, whose keyspace holds I(collection) after `skip` bytes,
// belongs to `keep`.
bool of_keep(std::span<const uint8_t> key, size_t skip) {
  size_t position = skip;
  auto id = store::decode_integer_key(key, position);
  return id && *id == KEEP;
}

// Every key of the primary tree belongs to `keep`, its index or the graph's
// dictionary; `keep` is whole; every page is accounted for.
void check_only_keep_remains(database::Database& db) {
  const auto keep_index = must(db.index_registry(KEEP));
  ASSERT_EQ(keep_index.size(), 1u);
  const uint64_t index = keep_index[0].id;
  const uint32_t keep_layout = must(db.read_collection_descriptor(KEEP)).layout_id;
  std::map<uint8_t, size_t> counts;
  auto cursor = must(store::lift(db.store().seek({})));
  while (auto entry = must(store::lift(cursor.next()))) {
    const auto& key = entry->key;
    const uint8_t t = key[0];
    ++counts[t];
    bool ok = true;
    switch (t) {
      case catalog::tag::HEADER_OR_LAYOUT:
        ok = key[1] == 0 || kernel::load_be<uint64_t>(key.data() + 2) / 3 == keep_layout;
        break;
      case catalog::tag::COLLECTION:
      case catalog::tag::SEQUENCE: ok = of_keep(key, 2); break;
      case catalog::tag::INDEX_DESCRIPTOR:
        ok = std::vector(key.begin() + 2, key.end()) == store::encode_integer_key(index);
        break;
      case catalog::tag::INDEX_OWNER:
        ok = std::vector(key.begin() + 1, key.end()) == store::encode_integer_key(index);
        break;
      case catalog::tag::INDEX_REGISTRY:
      case catalog::tag::LIVE_ROW_COUNT:
      case catalog::tag::INDEX_NAME:
      case catalog::tag::EXTERNAL_KEY:
      case catalog::tag::ROW:
      case catalog::tag::VECTOR_SIDECAR: ok = of_keep(key, 1); break;
      case catalog::tag::COLLECTION_NAME: ok = must(catalog::decode_collection_name_key(key)).name == "keep"; break;
      case catalog::tag::PRIMARY_EDGE:
      case catalog::tag::REVERSE_EDGE: {
        const auto edge = must(catalog::decode_edge_key(key, t));
        ok = edge.key.source.collection.value == KEEP && edge.key.destination.collection.value == KEEP;
        break;
      }
      case catalog::tag::ENDPOINT_SET:
        ok = must(catalog::decode_endpoint_key(key)).entity.collection.value == KEEP;
        break;
      case catalog::tag::GRAPH_HEADER:
      case catalog::tag::GRAPH_NAME:
      case catalog::tag::EDGE_ID_ALLOCATOR:
      case catalog::tag::GRAPH_NAME_LOOKUP: break;
      default: {
        size_t position = 1;
        auto id = store::decode_integer_key(key, position);
        ok = t >= catalog::tag::SCALAR_INDEX && id && *id == index;
      }
    }
    ASSERT_TRUE(ok) << "a key of a dropped collection remains: " << testing::to_hex(key);
  }
  EXPECT_EQ(counts[catalog::tag::ROW], KEEP_ROWS);
  EXPECT_EQ(counts[catalog::tag::SCALAR_INDEX], KEEP_ROWS);
  EXPECT_EQ(counts[catalog::tag::PRIMARY_EDGE], KEEP_EDGES);
  EXPECT_EQ(counts[catalog::tag::REVERSE_EDGE], KEEP_EDGES);
  EXPECT_EQ(counts[catalog::tag::ENDPOINT_SET], 2 * KEEP_EDGES);
  EXPECT_EQ(db.index_fields()->count, 1u);
  EXPECT_FALSE(db.has_feature(catalog::FEATURE_DROP_IN_FLIGHT));
  EXPECT_EQ(testing::check_page_accounting(db.store()), "");
}

// Reopens after a crash; `acked` holds the last step acknowledged for each
// collection. Finishes whatever the crash left of `c` and checks the result,
// then checks it again after a reopen.
void check_round(const std::filesystem::path& dir, const std::map<uint32_t, Report>& acked) {
  {
    auto db = must(database::open_database(dir, StoreConfig{}));
    if (const auto c = db->drop_in_flight()) {
      const catalog::DropState state = *must(db->read_collection_descriptor(*c)).drop_state;
      if (const auto it = acked.find(*c); it != acked.end()) {
        const Report& last = it->second;
        ASSERT_FALSE(last.done) << "an acknowledged drop came back";
        const auto phase = static_cast<uint8_t>(state.phase);
        const bool at_or_after =
            phase > last.phase || (phase == last.phase && state.entries_removed >= last.total);
        EXPECT_TRUE(at_or_after) << "collection " << *c << " went back to phase " << int(state.phase) << ", "
                                 << state.entries_removed << " removed";
      }
      must(db->drop_collection(*c));
    } else if (const auto live = must(db->resolve_collection("public", "c"))) {
      must(db->begin_drop_collection(*live, catalog::DropMode::Cascade));
      must(db->drop_collection(*live));
    }
    check_only_keep_remains(*db);
  }
  auto db = must(database::open_database(dir, StoreConfig{}));
  check_only_keep_remains(*db);
}

TEST(DropCrash, ADropKilledAnywhereResumesAndLeavesNothingBehind) {
  int rounds = 12;
  if (const char* env = std::getenv("DRAVINO_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(env));
  std::random_device device;
  const uint64_t base_seed = (uint64_t{device()} << 32) | device();
  testing::TempDir tmp;
  set_up(tmp.path());
  std::map<uint32_t, Report> acked;
  int in_flight = 0;
  for (int round = 0; round < rounds; ++round) {
    const uint64_t seed = base_seed + round;
    SCOPED_TRACE(fmt::format("round {} seed {}", round, seed));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_dropper(tmp.path(), seed, fds[1]);
    }
    ::close(fds[1]);
    Report report;
    const bool started = ::read(fds[0], &report, sizeof report) == sizeof report;
    // A drop takes about as long, so most kills land in the middle of one
    // and the others in the next build.
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(seed % 150000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started && WIFSIGNALED(status)) << "the child stopped by itself with code " << WEXITSTATUS(status);
    while (::read(fds[0], &report, sizeof report) == sizeof report) acked[report.collection] = report;
    ::close(fds[0]);
    {
      auto db = must(database::open_database(tmp.path(), StoreConfig{}));
      in_flight += db->drop_in_flight().has_value();
    }
    check_round(tmp.path(), acked);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (rounds >= 4) {
    EXPECT_GT(in_flight, 0) << "no kill landed in the middle of a drop";
  }
}

}  // namespace
}  // namespace dravino::engine::drop
