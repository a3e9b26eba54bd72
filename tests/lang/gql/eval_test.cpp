// The evaluator of GQL expressions over rows of a real database: NULL flow,
// three-valued logic, comparisons, IN, CASE, COALESCE, NULLIF and list
// literals; the error stash that carries language errors across the
// runtime; the node and edge reads expressions make, with what they
// charge; and list folds over bindings of stored elements.
#include "lang/gql/evaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/engine/catalog/key_space.h"
#include "core/engine/query/gql/node_reads.h"
#include "support/gql_bind.h"
#include "support/graph_fixture.h"

namespace dravino::lang::gql {
namespace {

namespace rt = engine::query::gql;
using engine::run::BudgetMeter;
using engine::run::QueryBudget;
using engine::store::Column;
using engine::store::EntityId;
using engine::store::Kind;
using testing::must;

// The expected string is either a value's debug text or an error's display text, so one table can
// mix cases that succeed with cases that fail.
struct EvalCase {
  const char* expr;
  const char* expected;
};

// GoogleTest builds a new fixture for each test, so a damaged row, a spent budget or a set
// parameter in one test does not reach the next.
class GqlEvalSemantics : public ::testing::Test {
 protected:
  // The order of the puts matters: expected texts such as "n1:2.1" and the sequences 1 and 2 of
  // [n, m] depend on ann being stored first and bob second.
  GqlEvalSemantics() {
    people_ = must(fixture_.db().create_collection(
        "public", "people", {{{"name", Kind::Text}, {"v", Kind::vector(2)}, {"j", Kind::Json}, {"at", Kind::Point}}}));
    // The members age, gone and tags have no declared column, while name, v, j and at do, so the
    // property tests cover both kinds of storage from one row.
    ann_ = must(fixture_.db().put(people_, "ann",
                                  JsonValue::parse(R"({"name": "Ann", "v": [0.5, -1], "j": {"a": [1]},
                                                       "at": {"type": "Point", "coordinates": [1, 2]},
                                                       "age": 41, "gone": null, "tags": ["x"]})")));
    // Bob lacks v and age and holds a JSON null in the declared column j; the tests rely on all
    // three reading as Null.
    bob_ = must(fixture_.db().put(people_, "bob", JsonValue::parse(R"({"name": "Bob", "j": null})")));
  }

  // n is ann, m is bob, o is NULL, e is the edge in edge_.
  std::string eval(std::string_view text, bool condition = false) {
    // Values stand in the order in which the names are bound below: n, m and o take slots 0 to 2
    // and e takes slot 3. Changing one list without the other would bind names to the wrong
    // values.
    const std::vector<GqlValue> row = {GqlValue::node(ann_), GqlValue::node(bob_), GqlValue(), GqlValue::edge(edge_)};
    // The context is new on each call but uses the fixture's meter, so charges add up over
    // successive calls until limit() replaces the meter.
    rt::EvalContext context{fixture_.db(), params_, *meter_};
    return testing::eval_gql_text(text, row, context, {{"n", "m", "o"}, {"e"}}, condition);
  }
  void expect_all(std::span<const EvalCase> cases, bool condition = false) {
    for (const EvalCase& c : cases) EXPECT_EQ(eval(c.expr, condition), c.expected) << c.expr;
  }
  // Replacing the meter also sets its counts back to zero, so limit({}) serves as a reset under
  // the default budget.
  void limit(QueryBudget budget) {
    budget_ = budget;
    meter_ = std::make_unique<BudgetMeter>(budget_);
  }

  testing::GraphFixture fixture_;
  uint32_t people_ = 0;
  EntityId ann_, bob_;
  // Stays default-built, with no stored edge behind it, until EdgePropertyReads links one.
  rt::EdgeRef edge_;
  // Parameters count from one in the text: $1 is params_[0] and $2 is params_[1].
  std::vector<GqlValue> params_;
  QueryBudget budget_;
  // The initializer reads budget_, so this member must stay declared after it.
  std::unique_ptr<BudgetMeter> meter_ = std::make_unique<BudgetMeter>(budget_);
};

TEST_F(GqlEvalSemantics, LogicAndComparison) {
  // The 1 / 0 operands show which side is evaluated: FALSE AND skips it, while TRUE AND needs it
  // and fails with 22012. The large pair is 2^53 + 1 against 2^53 as a float; turning the integer
  // into a double would round it to 2^53 and make the comparison false. NOT n IS NULL is true
  // because IS NULL binds before NOT.
  const EvalCase values[] = {
      {"FALSE AND 1 / 0 = 1", "Bool(false)"},
      {"TRUE OR 1 / 0 = 1", "Bool(true)"},
      {"TRUE AND 1 / 0 = 1", "division by zero (SQLSTATE 22012)"},
      {"NULL AND FALSE", "Bool(false)"},
      {"NULL OR TRUE", "Bool(true)"},
      {"NULL AND TRUE", "Null"},
      {"NULL OR FALSE", "Null"},
      {"NOT NULL", "Null"},
      {"NOT FALSE", "Bool(true)"},
      {"NULL = NULL", "Null"},
      {"1 = 1.0", "Bool(true)"},
      {"2 < 2.5", "Bool(true)"},
      {"9007199254740993 > 9007199254740992.0", "Bool(true)"},
      {"'ab' < 'b'", "Bool(true)"},
      {"'a' < 'ab'", "Bool(true)"},
      {"FALSE < TRUE", "Bool(true)"},
      {"CAST('{\"a\": 1}' AS JSONB) = CAST('{\"a\": 1}' AS JSONB)", "Bool(true)"},
      {"'a' = 1", "text = an integer does not compare (SQLSTATE 42804)"},
      {"[1] = [1]", "a list = a list does not compare (SQLSTATE 42804)"},
      {"CAST('1' AS JSONB) < CAST('2' AS JSONB)", "JSON < JSON does not compare (SQLSTATE 42804)"},
      {"n = n", "Bool(true)"},
      {"n <> m", "Bool(true)"},
      {"n < m", "a node < a node does not compare (SQLSTATE 42804)"},
      {"e = e", "Bool(true)"},
      {"NOT 'x'", "a condition is true, false or null, not text (SQLSTATE 42804)"},
      {"o IS NULL", "Bool(true)"},
      {"NOT n IS NULL", "Bool(true)"},
  };
  expect_all(values);
  // In condition mode the result is a truth value, so NULL = NULL gives UNKNOWN here where the
  // value table above expects Null.
  const EvalCase conditions[] = {
      {"'x'", "a condition is true, false or null, not text (SQLSTATE 42804)"},
      {"1", "a condition is true, false or null, not an integer (SQLSTATE 42804)"},
      {"NULL = NULL", "UNKNOWN"},
      {"1 < 2", "TRUE"},
  };
  expect_all(conditions, true);
}

TEST_F(GqlEvalSemantics, InCaseCoalesceNullIfAndLists) {
  // IN stops at the first match: 1 IN (1, 'a') is true, but 3 goes on to 'a' and fails on the
  // types. With no match, a NULL item leaves the answer Null. CASE NULL WHEN NULL falls to ELSE
  // because a NULL comparison is not true, and NULLIF(1, NULL) keeps 1 for the same reason. In [1,
  // 2.5] the integer is widened, giving 1.0 and 2.5 with element type Float.
  const EvalCase cases[] = {
      {"3 IN (1, NULL)", "Null"},
      {"1 IN (1, NULL)", "Bool(true)"},
      {"3 IN (1, 2)", "Bool(false)"},
      {"1 IN (1, 'a')", "Bool(true)"},
      {"3 IN (1, 'a')", "an integer = text does not compare (SQLSTATE 42804)"},
      {"NULL IN (1 / 0)", "Null"},
      {"1 IN (1, 1 / 0)", "Bool(true)"},
      {"3 NOT IN (1, 2)", "Bool(true)"},
      {"2 IN [1, 2.0]", "Bool(true)"},
      {"CASE NULL WHEN NULL THEN 1 ELSE 2 END", "Int(2)"},
      {"CASE 1 WHEN 2 THEN 1 / 0 WHEN 1 THEN 'one' ELSE 1 / 0 END", "Text(\"one\")"},
      {"CASE WHEN FALSE THEN 1 END", "Null"},
      {"CASE WHEN NULL THEN 1 WHEN TRUE THEN 2 END", "Int(2)"},
      {"CASE WHEN 'x' THEN 1 END", "a condition is true, false or null, not text (SQLSTATE 42804)"},
      {"CASE 1 WHEN 'a' THEN 1 END", "an integer = text does not compare (SQLSTATE 42804)"},
      {"COALESCE(NULL, NULL)", "Null"},
      {"COALESCE(NULL, 2, 1 / 0)", "Int(2)"},
      {"NULLIF(1, 1)", "Null"},
      {"NULLIF(1, NULL)", "Int(1)"},
      {"NULLIF('a', 1)", "text = an integer does not compare (SQLSTATE 42804)"},
      {"[1, 2.5]", "List(ListRef { items: [Float(1.0), Float(2.5)], elem: Float })"},
      {"[NULL, NULL]", "List(ListRef { items: [Null, Null], elem: Unknown })"},
      {"[1, 'a']",
       "a list literal holds values of one kind, and this one holds a value of type BIGINT and a value of type TEXT "
       "(SQLSTATE 42804)"},
      {"[n, m]", "List(ListRef { items: [Node(NodeRef(EntityId { collection: CollectionId(2), sequence: 1 })), "
                 "Node(NodeRef(EntityId { collection: CollectionId(2), sequence: 2 }))], elem: Node([]) })"},
      {"LOWER(NULL)", "Null"},
      {"PATH_LENGTH(o)", "Null"},
      {"PATH_LENGTH(n)", "PATH_LENGTH takes a path, not a node (SQLSTATE 42804)"},
      {"ELEMENT_ID(n)", "Text(\"n1:2.1\")"},
  };
  expect_all(cases);
}

TEST_F(GqlEvalSemantics, InOverAParameter) {
  // An empty list decides the answer alone: even a NULL left side gives false, and the division by
  // zero in the next check does not surface.
  params_ = {GqlValue::list({}, GqlType()), GqlValue()};
  EXPECT_EQ(eval("$2 IN $1"), "Bool(false)");
  EXPECT_EQ(eval("1 / 0 IN $1"), "Bool(false)");
  // With one item there is something to compare, so the same NULL left side now gives Null instead
  // of false.
  params_ = {GqlValue::list({GqlValue::integer(1)}, GqlType::of(GqlType::Tag::Int)), GqlValue()};
  EXPECT_EQ(eval("$2 IN $1"), "Null");
  EXPECT_EQ(eval("1 IN $1"), "Bool(true)");
  params_ = {GqlValue::integer(5), GqlValue()};
  EXPECT_EQ(eval("1 IN $1"), "IN takes a list here, not a value of type BIGINT (SQLSTATE 42804)");
  // A NULL in place of the list makes the result Null, unlike the integer above, which is a type
  // error.
  params_ = {GqlValue(), GqlValue()};
  EXPECT_EQ(eval("1 IN $1"), "Null");
}

TEST_F(GqlEvalSemantics, StashCarriesTheLastLanguageError) {
  GqlPlan plan;
  // The position in plan.expressions is the index handed to the evaluator: 0 is the text literal,
  // 1 the division.
  plan.expressions.push_back(testing::bind_gql_for_test("'x'"));
  plan.expressions.push_back(testing::bind_gql_for_test("1 / 0"));
  PlanEvaluator evaluator(plan);
  rt::EvalContext context{fixture_.db(), {}, *meter_};

  auto truth = evaluator.evaluate_condition(0, {}, context);
  ASSERT_FALSE(truth.has_value());
  // Across the runtime the language error travels as the engine's
  // InvalidInput with the error's text.
  EXPECT_EQ(truth.error().kind(), engine::run::QueryError::Kind::Database);
  EXPECT_EQ(truth.error().error().kind(), engine::Error::Kind::InvalidInput);
  EXPECT_EQ(truth.error().error().message(), "a condition is true, false or null, not text (SQLSTATE 42804)");
  // The first error was never taken, so this second failure has to replace it in the stash; the
  // check below would otherwise see the condition error.
  auto value = evaluator.evaluate_value(1, {}, context);
  ASSERT_FALSE(value.has_value());
  // Taking the error also empties the stash, which the next check depends on.
  LangError taken = evaluator.take_error(std::move(value.error()));
  EXPECT_EQ(taken, LangError::sql("division by zero", "22012"));

  // Nothing stashed now: the runtime's own error is converted.
  const auto budget = engine::run::QueryError::budget_exceeded(engine::store::BudgetResource::PrimaryReads, 1, 2);
  EXPECT_EQ(evaluator.take_error(budget), LangError::from_query(budget));
  EXPECT_EQ(evaluator.take_error(evaluator.overflow_error()), LangError::sql("bigint out of range", "22003"));
}

TEST_F(GqlEvalSemantics, NodePropertyReads) {
  // A node's key answers to both _key and __zq_key. An absent member and a stored JSON null both
  // read as Null, even in the JSON column of m, where Json(Null) might be expected. A property of
  // the NULL node o is Null too.
  const EvalCase cases[] = {
      {"n._key", "Text(\"ann\")"},
      {"n.__zq_key", "Text(\"ann\")"},
      {"n.name", "Text(\"Ann\")"},
      {"n.age", "Int(41)"},
      {"n.v", "Vector([0.5, -1.0])"},
      {"n.j", "Json(Object {\"a\": Array [Number(1)]})"},
      {"n.at", "Geo(Object {\"coordinates\": Array [Number(1.0), Number(2.0)], \"type\": String(\"Point\")})"},
      {"n.tags", "Json(Array [String(\"x\")])"},
      {"n.missing", "Null"},
      {"n.gone", "Null"},
      {"m.j", "Null"},
      {"m.v", "Null"},
      {"o.name", "Null"},
  };
  expect_all(cases);
}

TEST_F(GqlEvalSemantics, ReadsChargeTheMeterAndStopAtItsLimit) {
  QueryBudget budget;
  budget.primary_reads = 2;
  limit(budget);
  // COALESCE stops at 1 before reaching n.name, and a NULL node has no row to read, so neither
  // call may charge a read.
  EXPECT_EQ(eval("COALESCE(NULL, 1, n.name)"), "Int(1)");
  EXPECT_EQ(eval("o.name"), "Null");
  EXPECT_EQ(meter_->used().primary_reads, 0u);
  // Each operand reads and decodes its own row, which uses up the limit of exactly 2.
  EXPECT_EQ(eval("n.name || m.name"), "Text(\"AnnBob\")");
  EXPECT_EQ(meter_->used().primary_reads, 2u);
  EXPECT_EQ(meter_->used().row_decodes, 2u);
  // The count carries over from the previous call: two reads are used, so this one is attempt 3
  // against a limit of 2.
  EXPECT_EQ(eval("n.name"), "engine: BudgetExceeded { resource: PrimaryReads, limit: 2, attempted: 3 }");

  // A vector member charges its sidecar and lanes.
  limit({});
  EXPECT_EQ(eval("n.v"), "Vector([0.5, -1.0])");
  EXPECT_EQ(meter_->used().vector_sidecars, 1u);
  // The column is declared as a vector of 2, hence two lanes for one sidecar.
  EXPECT_EQ(meter_->used().vector_lanes, 2u);
}

TEST_F(GqlEvalSemantics, NodeRowsThatAreGoneOrDamaged) {
  auto& db = fixture_.db();
  const auto key = engine::catalog::row_key(people_, ann_.sequence);
  auto stored = must(engine::store::lift(db.store().get(key)));
  ASSERT_TRUE(stored.has_value());
  // The last byte of the row cut off: the read of a member fails inside
  // the row, not with a missing row.
  std::vector<uint8_t> damaged(stored->begin(), stored->end() - 1);
  // Writes through the store rather than db.put, which takes a document and could not leave a
  // truncated row.
  must(engine::store::lift(must(db.begin_store_write())->put(key, damaged)));
  const std::string damaged_read = eval("n.tags");
  // Only the start of the message is checked, leaving the row decoder's detail free to change.
  EXPECT_TRUE(damaged_read.starts_with("engine: Database(Corrupt(\"dense-v3 row: ")) << damaged_read;

  // The row under test still holds bob's id after the removal, so the read reports corruption
  // rather than Null.
  must(db.remove(people_, "bob"));
  EXPECT_EQ(eval("m.name"), "engine: Database(Corrupt(\"a graph node's row is missing\"))");
  // The read that just reported a missing row now reports Failed. Keep this step last, since it
  // changes what reads of this database return.
  db.poison();
  EXPECT_EQ(eval("m.name"), "engine: Database(Failed)");
}

TEST_F(GqlEvalSemantics, EdgePropertyReads) {
  auto& db = fixture_.db();
  // The edge stores a member named __zq_key, yet e._key reads as Null: the alias that nodes have
  // does not apply to edges.
  const auto key = must(db.link(ann_, "knows", bob_, JsonValue::parse(R"({"w": 5, "nul": null, "__zq_key": 1})")));
  // With a null bag, properties come from the stored edge and each read is charged.
  edge_ = rt::EdgeRef{key, 0, nullptr};
  const EvalCase cases[] = {{"e.w", "Int(5)"}, {"e.nul", "Null"}, {"e.missing", "Null"}, {"e._key", "Null"}};
  expect_all(cases);
  EXPECT_EQ(meter_->used().graph_edges, 4u);  // read again every time

  limit({});
  // The bag says 7 while the store says 5, so 7 + 7 = 14 proves that the bag is used; the count of
  // zero below confirms that no edge was read.
  edge_.bag = std::make_shared<const JsonValue>(JsonValue::parse(R"({"w": 7})"));
  EXPECT_EQ(eval("e.w + e.w"), "Int(14)");
  // A bag that is not an object has no members, so the property is Null and not an error.
  edge_.bag = std::make_shared<const JsonValue>(JsonValue::array({1}));
  EXPECT_EQ(eval("e.w"), "Null");
  EXPECT_EQ(meter_->used().graph_edges, 0u);

  QueryBudget budget;
  budget.graph_edges = 1;
  limit(budget);
  // Dropping the bag sends reads back to the store: the first spends the whole limit of 1 and the
  // second is refused.
  edge_.bag = nullptr;
  EXPECT_EQ(eval("e.w"), "Int(5)");
  EXPECT_EQ(eval("e.w"), "engine: BudgetExceeded { resource: GraphEdges, limit: 1, attempted: 2 }");
}

// Folds over list bindings of stored nodes and edges: the argument reads
// each element's properties from the store, the folded slot alone stands
// for the element, and the fold's errors come out with their SQLSTATE.
TEST_F(GqlEvalSemantics, ListFoldsOverStoredElements) {
  auto& db = fixture_.db();
  const rt::EdgeRef heavy{must(db.link(ann_, "knows", bob_, JsonValue::parse(R"({"w": 5})"))), 0, nullptr};
  const rt::EdgeRef light{must(db.link(bob_, "knows", ann_, JsonValue::parse(R"({"w": 2.5})"))), 0, nullptr};
  const GqlValue ann = GqlValue::node(ann_), bob = GqlValue::node(bob_);
  // ns, es, NULL, an integer, ann.
  const std::vector<GqlValue> row = {GqlValue::list({ann, bob, ann}, GqlType::node({})),
                                     GqlValue::list({GqlValue::edge(heavy), GqlValue::edge(light)}, GqlType::edge({})),
                                     GqlValue(), GqlValue::integer(7), ann};
  // The slot names the row value to fold; the argument is evaluated for each element of that list.
  const auto fold = [](GqlAggregate function, uint16_t slot, BoundExpr arg, bool distinct = false) {
    return BoundExpr{BoundExpr::ListAggregate{boxed(std::move(arg)), slot, function, distinct}};
  };
  const auto node_property = [](uint16_t slot, const char* name) {
    return BoundExpr{BoundExpr::NodeProperty{slot, name}};
  };
  // Shared by folds over slots 0, 2, 3 and 4, so its 0 does not select the operand's slot.
  const BoundExpr element{BoundExpr::FoldedElement{0}};
  struct Case {
    const char* what;
    BoundExpr expr;
    const char* expected;
  };
  // The list ns is ann, bob, ann, and bob has no age. COUNT skips his Null and gives 2, while
  // ARRAY_AGG keeps it between the two 41s. COUNT(DISTINCT ns) gives 2 because ann repeats. A
  // property on slot 4 is not the folded slot, so it reads ann from the row for each of the three
  // elements: 3 * 41 = 123. SUM(es.w) is 5 + 2.5.
  const Case cases[] = {
      {"SUM(es.w)", fold(GqlAggregate::Sum, 1, BoundExpr{BoundExpr::EdgeProperty{1, "w"}}), "Float(7.5)"},
      {"COUNT(ns.age)", fold(GqlAggregate::Count, 0, node_property(0, "age")), "Int(2)"},
      {"COUNT(DISTINCT ns)", fold(GqlAggregate::Count, 0, element, true), "Int(2)"},
      {"MAX(ns.age)", fold(GqlAggregate::Max, 0, node_property(0, "age")), "Int(41)"},
      {"ARRAY_AGG(ns.age)", fold(GqlAggregate::ArrayAgg, 0, node_property(0, "age")),
       "List(ListRef { items: [Int(41), Null, Int(41)], elem: Int })"},
      {"another slot is read from the row", fold(GqlAggregate::Sum, 0, node_property(4, "age")), "Int(123)"},
      {"a NULL operand", fold(GqlAggregate::Count, 2, element), "Null"},
      {"AVG(ns.name)", fold(GqlAggregate::Avg, 0, node_property(0, "name")),
       "AVG takes numbers, not text (SQLSTATE 42804)"},
      {"an integer operand", fold(GqlAggregate::Sum, 3, element), "SUM folds a list, not an integer (SQLSTATE 42804)"},
      {"a node operand", fold(GqlAggregate::Min, 4, element), "MIN folds a list, not a node (SQLSTATE 42804)"},
  };
  for (const Case& c : cases) {
    GqlPlan plan;
    plan.expressions.push_back(c.expr);
    // A new evaluator per case keeps a stashed error from one case out of the next.
    PlanEvaluator evaluator(plan);
    rt::EvalContext context{db, params_, *meter_};
    auto value = evaluator.evaluate_value(0, row, context);
    // The error is taken from the stash rather than shown directly, so that its text carries the
    // SQLSTATE.
    EXPECT_EQ(value ? value->debug_text() : evaluator.take_error(std::move(value.error())).display(), c.expected)
        << c.what;
  }
}

TEST(GqlMemberNames, KeyShownAsUnderscoreKeyWhereItSorts) {
  const JsonValue document = JsonValue::parse(R"({"b": 1, "_a": 2, "__zq_key": "k", "A": 3})");
  // Names follow byte order of the stored key: A, then __zq_key, then _a, since '_' sorts before
  // 'a', then b. The key is renamed in place; sorting by the shown name would put _a before _key.
  EXPECT_EQ(rt::document_field_names(document), (std::vector<std::string>{"A", "_key", "_a", "b"}));
  // Edges keep the stored name, as __zq_key is an ordinary property there.
  EXPECT_EQ(rt::edge_property_names(document), (std::vector<std::string>{"A", "__zq_key", "_a", "b"}));
  EXPECT_TRUE(rt::edge_property_names(JsonValue::array({1})).empty());
}

}  // namespace
}  // namespace dravino::lang::gql
