// Score expressions compiled against a real catalog, and the walkers the
// executors ask before they evaluate one.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/engine/query/score_expr.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"
#include "support/query_refusal.h"

namespace dravino::engine::query {
namespace {

using testing::refusal;

using index::text::FrequencyReuseKey;
using index::text::TextMatch;
using run::CandidateDriver;
using store::Kind;
using testing::must;

using Node = ScoreNode;
// Operands are shared and immutable, so copying a node into a larger tree copies only its top and
// leaves the subtree usable elsewhere.
Node::Operand op(Node node) { return std::make_shared<const Node>(std::move(node)); }
Node literal(double v) { return {Node::Literal{v}}; }
Node add(Node l, Node r) { return {Node::Add{op(std::move(l)), op(std::move(r))}}; }
Node neg(Node n) { return {Node::Neg{op(std::move(n))}}; }

// Reads the descriptor, changes its lifecycle and writes the whole of it back, so the other fields
// keep their values.
void make_ready(database::Database& db, uint64_t index) {
  auto descriptor = must(db.index_descriptor(index));
  descriptor.lifecycle = {catalog::IndexState::Ready, 0};
  must(db.write_index_descriptor(descriptor));
}

class ScoreExprTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so all the indexes exist by now. The text index goes
  // through the table's own helper, the other four through make_ready.
  ScoreExprTest() {
    table.set_ready(body);
    for (auto index : {number, label, place, other_place}) make_ready(db(), index);
  }

  database::Database& db() { return fixture.db(); }

  // Each call starts at depth 1 with a fresh leaf count, so no expression is charged for the
  // leaves of an earlier one.
  run::QueryResult<ScoreExpr> compile(const Node& node) {
    uint64_t leaves = 0;
    return compile_score_expr(db(), things, node, 1, leaves);
  }
  std::string outcome(const Node& node) {
    auto compiled = compile(node);
    return compiled ? "ok" : compiled.error().display();
  }
  // Throws with the error text, so a test that needs the expression ends there and does not go on
  // with a failed result.
  ScoreExpr must_compile(const Node& node) {
    auto compiled = compile(node);
    if (!compiled) throw std::runtime_error(compiled.error().display());
    return std::move(*compiled);
  }

