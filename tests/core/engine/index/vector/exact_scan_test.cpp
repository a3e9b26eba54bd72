// The exact scan against a brute force over the rows, its charges and
// limits, its refusals of damaged entries, and the scoring of one candidate.
#include "core/engine/index/vector/exact_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/exact_locator.h"
#include "support/vector_collection.h"
#include "support/vector_lanes.h"
#include "support/work_calls.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using store::Kind;
using store::lift;
using testing::Lanes;
using testing::must;
using testing::outcome;
using testing::VectorCollection;

constexpr size_t kDimension = 5;
constexpr VectorMetric kMetrics[] = {VectorMetric::Cosine, VectorMetric::L2, VectorMetric::NegativeDot};

using Calls = testing::WorkCalls;
using testing::recording_work;

// Rows 1..n (every 10th without a vector, every 7th a copy of an earlier
// one so that distances tie, row 3 all zeros), by sequence.
std::map<uint64_t, Lanes> fill(VectorCollection& c, uint64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> lane(-1.0f, 1.0f);
  std::map<uint64_t, Lanes> rows;
  for (uint64_t s = 1; s <= n; ++s) {
    // This test comes first, so row 70 has no vector although it is also a multiple of 7.
    if (s % 10 == 0) {
      must(c.put(s, std::nullopt));
      continue;
    }
    Lanes v(kDimension);
    for (float& x : v) x = lane(rng);
    // The copy is of the lowest stored row, row 1, so the copies tie with it and with one another.
    // The first is row 7, by which time the map cannot be empty.
    if (s % 7 == 0) v = rows.begin()->second;
    if (s == 3) v.assign(kDimension, 0.0f);
    must(c.put(s, v));
    rows[s] = v;
  }
  return rows;
}

// The reference answer: scores each stored row, sorts the whole list and applies no limit.
// Distances come from exact_vector_distance rather than a formula written out here, so this
// vouches for which rows come back and in what order, not independently for the arithmetic.
std::vector<VectorCandidate> brute_force(const std::map<uint64_t, Lanes>& rows, uint32_t collection,
                                         std::span<const float> query, VectorMetric metric) {
  const std::vector<double> wide(query.begin(), query.end());
  std::vector<VectorCandidate> all;
  for (const auto& [s, v] : rows) {
    all.push_back({*exact_vector_distance(testing::sidecar_bytes(v), wide, metric, squared_norm(wide)),
                   {s, {collection}}});
  }
  std::sort(all.begin(), all.end(), candidate_less);
  return all;
}

// Prints distances as their bits, so that comparing two strings is an exact comparison. It also
// lets a NaN match itself, which comparing the doubles with == would not.
std::string show(const std::vector<VectorCandidate>& list) {
  std::string out;
  for (const auto& c : list) out += fmt::format("{}:{:016x} ", c.entity.sequence, std::bit_cast<uint64_t>(c.distance));
  return out;
}

// Arguments of one scan, with no resume position and no effective limits unless a test sets them.
// It keeps a reference to the collection and a span over the query, so both must outlive it.
struct Scan {
  Scan(VectorCollection& c, std::span<const float> query, VectorMetric metric = VectorMetric::L2, uint64_t k = 10)
      : c(c), query(query), metric(metric), k(k) {}

  VectorCollection& c;
  std::span<const float> query;
  VectorMetric metric;
  uint64_t k;
  std::optional<ResumePosition> resume;
  uint64_t locator_limit = UINT64_MAX;
  uint64_t sidecar_limit = UINT64_MAX;

  // Looks up the descriptor and computes the query's norm on each call, so a test may change
  // resume or the limits between runs of the same object.
  Result<std::vector<VectorCandidate>> run(const WorkCallback& work = accept_all_work()) {
    return exact_vector_scan(c.db(), c.descriptor(IndexFamily::ExactVector), query, metric, squared_norm(query), k,
                             resume, locator_limit, sidecar_limit, work);
  }
};

