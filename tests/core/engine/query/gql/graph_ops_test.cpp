/*
 * Builds small operator trees from specs and drains them against a real database, checking the
 * rows, the error texts and the exact budget charges. A spec refers to expressions by the number
 * the evaluator returned when they were added, and to row positions by slot. The page supplies the
 * context, meter and accounting for a run; draining several operators on one page adds up their
 * charges, so tests that need a clean count open a new page. A built tree borrows from its spec,
 * so the spec has to live at least as long as the operator.
 */
#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/database/external_keys.h"
#include "core/engine/store/integer_key.h"
#include "ops_fixture.h"

namespace dravino::testing {
namespace {

using namespace engine::query::gql;
using engine::run::QueryBudget;
using engine::store::CollectionId;

// The member order matters: second is initialised by a call on fixture, so fixture must be
// declared before it. It gives the tests another collection beside the fixture's own documents.
struct GraphOpsWorld {
  GraphFixture fixture;
  OpsEvaluator evaluator;
  uint32_t second = fixture.add_collection("d", {});

  engine::store::EntityId put(uint32_t collection, const std::string& key) {
    return must(fixture.db().put(collection, key, JsonValue::object()));
  }
};

// The width is the number of slots in a row, and key is an evaluator expression number, not a key
// text. The output slot keeps its default, and the tests find the node in slot 0.
SpecInput key_seed(uint16_t width, uint32_t key, std::vector<CollectionId> collections) {
  SeedSpec s;
  s.input = unit_spec(width);
  s.kind = SeedKind::Key;
  s.index = key;
  s.collections = std::move(collections);
  return spec_box(std::move(s));
}

// Leaves the seed kind at its default, which scans the listed collections.
SpecInput scan_seed(uint16_t width, std::vector<CollectionId> collections) {
  SeedSpec s;
  s.input = unit_spec(width);
  s.collections = std::move(collections);
  return spec_box(std::move(s));
}

TEST(GqlSeedOpTest, KeyBoundAndScanSeeds) {
  GraphOpsWorld w;
  auto& db = w.fixture.db();
  const CollectionId c{w.fixture.documents()}, d{w.second};
  const auto ca = w.put(c.value, "a"), da = w.put(d.value, "a");
  w.put(c.value, "b");
  const uint32_t key_a = w.evaluator.add([](auto) { return GqlValue::text("a"); });
  const uint32_t key_5 = w.evaluator.add([](auto) { return GqlValue::integer(5); });

  OpsPage page(db, w.evaluator, {});
  // The key exists in both collections. Listing d before c shows that matches follow the list and
  // not the order in which the collections were made.
  auto spec = key_seed(1, key_a, {d, c});
  auto seeded = must_build(*spec);
  auto rows = page.drain(*seeded.op);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].as_node().id, da);
  EXPECT_EQ(rows[1][0].as_node().id, ca);
  // After its end a Seed pulls its input again: the Unit is spent.
  EXPECT_TRUE(page.drain(*seeded.op).empty());

  std::string error;
  auto bad_key = key_seed(1, key_5, {c});
  page.drain(*must_build(*bad_key).op, &error);
  EXPECT_EQ(error, "a key seed needs a text key, not Int(5)");

  const uint32_t text_x = w.evaluator.add([](auto) { return GqlValue::text("x"); });
  SeedSpec bound;
  // Puts a text into slot 0 of a two-slot row, where the bound seed expects to find a node.
  bound.input = spec_box(LetSpec{unit_spec(2), {{0, text_x}}});
  bound.kind = SeedKind::Bound;
  bound.operand = 0;
  bound.out_slot = 1;
  page.drain(*must_build(OperatorSpec{std::move(bound)}).op, &error);
  EXPECT_EQ(error, "a bound seed needs a node, not Text(\"x\")");

  // A scan goes collection after collection, in list order.
  auto scan = scan_seed(1, {d, c});
  rows = page.drain(*must_build(*scan).op);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].as_node().id, da);
  EXPECT_EQ(rows[1][0].as_node().id, ca);
  // Two rows from the key seed and three from the scan, drained on the same page. The second,
  // empty drain and the two refused seeds add nothing.
  EXPECT_EQ(page.accounting.used(engine::store::BudgetResource::BindingRows), 5u);
}