  // The order of these members matters: the table needs the fixture, the collection number needs
  // the table, and each index needs the collection. Members are initialised in the order they are
  // declared.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "things", {{"n", Kind::Int}, {"p", Kind::Point}, {"q", Kind::Point}, {"t", Kind::Text}}};
  uint32_t things = table.collection();
  uint64_t number = fixture.add_scalar_index(things, "n_index", "n", Kind::Int);
  uint64_t label = fixture.add_scalar_index(things, "t_index", "t", Kind::Text);
  uint64_t place = must(testing::add_point_index(db(), things, "p_index", "p", false));
  uint64_t other_place = must(testing::add_point_index(db(), things, "q_index", "q", true));
  uint64_t body = table.add_index("t_text", "t");
};

TEST_F(ScoreExprTest, DepthAndLeafBoundsAndLeafChecks) {
  Node deepest = literal(1), too_deep = literal(1);
  // The literal counts as one level, so 31 negations reach exactly 32 and one more makes 33.
  for (int i = 0; i < 31; ++i) deepest = neg(deepest);
  too_deep = neg(deepest);
  Node eight = literal(0);
  // Seven additions onto the first literal make eight leaves at a depth of only 8, so the depth
  // bound cannot be what refuses the ninth leaf.
  for (int i = 1; i < 8; ++i) eight = add(eight, literal(i));
  const Node unknown_index{Node::Scalar{99'999}};
  // Range ends count as valid, as 180 and -90 show. With both coordinates out of range, as in
  // (-200, 91), the longitude is reported, so it is checked first. A text scalar index and a point
  // index are refused with different messages: one has the wrong kind of value, the other is no
  // scalar index at all.
  const struct {
    Node node;
    std::string outcome;
  } cases[] = {
      {deepest, "ok"},
      {too_deep, refusal("score expression depth exceeds 32")},
      {eight, "ok"},
      // The ninth leaf fails on the count, before its index is looked up.
      {add(eight, unknown_index), refusal("score expression has more than 8 leaves")},
      {add(literal(1), unknown_index), "Database(NotFound(\"index\"))"},
      {Node{Node::Scalar{number}}, "ok"},
      {add(literal(1), Node{Node::Scalar{label}}), refusal("score scalar requires an Int, Real or Bool scalar index")},
      {Node{Node::Scalar{place}}, refusal("query requires a scalar index")},
      {Node{Node::Distance{place, 180, -90}}, "ok"},
      {Node{Node::Distance{place, std::nan(""), 0}}, refusal("longitude must be finite")},
      {Node{Node::Distance{place, 180.5, 0}}, refusal("longitude is outside [-180, 180]")},
      {Node{Node::Distance{place, 0, INFINITY}}, refusal("latitude must be finite")},
      {Node{Node::Distance{place, -200, 91}}, refusal("longitude is outside [-180, 180]")},
      {Node{Node::Distance{place, 0, -90.25}}, refusal("latitude is outside [-90, 90]")},
      {Node{Node::Distance{number, 0, 0}}, refusal("query requires a spatial-point index")},
      {Node{Node::Bm25{body, "red fox", TextMatch::Phrase}}, "ok"},
      {Node{Node::SearchScore{body, "red"}}, "ok"},
      {Node{Node::Neg{}}, refusal("score expression operand is missing")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.node), c.outcome);
}

// A leaf stays within the driver only if both kind and index fit: a Scalar driver on the point
// index does not serve a distance. Bm25 in Any mode needs no row even under an entity scan, while
// Phrase does even under its own text driver. One leaf that reads beyond is enough for the whole
// expression, however deep it sits.
TEST_F(ScoreExprTest, RowReadsDependOnTheDriver) {
  const auto driver = [](CandidateDriver::Kind kind, uint64_t index) { return CandidateDriver{kind, index}; };
  using K = CandidateDriver::Kind;
  const Node distance{Node::Distance{place, 10, 20}};
  const Node scalar{Node::Scalar{number}};
  const struct {
    Node node;
    CandidateDriver driver;
    bool beyond;
  } cases[] = {
      {distance, driver(K::Spatial, place), false},
      {distance, driver(K::Nearest, place), false},
      {distance, driver(K::Spatial, other_place), true},
      {distance, driver(K::Scalar, place), true},
      {distance, driver(K::Entities, 0), true},
      {scalar, driver(K::Scalar, number), false},
      {scalar, driver(K::Scalar, label), true},
      {scalar, driver(K::Spatial, number), true},
      {Node{Node::Bm25{body, "red fox", TextMatch::Any}}, driver(K::Entities, 0), false},
      {Node{Node::Bm25{body, "red fox", TextMatch::Phrase}}, driver(K::Text, body), true},
      {Node{Node::SearchScore{body, "red"}}, driver(K::Entities, 0), false},
      {add(literal(2), neg(add(literal(1), distance))), driver(K::Entities, 0), true},
      {add(scalar, distance), driver(K::Nearest, place), true},
      {add(literal(2), literal(3)), driver(K::Entities, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(must_compile(c.node).reads_beyond_driver(c.driver), c.beyond) << c.driver.display();
  }

  // Only the scalar leaf counts here: the point index is not reported although the distance leaf
  // uses it. A literal matches no index, not even number 0.
  const auto both = must_compile(add(neg(literal(1)), add(distance, scalar)));
  EXPECT_TRUE(both.reads_index(number));
  EXPECT_FALSE(both.reads_index(place));
  EXPECT_FALSE(must_compile(literal(1)).reads_index(0));
}

TEST_F(ScoreExprTest, TextLeavesTakeTheDrivingStreamOnlyForItsOwnQuery) {
  using Stream = FrequencyReuseKey::Stream;
  // The same terms as the driving query in another order, which must still count as the same
  // query. Each of the next two leaves differs in one respect, the mode or the set of terms.
  const Node same{Node::Bm25{body, "fox red", TextMatch::Any}};
  const Node other_mode{Node::Bm25{body, "red fox", TextMatch::All}};
  const Node other_terms{Node::Bm25{body, "red", TextMatch::Any}};
  auto expr = must_compile(add(same, neg(add(other_mode, add(other_terms, Node{Node::Scalar{number}})))));
  auto prepared = index::text::prepare_text_query(db(), things, body, "red fox", TextMatch::Any);
  ASSERT_TRUE(prepared);
  const auto& driving = *prepared;

  // Follows the exact shape built above and returns the keys of the three text leaves from left to
  // right. std::get throws if that shape changes, so the two must be edited together.
  const auto marks = [](const ScoreExpr& e) {
    std::vector<FrequencyReuseKey> found;
    const auto& top = std::get<ScoreExpr::Add>(e.value);
    found.push_back(std::get<ScoreExpr::Bm25>(top.left->value).query.frequency_reuse_key);
    const auto& inner = std::get<ScoreExpr::Add>(std::get<ScoreExpr::Neg>(top.right->value).operand->value);
    found.push_back(std::get<ScoreExpr::Bm25>(inner.left->value).query.frequency_reuse_key);
    const auto& innermost = std::get<ScoreExpr::Add>(inner.right->value);
    found.push_back(std::get<ScoreExpr::Bm25>(innermost.left->value).query.frequency_reuse_key);
    return found;
  };
  // Only the matching leaf takes the stream, but the number 3 is written to all three, including
  // those that keep their own.
  expr.bind_driver_text(driving, {Stream::FromFilter, 3}, true);
  EXPECT_EQ(marks(expr), (std::vector<FrequencyReuseKey>{
                             {Stream::FromFilter, 3}, {Stream::Own, 3}, {Stream::Own, 3}}));
  // A driving query of more than 8 terms shares with no leaf.
  expr.bind_driver_text(driving, {Stream::FromOrder, 0}, false);
  // The first leaf goes back to Own, so each binding replaces the marks of the one before.
  EXPECT_EQ(marks(expr),
            (std::vector<FrequencyReuseKey>{{Stream::Own, 0}, {Stream::Own, 0}, {Stream::Own, 0}}));
  // Binding with sharing allowed again marks the first leaf anew, so a refused binding leaves
  // nothing behind that blocks a later one.
  expr.bind_driver_text(driving, {Stream::FromOrder, 0}, true);
  EXPECT_EQ(marks(expr)[0], (FrequencyReuseKey{Stream::FromOrder, 0}));
}

}  // namespace
}  // namespace dravino::engine::query