TEST(ExactVectorScan, PagesThroughExactlyTheNearestInCandidateOrder) {
  VectorCollection c(kDimension, {IndexFamily::ExactVector});
  // 300 rows less the 30 multiples of 10 leave 270 vectors, so k = 1000 asks for more than there
  // are.
  const auto rows = fill(c, 300, 1);
  const Lanes query{0.25f, -0.5f, 0.0f, 1.0f, 0.125f};
  for (VectorMetric metric : kMetrics) {
    SCOPED_TRACE(static_cast<int>(metric));
    const auto expected = brute_force(rows, c.collection(), query, metric);
    for (uint64_t k : {uint64_t{1}, uint64_t{7}, uint64_t{1000}}) {
      Scan scan{c, query, metric, k};
      auto first = must(scan.run());
      EXPECT_EQ(show(first), show({expected.begin(), expected.begin() + std::min<size_t>(k, expected.size())}));
    }
    // Page by page, each after the last winner of the one before.
    std::vector<VectorCandidate> paged;
    // 270 vectors make 38 pages of 7 and one of 4, and the empty page after them ends the loop.
    // Row 1 and its 38 copies share one distance, which cannot fit in fewer than six pages.
    Scan scan{c, query, metric, 7};
    while (true) {
      auto page = must(scan.run());
      if (page.empty()) break;
      paged.insert(paged.end(), page.begin(), page.end());
      // The position carries collection and sequence besides the distance, because a page can end
      // inside a run of ties. With the distance alone the next page would either repeat the tied
      // rows or skip the rest of them.
      scan.resume = ResumePosition{page.back().distance, page.back().entity.collection.value,
                                   page.back().entity.sequence};
    }
    EXPECT_EQ(show(paged), show(expected));
  }
  // The zero vector has no cosine distance: it ranks last, as the quiet NaN.
  auto all = must(Scan{c, query, VectorMetric::Cosine, 1000}.run());
  EXPECT_EQ(all.back().entity.sequence, 3u);
  EXPECT_EQ(std::bit_cast<uint64_t>(all.back().distance), 0x7FF8000000000000u);
}