TEST(GqlSeedOpTest, KeyPostingsLimitAndDamagedMappings) {
  GraphOpsWorld w;
  auto& db = w.fixture.db();
  const CollectionId c{w.fixture.documents()}, d{w.second};
  const uint32_t key_a = w.evaluator.add([](auto) { return GqlValue::text("a"); });
  QueryBudget budget;
  // No document is stored in this test, so the charge is for looking a key up in a collection,
  // found or not: the first collection uses the limit of 1, and the second attempts 2.
  budget.key_postings = 1;
  OpsPage limited(db, w.evaluator, budget);
  std::string error;
  auto spec = key_seed(1, key_a, {c, d});
  limited.drain(*must_build(*spec).op, &error);
  EXPECT_EQ(error, "BudgetExceeded { resource: KeyPostings, limit: 1, attempted: 2 }");

  // A valid encoding of 1 followed by one extra byte: the decoder must insist on consuming its
  // whole input.
  std::vector<uint8_t> trailing = engine::store::encode_integer_key(1);
  trailing.push_back(0);
  // Both mappings are written under the same key, so the second round replaces the first. A zero
  // id and a trailing byte must both surface as an error instead of passing for a missing key.
  for (const std::vector<uint8_t>& mapping : {engine::store::encode_integer_key(0), trailing}) {
    must(engine::store::lift(w.fixture.store().put(engine::database::external_key_mapping_key(c.value, "a"), mapping)));
    OpsPage page(db, w.evaluator, {});
    auto probe = key_seed(1, key_a, {c});
    page.drain(*must_build(*probe).op, &error);
    EXPECT_EQ(error, "external-key mapping");
  }
}


// Seed scan of `c` into slot 0, then one hop from slot 0 to slot 1.
SpecInput scan_expand(uint32_t collection, EdgeDirection direction, std::optional<uint16_t> edge_slot = std::nullopt) {
  ExpandSpec e;
  // The third slot is there for the edge, so the row is widened just when an edge slot is asked
  // for.
  e.input = scan_seed(edge_slot ? 3 : 2, {CollectionId{collection}});
  e.near_slot = 0;
  e.far_slot = 1;
  e.edge_slot = edge_slot;
  e.direction = direction;
  return spec_box(std::move(e));
}

TEST(GqlExpandOpTest, SelfLoopsFarLabelsAndEdgeCosts) {
  GraphOpsWorld w;
  auto& db = w.fixture.db();
  const uint32_t c = w.fixture.documents();
  const auto s = w.fixture.doc("s"), lonely = w.fixture.doc("lonely");
  // Lives in the other collection, so a scan of c does not start from it and a label filter on c
  // excludes it.
  const auto far = w.put(w.second, "far");
  must(db.link(s, "t1", s, {{"w", 1}}));
  must(db.link(s, "t1", far, JsonValue::object()));
  (void)lonely;

  struct Case {
    EdgeDirection direction;
    size_t rows;
  };
  // Outgoing finds the loop and the edge to far, Incoming just the loop. Either meets the loop
  // from both sides but must report it once, which gives 2 rows and not 3.
  for (const Case& k : {Case{EdgeDirection::Outgoing, 2}, Case{EdgeDirection::Incoming, 1},
                        Case{EdgeDirection::Either, 2}}) {
    OpsPage page(db, w.evaluator, {});
    auto spec = scan_expand(c, k.direction);
    EXPECT_EQ(page.drain(*must_build(*spec).op).size(), k.rows) << static_cast<int>(k.direction);
  }

  // The far node outside the labels is skipped but its read is charged; the
  // edgeless node costs one read per pass.
  ExpandSpec labelled;
  labelled.input = scan_seed(2, {CollectionId{c}});
  labelled.far_slot = 1;
  labelled.direction = EdgeDirection::Either;
  labelled.far_labels = std::vector<CollectionId>{{c}};
  OpsPage page(db, w.evaluator, {});
  auto rows = page.drain(*must_build(OperatorSpec{std::move(labelled)}).op);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1].as_node().id, s);
  // s: out (loop, far, end) + in (loop, end); lonely: out end + in end.
  EXPECT_EQ(page.meter.used().graph_edges, 7u);

  // An incoming edge in a slot carries no bag, an outgoing one its properties.
  for (const auto direction : {EdgeDirection::Outgoing, EdgeDirection::Incoming}) {
    OpsPage bags(db, w.evaluator, {});
    auto spec = scan_expand(c, direction, 2);
    auto found = bags.drain(*must_build(*spec).op);
    // Guards the index into the first row below.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0][2].as_edge().bag != nullptr, direction == EdgeDirection::Outgoing);
  }
}

