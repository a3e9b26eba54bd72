// The graph search: what it refuses up front, its examination limit and
// charges, its exact rerank with the check of every hit's head, and pages.
#include "core/engine/index/vector/graph_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/exact_scan.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "support/vamana_graph_builder.h"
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

Result<VamanaSearchResult> search(VectorCollection& c, std::span<const float> query, uint64_t k, uint64_t ef,
                                  VectorMetric metric = VectorMetric::L2,
                                  const std::optional<ResumePosition>& resume = std::nullopt,
                                  uint64_t max_examined = UINT64_MAX, const WorkCallback& work = accept_all_work()) {
  return vamana_search(c.db(), c.index(IndexFamily::VamanaGraph), query, metric, k, ef, resume, max_examined, work);
}

std::vector<uint64_t> sequences(const std::vector<VectorCandidate>& hits) {
  std::vector<uint64_t> out;
  for (const auto& h : hits) out.push_back(h.entity.sequence);
  return out;
}

TEST(VamanaSearch, RefusesWhatItCannotRunBeforeReadingTheGraph) {
  VectorCollection c(3, {IndexFamily::ExactVector, IndexFamily::VamanaGraph});
  const Lanes query{1, 0, 0};
  const std::string range = "InvalidInput(\"vamana graph search requires 1 <= k <= ef <= 65536\")";
  auto on = [&](uint64_t index, std::span<const float> q, uint64_t k, uint64_t ef, VectorMetric m) {
    return outcome(vamana_search(c.db(), index, q, m, k, ef, std::nullopt, UINT64_MAX, accept_all_work()));
  };
  const uint64_t graph = c.index(IndexFamily::VamanaGraph), missing = 999;
  EXPECT_EQ(on(missing, query, 0, 1, VectorMetric::L2), range);
  EXPECT_EQ(on(missing, query, 2, 1, VectorMetric::L2), range);
  EXPECT_EQ(on(missing, query, 1, 65537, VectorMetric::L2), range);
  EXPECT_EQ(on(graph, query, 65536, 65536, VectorMetric::L2), "ok");
  EXPECT_EQ(on(c.index(IndexFamily::ExactVector), query, 1, 1, VectorMetric::L2),
            "InvalidInput(\"index is not a vamana graph index\")");
  EXPECT_EQ(on(graph, Lanes{1, 0}, 1, 1, VectorMetric::L2),
            "InvalidInput(\"query vector has wrong dimension or non-finite lane\")");
  EXPECT_EQ(on(graph, Lanes{1, INFINITY, 0}, 1, 1, VectorMetric::L2),
            "InvalidInput(\"query vector has wrong dimension or non-finite lane\")");
  EXPECT_EQ(on(graph, Lanes{0, 0, 0}, 1, 1, VectorMetric::Cosine),
            "InvalidInput(\"cosine query vector must have nonzero norm\")");
  auto d = c.descriptor(IndexFamily::VamanaGraph);
  d.lifecycle.state = catalog::IndexState::Dropping;
  must(c.db().write_index_descriptor(d));
  EXPECT_EQ(on(graph, query, 1, 1, VectorMetric::L2), "InvalidInput(\"index is not ready\")");
}

TEST(VamanaSearch, AnEmptyGraphExaminesNothing) {
  VectorCollection c(3, {IndexFamily::VamanaGraph});
  const Lanes query{1, 0, 0};
  Calls calls;
  auto r = must(search(c, query, 5, 10, VectorMetric::L2, std::nullopt, 0, recording_work(calls)));
  EXPECT_TRUE(r.hits.empty());
  EXPECT_EQ(r.examined, 0u);
  EXPECT_EQ(r.reranked, 0u);
  EXPECT_EQ(r.ef, 10u);
  EXPECT_EQ(r.kind, VectorScanKind::VamanaGraphV1);
  EXPECT_EQ(calls, (Calls{{1, 0}}));
}

TEST(VamanaSearch, ExaminationsAreLimitedAndChargedIn256s) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  for (uint64_t s = 1; s <= 600; ++s) must(c.put(s, Lanes{std::cos(float(s)), std::sin(float(s)) * float(s)}));
  const Lanes query{0, 0};
  const std::string limit = "Kernel(ResourceLimit(\"vamana graph max_examined exceeded\"))";
  EXPECT_EQ(outcome(search(c, query, 1, 1, VectorMetric::L2, std::nullopt, 0)), limit) << "on the entry itself";
  EXPECT_EQ(outcome(search(c, query, 1, 1, VectorMetric::L2, std::nullopt, 1)), limit) << "on its first neighbour";

  // A search list as long as the graph examines every node.
  Calls calls;
  auto all = must(search(c, query, 3, 600, VectorMetric::L2, std::nullopt, 600, recording_work(calls)));
  EXPECT_EQ(all.examined, 600u);
  EXPECT_EQ(all.reranked, 600u);
  Calls expected{{1, 0}, {1, 256}, {1, 256}, {1, 88}};
  expected.insert(expected.end(), 2 * 600, {1, 0});  // two checks per reranked hit
  EXPECT_EQ(calls, expected);

  struct Case {
    size_t fail_at;
    std::string outcome;
  };
  for (const Case& k : {Case{0, "InvalidInput(\"refused\")"}, Case{1, "InvalidInput(\"refused\")"},
                        Case{3, "InvalidInput(\"refused\")"}, Case{4, "Cancelled"}, Case{5, "Cancelled"}}) {
    Calls refused;
    const auto work = recording_work(refused, k.fail_at);
    EXPECT_EQ(outcome(search(c, query, 3, 600, VectorMetric::L2, std::nullopt, UINT64_MAX, work)), k.outcome)
        << k.fail_at;
    EXPECT_EQ(refused.size(), k.fail_at + 1);
  }
}

