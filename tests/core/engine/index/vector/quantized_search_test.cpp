// The quantized search: what it refuses up front, that its hits are the
// exact nearest of its int8 shortlist, its limits and charges, and its
// check of every shortlisted entry against the row's sidecar.
#include "core/engine/index/vector/quantized_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "support/vector_collection.h"
#include "support/vector_lanes.h"
#include "support/work_calls.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using store::lift;
using testing::Lanes;
using testing::must;
using testing::outcome;
using testing::VectorCollection;

using Calls = testing::WorkCalls;
using testing::recording_work;

// Rows 1..n of random lanes; row 3 is all zeros.
std::map<uint64_t, Lanes> fill(VectorCollection& c, uint64_t n, uint64_t seed) {
  // The seed fixes the engine's numbers, but the values normal_distribution makes of them depend
  // on the standard library. The tests therefore compute their expected order from the returned
  // rows and write down no sequences.
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> lane(0.0f, 1.0f);
  std::map<uint64_t, Lanes> rows;
  for (uint64_t s = 1; s <= n; ++s) {
    Lanes v(c.dimension());
    // Row 3 takes no draw, so row 4 continues the random stream where row 2 left it. Its zero norm
    // gives the Cosine tests a row that has no direction.
    for (float& x : v) x = s == 3 ? 0.0f : lane(rng);
    must(c.put(s, v));
    // The map keeps the lanes exactly as written, so a test can rank them without reading anything
    // back from the collection.
    rows[s] = v;
  }
  return rows;
}

// The request only views the query, so the lanes passed in must outlive the search. Restriction,
// resume position and the two limits keep their defaults, and a test that needs others sets them
// afterwards.
QuantizedSearchRequest request(VectorCollection& c, std::span<const float> query, uint64_t k, uint64_t ef,
                               VectorMetric metric = VectorMetric::L2) {
  QuantizedSearchRequest r;
  r.index = c.index(IndexFamily::QuantizedVector);
  r.query = query;
  r.metric = metric;
  r.k = k;
  r.ef = ef;
  return r;
}

// The order of the hits is kept, so comparing the result checks the ranking as well as the
// membership.
std::vector<uint64_t> hit_sequences(const std::vector<VectorCandidate>& hits) {
  std::vector<uint64_t> out;
  for (const auto& h : hits) out.push_back(h.entity.sequence);
  return out;
}

// The rows ranked by a distance of the caller's, ties by sequence.
template <typename Distance>
std::vector<uint64_t> ranked(const std::map<uint64_t, Lanes>& rows, Distance distance) {
  std::vector<std::pair<double, uint64_t>> all;
  for (const auto& [s, v] : rows) {
    // A row whose distance is empty is left out of the ranking altogether and not placed last.
    if (auto d = distance(v)) all.emplace_back(*d, s);
  }
  // Distances are compared through distance_key, and rows with equal keys by sequence. The map
  // already yields ascending sequences, but std::sort is not stable, so the sequence has to be
  // part of the comparison.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return std::pair(distance_key(a.first), a.second) < std::pair(distance_key(b.first), b.second);
  });
  std::vector<uint64_t> out;
  for (const auto& [d, s] : all) out.push_back(s);
  return out;
}

// The star unwraps a plain distance, which is then wrapped in an optional to suit ranked(). It is
// therefore never empty: under Cosine the zero row keeps a place in the ranking, and the paging
// check has to take it out.
std::optional<double> exact(const Lanes& v, std::span<const float> query, VectorMetric metric) {
  const std::vector<double> wide(query.begin(), query.end());
  return *exact_vector_distance(testing::sidecar_bytes(v), wide, metric, squared_norm(wide));
}

// Builds the entry from the lanes without touching the index, so the expected int8 order does not
// come from stored records. The locator is the same for each row, which leaves the lanes as the
// only difference between two results.
std::optional<double> approximate(const Lanes& v, std::span<const float> query, VectorMetric metric) {
  const auto entry = *quantize_vector(*exact_vector_locator(1, 2), testing::sidecar_bytes(v), v.size());
  return *quantized_entry_distance(entry, v.size(), *prepare_quantized_query(query), metric);
}

