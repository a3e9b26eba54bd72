// Filter leaves prepared against a real catalog: index resolution through
// the descriptor cache, point filters and vector queries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/query/point_filter_leaf.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/query/vector_query.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/vector_collection.h"
#include "support/query_refusal.h"

namespace dravino::engine::query {
namespace {

using testing::refusal;

using catalog::IndexFamily;
using catalog::IndexState;
using index::spatial::PointFilter;
using index::vector::VectorMetric;
using store::Kind;
using testing::must;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Reduces a result to one string, "ok" or the error text, so success and refusal can be compared
// in the same way.
template <typename T>
std::string failure(const run::QueryResult<T>& r) {
  return r ? "ok" : r.error().display();
}

std::string damage(std::string_view text) { return "Database(Corrupt(\"" + std::string(text) + "\"))"; }

// Rewrites the stored descriptor with a new state. Like any descriptor write this empties the
// descriptor cache, so the next lookup sees the new state.
void set_state(database::Database& db, uint64_t index, IndexState state) {
  auto descriptor = must(db.index_descriptor(index));
  descriptor.lifecycle = {state, 0};
  must(db.write_index_descriptor(descriptor));
}

// Two collections with indexes chosen to fail different checks. number, place and body are made
// Ready. foreign and building keep the state they were created in, which is not ready, and foreign
// also belongs to the other collection.
class FilterPrepareTest : public ::testing::Test {
 protected:
  FilterPrepareTest() {
    set_state(db(), number, IndexState::Ready);
    set_state(db(), place, IndexState::Ready);
    set_state(db(), body, IndexState::Ready);
  }

  database::Database& db() { return fixture.db(); }

  // Builds the request by hand so that a test can choose the family, kind and feature bits, as the
  // text index needs.
  uint64_t add_index(uint32_t in, const char* name, const char* field, IndexFamily family, Kind kind,
                     uint64_t features) {
    database::IndexRequest request;
    request.collection = in;
    request.name = name;
    request.field = field;
    request.family = family;
    request.kind = kind;
    request.features = features;
    return must(db().add_index(request));
  }

