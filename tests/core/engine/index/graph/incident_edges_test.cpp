// Edge entries, edge ids, endpoint sets and the incident-edge cascade of a
// document delete, over edges written by the engine's edge writers.
#include <gtest/gtest.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/key_order.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::index::graph {
namespace {

using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using store::EntityId;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// Kept in encoded form, because the edge writers and the direct store put below take the encoded
// bytes rather than JSON.
const std::vector<uint8_t> PROPERTIES = must(index::graph::encode_edge_properties(JsonValue::object()));

// A graph with edge types 1 and 2 in the base graph.
void enable_graph(CatalogFixture& fixture) {
  auto& db = fixture.db();
  must(db.begin_graph_write());
  auto header = must(db.graph_header());
  for (const char* name : {"t1", "t2"}) {
    auto next = header;
    ++next.next_edge_type;
    ++next.edge_type_count;
    // The name is filed under the id the current header offers, together with a header that has
    // already moved past it: t1 takes id 1 while the header passed along says 2 comes next.
    must(db.add_graph_name(catalog::GraphNameKind::EdgeType, header.next_edge_type, name, next));
    // Without this step t2 would be filed under the id t1 has just taken.
    header = next;
  }
}

// Builds a key in the base graph, context 0. The ends are not checked, so a test may use ids for
// which it has put no document.
EdgeKey edge(EntityId from, EntityId to, uint64_t type = 1) {
  return EdgeKey{from, EdgeTypeId{type}, to, GraphContextId{0}};
}

size_t count_with_prefix(CatalogFixture& fixture, const std::vector<uint8_t>& prefix) {
  // Seeks to the prefix and counts until a key lacks it; keys come in order, so the first miss
  // ends the run.
  auto cursor = must(store::lift(fixture.store().seek(prefix)));
  size_t n = 0;
  while (auto entry = must(store::lift(cursor.next()))) {
    if (!kernel::has_prefix(entry->key, prefix)) break;
    ++n;
  }
  return n;
}

// An intact edge adds 2 here, its primary and its reverse entry, and an edge that has lost one of
// them adds 1.
size_t edge_entries(CatalogFixture& fixture) {
  return count_with_prefix(fixture, {catalog::tag::PRIMARY_EDGE}) +
         count_with_prefix(fixture, {catalog::tag::REVERSE_EDGE});
}

// Looks up one end of the edge in its endpoint set. Context, type, direction and the end's
// collection form the key of the set, and the end's sequence appended to it gives the member's
// key; only its presence counts, not the value.
bool member(CatalogFixture& fixture, const EdgeKey& key, uint8_t direction) {
  const EntityId& end = direction == catalog::DIRECTION_SOURCE ? key.source : key.destination;
  auto k = catalog::endpoint_key(key.context, key.edge_type, direction, end.collection.value);
  store::push_integer_key(k, end.sequence);
  return must(store::lift(fixture.store().get(k))).has_value();
}

TEST(IncidentEdges, ADeleteTakesUpTo256EdgesWithItAndRefusesMoreWithoutRemovingAny) {
  CatalogFixture fixture;
  enable_graph(fixture);
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {}));
  const EntityId hub = must(db.put(c, "hub", JsonValue::object()));
  const EntityId crowded = must(db.put(c, "crowded", JsonValue::object()));
  // hub: a self-loop (counted once), one edge with each of 254 others and
  // crowded's edge to it, 256 in all; crowded: 257.
  must(db.write_new_edge(edge(hub, hub), PROPERTIES, false));
  must(db.write_new_edge(edge(crowded, crowded, 2), PROPERTIES, false));
  must(db.write_new_edge(edge(crowded, hub), PROPERTIES, false));
  for (int i = 0; i < 254; ++i) {
    const EntityId other = must(db.put(c, "o" + std::to_string(i), JsonValue::object()));
    // Odd i gives hub -> other of type 1 and even i gives other -> hub of type 2, so hub reaches
    // 256 only if both directions and both types are counted together.
    must(db.write_new_edge(i % 2 ? edge(hub, other) : edge(other, hub, 2), PROPERTIES, false));
    must(db.write_new_edge(edge(crowded, other), PROPERTIES, false));
    // A second edge to the first of the others lifts crowded from 256 (self-loop, hub, 254 others)
    // to 257, one past the bound.
    if (i == 0) must(db.write_new_edge(edge(crowded, other, 2), PROPERTIES, false));
  }
  fixture.commit_and_reopen();
  // 512 edges are stored, 256 that touch hub and 256 that touch crowded but not hub, which makes
  // 1024 entries.
  const size_t before = edge_entries(fixture);

  EXPECT_EQ(outcome(fixture.db().remove(c, "crowded")),
            "InvalidInput(\"entity has more than 256 incident graph edges\")");
  EXPECT_TRUE(fixture.db().poisoned());
  EXPECT_EQ(edge_entries(fixture), before) << "nothing was removed";
  // The refusal poisoned the handle, so the next delete needs a new one; the calls from here on
  // ask the fixture for it instead of using db.
  must(fixture.reopen());

  EXPECT_TRUE(must(fixture.db().remove(c, "hub")));
  EXPECT_EQ(edge_entries(fixture), before - 2 * 256);
  fixture.commit_and_reopen();
  EXPECT_EQ(must(fixture.db().entity_by_external_key(c, "hub")), std::nullopt);
  // crowded's edge to hub went with hub, which leaves 257 - 1 = 256 edges, exactly the bound, and
  // they own the last 512 entries.
  EXPECT_TRUE(must(fixture.db().remove(c, "crowded"))) << "now within the bound";
  EXPECT_EQ(edge_entries(fixture), 0u);
}

