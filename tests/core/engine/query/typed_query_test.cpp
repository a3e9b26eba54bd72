// The pieces of a typed query that need no database: driver summaries as
// EXPLAIN prints them, scalar values turned into key spans, and the box and
// cells a geometry filter probes.
#include "core/engine/query/typed_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/engine/index/spatial/arc_box.h"
#include "core/engine/query/geometry_filter.h"
#include "core/engine/query/scalar_filter.h"
#include "support/bytes.h"
#include "support/random_shape.h"
#include "support/query_refusal.h"

namespace dravino::engine::query {
namespace {

using testing::refusal;

using geometry::Position;
using geometry::Shape;
using index::spatial::GeometryPredicate;
using run::CandidateDriver;
using store::Kind;
using testing::from_hex;
using testing::to_hex;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives one string for either outcome, so a single EXPECT_EQ checks success as "ok" and a refusal
// by its displayed text. The template lets it take results of different payload types.
template <typename T>
std::string failure(const run::QueryResult<T>& r) {
  return r ? "ok" : r.error().display();
}


// The kind decides which of the driver's values are printed. In the initialisers the second value
// is the index id, the third the filter and the fourth fallback_world, so {K::Graph, 0, 2} prints
// only "filter: 2" and leaves the 0 out. The VamanaVector case uses the largest 64-bit unsigned
// id, which a signed conversion would print as -1.
TEST(CandidateDriverText, PrintsAsExplainShowsIt) {
  using K = CandidateDriver::Kind;
  const struct {
    CandidateDriver driver;
    const char* text;
  } cases[] = {
      {{K::Entities}, "Entities"},
      {{K::Keys}, "Keys"},
      {{K::Scalar, 7}, "Scalar(IndexId(7))"},
      {{K::Text, 4}, "Text(IndexId(4))"},
      {{K::ExactVector, 1}, "ExactVector(IndexId(1))"},
      {{K::QuantizedVector, 2}, "QuantizedVector(IndexId(2))"},
      {{K::VamanaVector, 18446744073709551615u}, "VamanaVector(IndexId(18446744073709551615))"},
      {{K::Graph, 0, 2}, "Graph { filter: 2 }"},
      {{K::Membership, 0, 5}, "Membership { filter: 5 }"},
      {{K::Nearest, 9}, "Nearest { index: IndexId(9) }"},
      {{K::Spatial, 3, 0, true}, "Spatial { index: IndexId(3), fallback_world: true }"},
      {{K::Geometry, 3, 0, false}, "Geometry { index: IndexId(3), fallback_world: false }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.driver.display(), c.text);
  EXPECT_EQ(run::index_id_display(0), "IndexId(0)");
}

// Flattens a span into text so that tables can compare it with a literal. "[" marks an included
// key, "(" an excluded one and "*" no bound. The mark stands before the key on both sides, so a
// range closed at 05 and 07 reads "[05 .. [07", not "05]".
std::string span_text(const ScalarKeyRange& range) {
  struct Text {
    static std::string bound(const KeyBound& b) {
      switch (b.kind) {
        case KeyBound::Kind::Included: return "[" + to_hex(b.key);
        case KeyBound::Kind::Excluded: return "(" + to_hex(b.key);
        // An unbounded side leaves the switch and prints "*"; its key is not shown, even if one is
        // set.
        case KeyBound::Kind::Unbounded: break;
      }
      return "*";
    }
    std::string operator()(const ScalarKeyRange::Range& r) const { return bound(r.lower) + " .. " + bound(r.upper); }
    std::string operator()(const ScalarKeyRange::Empty&) const { return "empty"; }
    std::string operator()(const ScalarKeyRange::Exact& e) const { return "= " + to_hex(e.key); }
    std::string operator()(const ScalarKeyRange::Null&) const { return "null"; }
    std::string operator()(const ScalarKeyRange::Missing&) const { return "missing"; }
  };
  return std::visit(Text{}, range.span());
}

// from_bounds has to tell a span with no possible key from one that merely looks narrow. Equal
// keys give a Range only if both sides are included; excluding either side, or putting the lower
// key above the upper, gives Empty. Order is bytewise and unsigned, which is why FF lies above 00
// FF although it is shorter.
TEST(KeyBounds, BuildEmptyOnlyWhenNoKeyFits) {
  const auto in = [](const char* k) { return KeyBound::included(from_hex(k)); };
  const auto ex = [](const char* k) { return KeyBound::excluded(from_hex(k)); };
  const auto all = KeyBound::unbounded;
  const struct {
    KeyBound lower, upper;
    const char* span;
  } cases[] = {
      {in("05"), in("05"), "[05 .. [05"},  // one key, still a Range
      {ex("05"), in("05"), "empty"},
      {in("05"), ex("05"), "empty"},
      {in("07"), in("05"), "empty"},
      {in("61 62"), in("61 62 63"), "[61 62 .. [61 62 63"},  // a prefix sorts first
      {in("61 62 63"), in("61 62"), "empty"},
      {in("FF"), in("00 FF"), "empty"},  // unsigned bytes
      {all(), in("00"), "* .. [00"},
      {in("FF FF"), all(), "[FF FF .. *"},
      {all(), all(), "* .. *"},
  };
  for (const auto& c : cases) {
    // On a mismatch the message prints the two bounds as a raw Range, built without from_bounds,
    // so the input stays readable even when the result is "empty".
    EXPECT_EQ(span_text(ScalarKeyRange::from_bounds(c.lower, c.upper)), c.span)
        << span_text(ScalarKeyRange::Range{c.lower, c.upper});
  }
  // complement keeps the key and swaps included with excluded: included 05 becomes "(05" and
  // excluded 07 becomes "[07". An unbounded side has no key to swap on, so it yields nothing and
  // must not be dereferenced.
  EXPECT_EQ(span_text(ScalarKeyRange::Range{*in("05").complement(), *ex("07").complement()}), "(05 .. [07");
  EXPECT_FALSE(all().complement());
}

// Keys must sort bytewise as their values do. An Int has its sign bit flipped, so 5 becomes 80 ..
// 05 and lies above the negatives. A zero byte inside Text is written 00 FF and the text ends with
// 00 00, so "a\0b" gives 61 00 FF 62 00 00 and cannot be taken for a shorter string. Both Real
// zeros share one key. Numbers are not converted between kinds: 3.0 is refused for Int and 3 for
// Real.
TEST(ScalarPredicates, EncodeOnlyTheValueTheIndexKindNames) {
  // One byte over the limit; the last check of this test shows that 1024 bytes are still accepted.
  const std::string long_text(1025, 'x');
  const std::string mismatch = refusal("scalar predicate value does not match the index kind");
  const struct {
    Kind kind;
    ScalarValue value;
    std::string result;  // hex key, or the refusal
  } cases[] = {
      {Kind::Int, int64_t{5}, "02 80 00 00 00 00 00 00 05"},
      {Kind::Int, 3.0, mismatch},
      {Kind::Real, int64_t{3}, mismatch},
      {Kind::Real, -0.0, "03 80 00 00 00 00 00 00 00"},
      {Kind::Real, 0.0, "03 80 00 00 00 00 00 00 00"},
      {Kind::Real, kNaN, refusal("finite scalar Real value required")},
      {Kind::Real, -kInf, refusal("finite scalar Real value required")},
      {Kind::Bool, true, "01 01"},
      {Kind::Bool, int64_t{1}, mismatch},
      {Kind::Text, std::string("a\0b", 3), "04 61 00 FF 62 00 00"},
      {Kind::Text, std::string("x"), "04 78 00 00"},
      {Kind::Text, long_text, refusal("scalar Text index value exceeds 1024 UTF-8 bytes")},
      {Kind::Json, std::string("a"), mismatch},
      {Kind::Geo, std::string("a"), mismatch},
      {Kind::Point, 1.0, mismatch},
      {Kind::vector(3), 1.0, mismatch},
  };
  for (const auto& c : cases) {
    auto key = compile_scalar_predicate(c.kind, c.value);
    // The result column holds either kind of outcome, so a case that wrongly succeeds shows its
    // hex key next to the refusal that was expected.
    EXPECT_EQ(key ? to_hex(*key) : key.error().display(), c.result) << c.kind.display();
  }
  EXPECT_TRUE(compile_scalar_predicate(Kind::Text, std::string(1024, 'x')));
}

TEST(ScalarPredicates, FiltersBecomeKeySpans) {
  using B = ScalarBound;
  // Wraps the two bounds in a filter as given, with no ordering check, so reversed and half-open
  // pairs reach the compiler unchanged.
  const auto range = [](ScalarBound lower, ScalarBound upper) { return ScalarFilter{ScalarFilter::Range{lower, upper}}; };
  const struct {
    ScalarFilter filter;
    std::string span;
  } cases[] = {
      {{ScalarFilter::Eq{int64_t{-1}}}, "= 02 7F FF FF FF FF FF FF FF"},
      {{ScalarFilter::IsNull{}}, "null"},
      {{ScalarFilter::IsMissing{}}, "missing"},
      {range(B::included(int64_t{5}), B::included(int64_t{5})),
       "[02 80 00 00 00 00 00 00 05 .. [02 80 00 00 00 00 00 00 05"},
      {range(B::excluded(int64_t{5}), B::included(int64_t{5})), "empty"},
      {range(B::included(int64_t{7}), B::included(int64_t{5})), "empty"},
      {range(B::unbounded(), B::excluded(int64_t{-1})), "* .. (02 7F FF FF FF FF FF FF FF"},
      // The lower bound is encoded first: its refusal wins.
      {range(B::included(2.0), B::included(std::string("z"))), refusal("scalar predicate value does not match the index kind")},
      {range(B::included(int64_t{1}), B::included(true)), refusal("scalar predicate value does not match the index kind")},
      // An unbounded side's value is never looked at.
      {range(B::unbounded(), B{KeyBound::Kind::Unbounded, 2.5}), "* .. *"},
  };
  for (const auto& c : cases) {
    // Each filter is compiled for an Int index, which is why the Real, Text and Bool bounds are
    // refused. Bounds are encoded first and then compared as keys: -1 becomes 7F FF .. FF, and
    // excluded 5 up to included 5 ends as "empty" rather than as a refusal.
    auto span = compile_scalar_filter(Kind::Int, c.filter);
    EXPECT_EQ(span ? span_text(*span) : span.error().display(), c.span);
  }
}

Shape point(double lon, double lat) { return geometry::Point{{lon, lat}}; }
Shape line(std::vector<Position> positions) { return geometry::LineString{std::move(positions)}; }

TEST(GeometryFilterBox, FollowsTheArcsAndWidensByTheDistance) {
  using index::spatial::LonLatBox;
  // In degrees. The expected boxes below add it by the same arithmetic, so they are compared
  // exactly and not with a tolerance.
  const double margin = 1e-10;
  const auto box = [](GeometryPredicate p) {
    // A refusal turns into a box of NaNs. NaN equals nothing and fails ordered comparisons, so the
    // expectation that uses the box fails instead of the test dereferencing an error.
    auto b = geometry_filter_box(p);
    return b ? *b : LonLatBox{kNaN, kNaN, kNaN, kNaN};
  };
  // Every predicate gets the margins that DWithin 0 gets, and -0 metres is 0.
  const LonLatBox margins{10 - margin, 11 + margin, 20 - margin, 21 + margin};
  // Both coordinates rise steadily along this short arc, so its end points set the box and only
  // the margin is added on each side.
  const Shape segment = line({{10, 20}, {11, 21}});
  EXPECT_EQ(box({GeometryPredicate::Intersects{segment}}), margins);
  EXPECT_EQ(box({GeometryPredicate::Within{segment}}), margins);
  EXPECT_EQ(box({GeometryPredicate::BboxOverlap{segment}}), margins);
  EXPECT_EQ(box({GeometryPredicate::DWithin{segment, 0.0}}), margins);
  EXPECT_EQ(box({GeometryPredicate::DWithin{segment, -0.0}}), margins);

  // The arc between two points on the 60th parallel bulges to 67.79 N.
  const LonLatBox bulge = box({GeometryPredicate::Contains{line({{0, 60}, {90, 60}})}});
  // A great circle between equal latitudes peaks at the middle longitude, where tan(lat) = tan(60)
  // / cos(45) = 2.449, so lat is about 67.79. A box taken from the end points alone would stop at
  // 60 and miss shapes under the arc. The south side still comes from the end points.
  EXPECT_GT(bulge.north, 67.79);
  EXPECT_LT(bulge.north, 67.80);
  EXPECT_EQ(bulge.south, 60 - margin);

  // Wider than 180 degrees of longitude: every longitude.
  const LonLatBox wide = box({GeometryPredicate::Intersects{line({{-170, 0}, {170, 1}})}});
  // The end points lie 340 degrees apart by plain subtraction. The sides are exactly -180 and 180,
  // with no margin beyond the valid range.
  EXPECT_EQ(wide.west, -180);
  EXPECT_EQ(wide.east, 180);
  // A box that the margin pushes over the antimeridian: every longitude.
  EXPECT_EQ(box({GeometryPredicate::Intersects{point(180, 0)}}).west, -180);
  // A circle that reaches the pole: every longitude.
  const LonLatBox polar = box({GeometryPredicate::DWithin{point(0, 89), 200'000}});
  // 200 km is about 1.8 degrees of latitude, so a circle centred at 89 passes the pole. North is
  // cut at 90, and since meridians meet there no narrower longitude range would hold the circle.
  EXPECT_EQ(polar.north, 90);
  EXPECT_EQ(polar.west, -180);
  // 20,000 km is more than half the way round: the whole Earth.
  EXPECT_EQ(box({GeometryPredicate::DWithin{point(0, 0), 20'000'000}}), (LonLatBox{-180, 180, -90, 90}));

  // 100 km at the equator: 0.9 degrees each way (the independent check
  // holds the widening against the ellipsoid).
  const LonLatBox circle = box({GeometryPredicate::DWithin{point(0, 0), 100'000}});
  // One degree of latitude at the equator is about 110.57 km on the ellipsoid, so 100 km gives 100
  // / 110.57 = 0.9044 degrees.
  EXPECT_NEAR(circle.north, 0.9044, 1e-4);
  EXPECT_EQ(circle.east, -circle.west);

  const struct {
    GeometryPredicate predicate;
    const char* refusal;
  } refused[] = {
      {{GeometryPredicate::Intersects{geometry::MultiPoint{}}}, "geometry filter requires a non-empty geometry"},
      {{GeometryPredicate::DWithin{geometry::Polygon{}, 1}}, "geometry filter requires a non-empty geometry"},
      {{GeometryPredicate::DWithin{point(0, 0), -1}}, "geometry dwithin metres must be finite and non-negative"},
      {{GeometryPredicate::DWithin{point(0, 0), kNaN}}, "geometry dwithin metres must be finite and non-negative"},
      {{GeometryPredicate::DWithin{point(0, 0), kInf}}, "geometry dwithin metres must be finite and non-negative"},
  };
  // Both entry points must refuse with the same words, so a caller sees one message whether it
  // asks for the box or for the whole cover.
  for (const auto& c : refused) {
    EXPECT_EQ(failure(geometry_filter_box(c.predicate)), refusal(c.refusal));
    EXPECT_EQ(failure(prepare_geometry_filter(c.predicate)), refusal(c.refusal));
  }
}

// The cover's invariants: the world cell first, then levels 8 and 12, each
// sorted, disjoint, not touching and inside its grid, at most 64 a level,
// a whole level exactly when it fell back; the float box holds the f64 one.
void expect_sound_cover(const GeometryFilterCover& cover, const index::spatial::LonLatBox& box) {
  // A failed ASSERT returns from this helper only, and the calling test goes on. The helper must
  // stay void for ASSERT to compile, and this check has to come before front().
  ASSERT_FALSE(cover.ranges.empty());
  EXPECT_EQ(cover.ranges.front(), (GeometryCellRange{0, 0, 0}));
  bool fell_back = false;
  for (int level : {8, 12}) {
    std::vector<GeometryCellRange> at;
    for (const auto& r : cover.ranges) {
      if (r.level == level) at.push_back(r);
    }
    // Each level splits a cell in four, so level n has 4^n cells: the last is 65,535 at level 8
    // and 16,777,215 at level 12.
    const uint64_t last = (uint64_t{1} << (2 * level)) - 1;
    ASSERT_GE(at.size(), 1u);
    EXPECT_LE(at.size(), kGeometryRangeBudget);
    for (size_t i = 0; i < at.size(); ++i) {
      EXPECT_LE(at[i].first, at[i].last);
      EXPECT_LE(at[i].last, last);
      if (i > 0) {
        // Ranges that touch must have been merged: after 3..5 the next may start at 7, but not at
        // 6. The +1 cannot overflow, because cell numbers stay far below 64 bits.
        EXPECT_GT(at[i].first, at[i - 1].last + 1);
      }
    }
    fell_back |= at.size() == 1 && at[0].first == 0 && at[0].last == last;
  }
  // The world cell plus the ranges of levels 8 and 12 must account for the whole list, so a range
  // at another level, or a second world cell, fails here.
  EXPECT_EQ(cover.ranges.size(), 1 + [&] {
    size_t n = 0;
    for (const auto& r : cover.ranges) n += r.level == 8 || r.level == 12;
    return n;
  }());
  // An implication, not an equality: a fallback needs a whole level, but a filter over the whole
  // Earth has whole levels with no fallback.
  EXPECT_TRUE(!cover.fallback_world || fell_back);
  // Rounding a double to the nearest float can move a side inwards, which would lose matches at
  // the edge. Each side must therefore be rounded outwards or stay put.
  EXPECT_LE(cover.box.west, box.west);
  EXPECT_GE(cover.box.east, box.east);
  EXPECT_LE(cover.box.south, box.south);
  EXPECT_GE(cover.box.north, box.north);
}

TEST(GeometryFilterCover, ProbesEveryLevelTheIndexFilesAt) {
  const GeometryPredicate small{GeometryPredicate::Intersects{point(2.35, 48.85)}};
  auto cover = prepare_geometry_filter(small);
  ASSERT_TRUE(cover) << cover.error().display();
  EXPECT_FALSE(cover->fallback_world);
  expect_sound_cover(*cover, *geometry_filter_box(small));
  // A point with its margins touches a few cells at most.
  EXPECT_LE(cover->ranges.size(), 1u + 2 * 4);

  // The whole Earth is one range per level, and no fallback.
  auto world = prepare_geometry_filter({GeometryPredicate::DWithin{point(0, 0), 2e7}});
  ASSERT_TRUE(world);
  EXPECT_EQ(world->ranges, (std::vector<GeometryCellRange>{{0, 0, 0}, {0, 65'535, 8}, {0, 16'777'215, 12}}));
  EXPECT_FALSE(world->fallback_world);
  EXPECT_EQ(world->box, (index::spatial::FloatBox{-180, 180, -90, 90}));
}

TEST(GeometryFilterCover, RandomShapesCoverTheirArcBoxes) {
  testing::RandomShapes shapes(36);
  for (int i = 0; i < 400; ++i) {
    const Shape shape = shapes.geographic();
    // Every third shape has distance 0 and so gets the margins alone; the others are widened by up
    // to 3,000 km, enough to reach poles and the antimeridian.
    const double metres = i % 3 == 0 ? 0 : shapes.uniform(0, 3e6);
    const GeometryPredicate predicate{GeometryPredicate::DWithin{shape, metres}};
    auto box = geometry_filter_box(predicate);
    auto cover = prepare_geometry_filter(predicate);
    ASSERT_TRUE(box && cover);
    // A box that would cross the antimeridian is opened to all longitudes, so west stays at or
    // below east and callers need no wrapped case.
    EXPECT_LE(box->west, box->east);
    EXPECT_LE(box->south, box->north);
    // The stored box of the same shape lies inside the filter's.
    const auto arcs = *index::spatial::arc_bounding_box(shape);
    EXPECT_LE(box->south, arcs.minlat);
    EXPECT_GE(box->north, arcs.maxlat);
    if (arcs.maxlon - arcs.minlon <= 180) {
      EXPECT_LE(box->west, arcs.minlon);
      EXPECT_GE(box->east, arcs.maxlon);
    }
    expect_sound_cover(*cover, *box);
  }
}

// Anything a caller can hand over gets its refusal or its answer, never a
// crash; a failure leaves nothing allocated behind (LeakSanitizer).
TEST(TypedQueryBadInput, EveryPreparationRefusesOrAnswers) {
  testing::RandomShapes shapes(3636);
  // A reference, so shapes and values draw from one sequence. A copy would leave the shape
  // generator where it was and repeat its numbers in the values.
  std::mt19937_64& rng = shapes.rng();
  const auto any_double = [&] {
    const double specials[] = {kNaN, kInf, -kInf, -0.0, 0.0, 5e-324, -5e-324, 1e308, -1.0};
    // One draw in three is a special value: non-finite, a signed zero, the smallest subnormal of
    // either sign, a huge number or -1. Uniform draws would hardly ever hit these.
    return rng() % 3 == 0 ? specials[rng() % std::size(specials)] : shapes.uniform(-1e7, 1e7);
  };
  // The return type is spelled out because the branches return different types. Text is one random
  // byte repeated 0 to 1099 times, so it falls on both sides of the 1024-byte limit and is often
  // not valid UTF-8.
  const auto any_value = [&]() -> ScalarValue {
    switch (rng() % 4) {
      case 0: return rng() % 2 == 0;
      case 1: return static_cast<int64_t>(rng());
      case 2: return any_double();
      default: return std::string(rng() % 1100, static_cast<char>(rng()));
    }
  };
  const auto any_bound = [&] {
    switch (rng() % 3) {
      case 0: return ScalarBound::included(any_value());
      case 1: return ScalarBound::excluded(any_value());
      default: return ScalarBound::unbounded();
    }
  };
  const Kind kinds[] = {Kind::Text, Kind::Int, Kind::Real, Kind::Bool, Kind::Json, Kind::Geo, Kind::Point,
                        Kind::vector(2)};
  for (int i = 0; i < 3000; ++i) {
    const Kind& kind = kinds[rng() % std::size(kinds)];
    const ScalarFilter filter{ScalarFilter::Range{any_bound(), any_bound()}};
    auto span = compile_scalar_filter(kind, filter);
    if (!span) {
      // A refusal must be an InvalidInput error from the engine carried as a Database query error;
      // another kind would present bad input as some other failure.
      EXPECT_EQ(span.error().kind(), run::QueryError::Kind::Database);
      EXPECT_EQ(span.error().error().kind(), Error::Kind::InvalidInput);
      continue;
    }
    // A span that is not empty holds its bounds' keys where they say.
    if (const auto* r = std::get_if<ScalarKeyRange::Range>(&span->span())) {
      const auto placed = [&](const KeyBound& b) {
        const auto o = span->position(b.key);
        return o < 0 ? -1 : o > 0 ? 1 : 0;
      };
      // A key that is included lies inside the span, at 0, while an excluded one lies just
      // outside, at -1 below or 1 above. For "(05 .. [07" the key 05 gives -1 and 07 gives 0.
      // Unbounded sides have no key to place.
      const auto expect_placed = [&](const KeyBound& b, int included, int excluded) {
        if (b.kind != KeyBound::Kind::Unbounded) {
          EXPECT_EQ(placed(b), b.kind == KeyBound::Kind::Included ? included : excluded);
        }
      };
      expect_placed(r->lower, 0, -1);
      expect_placed(r->upper, 0, 1);
    }
  }
  for (int i = 0; i < 2000; ++i) {
    const Shape shape = shapes.arbitrary();
    const double metres = any_double();
    // The same shape goes through a predicate without a distance and one with it, so a refusal
    // caused by the shape is exercised apart from one caused by the metres.
    const GeometryPredicate predicates[] = {{GeometryPredicate::Intersects{shape}},
                                            {GeometryPredicate::DWithin{shape, metres}}};
    for (const auto& p : predicates) {
      auto cover = prepare_geometry_filter(p);
      if (!cover) {
        EXPECT_EQ(cover.error().error().kind(), Error::Kind::InvalidInput);
        continue;
      }
      ASSERT_FALSE(cover->ranges.empty());
      EXPECT_EQ(cover->ranges.front(), (GeometryCellRange{0, 0, 0}));
      for (const auto& r : cover->ranges) EXPECT_LE(r.first, r.last);
    }
  }
}

}  // namespace
}  // namespace dravino::engine::query