  // Members are initialised in this order, before the constructor body runs: the collections need
  // the fixture, the indexes need the collections, and set_state needs the finished ids.
  testing::CatalogFixture fixture;
  uint32_t things = fixture.add_collection("things", {{"n", Kind::Int}, {"p", Kind::Point}, {"t", Kind::Text}});
  uint32_t others = fixture.add_collection("others", {{"n", Kind::Int}});
  uint64_t number = fixture.add_scalar_index(things, "n_index", "n", Kind::Int);
  uint64_t place = must(testing::add_point_index(db(), things, "p_index", "p", false));
  uint64_t body = add_index(things, "t_text", "t", IndexFamily::Text, Kind::Text, catalog::FEATURE_TEXT);
  uint64_t foreign = fixture.add_scalar_index(others, "n_other", "n", Kind::Int);
  uint64_t building = fixture.add_scalar_index(things, "t_index", "t", Kind::Text);
};

// foreign is not ready either, yet its refusal names the collection, so that check comes before
// readiness. The exact-vector call below passes no lanes and is still refused for its index, so
// the index is checked before the lanes.
TEST_F(FilterPrepareTest, ResolutionChecksCollectionThenFamilyThenReadiness) {
  const auto scalar = [&](uint64_t id) { return failure(resolve_scalar_index(db(), things, id)); };
  EXPECT_EQ(scalar(number), "ok");
  EXPECT_EQ(scalar(foreign), refusal("query index belongs to another collection"));
  EXPECT_EQ(scalar(body), refusal("query requires a scalar index"));
  EXPECT_EQ(scalar(building), refusal("query index is not ready"));
  // Being dropped gives the same refusal as not being built yet: only Ready is accepted.
  set_state(db(), number, IndexState::Dropping);
  EXPECT_EQ(scalar(number), refusal("query index is not ready"));
  // An unknown id fails in the descriptor read itself, before there is anything to check.
  EXPECT_EQ(scalar(4242), "Database(NotFound(\"index\"))");
  // The family word goes after the article unchanged.
  EXPECT_EQ(failure(prepare_exact_vector_query(db(), things, number, {}, VectorMetric::L2)),
            refusal("query requires a exact-vector index"));
  EXPECT_EQ(failure(prepare_point_filter(db(), things, body, {PointFilter::Bbox{}})),
            refusal("query requires a spatial-point index"));
}

TEST_F(FilterPrepareTest, DescriptorCacheHoldsAtMostSixtyFourAndHandsOutCopies) {
  // 65 more indexes over two collections: no collection holds more than 64.
  std::vector<uint64_t> ids;
  for (int i = 0; i < 65; ++i) {
    // things gets 40 and already has 4, which makes 44. others gets 25 and has 1, which makes 26.
    // ids[40] and later belong to others, so ids[64] is resolved against that collection below.
    const uint32_t in = i < 40 ? things : others;
    ids.push_back(fixture.add_scalar_index(in, "extra_" + std::to_string(i), "n", Kind::Int));
  }
  // Every write empties the cache.
  EXPECT_EQ(db().cached_index_descriptor_count(), 0u);
  // Reads 64 different descriptors to fill the cache exactly to its limit without starting it
  // over.
  for (int i = 0; i < 64; ++i) must(db().cached_index_descriptor(ids[i]));
  EXPECT_EQ(db().cached_index_descriptor_count(), 64u);
  // A failed read leaves the cache as it was; a hit adds nothing.
  EXPECT_FALSE(db().cached_index_descriptor(99'999));
  must(db().cached_index_descriptor(ids[10]));
  EXPECT_EQ(db().cached_index_descriptor_count(), 64u);
  // The 65th distinct descriptor starts the list over.
  EXPECT_EQ(must(db().cached_index_descriptor(ids[64])).id, ids[64]);
  // The count is 1, not 64: the full cache is dropped as a whole and only the new descriptor is
  // kept, rather than one old entry making room.
  EXPECT_EQ(db().cached_index_descriptor_count(), 1u);

  auto copy = must(db().cached_index_descriptor(ids[64]));
  copy.name = "changed";
  copy.lifecycle.state = IndexState::Dropping;
  // The name is still the stored one, so the caller's changes to its copy did not reach the cache.
  EXPECT_EQ(must(db().cached_index_descriptor(ids[64])).name, "extra_64");
  // A newly added index is not ready, so this refusal reflects its own stored state. The same call
  // returns ok once set_state has made it Ready.
  EXPECT_EQ(failure(resolve_scalar_index(db(), others, ids[64])), refusal("query index is not ready"));

  // A descriptor write empties the cache, so a changed state shows at once.
  set_state(db(), ids[64], IndexState::Ready);
  EXPECT_EQ(db().cached_index_descriptor_count(), 0u);
  EXPECT_EQ(failure(resolve_scalar_index(db(), others, ids[64])), "ok");
  // And so does a rollback, which may take back a descriptor the cache saw.
  must(db().cached_index_descriptor(ids[0]));
  // The read just before leaves an entry in the cache, so the zero that follows must come from the
  // rollback.
  must(db().rollback());
  EXPECT_EQ(db().cached_index_descriptor_count(), 0u);
}

TEST_F(FilterPrepareTest, PointFiltersCheckTheirIndexAndRadius) {
  const auto prepare = [&](PointFilter filter) { return failure(prepare_point_filter(db(), things, place, filter)); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Negative zero is not less than zero, so it passes as a radius even with its sign bit set.
  EXPECT_EQ(prepare({PointFilter::Radius{-0.0, 1, 2}}), "ok");
  EXPECT_EQ(prepare({PointFilter::Radius{0.0, 1, 2}}), "ok");
  // NaN, a negative value and infinity each break one half of the rule "finite and non-negative",
  // and share one text.
  EXPECT_EQ(prepare({PointFilter::Radius{nan, 1, 2}}), refusal("point radius must be finite and non-negative"));
  EXPECT_EQ(prepare({PointFilter::Radius{-1, 1, 2}}), refusal("point radius must be finite and non-negative"));
  EXPECT_EQ(prepare({PointFilter::Radius{INFINITY, 1, 2}}), refusal("point radius must be finite and non-negative"));
  // A box is not tested here, not even a backwards or non-finite one.
  EXPECT_EQ(prepare({PointFilter::Bbox{{nan, 500, 90, -90}}}), "ok");

  auto prepared = prepare_point_filter(db(), things, place, {PointFilter::Radius{5, 1, 2}});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->index.id, place);
  // The area comes back as it was given, with radius and centre unchanged.
  EXPECT_EQ(prepared->filter.area, (PointFilter{PointFilter::Radius{5, 1, 2}}.area));

}

// The collection is made for vectors of dimension 4, so each query in these tests needs four
// finite lanes to be accepted.
class VectorPrepareTest : public ::testing::Test {
 protected:
  using Family = catalog::IndexFamily;
  testing::VectorCollection points{4};
  uint32_t collection = points.collection();
};

TEST_F(VectorPrepareTest, LanesMustMatchTheIndexAndTheMetric) {
  const uint64_t exact = points.index(Family::ExactVector);
  // The index and collection stay fixed, so only the lanes and the metric vary from one check to
  // the next.
  const auto prepare = [&](std::vector<float> lanes, VectorMetric metric) {
    return failure(prepare_exact_vector_query(points.db(), collection, exact, lanes, metric));
  };
  const std::string lanes_refusal = refusal("query vector has wrong dimension or non-finite lane");
  EXPECT_EQ(prepare({1, 2, 3, 4}, VectorMetric::Cosine), "ok");
  EXPECT_EQ(prepare({1, 2, 3}, VectorMetric::L2), lanes_refusal);
  EXPECT_EQ(prepare({1, 2, 3, 4, 5}, VectorMetric::L2), lanes_refusal);
  EXPECT_EQ(prepare({1, kNaN, 3, 4}, VectorMetric::L2), lanes_refusal);
  EXPECT_EQ(prepare({1, 2, -INFINITY, 4}, VectorMetric::NegativeDot), lanes_refusal);
  // Cosine divides by the norm, which is zero here. The other two metrics do not divide by it, so
  // they accept the same zero lanes below.
  EXPECT_EQ(prepare({0, 0, 0, 0}, VectorMetric::Cosine), refusal("cosine query vector must have nonzero norm"));
  EXPECT_EQ(prepare({0, -0.0f, 0, 0}, VectorMetric::L2), "ok");
  EXPECT_EQ(prepare({0, 0, 0, 0}, VectorMetric::NegativeDot), "ok");

  // These lanes show whether the norm is summed in double. 1e30 squared is 1e60, far above the
  // float maximum of about 3.4e38, and the square of 1e-45 would vanish to zero in float.
  const std::vector<float> lanes{0.1f, 1e-45f, -3.5f, 1e30f};
  auto query = prepare_exact_vector_query(points.db(), collection, exact, lanes, VectorMetric::L2);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->index.id, exact);
  EXPECT_EQ(query->lanes, lanes);
  double norm = 0.0;
  // Each lane is widened before it is multiplied, and the sum runs in lane order. The comparison
  // is exact, so the query's own sum must round in the same way.
  for (float f : lanes) norm += static_cast<double>(f) * static_cast<double>(f);
  EXPECT_EQ(query->squared_norm, norm);
}

// The lanes are valid in nearly all of these calls, so each refusal comes from ef or from the
// index. The last call turns this round, with a good ef and a ready index but zero lanes.
TEST_F(VectorPrepareTest, ApproximateOrdersCheckEfFirstThenTheirIndex) {
  const std::vector<float> lanes{1, 0, 0, 0};
  const auto order = [&](uint64_t index, uint64_t ef) {
    return failure(prepare_approximate_vector_order(points.db(), collection, index, ef, lanes, VectorMetric::Cosine));
  };
  const uint64_t quantized = points.index(Family::QuantizedVector);
  const uint64_t vamana = points.index(Family::VamanaGraph);
  const std::string ef_refusal = refusal("approximate vector ef requires 1..=65536");
  EXPECT_EQ(order(quantized, 0), ef_refusal);
  // One past the upper end. 1 and 65,536 themselves are accepted below, so both limits are
  // inclusive.
  EXPECT_EQ(order(quantized, 65'537), ef_refusal);
  EXPECT_EQ(order(777, 0), ef_refusal);  // before the index is read
  EXPECT_EQ(order(quantized, 1), "ok");
  EXPECT_EQ(order(vamana, 65'536), "ok");
  EXPECT_EQ(order(points.index(Family::ExactVector), 8),
            refusal("query requires a quantized-vector or vamana-graph index"));
  // The same missing id as before, now with a valid ef, so the call gets as far as reading the
  // index.
  EXPECT_EQ(order(777, 8), "Database(NotFound(\"index\"))");
  EXPECT_EQ(failure(prepare_approximate_vector_order(points.db(), collection + 1, vamana, 8, lanes, VectorMetric::L2)),
            refusal("query index belongs to another collection"));
  // Comes after the other uses of vamana, which need it ready.
  set_state(points.db(), vamana, IndexState::Building);
  EXPECT_EQ(order(vamana, 8), refusal("query index is not ready"));
  EXPECT_EQ(failure(prepare_approximate_vector_order(points.db(), collection, quantized, 8,
                                                     std::vector<float>(4, 0.0f), VectorMetric::Cosine)),
            refusal("cosine query vector must have nonzero norm"));
}

// Checks descriptors built in memory, with no database. Dimensions 1 and 16384 are accepted and
// returned; 0, 16385 and a kind that is not a vector are refused.
TEST(VectorDescriptorCheck, NamesTheFamilyItExpected) {
  catalog::IndexDescriptor d;
  d.kind = Kind::vector(16384);
  const struct {
    IndexFamily family;
    Kind kind;
    std::string result;
  } cases[] = {
      {IndexFamily::VamanaGraph, Kind::vector(16384), "16384"},
      {IndexFamily::QuantizedVector, Kind::vector(1), "1"},
      {IndexFamily::VamanaGraph, Kind::vector(16385), damage("vamana graph descriptor family/kind")},
      {IndexFamily::VamanaGraph, Kind::Real, damage("vamana graph descriptor family/kind")},
      {IndexFamily::QuantizedVector, Kind::vector(0), damage("quantized vector descriptor family/kind")},
      {IndexFamily::ExactVector, Kind::vector(4), damage("quantized vector descriptor family/kind")},
  };
  // The descriptor is reused, so both fields are set for each row and nothing carries over from
  // the previous one. The ExactVector row gets the quantized text: of the families tried, only
  // VamanaGraph gets the graph wording.
  for (const auto& c : cases) {
    d.family = c.family;
    d.kind = c.kind;
    auto dimension = check_vector_descriptor(d);
    EXPECT_EQ(dimension ? std::to_string(*dimension) : dimension.error().display(), c.result);
  }
}

// Random lanes of every awkward kind: the refusal or a query whose lanes
// are the caller's, never a crash, nothing left behind on failure.
TEST_F(VectorPrepareTest, RandomLanesAreRefusedOrTakenAsGiven) {
  std::mt19937_64 rng(36);
  const float specials[] = {kNaN, INFINITY, -INFINITY, 1e-45f, -1e-45f, 0.0f, -0.0f, 3.4e38f};
  const uint64_t exact = points.index(Family::ExactVector);
  const uint64_t vamana = points.index(Family::VamanaGraph);
  for (int i = 0; i < 2000; ++i) {
    // The length is 0 to 5 and only 4 fits, so about five in six draws are refused for their
    // length alone.
    std::vector<float> lanes(rng() % 6);
    // Half the lanes are whole numbers from -3 to 3, the rest specials, of which three in eight
    // are not finite. Four finite lanes come up about 44% of the time, so with the length roughly
    // 145 of the 2000 rounds should give an accepted exact query.
    for (float& f : lanes) f = rng() % 2 ? specials[rng() % std::size(specials)] : static_cast<float>(rng() % 7) - 3;
    const auto metric = static_cast<VectorMetric>(rng() % 3);
    // A third of the draws use the full 64-bit range and nearly always exceed the limit. The
    // others stay below 70,000, so most are valid while 0 and values just above 65,536 can still
    // occur.
    const uint64_t ef = rng() % 3 == 0 ? rng() : rng() % 70'000;
    auto a = prepare_exact_vector_query(points.db(), collection, exact, lanes, metric);
    auto b = prepare_approximate_vector_order(points.db(), collection, vamana, ef, lanes, metric);
    for (const auto* r : {&a, &b}) {
      if (*r) {
        // NaN never equals itself, so a query accepted with a NaN lane would fail this comparison
        // as well as the finite check below.
        EXPECT_EQ((*r)->lanes, lanes);
        for (float f : lanes) EXPECT_TRUE(std::isfinite(f));
      } else {
        // Both indexes exist and fit their calls, so a failure can only be a fault of the input.
        // Any other kind of error would mean that awkward lanes had got past the checks.
        EXPECT_EQ(r->error().error().kind(), Error::Kind::InvalidInput);
      }
    }
  }
}

}  // namespace
}  // namespace dravino::engine::query
