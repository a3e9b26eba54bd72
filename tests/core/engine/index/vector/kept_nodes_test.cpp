// The graph nodes kept decoded on the Database between operations: the
// writes that make them stale (those that move the graph generation), and
// three databases -- one keeping nodes, one dropping them before every
// operation, one keeping 4 KB of them -- that take the same random row
// changes, queries, commits, rollbacks and a reopen, and must end with the
// same graph records and give the same answers.
#include "core/engine/index/vector/graph_node_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/graph_search.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "support/vector_collection.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using store::Kind;
using store::lift;
using testing::Lanes;
using testing::must;
using testing::VectorCollection;

// Runs each write alone and compares the graph generation before and after it. The closing
// rollback returns to the last commit, so a case doesn't build on uncommitted rows left by the one
// before.
TEST(GraphGeneration, MovesOnGraphRecordWritesAndRollbacksAlone) {
  VectorCollection c(2, {IndexFamily::QuantizedVector, IndexFamily::VamanaGraph});
  auto& db = c.db();
  const uint64_t graph = c.index(IndexFamily::VamanaGraph);
  const uint64_t quantized = c.index(IndexFamily::QuantizedVector);
  const uint32_t plain = must(db.create_collection("public", "plain", {.fields = {{"n", Kind::Int}}}));
  must(c.put(1, Lanes{1, 0}));
  must(c.commit());
  // Node 1's committed bytes serve two cases: put back under the node's own key they must move the
  // generation although nothing changes, while under the quantized index's key the same bytes must
  // not. The key written decides, not the content.
  const auto record = *must(lift(c.store().get(vamana_node_key(graph, 1))));

  const struct {
    const char* write;
    std::function<void()> run;
    bool moves;
  } cases[] = {
      {"a row with a vector", [&] { must(c.put(2, Lanes{0, 1})); }, true},
      {"a row without one", [&] { must(c.put(2, std::nullopt)); }, false},
      {"a row update that keeps its vector", [&] { must(c.put(1, Lanes{1, 0}, 7)); }, false},
      {"a row removal", [&] { must(c.remove(1)); }, true},
      {"a node record put", [&] { must(write_vamana_node(db, graph, 1, record)); }, true},
      {"an adjacency record delete", [&] { must(lift(c.store().remove(vamana_adjacency_key(graph, 1)))); }, true},
      {"a row of a collection without vector index", [&] { must(db.put(plain, "a", JsonValue{{"n", 1}})); }, false},
      {"an entry of another vector index",
       [&] { must(lift(c.store().put(quantized_vector_key(quantized, 1), record))); }, false},
      {"a commit of other writes",
       [&] {
         // This put goes to the collection without a vector index, so the commit carries no graph
         // write and tests the commit alone.
         must(db.put(plain, "b", JsonValue{{"n", 2}}));
         must(c.commit());
       },
       false},
      {"a checkpoint", [&] { must(lift(c.store().checkpoint())); }, false},
      {"a rollback of nothing", [&] { must(db.rollback()); }, true},
  };
  for (const auto& [write, run, moves] : cases) {
    // Read anew for each case, since the rollback that ends a case moves the generation too.
    const uint64_t before = db.graph_generation();
    run();
    EXPECT_EQ(db.graph_generation() != before, moves) << write;
    must(db.rollback());
  }
}

// Every node kept for the index reads as its stored node does.
void expect_kept_nodes_current(VectorCollection& c, uint64_t last_sequence, const std::string& where) {
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  const KeptVamanaNodes& kept = KeptVamanaNodes::of(c.db(), index);
  for (uint64_t s = 1; s <= last_sequence; ++s) {
    const ReadVamanaNode* found = kept.find(s);
    // A node that isn't kept is no error, because keeping is optional and may be limited. Only a
    // kept node that differs from its stored one fails, so an empty cache passes.
    if (found == nullptr) continue;
    const auto stored = must(read_vamana_node(c.db(), index, c.dimension(), s));
    ASSERT_TRUE(stored) << where << ": node " << s << " is kept but gone";
    // The stored node is walked into the same form, so that derived values such as the head norm
    // can be compared as well as the stored bytes.
    const ReadVamanaNode::Owned expected = walked_vamana_node(*stored);
    ASSERT_TRUE(std::ranges::equal(found->record(), expected->record())) << where << ": node " << s;
    ASSERT_TRUE(std::ranges::equal(found->links(), expected->links())) << where << ": node " << s;
    ASSERT_TRUE(std::ranges::equal(found->distances(), expected->distances())) << where << ": node " << s;
    ASSERT_EQ(found->pruned(), expected->pruned()) << where << ": node " << s;
    ASSERT_EQ(found->head_norm(), expected->head_norm()) << where << ": node " << s;
  }
}

// An answer as sequences and the bits of their distances.
std::vector<std::pair<uint64_t, uint64_t>> answer(VectorCollection& c, const Lanes& query, VectorMetric metric,
                                                  uint64_t k, uint64_t ef) {
  auto found = must(vamana_search(c.db(), c.index(IndexFamily::VamanaGraph), query, metric, k, ef, std::nullopt,
                                  UINT64_MAX, accept_all_work()));
  std::vector<std::pair<uint64_t, uint64_t>> out;
  // Comparing bits rather than doubles makes the test exact: 0.0 and -0.0 would differ, and a NaN
  // would equal itself.
  for (const auto& hit : found.hits) out.emplace_back(hit.entity.sequence, std::bit_cast<uint64_t>(hit.distance));
  return out;
}

