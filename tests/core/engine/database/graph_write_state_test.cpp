// FreshEntities against a plain model (created minus deleted): whatever the
// order of the deletions, and with creations after them, an entity is fresh
// exactly when this handle created it and has not deleted it.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/engine/database/graph_write_state.h"

namespace dravino::engine::database {
namespace {

struct FreshOrderCase {
  const char* name;
  std::vector<uint64_t> deleted;  // in deletion order, each of 10..19
};

TEST(FreshEntitiesOrder, FreshExactlyWhenCreatedAndNotDeleted) {
  const std::vector<FreshOrderCase> cases = {
      {"creation order", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"reverse order", {19, 18, 17, 16, 15, 14, 13, 12, 11, 10}},
      {"hole filled last", {11, 12, 13, 10, 15}},
      {"middle only", {14, 15, 16}},
      {"front then gap", {10, 11, 13, 14}},
      {"again after gone", {10, 10, 11, 10}},
  };
  constexpr uint32_t kCollection = 3;
  for (const FreshOrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshEntities fresh;
    std::set<uint64_t> model;
    for (uint64_t s = 10; s < 20; ++s) {
      fresh.record_created(kCollection, s);
      model.insert(s);
    }
    for (const uint64_t s : c.deleted) {
      fresh.note_deleted_row(s, kCollection);
      model.erase(s);
    }
    // Created after the deletions: fresh, and so is nothing deleted before.
    fresh.record_created(kCollection, 20);
    model.insert(20);
    // Another collection's entity and a row this handle did not create.
    fresh.note_deleted_row(25, kCollection);
    fresh.note_deleted_row(12, kCollection + 1);
    for (uint64_t s = 5; s < 26; ++s) {
      EXPECT_EQ(fresh.is_fresh(store::EntityId{s, {kCollection}}), model.contains(s)) << "sequence " << s;
      EXPECT_FALSE(fresh.is_fresh(store::EntityId{s, {kCollection + 1}})) << "sequence " << s;
    }
  }
}

}  // namespace
}  // namespace dravino::engine::database
