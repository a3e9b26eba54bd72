// Neighbour lists, edge counts and graph context names.
#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/index/graph/neighbour_request.h"
#include "support/graph_fixture.h"

namespace dravino::engine::index::graph {
namespace {

using catalog::EdgeTypeId;
using catalog::GraphContextId;
using store::EntityId;
using testing::CatalogFixture;
using testing::GraphFixture;
using testing::must;
using testing::outcome;

// Spells the list as names in the order of the list, so that comparing strings checks order and
// duplicates as well. An entity missing from docs adds nothing to the text.
std::string names(const std::vector<EntityId>& list, const std::map<std::string, EntityId>& docs) {
  std::string out;
  for (const auto& e : list) {
    for (const auto& [name, id] : docs) {
      if (id == e) out += name;
    }
  }
  return out;
}

TEST(Neighbours, AnswersAreCompleteDistinctAndOrderedOrRefused) {
  GraphFixture fixture;
  auto& db = fixture.db();
  std::map<std::string, EntityId> docs;
  // The documents are made in the order of their names, so their sequences rise from A to S.
  for (const char* key : {"A", "B", "C", "D", "S"}) docs[key] = fixture.doc(key);
  const uint32_t later = must(db.create_collection("public", "z", {}));
  docs["Z"] = must(db.put(later, "Z", JsonValue::object()));
  const auto link = [&](const char* from, const char* type, const char* to) {
    must(db.link(docs[from], type, docs[to], JsonValue::object()));
  };
  // Z is linked before B and C, so an answer in the order of linking would be ZBC and not the
  // expected BCZ.
  link("A", "t1", "Z");
  link("A", "t1", "B");
  // A second edge to B under another type must not list B twice. On first use t1 became type 1 and
  // t2 type 2.
  link("A", "t2", "B");
  link("A", "t1", "C");
  link("B", "t1", "A");
  link("S", "t1", "S");
  // An id in a real collection at a sequence where no document was put.
  const EntityId nowhere{999, {fixture.documents()}};
  docs["?"] = nowhere;

  struct Case {
    const char* start;
    uint8_t direction;
    uint64_t limit;
    std::optional<uint64_t> type;
    const char* expected;  // the neighbours' names, or the refusal
  };
  // Direction 0 follows outgoing edges, 1 incoming and 2 both; 7 is answered like 2. A limit over
  // 256 is refused before the start is looked up, as the "?" row shows. A limit below the number
  // of distinct neighbours refuses the whole answer instead of cutting it: A has three, so 3
  // passes and 2 does not, while 0 passes where there are none.
  const Case cases[] = {
      {"D", 0, 257, {}, "InvalidInput(\"neighbor limit exceeds 256\")"},
      {"?", 0, 257, {}, "InvalidInput(\"neighbor limit exceeds 256\")"},
      {"A", 0, 256, {}, "BCZ"},  // by collection, then sequence: Z's collection is younger
      {"A", 0, 3, {}, "BCZ"},
      {"A", 0, 2, {}, "InvalidInput(\"neighbor result exceeds requested complete-result limit\")"},
      {"A", 0, 2, 1, "InvalidInput(\"neighbor result exceeds requested complete-result limit\")"},
      {"A", 0, 1, 2, "B"},
      {"B", 2, 1, {}, "A"},  // reached both ways, listed once
      {"B", 7, 1, {}, "A"},
      {"B", 1, 1, {}, "A"},
      {"S", 2, 1, {}, "S"},
      {"C", 1, 0, {}, "InvalidInput(\"neighbor result exceeds requested complete-result limit\")"},
      {"C", 0, 0, {}, ""},
      {"D", 2, 0, {}, ""},
      {"?", 2, 10, {}, "NotFound(\"graph endpoint\")"},
      {"A", 0, 10, 3, "InvalidInput(\"unknown edge type identity\")"},
  };
  for (const auto& c : cases) {
    NeighbourRequest request{docs[c.start], {}, std::nullopt, c.direction, c.limit};
    if (c.type) request.edge_type = EdgeTypeId{*c.type};
    auto answer = db.neighbours(request);
    EXPECT_EQ(answer ? names(*answer, docs) : answer.error().display(), c.expected)
        << c.start << " direction " << int(c.direction) << " limit " << c.limit;
  }
  // Context 1 was never created, so it is refused, while the cases above leave the context empty
  // and are answered.
  NeighbourRequest named_context{docs["A"], GraphContextId{1}, std::nullopt, 0, 10};
  EXPECT_EQ(outcome(db.neighbours(named_context)), "InvalidInput(\"unknown graph context identity\")");
}

TEST(Neighbours, ParallelEdgeTableEdgesAreOneNeighbour) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const uint32_t t = fixture.edge_table("t", "T");
  const EntityId a = fixture.doc("a");
  fixture.doc("b");
  must(testing::insert_edge_row(db, t, {{"s", "a"}, {"d", "b"}}));
  must(testing::insert_edge_row(db, t, {{"s", "a"}, {"d", "b"}}));
  // A limit of 1 is enough only if the two edges count as one neighbour. Asking the fixture for b
  // again has to give the same entity as before.
  EXPECT_EQ(must(db.neighbours({a, {}, std::nullopt, 0, 1})), std::vector{fixture.doc("b")});
}

TEST(EdgeCount, CountsEveryPrimaryEntryOfLinksAndEdgeTables) {
  // Without the graph feature, counting answers 0 and false instead of failing, unlike the lookup
  // of a context name.
  CatalogFixture plain;
  EXPECT_EQ(must(plain.db().count_edges()), 0u);
  EXPECT_FALSE(must(plain.db().has_edges()));

  GraphFixture fixture;
  auto& db = fixture.db();
  const uint32_t t = fixture.edge_table("t", "T");
  const EntityId a = fixture.doc("a"), b = fixture.doc("b");
  must(db.link(a, "knows", b, JsonValue::object()));
  must(testing::insert_edge_row(db, t, {{"s", "b"}, {"d", "a"}}));
  EXPECT_EQ(must(db.count_edges()), 2u);
  EXPECT_TRUE(must(db.has_edges()));
  EXPECT_TRUE(must(db.unlink(a, "knows", b)));
  // Only the linked edge went; the edge table's row still counts.
  EXPECT_EQ(must(db.count_edges()), 1u);
}

TEST(GraphContextNames, TheEmptyNameIsTheBaseGraph) {
  CatalogFixture plain;
  // The check for the feature applies to the empty name too, although that name needs no lookup.
  EXPECT_EQ(outcome(plain.db().graph_context_id("")), "InvalidInput(\"graph feature is not enabled\")");
  GraphFixture fixture;
  auto& db = fixture.db();
  EXPECT_EQ(must(db.graph_context_id("")), GraphContextId{0});
  // A valid name that is not in use gives no id, not an error; only a name of the wrong length,
  // here 129 bytes, is refused.
  EXPECT_EQ(must(db.graph_context_id("social")), std::nullopt);
  EXPECT_EQ(outcome(db.graph_context_id(std::string(129, 'g'))),
            "InvalidInput(\"graph context name requires 1..128 UTF-8 bytes\")");
}

}  // namespace
}  // namespace dravino::engine::index::graph
