// Settling the indexes a killed process left: each state an index can be
// left in, side by side in one database, settled by one call after a reopen.
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::build {
namespace {

using catalog::IndexState;
using store::Kind;
using testing::CatalogFixture;
using testing::index_named;
using testing::must;

constexpr int64_t kRows = 300;

TEST(UnfinishedIndexes, ABuildRunsOnOrIsRemovedADropEndsAndTheRestStays) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  // f is unique; d is too but for its last row.
  const uint32_t c = must(db.create_collection("public", "c", {{{"f", Kind::Int}, {"d", Kind::Int}}}));
  for (int64_t i = 0; i < kRows; ++i) {
    must(db.put(c, fmt::format("r{}", i), {{"f", i}, {"d", i == kRows - 1 ? 0 : i}}));
  }
  must(db.commit());
  // Registered and never built, as a kill right after the registration
  // leaves them.
  fixture.add_scalar_index(c, "building", "f", Kind::Int, true);
  fixture.add_scalar_index(c, "clash", "d", Kind::Int, true, true);
  must(db.commit());
  must(db.create_index(c, "ready", database::IndexSpec{database::IndexSpec::Scalar{"d"}}));
  // Killed inside its removal: one step of 256 entries committed.
  must(db.create_index(c, "dropping", database::IndexSpec{database::IndexSpec::Scalar{"f"}}));
  const uint64_t dropping = index_named(db, c, "dropping")->id;
  must(db.begin_drop_index(dropping));
  ASSERT_FALSE(must(db.drop_index_step(dropping)));
  must(db.commit());
  // A collection being dropped keeps its index for its drop to remove.
  const uint32_t gone = must(db.create_collection("public", "gone", {{{"f", Kind::Int}}}));
  const uint64_t left = fixture.add_scalar_index(gone, "left", "f", Kind::Int, true);
  must(db.commit());
  must(db.begin_drop_collection(gone, catalog::DropMode::Restrict));
  fixture.commit_and_reopen();

  auto& reopened = fixture.db();
  must(reopened.finish_unfinished_indexes());
  std::map<std::string, IndexState> states;
  for (const auto& index : must(reopened.index_registry(c))) states[index.name] = index.lifecycle.state;
  const std::map<std::string, IndexState> expected = {{"building", IndexState::Ready}, {"ready", IndexState::Ready}};
  EXPECT_EQ(states, expected);
  for (const char* name : {"building", "ready"}) {
    const auto index = *index_named(reopened, c, name);
    const auto postings = catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, index.id);
    EXPECT_EQ(testing::count_keys(reopened, postings, index.tree), static_cast<size_t>(kRows)) << name;
  }
  EXPECT_EQ(must(reopened.index_descriptor(left)).lifecycle.state, IndexState::Building);
  EXPECT_EQ(reopened.index_fields()->count, 3u);
  // Nothing is left to settle, and the names are free again.
  must(reopened.finish_unfinished_indexes());
  must(reopened.create_index(c, "dropping", database::IndexSpec{database::IndexSpec::Scalar{"f"}}));
}

}  // namespace
}  // namespace dravino::engine::build
