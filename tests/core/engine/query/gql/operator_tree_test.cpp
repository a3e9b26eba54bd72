/*
 * Checks which spec shapes build_operator_tree refuses, with what message, and what a few accepted
 * trees deliver. The refusals depend on the spec and also on its PlanPosition, because an operator
 * allowed in one place of a plan can be wrong in another. build_error reduces a build to text for
 * the table of cases, while must_build and OpsPage::drain run a tree and hand back its rows.
 */
#include <gtest/gtest.h>

#include "core/engine/query/gql/operator_tree.h"
#include "ops_fixture.h"

namespace dravino::testing {
namespace {

using namespace engine::query::gql;
using engine::catalog::EdgeTypeId;

SpecInput argument_spec(uint16_t width) { return spec_box(ArgumentSpec{width}); }

// The branches are equal Units of the given width, so the union itself has matching widths and a
// refusal must come from where it stands.
SpecInput union_of_units(size_t branches, uint16_t width) {
  UnionSpec u;
  u.width = width;
  for (size_t i = 0; i < branches; ++i) u.branches.push_back(OperatorSpec{UnitSpec{width}});
  return spec_box(std::move(u));
}

std::string build_error(const OperatorSpec& spec, PlanPosition position = {}) {
  auto built = build_operator_tree(spec, {}, position);
  return built ? "ok" : built.error().message();
}

TEST(GqlOperatorTreeTest, ShapeRefusals) {
  const PlanPosition call_inner{PlanPosition::Context::ApplyInner, PlanPosition::Apply::Call, 4};
  const PlanPosition optional_inner{PlanPosition::Context::ApplyInner, PlanPosition::Apply::Optional, 4};
  // A row of 5 slots has slots 0 to 4, so writing slot 5 is just past its end.
  auto let5 = [] {
    LetSpec let{unit_spec(5), {{5, 0}}};
    return spec_box(std::move(let));
  };
  auto call_twice = [] {
    // The inner side would be refused too, but the slot list is read first.
    CallApplySpec call{unit_spec(4), spec_box(UnitSpec{2}), {2, 2}};
    return spec_box(std::move(call));
  };
  auto buffered_over_unit = [] {
    BufferedSpec b{unit_spec(1), unit_spec(1)};
    return spec_box(std::move(b));
  };
  // edge_filter 0 is a real expression index, not an absent one; what the spec lacks is a slot for
  // the edge that the predicate would read.
  auto expand_predicate_without_edge = [] {
    ExpandSpec e;
    e.input = unit_spec(2);
    e.far_slot = 1;
    e.edge_filter = 0;
    return spec_box(std::move(e));
  };
  // The repeated 3 is not next to its twin, so comparing neighbours alone would miss it.
  auto seed_twice = [] {
    SeedSpec s;
    s.input = unit_spec(1);
    s.collections = std::vector<engine::store::CollectionId>{{3}, {4}, {3}};
    return spec_box(std::move(s));
  };
  auto union_mismatch = [] {
    UnionSpec u;
    u.width = 2;
    u.branches.push_back(OperatorSpec{UnitSpec{2}});
    u.branches.push_back(OperatorSpec{UnitSpec{3}});
    return spec_box(std::move(u));
  };
  struct Case {
    SpecInput spec;
    PlanPosition position;
    std::string expected;
  };
  // The same spec appears under several positions: a Unit of width 4 gets one message inside a
  // Call and another inside an Optional, and an Argument of 3 slots is refused for its width under
  // an apply but for its place at the top. In the last case 1 << 63 is one above the largest
  // OFFSET.
  Case cases[] = {
      {union_of_units(2, 0), {}, "ok"},
      {union_of_units(2, 4), call_inner, "an apply's inner side holds no Union and no Buffered"},
      {union_of_units(1, 4), {PlanPosition::Context::BufferedBranch, PlanPosition::Apply::Optional, 4},
       "a branch after NEXT holds no Union and no Buffered"},
      {unit_spec(4), call_inner, "a Unit stands only at the leaf of a plan's first part"},
      {unit_spec(4), optional_inner,
       "the inner side of an OptionalApply or an ExistsApply holds only Argument, Seed, Expand, Filter, Let, "
       "Unnest, PathSearch, Reach, OptionalApply and ExistsApply"},
      {argument_spec(3), call_inner, "an Argument of 3 slots under an apply whose input rows have 4"},
      {argument_spec(3), {}, "an Argument stands only at the leaf of an apply's inner side"},
      {spec_box(ReplaySpec{1}), {}, "a Replay stands only at the leaf of a branch under a Buffered"},
      {let5(), {}, "slot 5 is outside a row of 5 slots"},
      {call_twice(), {}, "a CallApply names an output slot twice"},
      {buffered_over_unit(), {}, "a Buffered stands over a Union"},
      {expand_predicate_without_edge(), {}, "an edge predicate needs the edge in a slot"},
      {seed_twice(), {}, "a label or edge type is named twice"},
      {union_mismatch(), {}, "a union branch gives rows of 3 slots, not 2"},
      {spec_box(AggregateOpSpec{unit_spec(1), {0}, {AggregateSpec{}}, 1}), {},
       "an aggregate has more columns than its row"},
      {spec_box(PageSpec{unit_spec(1), {PageOperand::Kind::Literal, 1ull << 63}, {}}), {},
       "OFFSET and LIMIT take an integer from 0 to 9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(*c.spec, c.position), c.expected) << c.expected;

  // A CallApply's inner width must match its output slots.
  CallApplySpec call{unit_spec(4), spec_box(ProjectSpec{argument_spec(4), {}, 3}), {1, 2}};
  // The Argument matches the 4 slots of the outer row, so the inner side is valid by itself and
  // only its 3 columns against 2 output slots are wrong.
  EXPECT_EQ(build_error(OperatorSpec{std::move(call)}), "a CallApply writes 2 output slots from rows of 3");
}

TEST(GqlOperatorTreeTest, EdgeWalkListOrder) {
  const std::vector<EdgeTypeId> types{{7}, {9}};
  // Direction is the outer loop and type the inner one: both types are walked on side 0 before
  // either is walked on side 1.
  EXPECT_EQ(edge_walk_list(EdgeDirection::Either, types),
            (std::vector<WalkEntry>{{0, EdgeTypeId{7}}, {0, EdgeTypeId{9}}, {1, EdgeTypeId{7}}, {1, EdgeTypeId{9}}}));
  // No type list means one walk without a type filter, while an empty list below means no walk at
  // all.
  EXPECT_EQ(edge_walk_list(EdgeDirection::Incoming, std::nullopt), (std::vector<WalkEntry>{{1, std::nullopt}}));
  EXPECT_TRUE(edge_walk_list(EdgeDirection::Outgoing, std::vector<EdgeTypeId>{}).empty());
}

TEST(GqlOperatorTreeTest, UnitUnionAndProject) {
  GraphFixture fixture;
  OpsEvaluator evaluator;
  OpsPage page(fixture.db(), evaluator, {});
  const auto unit = unit_spec(0);
  auto root = must_build(*unit);
  // A Unit gives exactly one row, even at width 0, where that row has no slots.
  auto rows = page.drain(*root.op);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].empty());

  // Branch rows in branch order; a Project with fewer columns leaves Nulls.
  const uint32_t seven = evaluator.add([](auto) { return GqlValue::integer(7); });
  UnionSpec u;
  u.width = 2;
  u.branches.push_back(OperatorSpec{ProjectSpec{unit_spec(0), {seven}, 2}});
  u.branches.push_back(OperatorSpec{UnitSpec{2}});
  const OperatorSpec union_spec{std::move(u)};  // the tree borrows from it
  auto unioned = must_build(union_spec);
  rows = page.drain(*unioned.op);
  ASSERT_EQ(rows.size(), 2u);
  // The Project has one expression for two slots, so slot 0 holds 7 and slot 1 is NULL; the second
  // row comes from the bare Unit.
  EXPECT_EQ(rows[0][0].as_int(), 7);
  EXPECT_TRUE(rows[0][1].is_null());
  EXPECT_TRUE(rows[1][0].is_null());
}

}  // namespace
}  // namespace dravino::testing
