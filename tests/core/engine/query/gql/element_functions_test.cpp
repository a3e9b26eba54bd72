/*
 * Checks eval_element_function by comparing text: a result is rendered as its debug text, a
 * refusal as its message and SQLSTATE, and both are matched against literals. One test feeds a
 * table of hand-built nodes, edges and paths whose ids need no stored counterpart. The other
 * stores a document and graph names first, because labels and property names are looked up in the
 * database. Both go through one world object whose budget meter lives across calls, so read counts
 * add up and have to be compared as differences.
 */
#include <gtest/gtest.h>

#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/query/gql/element_functions.h"
#include "support/catalog_fixture.h"

namespace dravino::testing {
namespace {

using namespace engine::query::gql;
using engine::catalog::EdgeKey;
using engine::catalog::GraphNameKind;
using engine::store::CollectionId;
using engine::store::EntityId;

// Takes the collection first, while EntityId is initialised with the sequence first:
// element_node(3, 17) is sequence 17 in collection 3 and shows up as 3.17 in element ids.
EntityId element_node(uint32_t collection, uint64_t sequence) { return {sequence, CollectionId{collection}}; }

// The edge carries no bag and sits in context 0. The id is what separates parallel edges that
// share endpoints and type.
EdgeRef element_edge(EntityId from, EntityId to, uint64_t type, uint64_t id) {
  return EdgeRef{EdgeKey{from, {type}, to, {0}}, id, nullptr};
}

struct ElementWorld {
  CatalogFixture fixture;
  engine::run::BudgetMeter meter{engine::run::QueryBudget{}};

