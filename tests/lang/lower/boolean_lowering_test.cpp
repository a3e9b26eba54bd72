// The boolean lowering: compiled filters reach a recording consumer as the
// engine's filters, in order and unsimplified, for the one call; the
// consumer's result comes back unchanged and the compiled tree is untouched.
#include "lang/lower/boolean_lowering.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <expected>
#include <string>

#include "core/kernel/fault.h"
#include "lang/lang_error.h"

namespace dravino::lang::lower {
namespace {

namespace geometry = engine::geometry;
namespace spatial = engine::index::spatial;
using compile::CompiledFilter;
using engine::query::KeyBound;
using engine::query::ScalarFilter;

// The index is always 7, so the value v is what tells one scalar from another when a test checks
// the order.
CompiledFilter scalar(int64_t v) {
  return CompiledFilter{CompiledFilter::Scalar{7, {ScalarFilter::Eq{v}}, {}, {}, engine::store::Kind::Text}};
}
// Only the lower bound carries the key. The upper one is open, and describe prints the lower one
// alone.
CompiledFilter key(std::string k) {
  std::vector<uint8_t> bytes(k.begin(), k.end());
  return CompiledFilter{CompiledFilter::Key{KeyBound::included(bytes), KeyBound::unbounded(), {}}};
}
CompiledFilter polygon() {
  // The ring is closed by repeating its first point, hence five points for a square.
  geometry::Polygon square{{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}};
  return CompiledFilter{
      CompiledFilter::Geometry{9, spatial::GeometryPredicate{spatial::GeometryPredicate::Within{geometry::Shape(square)}}, {}}};
}
CompiledFilter any_of(std::vector<CompiledFilter> children) { return CompiledFilter{CompiledFilter::Or{std::move(children)}}; }
CompiledFilter all_of(std::vector<CompiledFilter> children) { return CompiledFilter{CompiledFilter::And{std::move(children)}}; }

// One line per lowered filter: its kind, and for connectives its children.
void describe(const QueryFilter& f, std::string& out) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, QueryFilter::Scalar>) {
          // Both std::get calls expect an equality on an integer, as scalar() builds it. Another
          // kind of scalar filter would throw here.
          out += fmt::format("Scalar({}={})", v.index, std::get<int64_t>(std::get<ScalarFilter::Eq>(v.filter.value).value));
        } else if constexpr (std::is_same_v<V, QueryFilter::Key>) {
          out += fmt::format("Key({})", std::string(v.lower.key.begin(), v.lower.key.end()));
        } else if constexpr (std::is_same_v<V, QueryFilter::Geometry>) {
          out += fmt::format("Geometry({}, {} rings)", v.index,
                             std::get<geometry::Polygon>(v.predicate.shape()).rings.size());
        } else if constexpr (std::is_same_v<V, QueryFilter::Text>) {
          out += fmt::format("Text({}, {}, {})", v.index, v.query, static_cast<int>(v.mode));
        } else if constexpr (std::is_same_v<V, QueryFilter::SemiJoin>) {
          out += fmt::format("Semi({})", v.entities.size());
        } else if constexpr (std::is_same_v<V, QueryFilter::Complement>) {
          out += "Not(";
          describe(*v.child, out);
          out += ')';
        } else if constexpr (std::is_same_v<V, QueryFilter::Union> || std::is_same_v<V, QueryFilter::Intersection>) {
          // The brackets are printed even with no children, which makes an empty connective
          // visible as "Or[]".
          out += std::is_same_v<V, QueryFilter::Union> ? "Or[" : "And[";
          for (size_t i = 0; i < v.children.size(); ++i) {
            if (i > 0) out += ", ";
            describe(v.children[i], out);
          }
          out += ']';
        } else {
          // A filter kind without a branch above still compiles and prints as "?", which matches
          // none of the expected texts.
          out += "?";
        }
      },
      f.value);
}