TEST(QuantizedSearch, RefusesWhatItCannotRunBeforeReadingTheIndex) {
  VectorCollection c(3, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  const Lanes query{1, 0, 0};
  const std::string range = "InvalidInput(\"quantized vector search requires 1 <= k <= ef <= 65536\")";
  struct Case {
    const char* what;
    uint64_t index;  // 0: the quantized index
    uint64_t k, ef;
    Lanes query;
    VectorMetric metric;
    std::string outcome;
  };
  // Pairing a bad k or ef with this id shows the order of the checks: the range text must come
  // back, not a complaint about the index.
  const uint64_t missing = 999;
  // The collection holds no rows, so the two "ok" cases also show that searching an empty index
  // succeeds. 65536 is the last ef accepted and 65537 the first refused. A lane of -0.0f counts as
  // zero for the Cosine norm, while L2 divides by no norm and accepts a zero query.
  const std::vector<Case> cases = {
      {"k = 0", missing, 0, 1, query, VectorMetric::L2, range},
      {"k > ef", missing, 3, 2, query, VectorMetric::L2, range},
      {"ef = 65537", missing, 1, 65537, query, VectorMetric::L2, range},
      {"k = ef = 65536", 0, 65536, 65536, query, VectorMetric::L2, "ok"},
      {"exact index", c.index(IndexFamily::ExactVector), 1, 1, query, VectorMetric::L2,
       "InvalidInput(\"index is not a quantized vector index\")"},
      {"short query", 0, 1, 1, {1, 0}, VectorMetric::L2,
       "InvalidInput(\"query vector has wrong dimension or non-finite lane\")"},
      {"NaN query", 0, 1, 1, {1, NAN, 0}, VectorMetric::L2,
       "InvalidInput(\"query vector has wrong dimension or non-finite lane\")"},
      {"zero cosine query", 0, 1, 1, {0, -0.0f, 0}, VectorMetric::Cosine,
       "InvalidInput(\"cosine query vector must have nonzero norm\")"},
      {"zero L2 query", 0, 1, 1, {0, 0, 0}, VectorMetric::L2, "ok"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = request(c, k.query, k.k, k.ef, k.metric);
    // Index 0 leaves the quantized index that request() has already filled in.
    if (k.index != 0) r.index = k.index;
    EXPECT_EQ(outcome(quantized_search(c.db(), r, accept_all_work())), k.outcome);
  }
  // The first list names row 2 twice, which breaks uniqueness though not the order. The second is
  // sorted and unique but belongs to another collection id. Both get the same text.
  const FilteredCandidate unsorted[] = {{2, c.collection()}, {2, c.collection()}};
  const FilteredCandidate foreign[] = {{1, c.collection() + 1}};
  using List = std::span<const FilteredCandidate>;
  for (List list : {List(unsorted), List(foreign)}) {
    // k, ef, index and query are all valid, which leaves the list as the only ground for refusal.
    auto r = request(c, query, 1, 1);
    r.restriction = list;
    EXPECT_EQ(outcome(quantized_search(c.db(), r, accept_all_work())),
              "InvalidInput(\"filtered candidates must be same-collection, sorted and unique\")");
  }
  // Comes last because the stored descriptor stays Building: a search added below this point would
  // be refused for that reason first.
  auto d = c.descriptor(IndexFamily::QuantizedVector);
  d.lifecycle.state = catalog::IndexState::Building;
  must(c.db().write_index_descriptor(d));
  EXPECT_EQ(outcome(quantized_search(c.db(), request(c, query, 1, 1), accept_all_work())),
            "InvalidInput(\"index is not ready\")");
}

TEST(QuantizedSearch, HitsAreTheExactNearestOfTheInt8Shortlist) {
  VectorCollection c(6, {IndexFamily::QuantizedVector});
  const auto rows = fill(c, 200, 7);
  const Lanes query{0.5f, -1.0f, 0.25f, 0.0f, 2.0f, -0.125f};
  for (VectorMetric metric : {VectorMetric::Cosine, VectorMetric::L2, VectorMetric::NegativeDot}) {
    SCOPED_TRACE(static_cast<int>(metric));
    // The exact ranking holds all 200 rows under each metric, with the zero row included for
    // Cosine.
    const auto by_exact = ranked(rows, [&](const Lanes& v) { return exact(v, query, metric); });
    const auto by_int8 = ranked(rows, [&](const Lanes& v) { return approximate(v, query, metric); });
    // A shortlist of every row gives the exact top k; one of k rows the k
    // best on int8, reranked.
    auto all = must(quantized_search(c.db(), request(c, query, 10, 500, metric), accept_all_work()));
    EXPECT_EQ(hit_sequences(all.hits), std::vector<uint64_t>(by_exact.begin(), by_exact.begin() + 10));
    // The zero row is scored like the others, so work is 200 for Cosine too. It drops out before
    // the rerank, which then counts 199.
    EXPECT_EQ(all.work, 200u);
    EXPECT_EQ(all.reranked, metric == VectorMetric::Cosine ? 199u : 200u) << "a zero vector has no cosine";
    // With ef equal to k the shortlist has no spare rows, so the exact rerank can reorder the ten
    // int8 winners but not replace one of them.
    auto narrow = must(quantized_search(c.db(), request(c, query, 10, 10, metric), accept_all_work()));
    std::vector<uint64_t> best_int8(by_int8.begin(), by_int8.begin() + 10);
    std::vector<uint64_t> hits = hit_sequences(narrow.hits);
    // Both lists are sorted by sequence because the hits come in exact order and best_int8 in int8
    // order. Only the membership has to agree.
    std::sort(best_int8.begin(), best_int8.end());
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(hits, best_int8);
    EXPECT_EQ(narrow.kind, VectorScanKind::SymmetricInt8ScanV1);

    // Later pages admit only what follows the previous page's last hit.
    std::vector<uint64_t> paged;
    // An ef of 500 shortlists all that remains on each page, so no row is lost to the shortlist.
    // With 200 hits there are 28 pages of 7, one of 4, and then the empty page that ends the loop.
    auto r = request(c, query, 7, 500, metric);
    while (true) {
      auto page = must(quantized_search(c.db(), r, accept_all_work())).hits;
      if (page.empty()) break;
      for (const auto& h : page) paged.push_back(h.entity.sequence);
      // The position carries the row's identity beside its distance, since the distance alone
      // could not tell which of several tied rows were already returned.
      r.resume = ResumePosition{page.back().distance, page.back().entity.collection.value,
                                page.back().entity.sequence};
    }
    // For Cosine the last element of by_exact is taken off, as the search never returns the zero
    // row. The comparison holds only if that row ranks last.
    EXPECT_EQ(paged, metric == VectorMetric::Cosine ? std::vector<uint64_t>(by_exact.begin(), by_exact.end() - 1)
                                                    : by_exact);
  }
}

// Two rows whose int8 copies rank the other way round from their vectors:
// only a shortlist that holds both finds the nearer one.
TEST(QuantizedSearch, ALargerEfLetsARowWorseOnInt8ButNearerExactlyIntoTheHits) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<float> lane(-1.0f, 1.0f);
  const Lanes query{0.3f, -0.2f, 0.7f, 0.1f};
  Lanes nearer, int8_nearer;
  for (int attempt = 0; attempt < 1000000 && nearer.empty(); ++attempt) {
    Lanes a(4), b(4);
    for (float& x : a) x = lane(rng);
    // Each lane of b lies within 0.02 of a's, so the two distances are almost equal and rounding
    // to int8 can reverse their order.
    for (size_t i = 0; i < 4; ++i) b[i] = a[i] + 0.02f * lane(rng);
    // Both comparisons are strict, so neither order can rest on a tie.
    if (*exact(a, query, VectorMetric::L2) < *exact(b, query, VectorMetric::L2) &&
        *approximate(a, query, VectorMetric::L2) > *approximate(b, query, VectorMetric::L2)) {
      nearer = a;
      int8_nearer = b;
    }
  }
  // The loop may run out of attempts without a pair, and then the test must stop here and not
  // write empty vectors.
  ASSERT_FALSE(nearer.empty());
  VectorCollection c(4, {IndexFamily::QuantizedVector});
  // The exactly nearer row gets the lower sequence. Were the int8 distances tied, row 1 would win,
  // so a hit on row 2 with ef = 1 can only come from the int8 order.
  must(c.put(1, nearer));
  must(c.put(2, int8_nearer));
  EXPECT_EQ(hit_sequences(must(quantized_search(c.db(), request(c, query, 1, 1), accept_all_work())).hits),
            std::vector<uint64_t>{2});
  EXPECT_EQ(hit_sequences(must(quantized_search(c.db(), request(c, query, 1, 2), accept_all_work())).hits),
            std::vector<uint64_t>{1});
}

TEST(QuantizedSearch, LimitsFailOnlyOnReachingOneEntryMore) {
  VectorCollection c(2, {IndexFamily::QuantizedVector});
  for (uint64_t s = 1; s <= 5; ++s) must(c.put(s, Lanes{float(s), 1}));
  const Lanes query{0, 0};
  // The cases hold a pointer to this test and a view of the list below, so both must live until
  // the last search has run.
  const RowTest evens = [](uint64_t s) { return s % 2 == 0; };
  // Row 9 was never written, yet it uses up one examination like rows 1 and 4.
  const FilteredCandidate listed[] = {{1, c.collection()}, {4, c.collection()}, {9, c.collection()}};
  const std::string examined = "Kernel(ResourceLimit(\"quantized vector max_examined exceeded\"))";
  const std::string scored = "Kernel(ResourceLimit(\"quantized vector max_scored exceeded\"))";
  struct Case {
    const char* what;
    QuantizedRestriction restriction;
    uint64_t max_examined, max_scored;
    std::string outcome;
  };
  // Each limit is tried at the exact count and at one less. The even test examines 5 entries but
  // scores only rows 2 and 4, so max_scored = 2 passes while max_examined = 4 fails. The list
  // passes with max_scored = 0, so scores of listed rows do not count against that limit.
  const std::vector<Case> cases = {
      {"every entry examined", {}, 5, UINT64_MAX, "ok"},
      {"one entry more", {}, 4, UINT64_MAX, examined},
      {"every entry scored", {}, UINT64_MAX, 5, "ok"},
      {"one score more", {}, UINT64_MAX, 4, scored},
      {"only what the test admits is scored", &evens, UINT64_MAX, 2, "ok"},
      {"tested entries are examined", &evens, 4, 2, examined},
      {"listed rows are examined, entry or not", std::span(listed), 3, 0, "ok"},
      {"one listed row more", std::span(listed), 2, 0, examined},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto r = request(c, query, 1, 5);
    r.restriction = k.restriction;
    r.max_examined = k.max_examined;
    r.max_scored = k.max_scored;
    EXPECT_EQ(outcome(quantized_search(c.db(), r, accept_all_work())), k.outcome);
  }
}

TEST(QuantizedSearch, RestrictionsChooseTheRowsScored) {
  VectorCollection c(2, {IndexFamily::QuantizedVector});
  // Row 5 is stored without a vector and so has no entry in the index.
  for (uint64_t s = 1; s <= 9; ++s) must(c.put(s, s == 5 ? std::nullopt : std::optional<Lanes>(Lanes{float(s), 1})));
  const Lanes query{0, 0};
  const RowTest odd = [](uint64_t s) { return s % 2 == 1; };
  const FilteredCandidate listed[] = {{4, c.collection()}, {5, c.collection()}, {8, c.collection()}};
  // k and ef cover all nine rows, so a row absent from the hits was left out by the restriction or
  // has no entry.
  auto r = request(c, query, 9, 9);
  r.restriction = &odd;
  auto tested = must(quantized_search(c.db(), r, accept_all_work()));
  // The query is the origin and the first lane grows with the sequence, so distance order equals
  // sequence order. Row 5 passes the odd test but has nothing to score.
  EXPECT_EQ(hit_sequences(tested.hits), (std::vector<uint64_t>{1, 3, 7, 9}));
  r.restriction = std::span(listed);
  auto by_list = must(quantized_search(c.db(), r, accept_all_work()));
  EXPECT_EQ(hit_sequences(by_list.hits), (std::vector<uint64_t>{4, 8}));
  EXPECT_EQ(by_list.work, 3u) << "row 5 has no entry but was examined";
  // An empty list is still a restriction and admits no row, unlike the default value, which leaves
  // the whole index to be searched.
  r.restriction = std::span<const FilteredCandidate>();
  auto none = must(quantized_search(c.db(), r, accept_all_work()));
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.reranked, 0u);
}