TEST(GqlExpandOpTest, EndpointErrorsPredicatesAndExistsBatches) {
  GraphOpsWorld w;
  auto& db = w.fixture.db();
  const uint32_t c = w.fixture.documents();
  const auto hub = w.fixture.doc("hub");
  // Ten edges leave the hub; the predicate count and the batch sizes below depend on that number.
  for (int i = 0; i < 10; ++i) must(db.link(hub, "t1", w.fixture.doc("n" + std::to_string(i)), JsonValue::object()));

  const uint32_t text_x = w.evaluator.add([](auto) { return GqlValue::text("x"); });
  ExpandSpec bad;
  bad.input = spec_box(LetSpec{unit_spec(2), {{0, text_x}}});
  bad.far_slot = 1;
  std::string error;
  OpsPage page(db, w.evaluator, {});
  page.drain(*must_build(OperatorSpec{std::move(bad)}).op, &error);
  EXPECT_EQ(error, "an edge pattern's endpoint must be a node, not Text(\"x\")");

  // A NULL edge predicate drops the candidate before the far predicate runs.
  const uint32_t null_test = w.evaluator.add([](auto) { return GqlValue(); });
  const uint32_t true_test = w.evaluator.add([](auto) { return GqlValue::boolean(true); });
  ExpandSpec filtered;
  filtered.input = scan_seed(3, {CollectionId{c}});
  filtered.far_slot = 1;
  filtered.edge_slot = 2;
  filtered.edge_filter = null_test;
  filtered.far_filter = true_test;
  EXPECT_TRUE(page.drain(*must_build(OperatorSpec{std::move(filtered)}).op).empty());
  // One evaluation per edge. Had the far predicate run too, the count would be 20.
  EXPECT_EQ(w.evaluator.conditions_evaluated, 10u);

  // Built for an ExistsApply's inner side, the walk reads 1, 2, 4 ... entries.
  ExpandSpec inner;
  inner.input = spec_box(ArgumentSpec{2});
  inner.far_slot = 1;
  const OperatorSpec inner_spec{std::move(inner)};  // the tree borrows from it
  // The position tells the builder that this operator sits on the inner side of an exists apply,
  // where one row usually settles the question, so reading starts small.
  auto expand = must_build(inner_spec, {PlanPosition::Context::ApplyInner, PlanPosition::Apply::Exists, 2});
  OpsPage exists(db, w.evaluator, {});
  // There is no outer operator here, so the test binds the argument row itself, with the hub in
  // slot 0 where the walk starts.
  exists.ctx.argument = BindingRow{GqlValue::node(hub), GqlValue()};
  std::vector<uint64_t> reads;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(*expand.op->next_row(exists.ctx));
    reads.push_back(exists.meter.used().graph_edges);
  }
  // The totals are cumulative. The first row reads 1 entry, the second reads 2 more, the third
  // comes from the queue without a read, and the fourth reads 4 more: 1, 3, 3, 7.
  EXPECT_EQ(reads, (std::vector<uint64_t>{1, 3, 3, 7}));
  // Of the last batch of 4 entries one has been handed out, so 3 are still queued and charged.
  EXPECT_EQ(exists.accounting.used(engine::store::BudgetResource::QueueEntries), 3u);
}

