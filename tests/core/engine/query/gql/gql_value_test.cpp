// GQL values and static types: the one total order, three-valued equality,
// the hash that agrees with the order, the budget measure, the debug text,
// and type unification with its names.
#include "core/engine/query/gql/gql_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/query/gql/gql_type.h"
#include "support/small_stack.h"

namespace dravino::engine::query::gql {
namespace {

using Tag = GqlType::Tag;

GqlValue I(int64_t v) { return GqlValue::integer(v); }
GqlValue F(double v) { return GqlValue::floating(v); }
GqlValue T(std::string v) { return GqlValue::text(std::move(v)); }
// The element type is left Unknown whatever the items are, which matters where a test derives a
// type from such a list.
GqlValue L(std::vector<GqlValue> items) { return GqlValue::list(std::move(items), GqlType()); }
GqlValue node(uint32_t c, uint64_t s) { return GqlValue::node(store::EntityId{s, store::CollectionId{c}}); }

// Both endpoints lie in collection 1 and the id is 0, so edges made here differ just by type and
// by the two sequences, given in the order type, source, destination.
EdgeRef edge(uint64_t type, uint64_t from, uint64_t to) {
  return EdgeRef{catalog::EdgeKey{store::EntityId{from, {1}}, catalog::EdgeTypeId{type}, store::EntityId{to, {1}},
                                  catalog::GraphContextId{0}},
                 0, nullptr};
}

// Reduces an ordering to -1, 0 or 1, so that the reversed comparison can be checked by negating
// the expected number.
int sign(std::weak_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// Starts a fresh hasher per value, so two results can be compared without any earlier input mixed
// in.
uint64_t hash_of(const GqlValue& v) {
  GqlHasher h;
  v.hash(h);
  return h.finish();
}

// Pins the order across kinds as well as within them. Integers and doubles compare by exact
// numeric value; a boolean sorts before a number, text before JSON, a null before a list and a
// node before an edge, whatever their payloads are.
TEST(GqlValueOrder, TotalOrderAcrossAndWithinKinds) {
  // NaNs tie with each other regardless of sign and sort above infinity and the largest integer,
  // which gives them a fixed place in the order.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The large numbers catch a comparison that first converts the integer to double.
  // 9223372036854775807 would round up to 9223372036854775808.0 and 9007199254740993 would round
  // down to 9007199254740992.0, so both pairs would wrongly tie; the expected results are -1 and
  // 1.
  struct Case {
    GqlValue a, b;
    // Sequences compare element by element and then by length, so [1, 2] sorts before [1, 2, 0].
    // JSON objects compare keys before size: {"b":0} sorts after {"a":5,"c":0}. A node's
    // collection outranks its sequence, and an edge compares source, then type, then destination,
    // which is why type 1 to node 5 sorts before type 2 to node 1.
    int expected;
  } cases[] = {
      {I(3), F(3.0), 0},
      {I(3), F(3.5), -1},
      {I(-3), F(-3.5), 1},
      {I(9223372036854775807), F(9223372036854775808.0), -1},
      {I(9007199254740993), F(9007199254740992.0), 1},
      {I(std::numeric_limits<int64_t>::min()), F(-9223372036854775808.0), 0},
      {F(nan), F(-nan), 0},
      {F(nan), F(inf), 1},
      {F(nan), I(std::numeric_limits<int64_t>::max()), 1},
      {F(-inf), I(std::numeric_limits<int64_t>::min()), -1},
      {F(-0.0), F(0.0), 0},
      {F(-0.0), I(0), 0},
      {GqlValue::boolean(true), I(0), -1},
      {GqlValue::boolean(false), GqlValue::boolean(true), -1},
      {T("zzz"), GqlValue::json(JsonValue(nullptr)), -1},
      {L({}), GqlValue(), 1},
      {node(99, 99), GqlValue::edge(edge(0, 0, 0)), -1},
      {L({I(1), I(2)}), L({I(1), I(2), I(0)}), -1},
      {L({I(1), I(2)}), L({F(1.0), F(2.0)}), 0},
      {T("ab"), T("abc"), -1},
      {T("b"), T("abc"), 1},
      {GqlValue::json(JsonValue(2)), GqlValue::json(JsonValue(2.0)), 0},
      {GqlValue::json(JsonValue(1.5)), GqlValue::json(JsonValue("a")), -1},
      {GqlValue::json(JsonValue::parse(R"({"a":1})")), GqlValue::json(JsonValue::parse(R"({"a":1,"b":0})")), -1},
      {GqlValue::json(JsonValue::parse(R"({"b":0})")), GqlValue::json(JsonValue::parse(R"({"a":5,"c":0})")), 1},
      {GqlValue::vector({1.0f, 2.0f}), GqlValue::vector({1.0f}), 1},
      {GqlValue::bytes({1, 2}), GqlValue::bytes({1, 3}), -1},
      {node(1, 9), node(2, 1), -1},
      {GqlValue::edge(edge(1, 1, 5)), GqlValue::edge(edge(2, 1, 1)), -1},
      {GqlValue::edge(edge(9, 2, 0)), GqlValue::edge(edge(1, 3, 0)), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.debug_text() + " vs " + c.b.debug_text());
    EXPECT_EQ(sign(GqlValue::total_cmp(c.a, c.b)), c.expected);
    // Swapping the operands must flip the sign; an order that fails this would break sorting.
    EXPECT_EQ(sign(GqlValue::total_cmp(c.b, c.a)), -c.expected);
    // Values that tie must hash alike, or a hash table would keep 3 and 3.0 as separate keys.
    if (c.expected == 0) {
      EXPECT_EQ(hash_of(c.a), hash_of(c.b));
    }
  }
}

TEST(GqlValueOrder, PathsCompareStartThenStepsThenLength) {
  PathRef start = make_path_start(NodeRef{{1, {1}}});
  // Paths grow by linking a new step to an existing path, so two extends one and shares its
  // segments. Being a prefix, one sorts first.
  PathRef one = make_path_step(start, edge(1, 1, 2), true, NodeRef{{2, {1}}});
  PathRef two = make_path_step(one, edge(1, 2, 3), true, NodeRef{{3, {1}}});
  // Differs from one in the direction flag alone; the step walked backwards sorts before the one
  // walked forwards.
  PathRef backwards = make_path_step(start, edge(1, 1, 2), false, NodeRef{{2, {1}}});
  PathRef other_start = make_path_start(NodeRef{{0, {1}}});
  EXPECT_EQ(sign(GqlValue::total_cmp(GqlValue::path(one), GqlValue::path(two))), -1);
  EXPECT_EQ(sign(GqlValue::total_cmp(GqlValue::path(backwards), GqlValue::path(one))), -1);
  EXPECT_EQ(sign(GqlValue::total_cmp(GqlValue::path(other_start), GqlValue::path(start))), -1);
  // Built from scratch with equal contents, so a tie with one has to come from comparing values
  // and not from sharing the same chain.
  PathRef twin = make_path_step(make_path_start(NodeRef{{1, {1}}}), edge(1, 1, 2), true, NodeRef{{2, {1}}});
  EXPECT_EQ(sign(GqlValue::total_cmp(GqlValue::path(one), GqlValue::path(twin))), 0);
  EXPECT_EQ(hash_of(GqlValue::path(one)), hash_of(GqlValue::path(twin)));
  // The length counts steps, not nodes: three nodes give 2.
  EXPECT_EQ(two->len, 2u);

  // The chain links each step to its parent, but the collected steps come out in walking order:
  // index 1 is the second hop, which ends at node 3.
  PathSteps steps = collect_path_steps(*two);
  EXPECT_EQ(steps.start.id.sequence, 1u);
  ASSERT_EQ(steps.steps.size(), 2u);
  EXPECT_EQ(steps.steps[1].first.key.destination.sequence, 3u);

  // A row key is equal when the path and the accompanying values both are, by value: a twin chain
  // matches, and so does 1 against 1.0. A difference in either part is enough to separate two
  // keys.
  EXPECT_TRUE((PathRowKey{one, {I(1)}} == PathRowKey{twin, {F(1.0)}}));
  EXPECT_FALSE((PathRowKey{one, {I(1)}} == PathRowKey{backwards, {I(1)}}));
  EXPECT_FALSE((PathRowKey{one, {I(1)}} == PathRowKey{one, {I(2)}}));
}

// A definite mismatch outweighs a null. [1, null] against [1, null] is Unknown because the nulls
// cannot be decided, but [1, null] against [2, null] is False since 1 and 2 already differ. Lists
// of different length are False, and so is text against an integer, which is not an error.
TEST(GqlValueEquals, ThreeValuedOverLists) {
  struct Case {
    GqlValue a, b;
    Truth expected;
  } cases[] = {
      {L({I(1), GqlValue()}), L({I(1), GqlValue()}), Truth::Unknown},
      {L({I(1), GqlValue()}), L({I(2), GqlValue()}), Truth::False},
      {L({}), L({}), Truth::True},
      {L({I(1)}), L({I(1), I(2)}), Truth::False},
      {GqlValue(), GqlValue(), Truth::Unknown},
      {T("1"), I(1), Truth::False},
      {I(1), F(1.0), Truth::True},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.debug_text() + " = " + c.b.debug_text());
    EXPECT_EQ(GqlValue::equals(c.a, c.b), c.expected);
  }
}

TEST(GqlValueHash, NumbersAndNaNsHashByValue) {
  EXPECT_EQ(hash_of(I(2)), hash_of(F(2.0)));
  EXPECT_EQ(hash_of(I(0)), hash_of(F(-0.0)));
  // The two NaNs differ in sign and payload bits, so hashing the raw bits would separate values
  // that tie in the order.
  EXPECT_EQ(hash_of(F(std::nan("1"))), hash_of(F(-std::nan("2"))));
  EXPECT_NE(hash_of(I(2)), hash_of(F(2.5)));
  // The same characters in another order must change the hash, which rules out simply summing
  // them.
  EXPECT_NE(hash_of(T("ab")), hash_of(T("ba")));
  // Lists hash through their elements, so mixing 1 with 1.0 and 2.0 with 2 inside them still
  // agrees.
  EXPECT_EQ(hash_of(L({I(1), F(2.0)})), hash_of(L({F(1.0), I(2)})));
  EXPECT_EQ(hash_of(GqlValue::json(JsonValue(3))), hash_of(GqlValue::json(JsonValue(3.0))));
}

// The sizes are exact because budget limits are checked against them. A plain integer measures 72;
// the text adds 16 and its 3 characters to make 91; the list of two integers is 72 + 16 + 2 * 72 =
// 232. Changing a constant moves the point at which queries are refused.
TEST(GqlValueBytes, BudgetMeasure) {
  EXPECT_EQ(I(7).bytes(), 72u);
  EXPECT_EQ(T("abc").bytes(), 91u);
  EXPECT_EQ(L({}).bytes(), 88u);
  EXPECT_EQ(L({I(1), I(2)}).bytes(), 232u);
  EXPECT_EQ(GqlValue::json(JsonValue(1)).bytes(), 120u);
  EXPECT_EQ(GqlValue::vector({1.0f, 2.0f}).bytes(), 72u + 16 + 8);
  // Nested JSON is measured recursively: the object, then the key with its 2 characters, then the
  // string with its 3, for 181 in total.
  EXPECT_EQ(GqlValue::json(JsonValue::parse(R"({"ab":"xyz"})")).bytes(), 72u + 16 + 32 + 24 + 2 + 32 + 3);
  EXPECT_EQ(row_bytes({}), 0u);

  // Two paths sharing their start and first step count those segments once.
  PathRef start = make_path_start(NodeRef{{1, {1}}});
  PathRef shared = make_path_step(start, edge(1, 1, 2), true, NodeRef{{2, {1}}});
  GqlValue a = GqlValue::path(make_path_step(shared, edge(1, 2, 3), true, NodeRef{{3, {1}}}));
  GqlValue b = GqlValue::path(make_path_step(shared, edge(1, 2, 4), true, NodeRef{{4, {1}}}));
  // Three segments, the start and two steps, at 112 each: 72 + 336 = 408.
  EXPECT_EQ(a.bytes(), 72u + 3 * 112);
  const std::vector<GqlValue> row = {a, b};
  // Measured apart the two paths would come to 816. Together they have four distinct segments, the
  // shared start and first step plus two different ends, so the row is 144 + 448 = 592.
  EXPECT_EQ(row_bytes(row), 2 * 72u + 4 * 112);
}

TEST(GqlValueDebug, KindsAndPayloads) {
  EXPECT_EQ(GqlValue().debug_text(), "Null");
  EXPECT_EQ(I(-5).debug_text(), "Int(-5)");
  // The trailing .0 is kept so that a whole-numbered double cannot be mistaken for an integer in
  // the text.
  EXPECT_EQ(F(3.0).debug_text(), "Float(3.0)");
  EXPECT_EQ(F(1e20).debug_text(), "Float(1e20)");
  EXPECT_EQ(T("a\"b").debug_text(), R"(Text("a\"b"))");
  // Elements print in the shortest form that fits a float; widening 0.1f to double first would
  // print extra digits.
  EXPECT_EQ(GqlValue::vector({1.0f, 0.1f}).debug_text(), "Vector([1.0, 0.1])");
  EXPECT_EQ(GqlValue::bytes({1, 2}).debug_text(), "Bytes([1, 2])");
  EXPECT_EQ(GqlValue::json(JsonValue::parse(R"([1,"x"])")).debug_text(), R"(Json(Array [Number(1), String("x")]))");
  EXPECT_EQ(node(3, 5).debug_text(), "Node(NodeRef(EntityId { collection: CollectionId(3), sequence: 5 }))");
  EXPECT_EQ(GqlValue::list({I(1)}, GqlType::of(Tag::Int)).debug_text(), "List(ListRef { items: [Int(1)], elem: Int })");
  EXPECT_EQ(GqlValue::edge(edge(4, 1, 2)).debug_text(),
            "Edge(EdgeRef { key: EdgeKey { source: EntityId { collection: CollectionId(1), sequence: 1 }, context: "
            "GraphContextId(0), edge_type: EdgeTypeId(4), destination: EntityId { collection: CollectionId(1), "
            "sequence: 2 } }, id: 0, bag: None })");
  PathRef p = make_path_step(make_path_start(NodeRef{{1, {1}}}), edge(4, 1, 2), true, NodeRef{{2, {1}}});
  const std::string text = GqlValue::path(p).debug_text();
  // Searching backwards from position 0 can match just at the start, so this is a prefix check.
  // The edge in the middle is pinned by the case above, and the ending is checked separately.
  EXPECT_EQ(text.rfind("Path(PathRef(Step { parent: Start { node: NodeRef(EntityId { collection: CollectionId(1), "
                       "sequence: 1 }) }, edge: EdgeRef {",
                       0),
            0u);
  EXPECT_TRUE(text.ends_with(", forward: true, node: NodeRef(EntityId { collection: CollectionId(1), sequence: 2 }), "
                             "len: 1 }))"));
  EXPECT_STREQ(GqlValue::kind_name(GqlValue::Kind::Int), "an integer");
  EXPECT_STREQ(GqlValue::kind_name(GqlValue::Kind::List), "a list");
}

// The alternate form: every field and element on its own line, four spaces
// a level, each followed by a comma; quoted texts and empty groups intact.
TEST(GqlValueDebug, AlternateForm) {
  EXPECT_EQ(GqlValue().debug_text(true), "Null");
  // The text holds a comma, a parenthesis and an escaped quote, so a layout that breaks lines at
  // punctuation without tracking quotes would split it.
  EXPECT_EQ(GqlValue::list({I(1), T("a, (b\")")}, GqlType()).debug_text(true),
            "List(\n"
            "    ListRef {\n"
            "        items: [\n"
            "            Int(\n"
            "                1,\n"
            "            ),\n"
            "            Text(\n"
            "                \"a, (b\\\")\",\n"
            "            ),\n"
            "        ],\n"
            "        elem: Unknown,\n"
            "    },\n"
            ")");
  EXPECT_EQ(GqlValue::list({}, GqlType::vector(3)).debug_text(true),
            "List(\n"
            "    ListRef {\n"
            "        items: [],\n"
            "        elem: Vector(\n"
            "            Some(\n"
            "                3,\n"
            "            ),\n"
            "        ),\n"
            "    },\n"
            ")");
  // The members print in key order, e before k, although the input has them the other way round.
  // The empty object stays on one line.
  EXPECT_EQ(GqlValue::json(JsonValue::parse(R"({"k":null,"e":{}})")).debug_text(true),
            "Json(\n"
            "    Object {\n"
            "        \"e\": Object {},\n"
            "        \"k\": Null,\n"
            "    },\n"
            ")");
  EXPECT_EQ(GqlType::node({store::CollectionId{3}}).debug_text(true),
            "Node(\n"
            "    [\n"
            "        CollectionId(\n"
            "            3,\n"
            "        ),\n"
            "    ],\n"
            ")");
  // A type without a payload has nothing to break over lines, so it prints as in the short form.
  EXPECT_EQ(GqlType::of(Tag::Path).debug_text(true), "Path");
}

// A path of a million steps is copied, compared, hashed, measured and
// released with a 1 MiB stack: every walk over the chain is a loop.
TEST(GqlValuePaths, MillionStepChainNeedsNoRecursion) {
  testing::on_small_stack([] {
    // Two chains with equal contents are built separately, so the comparisons below cannot stop
    // early at a shared segment and have to walk the full length.
    PathRef a = make_path_start(NodeRef{{0, {1}}});
    PathRef b = make_path_start(NodeRef{{0, {1}}});
    for (uint64_t i = 1; i <= 1'000'000; ++i) {
      // Moving the path into the new step hands over the reference instead of adding one at each
      // of the million rounds.
      a = make_path_step(std::move(a), edge(1, i - 1, i), true, NodeRef{{i, {1}}});
      b = make_path_step(std::move(b), edge(1, i - 1, i), true, NodeRef{{i, {1}}});
    }
    GqlValue va = GqlValue::path(a);
    GqlValue copy = va;
    EXPECT_EQ(sign(GqlValue::total_cmp(copy, GqlValue::path(b))), 0);
    EXPECT_EQ(hash_of(copy), hash_of(GqlValue::path(b)));
    // A million steps plus the start make 1,000,001 segments.
    EXPECT_EQ(copy.bytes(), 72u + 1'000'001u * 112);
    EXPECT_TRUE((PathRowKey{a, {}} == PathRowKey{b, {}}));
    // Here va and copy still hold the first chain. It is released when they go out of scope at the
    // end of the lambda, which is still on the small stack.
    a.reset();
    b.reset();
  });
}

TEST(GqlTypeUnify, CommonTypesAndFailures) {
  using store::CollectionId;
  // On success unify yields the common type, on failure the pair of types that did not fit.
  auto unify = [](GqlType a, GqlType b) { return GqlType::unify(std::move(a), std::move(b)); };
  EXPECT_EQ(*unify(GqlType::of(Tag::Int), GqlType::of(Tag::Float)), GqlType::of(Tag::Float));
  EXPECT_EQ(*unify(GqlType::of(Tag::Float), GqlType::of(Tag::Int)), GqlType::of(Tag::Float));
  // Unknown gives way to whatever it meets, here a list type.
  EXPECT_EQ(*unify(GqlType(), GqlType::list_of(GqlType::of(Tag::Int))), GqlType::list_of(GqlType::of(Tag::Int)));
  auto labels = [](std::vector<uint32_t> ids) {
    std::vector<CollectionId> out;
    for (uint32_t id : ids) out.push_back(CollectionId{id});
    return GqlType::node(out);
  };
  // Node types join by the union of their labels, without duplicates and in ascending order: {1,
  // 2} with {2, 3} gives {1, 2, 3}, and {3, 5} with {5, 3} gives {3, 5}.
  EXPECT_EQ(*unify(labels({1}), labels({2})), labels({1, 2}));
  EXPECT_EQ(*unify(labels({1, 2}), labels({2, 3})), labels({1, 2, 3}));
  EXPECT_EQ(*unify(labels({3, 5}), labels({5, 3})), labels({3, 5}));
  // An empty label list absorbs the other side instead of acting as the empty set in a union: {1}
  // with {} gives {}, not {1}.
  EXPECT_EQ(*unify(labels({1}), labels({})), labels({}));
  EXPECT_EQ(unify(labels({1}), labels({})).value().debug_text(), "Node([])");

  // Widening stops at the outermost type. Integer and double unify on their own but not as list
  // elements, and even an Unknown element does not give way inside a list. A vector with a
  // dimension does not match one without.
  struct Failure {
    GqlType a, b;
  } failures[] = {
      {GqlType::list_of(GqlType::of(Tag::Int)), GqlType::list_of(GqlType::of(Tag::Float))},
      {GqlType::list_of(GqlType()), GqlType::list_of(GqlType::of(Tag::Int))},
      {GqlType::vector(3), GqlType::vector(std::nullopt)},
      {GqlType::of(Tag::Text), GqlType::of(Tag::Int)},
  };
  for (const Failure& f : failures) {
    auto r = unify(f.a, f.b);
    // The error may be read just when there is one, so the test has to stop here if unify
    // succeeded.
    ASSERT_FALSE(r.has_value()) << f.a.debug_text();
    EXPECT_EQ(r.error().first, f.a);
    EXPECT_EQ(r.error().second, f.b);
  }
}

TEST(GqlTypeNames, DescribeSqlNameAndDebug) {
  EXPECT_EQ(GqlType::describe(Tag::Unknown), "a value of type TEXT");
  EXPECT_EQ(GqlType::describe(Tag::Float), "a value of type DOUBLE PRECISION");
  EXPECT_EQ(GqlType::describe(Tag::List), "a list");
  EXPECT_EQ(GqlType::describe(Tag::Edge), "an edge");
  // A list of vectors or of lists has the SQL name JSONB[], so nesting does not add brackets; an
  // Unknown element is named as TEXT.
  EXPECT_EQ(GqlType::list_of(GqlType::vector(2)).sql_name(), "JSONB[]");
  EXPECT_EQ(GqlType::list_of(GqlType::list_of(GqlType::of(Tag::Int))).sql_name(), "JSONB[]");
  EXPECT_EQ(GqlType::list_of(GqlType::of(Tag::Int)).sql_name(), "BIGINT[]");
  EXPECT_EQ(GqlType::list_of(GqlType()).sql_name(), "TEXT[]");
  EXPECT_EQ(GqlType::node({store::CollectionId{3}}).sql_name(), "TEXT");
  EXPECT_EQ(GqlType::of(Tag::Timestamp).sql_name(), "TIMESTAMPTZ");
  EXPECT_EQ(GqlType::node({store::CollectionId{3}}).debug_text(), "Node([CollectionId(3)])");
  EXPECT_EQ(GqlType::edge({catalog::EdgeTypeId{2}, catalog::EdgeTypeId{7}}).debug_text(),
            "Edge([EdgeTypeId(2), EdgeTypeId(7)])");
  EXPECT_EQ(GqlType::vector(3).debug_text(), "Vector(Some(3))");
  EXPECT_EQ(GqlType::list_of(GqlType::vector(std::nullopt)).debug_text(), "List(Vector(None))");

  // A copy owns its element and its labels.
  auto original = std::make_unique<GqlType>(GqlType::list_of(GqlType::node({store::CollectionId{1}})));
  GqlType copy = *original;
  // Destroying the source before the copy is read means a copy that merely pointed into it would
  // be reading freed memory.
  original.reset();
  EXPECT_EQ(copy.element().labels(), std::vector<store::CollectionId>{store::CollectionId{1}});
}

TEST(GqlTypeListElement, FoldsByUnify) {
  // The second argument is the type to use when there are no values, as the Date case below shows.
  auto of = [](std::vector<GqlValue> values) { return list_element_type(values, GqlType()); };
  EXPECT_EQ(of({I(1), F(2.5)})->sql_name(), "DOUBLE PRECISION");
  // A null contributes Unknown, so the text decides the element type.
  EXPECT_EQ(*of({GqlValue(), T("x")}), GqlType::of(Tag::Text));
  auto clash = of({I(1), T("a")});
  ASSERT_FALSE(clash.has_value());
  // The clash names the two types that failed to unify, in the order they were met.
  EXPECT_EQ(clash.error().first, GqlType::of(Tag::Int));
  EXPECT_EQ(clash.error().second, GqlType::of(Tag::Text));
  EXPECT_EQ(*list_element_type({}, GqlType::of(Tag::Date)), GqlType::of(Tag::Date));
  // Both nodes are typed without labels, so their collections 1 and 2 do not appear in the result.
  EXPECT_EQ(*of({node(1, 1), node(2, 2)}), GqlType::node({}));
  // An inner list counts with its declared element type, not with its contents. The helper
  // declares Unknown, so the integer inside does not show.
  EXPECT_EQ(*of({L({I(1)}), L({})}), GqlType::list_of(GqlType()));
}

}  // namespace
}  // namespace dravino::engine::query::gql