TEST(QuantizedSearch, ChargesAndWhereAFailingCallbackLeadsTo) {
  VectorCollection c(2, {IndexFamily::QuantizedVector});
  // 600 rows make two full blocks of 256 and a rest of 88, so the charges show both a block
  // boundary and the partial block at the end.
  for (uint64_t s = 1; s <= 600; ++s) must(c.put(s, Lanes{float(s), 1}));
  const Lanes query{0, 0};
  const RowTest all = [](uint64_t) { return true; };
  const FilteredCandidate listed[] = {{1, c.collection()}};
  // The two calls made for reranking a single row. They fit each successful case because the
  // searches use ef = 1.
  const Calls rerank = {{1, 0}, {1, 0}};
  auto with = [](Calls calls, const Calls& tail) {
    calls.insert(calls.end(), tail.begin(), tail.end());
    return calls;
  };
  struct Case {
    const char* what;
    QuantizedRestriction restriction;
    // Counts calls from zero, and the refused call is itself recorded: fail_at = 2 leaves three
    // calls. SIZE_MAX refuses none.
    size_t fail_at;
    std::string outcome;
    Calls calls;
  };
  // A row test adds a charge of kind 0 ahead of each block's charge of kind 1. A refusal at the
  // start or during the walk returns the callback's own error, while one in the rerank or on a
  // listed row comes out as Cancelled.
  const std::vector<Case> cases = {
      {"walk", {}, SIZE_MAX, "ok", with({{1, 0}, {1, 256}, {1, 256}, {1, 88}}, rerank)},
      {"walk with a row test", &all, SIZE_MAX, "ok",
       with({{1, 0}, {0, 256}, {1, 256}, {0, 256}, {1, 256}, {0, 88}, {1, 88}}, rerank)},
      // A listed row: the examination, each 256 lanes of its int8 score, then the rerank.
      {"candidate list", std::span(listed), SIZE_MAX, "ok", with({{1, 0}, {1, 0}, {1, 0}}, rerank)},
      {"refused at the start", {}, 0, "InvalidInput(\"refused\")", {{1, 0}}},
      {"refused in the walk", {}, 2, "InvalidInput(\"refused\")", {{1, 0}, {1, 256}, {1, 256}}},
      {"refused at the walk's end", {}, 3, "InvalidInput(\"refused\")", {{1, 0}, {1, 256}, {1, 256}, {1, 88}}},
      {"refused in the rerank", {}, 4, "Cancelled", {{1, 0}, {1, 256}, {1, 256}, {1, 88}, {1, 0}}},
      {"refused examining a listed row", std::span(listed), 1, "Cancelled", {{1, 0}, {1, 0}}},
      {"refused scoring a listed row", std::span(listed), 2, "Cancelled", {{1, 0}, {1, 0}, {1, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Calls calls;
    auto r = request(c, query, 1, 1);
    r.restriction = k.restriction;
    EXPECT_EQ(outcome(quantized_search(c.db(), r, recording_work(calls, k.fail_at))), k.outcome);
    // Comparing the full list also proves that no further call follows a refusal.
    EXPECT_EQ(calls, k.calls);
  }
}

TEST(QuantizedSearch, AShortlistedEntryMustStillBeItsSidecarsQuantization) {
  VectorCollection c(2, {IndexFamily::QuantizedVector});
  // Distance from the origin grows with the sequence, so ef = n shortlists exactly rows 1 to n.
  // The damage below goes from row 3 down to row 1 while ef shrinks with it, so each search meets
  // only the newest damage.
  for (uint64_t s = 1; s <= 4; ++s) must(c.put(s, Lanes{float(s), 1}));
  const Lanes query{0, 0};
  // Row 3's sidecar is found matching once, then its vector changes behind
  // the index: the match found before must not stand in for the check.
  EXPECT_TRUE(quantized_search(c.db(), request(c, query, 1, 3), accept_all_work()));
  // Replaces the row's vector but leaves its index entry, which still holds the quantization of
  // (3, 1).
  c.write_row_only(3, c.document_of(Lanes{3, 2}));
  EXPECT_TRUE(quantized_search(c.db(), request(c, query, 1, 2), accept_all_work())) << "not shortlisted";
  EXPECT_EQ(outcome(quantized_search(c.db(), request(c, query, 1, 3), accept_all_work())),
            "Corrupt(\"quantized vector entry differs from authoritative sidecar\")");
  must(store::lift(c.store().remove(catalog::vector_sidecar_key(c.collection(), 2, 2))));
  EXPECT_EQ(outcome(quantized_search(c.db(), request(c, query, 1, 2), accept_all_work())),
            "Corrupt(\"quantized vector locator points to missing sidecar\")");
  // An entry whose locator names the key column.
  auto entry = *must(store::lift(c.store().get(quantized_vector_key(c.index(IndexFamily::QuantizedVector), 1))));
  // Only this byte of the locator changes. The entry keeps its length and its lanes, so it is
  // still scored and shortlisted before the locator is refused.
  entry[5] = 0;
  must(store::lift(c.store().put(quantized_vector_key(c.index(IndexFamily::QuantizedVector), 1), entry)));
  EXPECT_EQ(outcome(quantized_search(c.db(), request(c, query, 1, 1), accept_all_work())),
            "Corrupt(\"quantized vector locator field/layout mismatch\")");
}

}  // namespace
}  // namespace dravino::engine::index::vector