TEST(GqlApplyOpTest, OptionalExistsAndCall) {
  GraphOpsWorld w;
  auto& db = w.fixture.db();
  const uint32_t c = w.fixture.documents();
  const auto a = w.fixture.doc("a"), b = w.fixture.doc("b");
  w.fixture.doc("z");
  must(db.link(a, "t1", b, JsonValue::object()));
  must(db.link(a, "t1", a, JsonValue::object()));

  // The inner tree starts from the argument row, so it is evaluated for the outer row at hand. Its
  // width has to equal the outer side's, because it takes that row over slot by slot.
  auto hop_inner = [](uint16_t width) {
    ExpandSpec e;
    e.input = spec_box(ArgumentSpec{width});
    e.far_slot = 1;
    return spec_box(std::move(e));
  };
  // OPTIONAL: a gives its two rows, b and z one padded row each.
  OptionalApplySpec optional{scan_seed(3, {CollectionId{c}}), hop_inner(3), {1}};
  OpsPage page(db, w.evaluator, {});
  auto rows = page.drain(*must_build(OperatorSpec{std::move(optional)}).op);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0][1].is_null());
  EXPECT_FALSE(rows[1][1].is_null());
  EXPECT_TRUE(rows[2][1].is_null());
  EXPECT_TRUE(rows[3][1].is_null());

  // EXISTS into a slot keeps every row; the inner side's queued edges are
  // given back when it is closed.
  ExistsApplySpec exists{scan_seed(3, {CollectionId{c}}), hop_inner(3), true, false, 2};
  OpsPage answered(db, w.evaluator, {});
  rows = answered.drain(*must_build(OperatorSpec{std::move(exists)}).op);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0][2].as_bool());
  EXPECT_FALSE(rows[1][2].as_bool());
  EXPECT_EQ(answered.accounting.used(engine::store::BudgetResource::QueueEntries), 0u);
  // The amount in use has dropped back to 0, while the page's work total still records that edges
  // were queued.
  EXPECT_GT(answered.accounting.page_work().queue_entries, 0u);

  // The negated form without a slot filters instead: a is dropped, b and z remain.
  ExistsApplySpec not_exists{scan_seed(3, {CollectionId{c}}), hop_inner(3), false, true, 0};
  EXPECT_EQ(answered.drain(*must_build(OperatorSpec{std::move(not_exists)}).op).size(), 2u);

  // CALL: a row per inner row into the output slots; z and b drop out of
  // an inner side that gives nothing for them.
  ProjectSpec project{hop_inner(3), {w.evaluator.add([](auto row) { return row[1]; })}, 1};
  CallApplySpec call{scan_seed(3, {CollectionId{c}}), spec_box(std::move(project)), {2}};
  rows = answered.drain(*must_build(OperatorSpec{std::move(call)}).op);
  // Both rows belong to a, one for each of its two edges.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].as_node().id, a);
  EXPECT_FALSE(rows[0][2].is_null());
}