TEST(ExactVectorScan, EmptyAnswersAndRefusalsBeforeTheWalk) {
  VectorCollection c(kDimension, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  const Lanes query(kDimension, 1.0f), short_query(kDimension - 1, 1.0f);
  auto quantized = c.descriptor(IndexFamily::QuantizedVector);
  auto scan = [&](const catalog::IndexDescriptor& d, std::span<const float> q, uint64_t k) {
    return exact_vector_scan(c.db(), d, q, VectorMetric::L2, squared_norm(q), k, std::nullopt, UINT64_MAX,
                             UINT64_MAX, accept_all_work());
  };
  EXPECT_EQ(must(scan(quantized, query, 0)).size(), 0u) << "k = 0 answers before the descriptor is looked at";
  EXPECT_EQ(outcome(scan(quantized, query, 1)), "Corrupt(\"exact vector descriptor family/kind\")");
  const auto exact = c.descriptor(IndexFamily::ExactVector);
  // The query is one lane short, but with no rows there is no sidecar to compare it with. The same
  // query is refused further down, once row 2 has a vector.
  EXPECT_EQ(must(scan(exact, short_query, 5)).size(), 0u) << "nothing to score, nothing refused";
  must(c.put(1, std::nullopt));
  EXPECT_EQ(must(scan(exact, query, 5)).size(), 0u);
  must(c.put(2, query));
  EXPECT_EQ(outcome(scan(exact, short_query, 5)), "Corrupt(\"exact vector sidecar length\")");
  // Comes last because the scans above need a working store. The same descriptor and query were
  // answered before, so the error can only come from the poisoning.
  c.db().poison();
  EXPECT_EQ(outcome(scan(exact, query, 5)), "Failed");
}

// With a second vector field, each row has two sidecars; the index names
// one of them.
TEST(ExactVectorScan, ScoresOnlyTheSidecarItsLocatorNames) {
  VectorCollection c(2, {IndexFamily::ExactVector});
  // The two fields rank the rows differently: by v the squared distances of rows 1, 2 and 4 are 9,
  // 1 and 4, by w they are 1, 4 and 16. Reading the wrong sidecar therefore changes both order and
  // distances.
  c.alter({{"w", Kind::vector(2)}, {"v", Kind::vector(2)}});
  const std::map<uint64_t, Lanes> v = {{1, {3, 0}}, {2, {1, 0}}, {4, {2, 0}}};
  for (const auto& [s, lanes] : v) {
    JsonValue doc{{"w", {-double(s), 0.0}}, {"v", {lanes[0], lanes[1]}}};
    c.write_row_only(s, doc);
  }
  // Row 3 has only a w, exactly at the query. If its sidecar were scored it would come first; the
  // expected list leaves the row out.
  c.write_row_only(3, JsonValue{{"w", {0.0, 0.0}}});
  must(c.build(IndexFamily::ExactVector));
  const Lanes query{0, 0};
  EXPECT_EQ(show(must(Scan{c, query}.run())), show(brute_force(v, c.collection(), query, VectorMetric::L2)));
}

TEST(ExactVectorScan, ALocatorWhoseRowLacksItsSidecarIsMissing) {
  struct Case {
    const char* what;
    uint64_t row;
    bool elsewhere;  // the sidecar moves to another ordinal rather than vanishing
  };
  // Nine rows stay below the first multiple of 10, so each has a vector and a locator. Removing
  // row 5 leaves sidecars on both sides of the gap, while removing row 9 leaves none after it, so
  // a walk that just ends there must still notice the unmatched locator.
  const Case cases[] = {{"first", 1, false}, {"middle", 5, false}, {"last", 9, false}, {"other ordinal", 5, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VectorCollection c(kDimension, {IndexFamily::ExactVector});
    fill(c, 9, 2);
    const auto key = catalog::vector_sidecar_key(c.collection(), k.row, 2);
    // The bytes are read before the removal so that the last case can put them back under ordinal
    // 1. That row then still has a sidecar, but not the one its locator names.
    const auto lanes = *must(store::lift(c.store().get(key)));
    must(store::lift(c.store().remove(key)));
    if (k.elsewhere) must(store::lift(c.store().put(catalog::vector_sidecar_key(c.collection(), k.row, 1), lanes)));
    const Lanes query(kDimension, 0.5f);
    EXPECT_EQ(outcome(Scan{c, query}.run()), "Corrupt(\"indexed vector sidecar is missing\")");
  }
}

TEST(ExactVectorScan, ChargesInBatchesOf256AndOnceAtTheEndOfEachWalk) {
  VectorCollection c(2, {IndexFamily::ExactVector});
  for (uint64_t s = 1; s <= 600; ++s) must(c.put(s, Lanes{float(s), 1}));
  const Lanes query{0, 0};
  // Each call is recorded as a pair, 0 for locators or 1 for sidecars, then the amount. The first
  // sidecar batch is 255 because the 256th is being visited and is counted with the next batch:
  // 255 + 256 + 89 = 600.
  Calls calls;
  auto hits = must(Scan{c, query, VectorMetric::L2, 3}.run(recording_work(calls)));
  EXPECT_EQ(hits.front().entity.sequence, 1u);
  // The locator walk charges each full batch before the next entry; the
  // sidecar walk charges at every 256th sidecar visited, before scoring it.
  EXPECT_EQ(calls, (Calls{{0, 256}, {0, 256}, {0, 88}, {1, 255}, {1, 256}, {1, 89}}));
}

TEST(ExactVectorScan, LimitsStopTheWalkAfterChargingWhatTheyCounted) {
  VectorCollection c(2, {IndexFamily::ExactVector});
  for (uint64_t s = 1; s <= 300; ++s) must(c.put(s, Lanes{float(s), 1}));
  const Lanes query{0, 0};
  const std::string limit = "Kernel(ResourceLimit(\"exact vector max_examined exceeded\"))";
  const std::string refused = "InvalidInput(\"refused\")";  // the callback's own error, unchanged
  struct Case {
    const char* what;
    uint64_t locator_limit, sidecar_limit;
    // Index of the callback call that is refused, counted from 0; SIZE_MAX refuses none. The
    // refused call is itself recorded, so it appears last in the expected calls.
    size_t fail_at;
    std::string outcome;
    Calls calls;
  };
  // A limit equal to the count passes. With 299 locators allowed, the 300th stops the walk, but
  // the 43 counted since the first batch are charged before the error is returned. When that
  // charge is refused too, the callback's error wins over the limit's.
  const Case cases[] = {
      {"limits just met", 300, 300, SIZE_MAX, "ok", {{0, 256}, {0, 44}, {1, 255}, {1, 45}}},
      {"locators", 299, UINT64_MAX, SIZE_MAX, limit, {{0, 256}, {0, 43}}},
      {"locators, charge refused", 299, UINT64_MAX, 1, refused, {{0, 256}, {0, 43}}},
      {"sidecars", UINT64_MAX, 10, SIZE_MAX, limit, {{0, 256}, {0, 44}, {1, 10}}},
      {"sidecars, batch refused", UINT64_MAX, UINT64_MAX, 2, refused, {{0, 256}, {0, 44}, {1, 255}}},
      {"final charge refused", UINT64_MAX, UINT64_MAX, 3, refused, {{0, 256}, {0, 44}, {1, 255}, {1, 45}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Calls calls;
    Scan scan{c, query, VectorMetric::L2, 5};
    scan.locator_limit = k.locator_limit;
    scan.sidecar_limit = k.sidecar_limit;
    EXPECT_EQ(outcome(scan.run(recording_work(calls, k.fail_at))), k.outcome);
    EXPECT_EQ(calls, k.calls);
  }
}

TEST(ExactVectorScan, DamagedEntriesAreCorrupt) {
  struct Case {
    const char* what;
    std::function<void(VectorCollection&)> damage;
    std::string outcome;
  };
  auto exact_key = [](VectorCollection& c, uint64_t s) {
    return exact_vector_key(c.index(IndexFamily::ExactVector), s);
  };
  // Each case spoils one thing and keeps the rest well formed, so that the message can only come
  // from the intended check. Locator (1, 2) is the valid one for these rows.
  const Case cases[] = {
      {"entry key with a tail",
       [&](VectorCollection& c) {
         auto key = exact_key(c, 4);
         key.push_back(0);
         must(store::lift(c.store().put(key, *exact_vector_locator(1, 2))));
       },
       "Corrupt(\"exact vector locator key\")"},
      {"entry of sequence 0",
       [&](VectorCollection& c) { must(store::lift(c.store().put(exact_key(c, 0), *exact_vector_locator(1, 2)))); },
       "Corrupt(\"exact vector locator key\")"},
      {"locator of 7 bytes",
       [&](VectorCollection& c) {
         // The first six bytes are a valid locator; only the extra seventh is wrong.
         must(store::lift(c.store().put(exact_key(c, 2), std::vector<uint8_t>{0, 0, 0, 1, 0, 2, 0})));
       },
       "Corrupt(\"exact vector locator length\")"},
      {"locator of layout 0",
       [&](VectorCollection& c) {
         must(store::lift(c.store().put(exact_key(c, 2), std::vector<uint8_t>{0, 0, 0, 0, 0, 1})));
       },
       "Corrupt(\"exact vector locator layout\")"},
      {"locator of the key column",
       [&](VectorCollection& c) { must(store::lift(c.store().put(exact_key(c, 2), *exact_vector_locator(1, 0)))); },
       "Corrupt(\"exact vector locator field/layout mismatch\")"},
      {"sidecar key with a tail",
       [&](VectorCollection& c) {
         // Eight bytes are two lanes, the right length for this collection, so the key alone is at
         // fault.
         auto key = catalog::vector_sidecar_key(c.collection(), 2, 2);
         key.push_back(0);
         must(store::lift(c.store().put(key, std::vector<uint8_t>(8))));
       },
       "Corrupt(\"exact vector sidecar key\")"},
      {"sidecar key cut short",
       [&](VectorCollection& c) {
         auto key = catalog::vector_sidecar_key(c.collection(), 2, 2);
         key.pop_back();
         must(store::lift(c.store().put(key, std::vector<uint8_t>(8))));
       },
       "Corrupt(\"truncated integer key\")"},
      {"sidecar with an infinite lane",
       [&](VectorCollection& c) {
         // Replaces the sidecar of row 2 at its proper length. The infinity is in the second lane,
         // so a check of the first lane alone would miss it.
         must(store::lift(c.store().put(catalog::vector_sidecar_key(c.collection(), 2, 2),
                                        testing::sidecar_bytes({1.0f, -INFINITY}))));
       },
       "Corrupt(\"non-finite exact vector sidecar\")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VectorCollection c(2, {IndexFamily::ExactVector});
    for (uint64_t s = 1; s <= 5; ++s) must(c.put(s, Lanes{float(s), 0}));
    // Damage is written straight to the store after the five regular puts, so the collection
    // starts out consistent and put cannot repair or reject the entry.
    k.damage(c);
    const Lanes query{0, 0};
    EXPECT_EQ(outcome(Scan{c, query}.run()), k.outcome);
  }
}

TEST(ScoreExactCandidate, ChargesEachReadAndScoresTheNamedSidecar) {
  VectorCollection c(3, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  must(c.put(1, Lanes{1, 2, 2}));
  must(c.put(2, std::nullopt));
  const Lanes query{0, 0, 0};
  const auto exact = c.descriptor(IndexFamily::ExactVector);
  const auto locator = *exact_vector_locator(1, 2);
  struct Case {
    const char* what;
    uint64_t sequence;
    std::optional<ExactLocatorPosting> posting;
    std::string outcome;
    uint64_t locators, sidecars, lanes;
  };
  // The distance is squared: 1 + 4 + 4 = 9. A posting of this index saves the locator read, while
  // one with another id is not used and the locator is read and charged. A missing sidecar still
  // costs one sidecar and three lanes, because the charge precedes the read.
  const Case cases[] = {
      {"found by another driver", 1, std::nullopt, "9", 1, 1, 3},
      {"found through this index", 1, ExactLocatorPosting{exact.id, locator}, "9", 0, 1, 3},
      {"posting of another index", 1, ExactLocatorPosting{exact.id + 1, locator}, "9", 1, 1, 3},
      {"row without an entry", 2, std::nullopt, "none", 1, 0, 0},
      {"posting naming a missing sidecar", 2, ExactLocatorPosting{exact.id, locator},
       "Database(Corrupt(\"exact vector locator points to missing sidecar\"))", 0, 1, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new meter for each case, so that the counts below belong to one candidate.
    run::BudgetMeter meter(run::QueryBudget{});
    auto r = score_exact_candidate(c.db(), {k.sequence, {c.collection()}}, k.posting, exact, query, 0,
                                   VectorMetric::L2, meter, BudgetHolder::Interruptible);
    // Three outcomes are told apart: an error, a success without a distance, and a distance.
    EXPECT_EQ(r ? (*r ? fmt::format("{}", **r) : "none") : r.error().display(), k.outcome);
    EXPECT_EQ(meter.used().vector_locators, k.locators);
    EXPECT_EQ(meter.used().vector_sidecars, k.sidecars);
    EXPECT_EQ(meter.used().vector_lanes, k.lanes);
  }
}

TEST(ScoreExactCandidate, TheHoldersCheckAndLimitsComeFirst) {
  VectorCollection c(3, {IndexFamily::ExactVector});
  must(c.put(1, Lanes{1, 2, 2}));
  const Lanes query{0, 0, 0};
  const auto exact = c.descriptor(IndexFamily::ExactVector);
  const run::InterruptCheck interrupted = [] { return true; };
  auto score = [&](run::BudgetMeter& meter, BudgetHolder holder) {
    auto r = score_exact_candidate(c.db(), {1, {c.collection()}}, std::nullopt, exact, query, 0, VectorMetric::L2,
                                   meter, holder);
    // -1 stands for a missing distance; a squared distance cannot be negative, so the two cannot
    // be confused.
    return r ? fmt::format("{}", r->value_or(-1)) : r.error().display();
  };
  // The meter is given the address of the check, so the check has to outlive it. Both holders then
  // use this same meter, which shows that the holder decides whether the interrupt counts.
  run::BudgetMeter cancelled(run::QueryBudget{}, &interrupted);
  EXPECT_EQ(score(cancelled, BudgetHolder::Interruptible), "Cancelled");
  EXPECT_EQ(score(cancelled, BudgetHolder::DeadlineOnly), "9") << "a holder that cannot be interrupted";
  run::QueryBudget budget;
  // One less than the three lanes a candidate needs, so the first charge for lanes already exceeds
  // the budget.
  budget.vector_lanes = 2;
  run::BudgetMeter lanes(budget);
  EXPECT_EQ(score(lanes, BudgetHolder::DeadlineOnly),
            "BudgetExceeded { resource: VectorLanes, limit: 2, attempted: 3 }");
  // Kept to the end, since the earlier scores read the store. The error arrives wrapped in
  // Database(...), unlike the plain Failed of exact_vector_scan.
  c.db().poison();
  run::BudgetMeter meter(run::QueryBudget{});
  EXPECT_EQ(score(meter, BudgetHolder::Interruptible), "Database(Failed)");
}

}  // namespace
}  // namespace dravino::engine::index::vector