TEST(IncidentEdges, EndpointSetsLoseExactlyTheMembersWhoseLastEdgeWent) {
  CatalogFixture fixture;
  enable_graph(fixture);
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {}));
  std::map<std::string, EntityId> e;
  for (const char* name : {"a", "b", "c", "d"}) e[name] = must(db.put(c, name, JsonValue::object()));
  // Deleting a takes a -> b and c -> a with it. Each is the only type 1 edge at its far end in
  // that direction, while b -> c has type 2 and so belongs to other sets.
  const EdgeKey ab = edge(e["a"], e["b"]);
  const EdgeKey ca = edge(e["c"], e["a"]);
  const EdgeKey bc2 = edge(e["b"], e["c"], 2);
  const EdgeKey dd = edge(e["d"], e["d"]);
  for (const auto& key : {ab, ca, bc2, dd}) must(db.write_new_edge(key, PROPERTIES, false));
  EXPECT_TRUE(db.has_feature(catalog::FEATURE_ENDPOINT_SETS)) << "the first edge admits the endpoint sets";
  EXPECT_TRUE(member(fixture, ab, 0) && member(fixture, ab, 1) && member(fixture, dd, 0) && member(fixture, dd, 1));

  must(db.remove(c, "a"));
  EXPECT_FALSE(member(fixture, ab, 1)) << "b has no incoming edge of type 1 left";
  EXPECT_FALSE(member(fixture, ca, 0)) << "c has no outgoing edge of type 1 left";
  EXPECT_TRUE(member(fixture, bc2, 0) && member(fixture, bc2, 1)) << "type 2 is untouched";
  must(db.remove(c, "d"));
  EXPECT_FALSE(member(fixture, dd, 0) || member(fixture, dd, 1)) << "a self-loop retires both directions";
  // The cascade removes edges only: the documents at their far ends keep their rows.
  EXPECT_TRUE(must(db.entity_by_external_key(c, "b")) && must(db.entity_by_external_key(c, "c")));

  // Parallel edges with ids: a member stays while one of them does.
  const EdgeKey bd = edge(e["b"], e["c"]);
  // b -> c of type 1 is a new tuple, so the memberships checked at the end come from these two
  // edges alone.
  const auto [key, first] = must(db.allocate_edge_id(bd, PROPERTIES));
  must(db.allocate_edge_id(bd, PROPERTIES));
  // Both entries of the first edge are taken straight out of the store, which leaves the endpoint
  // sets as they were until retire_endpoints looks at them.
  for (const uint8_t t : {catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE}) {
    must(store::lift(fixture.store().remove(catalog::edge_key(t, key, first))));
  }
  // Being handed a tuple is not enough to drop its ends: the second edge is still stored, so b
  // stays a source and c a destination.
  must(db.retire_endpoints(std::vector{bd}));
  EXPECT_TRUE(member(fixture, bd, 0) && member(fixture, bd, 1));
}