TEST(GqlRowOpsTest, LetUnnestAndBuffered) {
  GraphOpsWorld w;
  auto& db = w.fixture.db();
  // A Let's second expression reads the first one's slot as it came.
  const uint32_t one = w.evaluator.add([](auto) { return GqlValue::integer(1); });
  const uint32_t copy0 = w.evaluator.add([](auto row) { return row[0]; });
  OpsPage page(db, w.evaluator, {});
  auto rows = page.drain(*must_build(OperatorSpec{LetSpec{unit_spec(2), {{0, one}, {1, copy0}}}}).op);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].as_int(), 1);
  EXPECT_TRUE(rows[0][1].is_null());

  const GqlValue list = GqlValue::list({GqlValue::integer(1), GqlValue::integer(2)}, GqlType());
  struct Case {
    GqlValue value;
    uint64_t list_limit;
    std::string outcome;
  };
  // A null and an empty list both produce no rows, but a value that is not a list is an error. In
  // the last case the list measures 72 + 16 + 2 * 72 = 232 bytes, so a limit of 231 is exceeded by
  // a single byte.
  const Case cases[] = {
      {GqlValue(), engine::run::kUnlimited, "rows 0"},
      {GqlValue::list({}, GqlType()), engine::run::kUnlimited, "rows 0"},
      {list, engine::run::kUnlimited, "rows 2"},
      {GqlValue::integer(3), engine::run::kUnlimited, "FOR takes a list"},
      {list, list.bytes() - 1,
       "BudgetExceeded { resource: ListBytes, limit: " + std::to_string(list.bytes() - 1) +
           ", attempted: " + std::to_string(list.bytes()) + " }"},
  };
  for (const Case& k : cases) {
    OpsEvaluator evaluator;
    // The expression captures k by reference, which holds because the evaluator and the page end
    // with the same loop round.
    const uint32_t e = evaluator.add([&](auto) { return k.value; });
    QueryBudget budget;
    budget.list_bytes = k.list_limit;
    OpsPage run(db, evaluator, budget);
    std::string error;
    auto got = run.drain(*must_build(OperatorSpec{UnnestSpec{unit_spec(1), e, 0}}).op, &error);
    EXPECT_EQ(error.empty() ? "rows " + std::to_string(got.size()) : error, k.outcome);
  }

  // Buffered holds its rows as SortBytes, charges them again in a later
  // page and gives them back once its Union has ended.
  const uint32_t text = w.evaluator.add([](auto) { return GqlValue::text(std::string(100, 'x')); });
  // Feeds two rows into the buffer: one with the 100-character text and one from the Unit with its
  // slot still null.
  UnionSpec feed;
  feed.width = 1;
  feed.branches.push_back(OperatorSpec{LetSpec{unit_spec(1), {{0, text}}}});
  feed.branches.push_back(OperatorSpec{UnitSpec{1}});
  // Reads the buffer twice, so the two stored rows come out as four.
  UnionSpec replays;
  replays.width = 1;
  replays.branches.push_back(OperatorSpec{ReplaySpec{1}});
  replays.branches.push_back(OperatorSpec{ReplaySpec{1}});
  // The tree borrows from its spec, which must outlive it.
  const OperatorSpec buffered{BufferedSpec{spec_box(std::move(feed)), spec_box(std::move(replays))}};
  auto built = must_build(buffered);
  // The text row measures 72 + 16 + 100 = 188 and the null row 72, together 260.
  const uint64_t held = row_bytes(std::vector<GqlValue>{GqlValue::text(std::string(100, 'x'))}) + 72;
  OpsPage first(db, w.evaluator, {});
  ASSERT_TRUE(*built.op->next_row(first.ctx));
  // The full amount is already charged at the first row, because the input is buffered completely
  // before anything is replayed.
  EXPECT_EQ(first.accounting.used(engine::store::BudgetResource::SortBytes), held);
  OpsPage second(db, w.evaluator, {}, 2);
  ASSERT_TRUE(*built.op->next_row(second.ctx));
  ASSERT_TRUE(*built.op->next_row(second.ctx));
  EXPECT_EQ(second.accounting.used(engine::store::BudgetResource::SortBytes), held);
  // One row came out on the first page and two on the second, so one of the four is left.
  EXPECT_EQ(second.drain(*built.op).size(), 1u);
  EXPECT_EQ(second.accounting.used(engine::store::BudgetResource::SortBytes), 0u);
  // The work total keeps the charge after the buffer has been given back.
  EXPECT_EQ(second.accounting.page_work().sort_bytes, held);

  QueryBudget tight;
  // One byte short of what the two rows need. The text row alone still fits, so the refusal comes
  // while the second row is being buffered, with 260 attempted against 259.
  tight.sort_bytes = held - 1;
  UnionSpec feed2;
  feed2.width = 1;
  feed2.branches.push_back(OperatorSpec{LetSpec{unit_spec(1), {{0, text}}}});
  feed2.branches.push_back(OperatorSpec{UnitSpec{1}});
  UnionSpec replay2;
  replay2.width = 1;
  replay2.branches.push_back(OperatorSpec{ReplaySpec{1}});
  BufferedSpec refused{spec_box(std::move(feed2)), spec_box(std::move(replay2))};
  OpsPage over(db, w.evaluator, tight);
  std::string error;
  over.drain(*must_build(OperatorSpec{std::move(refused)}).op, &error);
  EXPECT_EQ(error, "BudgetExceeded { resource: SortBytes, limit: " + std::to_string(held - 1) +
                       ", attempted: " + std::to_string(held) + " }");
}

}  // namespace
}  // namespace dravino::testing
