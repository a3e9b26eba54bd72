// The entities of a collection that are an end of an edge type in the base
// graph, read from the endpoint sets and, in a database that keeps none, by
// the walk over the collection's adjacency.
#include <gtest/gtest.h>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/integer_key.h"
#include "support/graph_fixture.h"

namespace dravino::engine::index::graph {
namespace {

using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphContextId;
using run::QueryBudget;
using store::EntityId;
using testing::CatalogFixture;
using testing::must;

const std::vector<uint8_t> kNoProperties = must(index::graph::encode_edge_properties(JsonValue::object()));

// Collections `a` (a1..a4) and `b` (b1, b2), edge types t1 and t2 and
// contexts g1 and g2. A database that is to keep no endpoint sets gets an
// edge of a third collection before any other edge, and is reopened.
struct Endpoints {
  CatalogFixture fixture;
  uint32_t a = 0, b = 0;
  std::map<std::string, EntityId> ids;

  explicit Endpoints(bool sets) {
    auto& db = fixture.db();
    testing::add_graph_names(db, 2, 2);
    a = must(db.create_collection("public", "a", {}));
    b = must(db.create_collection("public", "b", {}));
    for (const char* key : {"a1", "a2", "a3", "a4"}) ids[key] = must(db.put(a, key, JsonValue::object()));
    for (const char* key : {"b1", "b2"}) ids[key] = must(db.put(b, key, JsonValue::object()));
    if (!sets) {
      const uint32_t other = must(db.create_collection("public", "other", {}));
      const EntityId o = must(db.put(other, "o", JsonValue::object()));
      must(db.put_edge_entries(edge("t1", o, o), kNoProperties));
      fixture.commit_and_reopen();
    }
    link("a1", "t1", "b1");
    link("a1", "t1", "b2");
    link("a1", "t1", "a2");
    must(this->db().allocate_edge_id(edge("t1", ids["a1"], ids["b1"]), kNoProperties));  // a parallel edge
    link("a2", "t1", "a2");
    link("a2", "t2", "b2");
    link("a3", "t2", "b1");
    link("b2", "t1", "a3");
    // Context 2 only: a4 and this edge of a1 are no base-graph ends.
    must(this->db().write_new_edge(edge("t1", ids["a4"], ids["a1"], 2), kNoProperties, false));
    must(this->db().write_new_edge(edge("t2", ids["a1"], ids["b2"], 2), kNoProperties, false));
    EXPECT_EQ(this->db().has_feature(catalog::FEATURE_ENDPOINT_SETS), sets);
  }

  database::Database& db() { return fixture.db(); }
  EdgeKey edge(const char* type, EntityId from, EntityId to, uint64_t context = 0) {
    return EdgeKey{from, EdgeTypeId{uint64_t(type[1] - '0')}, to, GraphContextId{context}};
  }
  void link(const char* from, const char* type, const char* to) {
    must(db().link(ids[from], type, ids[to], JsonValue::object()));
  }