TEST(IncidentEdges, EdgeIdsComeFromOneAllocatorWrittenAtCommit) {
  CatalogFixture fixture;
  enable_graph(fixture);
  auto& db = fixture.db();
  const EdgeKey key = edge({1, {1}}, {2, {1}});
  EXPECT_EQ(must(db.allocate_edge_id(key, PROPERTIES)).second, 1u);
  EXPECT_TRUE(db.has_feature(catalog::FEATURE_EDGE_IDENTITY));
  EXPECT_EQ(must(db.allocate_edge_id(key, PROPERTIES)).second, 2u);
  fixture.commit_and_reopen();
  const auto keys = catalog::copy_keys(catalog::edge_id_allocator_key);
  // Ids 1 and 2 are given out, so the allocator read back from its three copies holds the next
  // one, 3.
  EXPECT_EQ(must(catalog::read_three_copies<uint64_t>(fixture.store(), keys, catalog::decode_edge_id_allocator)), 3u);

  // Plants an edge under id 3, the very id the allocator would give out next.
  must(store::lift(fixture.store().put(catalog::edge_key(catalog::tag::PRIMARY_EDGE, key, 3), PROPERTIES)));
  EXPECT_EQ(outcome(fixture.db().allocate_edge_id(key, PROPERTIES)),
            "Corrupt(\"graph edge-id allocator is behind an existing edge id\")");
  EXPECT_EQ(must(fixture.db().allocate_edge_id(key, PROPERTIES)).second, 4u) << "the failed id is not reused";
}

TEST(IncidentEdges, ADatabaseWhoseEdgesPredateEndpointSetsNeverKeepsThem) {
  CatalogFixture fixture;
  enable_graph(fixture);
  const EdgeKey old = edge({1, {1}}, {2, {1}});
  // Writes the edge's entries without admitting the endpoint sets, unlike write_new_edge on a
  // graph that has no edges yet.
  must(fixture.db().put_edge_entries(old, PROPERTIES));
  fixture.commit_and_reopen();
  auto& db = fixture.db();
  const EdgeKey key = edge({3, {1}}, {4, {1}});
  // An edge is already stored by now. Sets started here would lack its ends and so give incomplete
  // answers, which is why the feature stays off and no member is written.
  must(db.write_new_edge(key, PROPERTIES, false));
  EXPECT_FALSE(db.has_feature(catalog::FEATURE_ENDPOINT_SETS));
  EXPECT_FALSE(member(fixture, key, 0) || member(fixture, key, 1));
}

TEST(IncidentEdges, AnEdgeWithoutItsReverseEntryStopsTheDeleteBeforeAnyRemoval) {
  CatalogFixture fixture;
  enable_graph(fixture);
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {}));
  const EntityId a = must(db.put(c, "a", JsonValue::object()));
  const EntityId b = must(db.put(c, "b", JsonValue::object()));
  must(db.write_new_edge(edge(a, b), PROPERTIES, false));
  must(db.write_new_edge(edge(b, a), PROPERTIES, false));
  // Edges from write_new_edge carry no id, hence the key without one. Of the four entries this
  // leaves both of a -> b and the primary of b -> a.
  must(store::lift(fixture.store().remove(catalog::edge_key_without_id(catalog::tag::REVERSE_EDGE, edge(b, a)))));
  EXPECT_EQ(outcome(db.remove(c, "b")), "Corrupt(\"missing/nonempty reverse edge marker\")");
  // a -> b is intact and could have been removed, so the count of 3 shows that the edges are
  // checked before the first removal.
  EXPECT_EQ(edge_entries(fixture), 3u);
  EXPECT_TRUE(must(store::lift(fixture.store().get(catalog::row_key(c, b.sequence)))));
}

TEST(FreshEntities, TheHandleKnowsTheEntitiesItCreatedAndHasNotDeleted) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {}));
  const EntityId old = must(db.put(c, "old", JsonValue::object()));
  fixture.commit_and_reopen();
  auto& reopened = fixture.db();
  EXPECT_FALSE(reopened.fresh_entities().is_fresh(old));
  const EntityId made = must(reopened.put(c, "new", JsonValue::object()));
  const EntityId kept = must(reopened.put(c, "kept", JsonValue::object()));
  EXPECT_TRUE(reopened.fresh_entities().is_fresh(made));
  // Removes one entity this handle made and one it did not; neither may count as fresh afterwards.
  must(reopened.remove(c, "new"));
  must(reopened.remove(c, "old"));
  must(reopened.commit());
  EXPECT_FALSE(reopened.fresh_entities().is_fresh(made));
  EXPECT_TRUE(reopened.fresh_entities().is_fresh(kept)) << "a commit keeps the cache";
  // Gives the rollback something to undo.
  must(reopened.put(c, "gone", JsonValue::object()));
  must(reopened.rollback());
  // kept was committed before the rollback and still exists, so an entity that is not fresh may
  // well be stored.
  EXPECT_FALSE(reopened.fresh_entities().is_fresh(kept)) << "a rollback empties the cache";
}

}  // namespace
}  // namespace dravino::engine::index::graph