TEST(VamanaSearch, HitsComeByExactDistanceThenSequenceAndPagesNeverRepeat) {
  constexpr size_t kDimension = 4;
  VectorCollection c(kDimension, {IndexFamily::VamanaGraph});
  std::mt19937_64 rng(31);
  std::normal_distribution<float> lane(0.0f, 1.0f);
  std::vector<std::pair<double, uint64_t>> expected;
  const Lanes query{0.5f, 0.5f, -0.25f, 1.0f};
  for (uint64_t s = 1; s <= 120; ++s) {
    Lanes v(kDimension);
    for (float& x : v) x = lane(rng);
    if (s > 100) v = Lanes{1, 1, 1, 1};  // twenty rows at one distance
    must(c.put(s, v));
    const std::vector<double> wide(query.begin(), query.end());
    expected.emplace_back(*exact_vector_distance(testing::sidecar_bytes(v), wide, VectorMetric::L2, 0), s);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<uint64_t> want;
  for (const auto& [d, s] : expected) want.push_back(s);

  std::vector<uint64_t> paged;
  std::optional<ResumePosition> resume;
  while (true) {
    auto page = must(search(c, query, 9, 200, VectorMetric::L2, resume)).hits;
    if (page.empty()) break;
    for (const auto& h : page) paged.push_back(h.entity.sequence);
    resume = ResumePosition{page.back().distance, page.back().entity.collection.value, page.back().entity.sequence};
  }
  EXPECT_EQ(paged, want);
  auto one = must(search(c, query, 1, 1));
  EXPECT_EQ(one.reranked, 1u) << "a search list of one holds one hit";
}

// An insert links a new node to candidates from the examined list: they
// must be the nodes nearest to it, wherever the walk met them. A walk over
// a long line meets the far end first.
TEST(VamanaGreedySearch, TheExaminedListKeepsTheNearestNodesExamined) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  for (uint64_t s = 1; s <= 120; ++s) must(c.put(s, Lanes{float(s), 0.5f}));
  const auto descriptor = c.descriptor(IndexFamily::VamanaGraph);
  const std::vector<double> target{118.25, 0.5};
  const WorkCallback unbounded = accept_all_work();
  const auto entry = must(read_vamana_header(c.db(), descriptor.id)).entry;
  const GreedySearchParams params{VectorMetric::L2, entry, 16, 0, UINT64_MAX, 5, &unbounded};
  auto result = must(vamana_greedy_search(c.db(), descriptor, 2, target, target[0] * target[0] + target[1] * target[1],
                                          params));
  ASSERT_GT(result.examined_count, 16u);
  // The search list holds the 16 nearest of all examined; the examined list
  // the 5 nearest of them, in the same order.
  std::vector<uint64_t> examined, nearest;
  for (const auto& hit : result.examined) examined.push_back(hit.sequence);
  for (size_t i = 0; i < 5; ++i) nearest.push_back(result.hits[i].sequence);
  EXPECT_EQ(examined, nearest);
  EXPECT_EQ(examined, (std::vector<uint64_t>{118, 119, 117, 120, 116}));
}

// A short examined list, which takes each nearer node in place of its
// farthest, ends as the head of a list long enough to keep every node the
// walk examined: the nearest by distance, then sequence. A grid seen from
// points of symmetry and copies of one vector make many nodes tie.
TEST(VamanaGreedySearch, AShortExaminedListIsTheHeadOfOneKeepingEveryNode) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  uint64_t s = 0;
  for (int x = -6; x <= 6; ++x) {
    for (int y = -6; y <= 6; ++y) must(c.put(++s, Lanes{float(x), float(y)}));
  }
  for (int copy = 0; copy < 20; ++copy) must(c.put(++s, Lanes{1, 2}));
  const auto descriptor = c.descriptor(IndexFamily::VamanaGraph);
  const auto entry = must(read_vamana_header(c.db(), descriptor.id)).entry;
  const WorkCallback unbounded = accept_all_work();
  auto examined = [&](const std::vector<double>& target, size_t capacity) {
    const GreedySearchParams params{VectorMetric::L2, entry, 8, 0, UINT64_MAX, capacity, &unbounded};
    const auto result = must(vamana_greedy_search(c.db(), descriptor, 2, target,
                                                  target[0] * target[0] + target[1] * target[1], params));
    std::vector<std::pair<uint64_t, double>> out;
    for (const auto& hit : result.examined) out.emplace_back(hit.sequence, hit.distance);
    return out;
  };
  for (const std::vector<double>& target : {std::vector{0.0, 0.0}, {1.0, 2.0}, {3.5, -2.0}}) {
    const auto all = examined(target, SIZE_MAX);
    for (const size_t capacity : {1, 7, 20}) {
      ASSERT_GT(all.size(), capacity);
      const std::vector head(all.begin(), all.begin() + static_cast<ptrdiff_t>(capacity));
      EXPECT_EQ(examined(target, capacity), head) << target[0] << ", " << target[1] << ": " << capacity;
    }
  }
}