  std::string list(uint32_t collection, uint64_t type, uint8_t direction, const QueryBudget& budget = {}) {
    auto listed = db().endpoint_entities(collection, EdgeTypeId{type}, direction, budget, nullptr);
    if (!listed) return listed.error().display();
    std::string out;
    for (const auto& e : *listed) {
      EXPECT_EQ(e.collection.value, collection);
      for (const auto& [name, id] : ids) {
        if (id == e) out += (out.empty() ? "" : " ") + name;
      }
    }
    return out;
  }
};

TEST(EndpointEntities, BothWaysListEachEndOnceInSequenceOrder) {
  Endpoints with_sets(true), without(false);
  const uint32_t a = with_sets.a, b = with_sets.b;
  ASSERT_EQ(without.a, a);
  ASSERT_EQ(without.b, b);
  struct Case {
    uint32_t collection;
    uint64_t type;
    uint8_t direction;
    const char* expected;
  };
  const Case cases[] = {
      {a, 1, 0, "a1 a2"},  // a1 has three edges of t1 and a parallel one; a4 only in context 2
      {a, 1, 1, "a2 a3"},  // a2 from a1 and from itself; not a1, reached in context 2 only
      {b, 1, 0, "b2"},
      {b, 1, 1, "b1 b2"},
      {a, 2, 0, "a2 a3"},  // a2's t2 edge comes after its t1 edges
      {a, 2, 1, ""},  // a3 -t2-> b1: b1 for b, nothing for a
      {b, 2, 1, "b1 b2"},
      {b, 2, 0, ""},
      {a, 3, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string what = "collection " + std::to_string(c.collection - a) + " t" + std::to_string(c.type) +
                             " direction " + std::to_string(c.direction);
    EXPECT_EQ(with_sets.list(c.collection, c.type, c.direction), c.expected) << what << " from the endpoint sets";
    EXPECT_EQ(without.list(c.collection, c.type, c.direction), c.expected) << what << " by the walk";
  }
}

TEST(EndpointEntities, BudgetsInterruptsAndBadArgumentsAreRefused) {
  for (const bool sets : {true, false}) {
    Endpoints e(sets);
    QueryBudget budget;
    budget.graph_visited = 1;
    EXPECT_EQ(e.list(e.a, 1, 0, budget), "BudgetExceeded { resource: GraphVisited, limit: 1, attempted: 2 }") << sets;
    EXPECT_EQ(e.list(e.a, 1, 2), "InvalidInput(\"endpoint lists take direction 0 or 1\")") << sets;
    const run::InterruptCheck stop = [] { return true; };
    auto cancelled = e.db().endpoint_entities(e.a, EdgeTypeId{1}, 0, {}, &stop);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), "Cancelled");
  }
  // The walk charges every edge it reads: the first t1 edge of a1 and of
  // a2, then a3's t2 edge and a4's edge in context 2 on the way past them.
  Endpoints walk(false);
  QueryBudget budget;
  budget.graph_edges = 3;
  EXPECT_EQ(walk.list(walk.a, 1, 0, budget), "BudgetExceeded { resource: GraphEdges, limit: 3, attempted: 4 }");
  budget.graph_edges = 4;
  EXPECT_EQ(walk.list(walk.a, 1, 0, budget), "a1 a2");

  CatalogFixture plain;
  const uint32_t c = must(plain.db().create_collection("public", "c", {}));
  EXPECT_EQ(testing::outcome(plain.db().endpoint_entities(c, EdgeTypeId{1}, 0, {}, nullptr)),
            "InvalidInput(\"graph feature is not enabled\")");
}

TEST(EndpointEntities, DamagedEndpointSetEntriesAreCorrupt) {
  struct Case {
    std::vector<uint8_t> suffix;  // after the endpoint prefix of (t1, sources, a)
    std::vector<uint8_t> value;
    const char* expected;
  };
  const Case cases[] = {
      {{0x81, 0x09}, {1}, "Corrupt(\"endpoint key carries a value\")"},
      {{0x81, 0x09, 0x00}, {}, "Corrupt(\"endpoint key fields\")"},
      {{0x81, 0x00}, {}, "Corrupt(\"endpoint key fields\")"},
  };
  for (const auto& c : cases) {
    Endpoints e(true);
    auto key = catalog::endpoint_key(GraphContextId{0}, EdgeTypeId{1}, 0, e.a);
    key.insert(key.end(), c.suffix.begin(), c.suffix.end());
    must(store::lift(e.fixture.store().put(key, c.value)));
    EXPECT_EQ(e.list(e.a, 1, 0), c.expected);
  }
}

TEST(EndpointEntities, MoreThanTheFixedCapIsRefused) {
  Endpoints e(true);
  constexpr uint64_t kCap = uint64_t{1} << 20;
  const auto prefix = catalog::endpoint_key(GraphContextId{0}, EdgeTypeId{2}, 1, e.a);
  std::vector<uint8_t> key;
  for (uint64_t sequence = 1; sequence <= kCap + 1; ++sequence) {
    key = prefix;
    store::push_integer_key(key, sequence);
    must(store::lift(e.fixture.store().put(key, {})));
    if (sequence % 65'536 == 0) must(e.db().commit());
  }
  EXPECT_EQ(e.list(e.a, 2, 1), "BudgetExceeded { resource: GraphVisited, limit: 1048576, attempted: 1048577 }");
}

}  // namespace
}  // namespace dravino::engine::index::graph
