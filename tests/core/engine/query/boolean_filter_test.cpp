// Boolean set filters compiled against a real catalog: complements pushed to
// the leaves, the leaves an index cannot prove refused, semi-join lists
// checked, and the EXPLAIN text of the result.
#include <gtest/gtest.h>

#include <memory>

#include "core/engine/catalog/counter_records.h"
#include "core/engine/query/boolean_filter.h"
#include "core/engine/query/membership/describe_filter.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"
#include "support/query_refusal.h"

namespace dravino::engine::query {
namespace {

using testing::refusal;

using index::spatial::PointFilter;
using index::text::TextMatch;
using membership::describe_boolean_filter;
using store::Kind;
using testing::must;


// The first argument is an index id from the fixture, not a column name, so the column a leaf
// tests is the one its index was built on.
QueryFilter scalar(uint64_t index, ScalarFilter filter) { return {QueryFilter::Scalar{index, std::move(filter)}}; }
QueryFilter eq(uint64_t index, int64_t v) { return scalar(index, {ScalarFilter::Eq{v}}); }
QueryFilter range(uint64_t index, ScalarBound lower, ScalarBound upper) {
  return scalar(index, {ScalarFilter::Range{std::move(lower), std::move(upper)}});
}
// The child sits behind a shared pointer to const, so copies of a filter share one subtree. A
// Complement made without this helper has no child at all, a form that compiling has to refuse.
QueryFilter complement(QueryFilter child) {
  return {QueryFilter::Complement{std::make_shared<const QueryFilter>(std::move(child))}};
}
QueryFilter either(std::vector<QueryFilter> children) { return {QueryFilter::Union{std::move(children)}}; }
QueryFilter both(std::vector<QueryFilter> children) { return {QueryFilter::Intersection{std::move(children)}}; }
// The list goes in exactly as given, with each id in the same collection. Compiling refuses a list
// that is not ascending, so callers pass ascending sequences.
QueryFilter ids(uint32_t collection, std::vector<uint64_t> sequences) {
  QueryFilter::SemiJoin set;
  for (auto s : sequences) set.entities.push_back({s, {collection}});
  return {std::move(set)};
}
QueryFilter key_range(KeyBound lower, KeyBound upper) { return {QueryFilter::Key{std::move(lower), std::move(upper)}}; }
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The table has one Int, one Point and one Text column with an index on each, and no rows:
// compiling needs the catalog, the index descriptors and the sequence counter only.
class BooleanFilterTest : public ::testing::Test {
 protected:
  // The body runs after the members below are initialised, so the three index ids exist by now.
  // Each index is then marked Ready, the text index through the table helper and the other two by
  // rewriting their descriptors.
  BooleanFilterTest() {
    table.set_ready(body);
    auto point = must(db().index_descriptor(place));
    point.lifecycle = {catalog::IndexState::Ready, 0};
    must(db().write_index_descriptor(point));
    auto n = must(db().index_descriptor(number));
    n.lifecycle = {catalog::IndexState::Ready, 0};
    must(db().write_index_descriptor(n));
    // No row is inserted, so the sequence counter is written by hand. A counter of 10 is what lets
    // a semi-join list keep ids up to 10 and lose 11 and above.
    fixture.put_copies(catalog::sequence_copy_keys(things), catalog::encode_sequence_record(10));
  }

  database::Database& db() { return fixture.db(); }

  // Returns either the description of the compiled tree or the error's display text, so one table
  // of cases can expect both. Depth 1 is the top level, and a test may pass a greater one to stand
  // for a filter already nested.
  std::string compiled(const QueryFilter& filter, bool negated = false, uint64_t depth = 1) {
    auto node = compile_boolean_filter(db(), things, filter, negated, depth);
    return node ? describe_boolean_filter(*node) : node.error().display();
  }
  // For tests that look inside the tree. The throw ends the test as a failure, which works here
  // where a fatal assertion cannot be used in a function that returns a value.
  BooleanNode must_compile(const QueryFilter& filter) {
    auto node = compile_boolean_filter(db(), things, filter, false, 1);
    if (!node) throw std::runtime_error(node.error().display());
    return std::move(*node);
  }