TEST(VamanaSearch, AZeroVectorIsNeverACosineHit) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  must(c.put(1, Lanes{0, 0}));
  must(c.put(2, Lanes{1, 0}));
  must(c.put(3, Lanes{0, 1}));
  const Lanes query{1, 1};
  auto r = must(search(c, query, 3, 3, VectorMetric::Cosine));
  EXPECT_EQ(r.examined, 3u) << "the entry is the zero vector, examined and expanded";
  EXPECT_EQ(sequences(r.hits), (std::vector<uint64_t>{2, 3}));
}

TEST(VamanaSearch, EveryHitIsCheckedAgainstItsSidecar) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  for (uint64_t s = 1; s <= 4; ++s) must(c.put(s, Lanes{float(s), 1}));
  const Lanes query{0, 0};
  // A clean rerank keeps the sidecars it checked beside their nodes; a
  // write must take them away with the nodes.
  ASSERT_TRUE(search(c, query, 1, 4));
  c.write_row_only(3, c.document_of(Lanes{3, 2}));
  EXPECT_TRUE(search(c, query, 1, 2)) << "row 3 is no hit of a search list of 2";
  EXPECT_EQ(outcome(search(c, query, 1, 4)), "Corrupt(\"vamana node head differs from authoritative sidecar\")");
  // Through the write gate, as every writer goes: the failed rerank kept
  // the sidecars it had checked before row 3.
  must(delete_store_key(c.db(), catalog::vector_sidecar_key(c.collection(), 2, 2)));
  EXPECT_EQ(outcome(search(c, query, 1, 2)), "Corrupt(\"vamana node locator points to missing sidecar\")");
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  auto head = must(read_vamana_node(c.db(), index, 2, 1))->record;
  head[5] = 0;  // the key column's ordinal
  must(write_vamana_node(c.db(), index, 1, head));
  EXPECT_EQ(outcome(search(c, query, 1, 1)), "Corrupt(\"vamana node locator field/layout mismatch\")");
  // Through the write gate: kept nodes last until the Database writes.
  must(delete_store_key(c.db(), vamana_node_key(index, 1)));
  EXPECT_EQ(outcome(search(c, query, 1, 1)), "Corrupt(\"vamana graph neighbour record is missing\")")
      << "the entry itself is gone";
}

// Queries read through nodes kept between searches: after every update,
// delete, new row and rollback a search answers as the store now stands.
// A node kept past a write would hand the rerank a head its sidecar no
// longer matches, a deleted row or a rolled-back one.
TEST(VamanaSearch, KeptNodesFollowEveryWriteAndRollback) {
  VectorCollection c(4, {IndexFamily::ExactVector, IndexFamily::VamanaGraph});
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> lane(-1.0f, 1.0f);
  auto draw = [&](float around) { return Lanes{around + lane(rng), around + lane(rng), lane(rng), lane(rng)}; };
  for (uint64_t key = 1; key <= 60; ++key) must(c.put(key, draw(0)));
  must(c.commit());
  const Lanes query{0.2f, 0.1f, 0, 0};
  const auto exact = c.descriptor(IndexFamily::ExactVector);
  auto truth = [&] {
    return sequences(must(exact_vector_scan(c.db(), exact, query, VectorMetric::L2, squared_norm(query), 5,
                                            std::nullopt, UINT64_MAX, UINT64_MAX, accept_all_work())));
  };
  auto answer = [&] { return sequences(must(search(c, query, 5, 64)).hits); };
  ASSERT_EQ(answer(), truth());
  const auto before = answer();

  const std::pair<const char*, std::function<void()>> writes[] = {
      {"the nearest rows move far away", [&] { for (uint64_t s : truth()) must(c.put(s, draw(9))); }},
      {"the nearest rows are deleted", [&] { for (uint64_t s : truth()) must(c.remove(s)); }},
      {"new rows land on the query", [&] { for (uint64_t key = 61; key <= 65; ++key) must(c.put(key, query)); }},
  };
  for (const auto& [what, write] : writes) {
    write();
    EXPECT_EQ(answer(), truth()) << what;
  }
  must(c.db().rollback());
  EXPECT_EQ(answer(), before);
  EXPECT_EQ(answer(), truth());
}

}  // namespace
}  // namespace dravino::engine::index::vector