// Lends `filters` to a consumer that records what it was lent.
std::string lend(const std::vector<CompiledFilter>& filters) {
  int calls = 0;
  // The description is built inside the callback because the lowered filters are only lent for the
  // call. The string returned from it is what the lowering hands back.
  auto seen = lower_boolean_filters(std::span<const CompiledFilter>(filters), [&](std::span<const QueryFilter> lowered) {
    ++calls;
    std::string out;
    for (size_t i = 0; i < lowered.size(); ++i) {
      if (i > 0) out += "; ";
      describe(lowered[i], out);
    }
    return out;
  });
  // The consumer has to run exactly once, even for an empty list, where it is lent an empty span.
  EXPECT_EQ(calls, 1);
  return seen;
}

TEST(BooleanLowering, ReachesTheConsumerInOrderAndUnsimplified) {
  std::vector<CompiledFilter> five;
  five.push_back(scalar(0));
  // An empty Or and the double negation below are shapes a simplifier would remove. Finding them
  // in the output shows that the lowering leaves such work to others.
  five.push_back(any_of({}));
  five.push_back(key("b"));
  five.push_back(compile::negate(compile::negate(key("c"))));
  five.push_back(CompiledFilter{CompiledFilter::Text{4, {engine::index::text::TextMatch::Search, "cta"}, {}}});
  EXPECT_EQ(lend(five), "Scalar(7=0); Or[]; Key(b); Not(Not(Key(c))); Text(4, cta, 3)");

  std::vector<CompiledFilter> nested;
  nested.push_back(all_of({scalar(1), any_of({key("a"), scalar(2), key("z")}), all_of({scalar(3)})}));
  // Two entities go in, and describe prints only how many there are.
  nested.push_back(CompiledFilter{CompiledFilter::Semi{{{1, {3}}, {4, {3}}}}});
  EXPECT_EQ(lend(nested), "And[Scalar(7=1), Or[Key(a), Scalar(7=2), Key(z)], And[Scalar(7=3)]]; Semi(2)");
  EXPECT_EQ(lend({}), "");
}

// Covers a geometry at the top level, inside an Or and under a Not, since each place is reached
// through a different step of the recursion.
TEST(BooleanLowering, GeometryCopiesLiveForTheCallOnly) {
  std::vector<CompiledFilter> filters;
  filters.push_back(polygon());
  filters.push_back(any_of({polygon(), compile::negate(polygon())}));
  EXPECT_EQ(lend(filters), "Geometry(9, 1 rings); Or[Geometry(9, 1 rings), Not(Geometry(9, 1 rings))]");
  // Under AddressSanitizer a copy that outlived the call, or a compiled
  // shape freed with it, shows here.
  auto shape_of = [](const CompiledFilter& f) { return std::get<CompiledFilter::Geometry>(f.value).predicate.shape(); };
  const geometry::Shape square = shape_of(polygon());
  const auto& children = std::get<CompiledFilter::Or>(filters[1].value).children;
  // Read only after the lowering has returned: the compiled shapes must still be there and equal
  // to a freshly built one.
  EXPECT_EQ(shape_of(filters[0]), square);
  EXPECT_EQ(shape_of(children[0]), square);
  EXPECT_EQ(shape_of(*std::get<CompiledFilter::Not>(children[1].value).child), square);
}

TEST(BooleanLowering, TheConsumersErrorReturnsUnchanged) {
  std::vector<CompiledFilter> filters;
  filters.push_back(all_of({}));
  // The consumer picks the result type, here a LangResult<int>, and its error has to come back as
  // it was, with no wrapping or change of kind.
  auto result = lower_boolean_filters(std::span<const CompiledFilter>(filters),
                                      [](std::span<const QueryFilter>) -> LangResult<int> {
                                        return std::unexpected(LangError::engine("a conjunction needs at least one leaf"));
                                      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LangError::engine("a conjunction needs at least one leaf"));
  // The leaf lowering accepts no connectives, so giving it the And from above is an internal fault
  // that is thrown, not an error that is returned.
  EXPECT_THROW((void)lower_boolean_leaf(filters[0]), kernel::InternalFault);
}

}  // namespace
}  // namespace dravino::lang::lower