  // Members are initialised in the order they are declared: the table needs the fixture, the
  // indexes need the table, and the two ready-made filters at the end copy index ids. Moving one
  // up would read an id that is not yet set.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "things", {{"n", Kind::Int}, {"p", Kind::Point}, {"t", Kind::Text}}};
  uint32_t things = table.collection();
  uint64_t number = fixture.add_scalar_index(things, "n_index", "n", Kind::Int);
  uint64_t place = must(testing::add_point_index(db(), things, "p_index", "p", false));
  uint64_t body = table.add_index("t_text", "t");
  // A radius is given as metres, then longitude, then latitude.
  QueryFilter near{QueryFilter::Point{place, {PointFilter::Radius{250, 10, 20}}}};
  QueryFilter words{QueryFilter::Text{body, "red fox", TextMatch::Any}};
};

// A complement over a union becomes an intersection of complements and the reverse, and two
// complements cancel. Point, text and semi-join leaves keep a complement node, while scalar and
// key ranges are rewritten as the ranges beside them.
TEST_F(BooleanFilterTest, ComplementsArePushedToTheLeaves) {
  const auto inc = [](int64_t v) { return ScalarBound::included(v); };
  const auto exc = [](int64_t v) { return ScalarBound::excluded(v); };
  const auto open = ScalarBound::unbounded();
  // A square bracket includes the bound and a round one excludes it, and a bound is printed as
  // "value", whatever its number. The range above 1 up to and including 9 thus becomes *..[value],
  // which holds 1, and (value)..*, which leaves 9 out. A range with one bound leaves a union of a
  // single child.
  const struct {
    QueryFilter filter;
    const char* text;
  } cases[] = {
      {complement(complement(near)), "p_index.p within 250 m"},
      {complement(either({near, ids(things, {2, 3, 4})})),
       "intersect(complement(p_index.p within 250 m), complement(semi-join set, 3 ids))"},
      {complement(both({near, words})),
       "union(complement(p_index.p within 250 m), complement(t_text text Any [\"fox\", \"red\"]))"},
      {either({complement(near), ids(things, {1, 2, 3})}),
       "union(complement(p_index.p within 250 m), semi-join set, 3 ids)"},
      // NOT(x = 5): below and above 5, the nullish key in neither.
      {complement(eq(number, 5)), "union(n_index.n range *..(value), n_index.n range (value)..*)"},
      {complement(range(number, inc(10), open)), "union(n_index.n range *..(value))"},
      {complement(range(number, exc(1), inc(9))),
       "union(n_index.n range *..[value], n_index.n range (value)..*)"},
      {complement(range(number, open, open)), "n_index.n empty range"},
      // Lower above upper: nothing, so the complement is every row with a value.
      {complement(range(number, inc(9), inc(1))), "n_index.n range *..*"},
      {complement(scalar(number, {ScalarFilter::IsNull{}})), "n_index.n range *..*"},
      {complement(key_range(KeyBound::included(bytes("b")), KeyBound::unbounded())), "union(_key range *..(value))"},
      {complement(key_range(KeyBound::included(bytes("b")), KeyBound::excluded(bytes("a")))), "_key range *..*"},
      {complement(key_range(KeyBound::unbounded(), KeyBound::unbounded())), "_key empty range"},
      {complement(complement(complement(complement(complement(complement(complement(eq(number, 1)))))))),
       "union(n_index.n range *..(value), n_index.n range (value)..*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled(c.filter), c.text);

  // The complement of one equality is two ranges, so it counts as two leaves.
  EXPECT_EQ(count_boolean_leaves(must_compile(complement(eq(number, 5)))), 2u);
  // The point and the text leaf count one each and the complemented equality two, which makes
  // four.
  EXPECT_EQ(count_boolean_leaves(must_compile(complement(either({near, words, eq(number, 1)})))), 4u);
}

// One leaf without a provable set refuses the whole filter, however deep it sits and whatever
// stands beside it. The negation matters too: IS NULL is refused plain but has a range as its
// complement, while IS MISSING is refused both ways.
TEST_F(BooleanFilterTest, LeavesWithoutAnIndexProvableSetAreRefused) {
  QueryFilter json{QueryFilter::JsonEquality{"meta", JsonValue(int64_t{1})}};
  QueryFilter graph{QueryFilter::Graph{}};
  QueryFilter geometry{QueryFilter::Geometry{place, {}}};
  QueryFilter phrase{QueryFilter::Text{body, "red fox", TextMatch::Phrase}};
  QueryFilter nan_radius{QueryFilter::Point{place, {PointFilter::Radius{std::nan(""), 0, 0}}}};
  // Negative zero compares equal to zero, so it passes the test for a non-negative radius.
  QueryFilter negative_zero{QueryFilter::Point{place, {PointFilter::Radius{-0.0, 0, 0}}}};
  QueryFilter null_complement{QueryFilter::Complement{}};
  const std::string deep = refusal("a boolean filter nests deeper than 8 levels");
  // The top filter is at level 1 and each wrapper adds one. Seven complements put the equality at
  // level 8, which is still allowed, and eight put it at level 9. The nested unions in the table
  // meet the same limit.
  QueryFilter seven = eq(number, 1), eight = eq(number, 1);
  for (int i = 0; i < 7; ++i) seven = complement(seven);
  for (int i = 0; i < 8; ++i) eight = complement(eight);
  const struct {
    QueryFilter filter;
    std::string outcome;
  } cases[] = {
      {scalar(number, {ScalarFilter::IsNull{}}),
       refusal("IS NULL and IS MISSING cannot be a boolean leaf: NULL and MISSING share one nullish index key and only "
               "the row tells them apart, so there is no set an index can prove")},
      {either({near, scalar(number, {ScalarFilter::IsMissing{}})}),
       refusal("IS NULL and IS MISSING cannot be a boolean leaf: NULL and MISSING share one nullish index key and only "
               "the row tells them apart, so there is no set an index can prove")},
      {complement(scalar(number, {ScalarFilter::IsMissing{}})),
       refusal("IS NOT MISSING has no set: a row whose field is present and NULL is on the same nullish index key as "
               "a missing one, so the complement of MISSING cannot be proved from postings")},
      {phrase, refusal("a phrase cannot be a boolean leaf: its postings establish all-term candidacy and the ordered "
                       "adjacency is settled against the authoritative primary text, which is a row read")},
      {complement(phrase), refusal("a phrase cannot be a boolean leaf: its postings establish all-term candidacy and "
                                   "the ordered adjacency is settled against the authoritative primary text, which "
                                   "is a row read")},
      {both({near, json}),
       refusal("a JSON equality cannot be a boolean leaf: it has no index and is answered from the row")},
      {complement(either({near, graph})),
       refusal("a traversal cannot be a boolean leaf: a traversal is a bounded frontier, not a membership set over "
               "an index")},
      {either({geometry}),
       refusal("a geometry predicate cannot be a boolean leaf: a geometry posting's box is a candidate test and the "
               "refine reads the row, so there is no set to union or complement")},
      {complement(either({})), refusal("a disjunction needs at least one leaf")},
      {complement(both({})), refusal("a conjunction needs at least one leaf")},
      {nan_radius, refusal("point radius must be finite and non-negative")},
      {negative_zero, "ok"},
      {QueryFilter{QueryFilter::Point{place, {PointFilter::Bbox{{200, 100, -300, -100}}}}}, "ok"},
      {null_complement, refusal("a boolean complement needs a child")},
      {seven, "ok"},
      {eight, deep},
      {either({either({either({either({either({either({either({eq(number, 1)})})})})})})}), "ok"},
      {either({either({either({either({either({either({either({either({eq(number, 1)})})})})})})})}), deep},
  };
  for (const auto& c : cases) {
    // Only success or the error text is compared here, as the shape of an accepted tree is checked
    // by the test above.
    auto node = compile_boolean_filter(db(), things, c.filter, false, 1);
    EXPECT_EQ(node ? "ok" : node.error().display(), c.outcome);
  }
  // The depth test comes first, for a leaf too.
  EXPECT_EQ(compiled(json, false, 9), deep);
}

// For each id the collection is tested before sequence zero, and ids above the counter are dropped
// only from lists that pass. From 2, 10, 11 and 1,000 the ids 2 and 10 stay.
TEST_F(BooleanFilterTest, SemiJoinListsAreCheckedInOrder) {
  const struct {
    std::vector<store::EntityId> ids;
    std::string outcome;
  } cases[] = {
      {{{4, {things}}, {4, {things}}}, refusal("a semi-join set must be ascending and without duplicates")},
      {{{2, {things}}, {9, {things}}, {5, {things}}}, refusal("a semi-join set must be ascending and without duplicates")},
      {{{0, {things}}}, refusal("a semi-join set names entity sequence zero")},
      {{{1, {things}}, {3, {things + 1}}}, refusal("a semi-join set names an id of another collection")},
      // The first offending id decides: another collection before zero.
      {{{0, {things + 1}}}, refusal("a semi-join set names an id of another collection")},
      // Above the sequence counter (10): dropped without a word.
      {{{2, {things}}, {10, {things}}, {11, {things}}, {1'000, {things}}}, "semi-join set, 2 ids"},
      {{}, "semi-join set, 0 ids"},
  };
  // The filter is built directly because the ids helper can name only one collection.
  for (const auto& c : cases) EXPECT_EQ(compiled({QueryFilter::SemiJoin{c.ids}}), c.outcome);

  // Copies share the list; an empty set's complement is still a leaf of one.
  BooleanNode tree = must_compile(complement(either({ids(things, {3, 5}), near})));
  BooleanNode copy = tree.clone();
  // The union under the complement has become an intersection whose children keep their order, so
  // the first child is the complemented semi-join set.
  const auto& original = std::get<BooleanNode::Intersection>(tree.value).children[0];
  const auto& copied = std::get<BooleanNode::Intersection>(copy.value).children[0];
  // The sequences member is a pointer, so this compares identity: two equal lists held apart would
  // fail.
  EXPECT_EQ(std::get<BooleanNode::Set>(std::get<BooleanNode::Complement>(original.value).child->value).sequences,
            std::get<BooleanNode::Set>(std::get<BooleanNode::Complement>(copied.value).child->value).sequences);
  EXPECT_EQ(describe_boolean_filter(copy), describe_boolean_filter(tree));
  // Here the pointer is followed, so the contents are compared.
  EXPECT_EQ(*std::get<BooleanNode::Set>(must_compile(ids(things, {3, 5})).value).sequences,
            (std::vector<uint64_t>{3, 5}));
}

// An intersection stems from postings when one child does, a union only when each child does. A
// bare semi-join set does not, but its complement does.
TEST_F(BooleanFilterTest, SetFiltersStemFromPostingsUnlessASemiJoinAloneAdmits) {
  const struct {
    QueryFilter filter;
    bool from_postings;
  } cases[] = {
      {both({ids(things, {1}), eq(number, 1)}), true},
      {either({ids(things, {1}), eq(number, 1)}), false},
      {complement(ids(things, {1})), true},
      {ids(things, {1}), false},
      {either({near, words}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(boolean_filter_from_postings(must_compile(c.filter)), c.from_postings);
  // Compiling refuses empty unions and intersections, so these nodes are built by hand. With no
  // children, "each child" holds and "one child" does not, hence true for the union and false for
  // the intersection.
  EXPECT_TRUE(boolean_filter_from_postings(BooleanNode{BooleanNode::Union{}}));
  EXPECT_FALSE(boolean_filter_from_postings(BooleanNode{BooleanNode::Intersection{}}));
  EXPECT_EQ(count_boolean_leaves(BooleanNode{BooleanNode::Intersection{}}), 0u);
}

}  // namespace
}  // namespace dravino::engine::query