TEST(KeptVamanaNodes, KeepingDroppingAndA4KbLimitGiveTheSameGraphAndAnswers) {
  constexpr size_t kDimension = 6;
  constexpr size_t kLimited = 4096;
  std::vector<std::unique_ptr<VectorCollection>> replicas;
  for (int i = 0; i < 3; ++i) {
    replicas.push_back(std::make_unique<VectorCollection>(kDimension, std::vector{IndexFamily::VamanaGraph}));
  }
  VectorCollection& keeping = *replicas[0];
  VectorCollection& dropping = *replicas[1];
  VectorCollection& limited = *replicas[2];
  limit_kept_vamana_nodes(limited.db(), kLimited);
  // Every operation on the replicas in the loop goes through here, in the order keeping, dropping,
  // limited. The reset comes first, so the dropping replica starts each operation with nothing
  // kept from the last.
  auto each = [&](const std::function<void(VectorCollection&)>& op) {
    dropping.db().vector_read_cache().reset();
    for (auto& r : replicas) op(*r);
  };
  auto expect_same_graph = [&](const std::string& where) {
    const uint64_t index = keeping.index(IndexFamily::VamanaGraph);
    for (const auto& prefix : {vamana_node_prefix(index), vamana_adjacency_prefix(index)}) {
      // The keeping replica is the reference. Comparing both the node and the adjacency entries as
      // stored shows a stale kept node that led an upkeep write astray.
      const auto expected = testing::stored_entries(keeping.store(), prefix);
      ASSERT_EQ(testing::stored_entries(dropping.store(), prefix), expected) << where;
      ASSERT_EQ(testing::stored_entries(limited.store(), prefix), expected) << where;
    }
  };

  std::mt19937_64 rng(76);
  std::normal_distribution<float> lane(0.0f, 1.0f);
  auto vector_near = [&](uint64_t key) {
    // Tight clusters crowd nodes, so that links fill and get re-pruned.
    Lanes v(kDimension);
    // The key picks one of three centres, 0, 1 or 2 in every lane, with a spread of 0.05: key 7
    // gives lanes near 1.
    for (float& x : v) x = lane(rng) * 0.05f + static_cast<float>(key % 3);
    return v;
  };
  uint64_t queries = 0, rollbacks = 0;
  for (int step = 1; step <= 600; ++step) {
    const uint64_t key = 1 + rng() % 120;
    // Of 100 draws, 55 put a vector, 7 put a row without one, 10 remove, 16 query, 7 commit and 5
    // roll back.
    const uint64_t pick = rng() % 100;
    if (pick < 55) {
      // Drawn once, outside the callback: a draw inside it would advance the generator per replica
      // and give each a different vector.
      const Lanes v = vector_near(key);
      each([&](VectorCollection& c) { must(c.put(key, v)); });
    } else if (pick < 62) {
      each([&](VectorCollection& c) { must(c.put(key, std::nullopt)); });
    } else if (pick < 72) {
      each([&](VectorCollection& c) { must(c.remove(key)); });
    } else if (pick < 88) {
      const Lanes query = vector_near(key);
      const VectorMetric metric = rng() % 2 ? VectorMetric::L2 : VectorMetric::Cosine;
      // ef is never below k: k runs from 1 to 5 and ef from k to k + 39.
      const uint64_t k = 1 + rng() % 5, ef = k + rng() % 40;
      std::vector<std::vector<std::pair<uint64_t, uint64_t>>> answers;
      each([&](VectorCollection& c) { answers.push_back(answer(c, query, metric, k, ef)); });
      // Answers were pushed in replica order, so index 0 is the keeping one, 1 the dropping one
      // and 2 the limited one.
      ASSERT_EQ(answers[1], answers[0]) << "step " << step;
      ASSERT_EQ(answers[2], answers[0]) << "step " << step;
      ++queries;
    } else if (pick < 95) {
      each([&](VectorCollection& c) { must(c.commit()); });
    } else {
      each([&](VectorCollection& c) { must(c.db().rollback()); });
      ++rollbacks;
    }
    if (step == 300) {
      each([&](VectorCollection& c) {
        // Committing first leaves no pending change for the reopen to lose.
        must(c.commit());
        c.reopen();
      });
      // Set again so that the second half surely runs under the 4096-byte limit too.
      limit_kept_vamana_nodes(limited.db(), kLimited);
    }
    if (step % 50 == 0) {
      expect_same_graph("step " + std::to_string(step));
      // Keys stop at 120, so looking up to 200 leaves a margin.
      expect_kept_nodes_current(keeping, 200, "step " + std::to_string(step));
      expect_kept_nodes_current(limited, 200, "limited, step " + std::to_string(step));
    }
  }
  expect_same_graph("the end");
  for (auto& r : replicas) {
    // Three equal graphs could still be wrong in the same way, so each replica's index is also
    // checked by itself.
    EXPECT_EQ(testing::vector_index_faults(r->db(), r->collection()), std::vector<std::string>{});
  }
  // Guards against a run that passes by testing little: 600 steps should give about 96 queries and
  // 30 rollbacks, well above these floors.
  EXPECT_GT(queries, 50u);
  EXPECT_GT(rollbacks, 10u);
}

}  // namespace
}  // namespace dravino::engine::index::vector