  // Folds success and failure into one string so a single table can hold both. A Constraint error
  // gives its message, a space and the SQLSTATE, which pins the code as well as the wording; other
  // kinds give their display text.
  std::string call(ElementFn fn, const GqlValue& v) {
    auto r = eval_element_function(fn, v, fixture.db(), meter);
    if (!r) {
      const auto& e = r.error().error();
      return e.kind() == engine::Error::Kind::Constraint ? e.message() + " " + std::string(e.sqlstate())
                                                         : e.display();
    }
    return r->debug_text();
  }
};

TEST(GqlElementFunctionTest, PathsIdentifiersAndKinds) {
  ElementWorld w;
  const EntityId a = element_node(3, 17), b = element_node(3, 18);
  const GqlValue lone = GqlValue::path(make_path_start(NodeRef{a}));
  const PathRef ab = make_path_step(make_path_start(NodeRef{a}), element_edge(a, b, 5, 1), true, NodeRef{b});
  // Returns to its start over a second edge: a node repeats, so it is not acyclic, but no edge
  // does, so it is still a trail.
  const GqlValue round = GqlValue::path(make_path_step(ab, element_edge(b, a, 5, 2), true, NodeRef{a}));
  // Two parallel edges a -> b told apart by their ids, then back.
  const PathRef ab2 = make_path_step(make_path_step(ab, element_edge(b, a, 5, 2), false, NodeRef{a}),
                                     element_edge(a, b, 5, 9), true, NodeRef{b});
  // Walks the edge with id 1 forward, back and forward again. With the same key and id each time
  // this is no trail, whereas ab2 passes because its last edge has id 9.
  const PathRef repeated = make_path_step(make_path_step(ab, element_edge(a, b, 5, 1), false, NodeRef{a}),
                                          element_edge(a, b, 5, 1), true, NodeRef{b});
  const std::string node_a = "Node(NodeRef(EntityId { collection: CollectionId(3), sequence: 17 }))";
  struct Case {
    ElementFn fn;
    GqlValue arg;
    std::string expected;
  };
  const Case cases[] = {
      {ElementFn::PathLength, lone, "Int(0)"},
      {ElementFn::PathFirst, lone, node_a},
      {ElementFn::PathLast, lone, node_a},
      {ElementFn::Nodes, lone, "List(ListRef { items: [" + node_a + "], elem: Node([]) })"},
      {ElementFn::Edges, lone, "List(ListRef { items: [], elem: Edge([]) })"},
      {ElementFn::IsAcyclic, lone, "Bool(true)"},
      {ElementFn::IsTrail, lone, "Bool(true)"},
      {ElementFn::PathLength, round, "Int(2)"},
      {ElementFn::PathFirst, round, node_a},
      {ElementFn::IsAcyclic, round, "Bool(false)"},
      {ElementFn::IsTrail, round, "Bool(true)"},
      {ElementFn::IsTrail, GqlValue::path(ab2), "Bool(true)"},
      {ElementFn::IsTrail, GqlValue::path(repeated), "Bool(false)"},
      {ElementFn::ElementId, GqlValue::node(a), "Text(\"n1:3.17\")"},
      {ElementFn::ElementId, GqlValue::edge(element_edge(a, b, 5, 0)), "Text(\"e1:3.17:0:5:3.18:0\")"},
      {ElementFn::SourceNodeId, GqlValue::edge(element_edge(a, b, 5, 4)), "Text(\"n1:3.17\")"},
      {ElementFn::DestinationNodeId, GqlValue::edge(element_edge(a, b, 5, 4)), "Text(\"n1:3.18\")"},
      {ElementFn::ArrayLength, GqlValue::list({GqlValue(), GqlValue()}, GqlType()), "Int(2)"},
      {ElementFn::SourceNodeId, GqlValue::node(a), "SOURCE_NODE_ID takes an edge, not a node 42804"},
      {ElementFn::ArrayLength, GqlValue::integer(1), "ARRAY_LENGTH takes a list, not an integer 42804"},
      {ElementFn::Labels, lone, "LABELS takes a node or an edge, not a path 42804"},
      {ElementFn::PathLength, GqlValue::text("p"), "PATH_LENGTH takes a path, not text 42804"},
  };
  for (const Case& c : cases) {
    // The enum value indexes the name table, so a failing row reports which function it was.
    EXPECT_EQ(w.call(c.fn, c.arg), c.expected) << kElementFnNames[static_cast<size_t>(c.fn)];
  }
  // A result of 0 from find makes this a prefix check: the list must open with an edge, and the
  // long rest of the text is left unpinned.
  EXPECT_EQ(w.call(ElementFn::Edges, round).find("List(ListRef { items: [Edge("), 0u);
}

TEST(GqlElementFunctionTest, LabelsAndPropertyNamesReadTheStore) {
  ElementWorld w;
  auto& db = w.fixture.db();
  const uint32_t people = w.fixture.add_collection("people", {});
  JsonValue doc = JsonValue::object();
  // A property whose value is null must still be listed by name.
  doc["a"] = nullptr;
  doc["Z"] = 1;
  const EntityId ann = must(db.put(people, "ann", std::move(doc)));
  add_graph_names(db, 1, 0);
  // This edge is not linked in the store; Labels needs just its type id 1, which resolves to the
  // name t1.
  const GqlValue edge = GqlValue::edge(element_edge(ann, ann, 1, 0));
  auto with_bag = element_edge(ann, ann, 1, 0);
  with_bag.bag = std::make_shared<const JsonValue>(JsonValue::object());

  EXPECT_EQ(w.call(ElementFn::Labels, GqlValue::node(ann)), "List(ListRef { items: [Text(\"people\")], elem: Text })");
  EXPECT_EQ(w.call(ElementFn::Labels, edge), "List(ListRef { items: [Text(\"t1\")], elem: Text })");
  // The stored key sorts as `__zq_key`, between upper and lower case.
  EXPECT_EQ(w.call(ElementFn::PropertyNames, GqlValue::node(ann)),
            "List(ListRef { items: [Text(\"Z\"), Text(\"_key\"), Text(\"a\")], elem: Text })");
  // The earlier calls have already charged this meter, so the count is taken here and compared
  // after the next call. An edge that brings its own bag, even an empty one, must be answered
  // without another edge read.
  const uint64_t reads = w.meter.used().graph_edges;
  EXPECT_EQ(w.call(ElementFn::PropertyNames, GqlValue::edge(with_bag)), "List(ListRef { items: [], elem: Text })");
  EXPECT_EQ(w.meter.used().graph_edges, reads);

  // One damaged copy of the type's name is outvoted; two that differ are not.
  using engine::catalog::graph_name_descriptor_key;
  ASSERT_TRUE(w.fixture.store().put(graph_name_descriptor_key(GraphNameKind::EdgeType, 1, 1), {}));
  EXPECT_EQ(w.call(ElementFn::Labels, edge), "List(ListRef { items: [Text(\"t1\")], elem: Text })");
  // Overwrites the same copy, this time with a descriptor that decodes but says t9. The readable
  // copies now disagree with t1, and the lookup must report corruption instead of picking a name.
  ASSERT_TRUE(w.fixture.store().put(graph_name_descriptor_key(GraphNameKind::EdgeType, 1, 1),
                             engine::catalog::encode_graph_name_descriptor({GraphNameKind::EdgeType, 1, "t9"})));
  EXPECT_EQ(w.call(ElementFn::Labels, edge), "Corrupt(\"conflicting metadata copies\")");
}

}  // namespace
}  // namespace dravino::testing
