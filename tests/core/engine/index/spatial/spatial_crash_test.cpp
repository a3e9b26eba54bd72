// Crash safety of the spatial indexes: a forked child commits transactions
// of puts, replacements, patches and removes of rows with a Point and a Geo
// field, kept by a point index in a tree of its own, one in the primary tree
// and a geometry index, until the parent kills it with SIGKILL. After each
// reopen the last acknowledged transaction is there, and every index holds
// exactly the entries that the builders of an index build compute from the
// rows. The rounds share one directory.
//
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 6).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/open.h"
#include "core/engine/index/spatial/geometry_upkeep.h"
#include "core/engine/index/spatial/point_upkeep.h"
#include "core/engine/store/geojson_field.h"
#include "support/catalog_fixture.h"
#include "support/killed_child.h"
#include "support/random_shape.h"
#include "support/spatial_index.h"
#include "support/temp_dir.h"

namespace dravino::engine::index::spatial {
namespace {

using database::Database;
using catalog::IndexDescriptor;
using store::Kind;
using store::pagewal::StoreConfig;
using testing::must;

constexpr const char* kCollection = "places";
constexpr uint64_t kKeys = 150;

int rounds() {
  const char* text = std::getenv("DRAVINO_CRASH_ROUNDS");
  return text ? std::max(1, std::atoi(text)) : 6;
}

// The collection and its three indexes, made and committed on first use.
Result<uint32_t> places(Database& db) {
  auto found = db.resolve_collection("public", kCollection);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return **found;
  auto c = db.create_collection("public", kCollection, {{{"p", Kind::Point}, {"g", Kind::Geo}, {"n", Kind::Int}}});
  if (!c) return c;
  for (auto made : {testing::add_point_index(db, *c, "own", "p", true),
                    testing::add_point_index(db, *c, "shared", "p", false),
                    testing::add_geometry_index(db, *c, "shape", "g")}) {
    if (!made) return std::unexpected(std::move(made.error()));
  }
  if (auto r = db.commit(); !r) return std::unexpected(std::move(r.error()));
  return *c;
}

JsonValue random_document(testing::RandomShapes& r) {
  JsonValue doc = JsonValue::object();
  const uint64_t pick = r.rng()() % 8;
  if (pick < 5) doc["p"] = {{"type", "Point"}, {"coordinates", {r.uniform(-180, 180), r.uniform(-90, 90)}}};
  if (pick == 5) doc["p"] = nullptr;
  if (r.rng()() % 4 != 0) doc["g"] = store::shape_to_geojson(r.geographic());
  return doc;
}

[[noreturn]] void write_until_killed(const std::filesystem::path& directory, uint64_t seed, int report) {
  auto opened = database::open_database(directory, StoreConfig{});
  if (!opened) ::_exit(3);
  Database& db = **opened;
  auto c = places(db);
  if (!c) ::_exit(4);
  auto tx = db.entity_by_external_key(*c, "tx");
  if (!tx) ::_exit(5);
  uint64_t n = *tx ? (*tx)->document["n"].get<uint64_t>() : 0;
  testing::RandomShapes r(seed);
  while (true) {
    ++n;
    for (uint64_t changes = 1 + r.rng()() % (r.rng()() % 8 == 0 ? 60 : 10); changes > 0; --changes) {
      const std::string key = "k" + std::to_string(r.rng()() % kKeys);
      const uint64_t what = r.rng()() % 10;
      if (what < 6) {
        if (!db.put(*c, key, random_document(r))) ::_exit(6);
      } else if (what < 8) {
        auto patched = db.merge_patch(*c, key, random_document(r));
        if (!patched && patched.error().kind() != Error::Kind::NotFound) ::_exit(7);
      } else if (!db.remove(*c, key)) {
        ::_exit(8);
      }
    }
    if (!db.put(*c, "tx", {{"n", n}}) || !db.commit()) ::_exit(9);
    if (::write(report, &n, sizeof n) != sizeof n) ::_exit(10);
    if (r.rng()() % 10 == 0 && !db.store().checkpoint()) ::_exit(11);
  }
}

// The entries of every index against what the builders make of the rows;
// the number of the last transaction found.
uint64_t check_indexes(const std::filesystem::path& directory) {
  auto opened = database::open_database(directory, StoreConfig{});
  EXPECT_TRUE(opened) << opened.error().display();
  if (!opened) return 0;
  Database& db = **opened;
  const uint32_t c = must(places(db));
  std::vector<uint64_t> sequences;
  auto scan = must(db.open_collection_scan(c, std::nullopt));
  uint64_t last = 0;
  while (auto row = must(scan.next())) {
    sequences.push_back(row->id.sequence);
    if (json::json_is_text(row->document["__zq_key"], "tx")) last = row->document["n"].get<uint64_t>();
  }
  for (const IndexDescriptor& index : must(db.index_registry(c))) {
    std::set<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> built;
    for (const uint64_t sequence : sequences) {
      const auto row = *must(store::lift(db.store().get(catalog::row_key(c, sequence))));
      std::vector<IndexEntry> entries;
      if (index.family == catalog::IndexFamily::SpatialPoint) {
        if (auto posting = must(build_point_postings(db, index, sequence, row))) entries.push_back(*posting);
      } else {
        entries = must(geometry_entries_of_row(db, index, sequence, row));
      }
      for (const IndexEntry& e : entries) built.emplace(e.key, std::vector<uint8_t>(e.value.begin(), e.value.end()));
    }
    std::set<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> stored;
    for (auto& e : must(testing::all_index_entries(db, index))) stored.emplace(std::move(e.key), std::move(e.value));
    EXPECT_EQ(stored.size(), built.size()) << index.name;
    EXPECT_TRUE(stored == built) << index.name << ": the entries differ from what the rows give";
  }
  return last;
}

TEST(SpatialIndexCrash, EveryIndexMatchesItsRowsAfterSigkill) {
  testing::TempDir root;
  const auto path = root / "places";
  {
    auto created = database::open_database(path, StoreConfig{});
    ASSERT_TRUE(created);
    ASSERT_TRUE(places(**created));
  }
  std::mt19937_64 rng(27);
  uint64_t acknowledged = 0;
  for (int round = 0; round < rounds(); ++round) {
    const uint64_t seed = rng();
    // Let it commit a few transactions, then kill it somewhere in the next.
    const uint64_t more = 3 + rng() % 10;
    const auto pause = std::chrono::milliseconds(rng() % 40);
    const testing::KilledChild child =
        testing::kill_after([&](int report) { write_until_killed(path, seed, report); }, more, pause);
    ASSERT_TRUE(child.killed) << "child exit " << child.exit_code;
    const uint64_t committed = child.last;
    ASSERT_GE(committed, acknowledged + more) << "round " << round;

    const uint64_t found = check_indexes(path);
    EXPECT_GE(found, committed) << "round " << round << ": an acknowledged commit is missing";
    EXPECT_LE(found, committed + 1) << "round " << round;
    acknowledged = found;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace dravino::engine::index::spatial
