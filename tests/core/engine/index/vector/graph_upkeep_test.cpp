// The graph kept in step with its rows: links made by inserts and undone by
// removals, the re-prune of a full node, the choice of the entry node, and
// the invariants after random sequences of row changes and after builds.
#include "core/engine/index/vector/graph_upkeep.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "support/bytes.h"
#include "support/vamana_graph_builder.h"
#include "support/vector_collection.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using store::Kind;
using store::lift;
using testing::Lanes;
using testing::must;
using testing::outcome;
using testing::VamanaGraphBuilder;
using testing::VectorCollection;

// Compared with a checker's list of faults by equality, so a failing test prints the faults
// themselves.
const std::vector<std::string> kNoFaults;

// The values a normal distribution draws from a seed may differ between standard libraries, so a
// test should work out what it expects from the stored nodes and not from fixed numbers.
Lanes random_lanes(std::mt19937_64& rng, size_t dimension) {
  std::normal_distribution<float> lane(0.0f, 1.0f);
  Lanes v(dimension);
  for (float& x : v) x = lane(rng);
  return v;
}

VamanaHeader header(VectorCollection& c) { return must(read_vamana_header(c.db(), c.index(IndexFamily::VamanaGraph))); }

// The node must exist, since the optional is dereferenced unchecked. Where a node may be absent,
// call read_vamana_node directly.
VamanaNode node(VectorCollection& c, uint64_t sequence) {
  return *must(read_vamana_node(c.db(), c.index(IndexFamily::VamanaGraph), c.dimension(), sequence));
}

// Merges both lists, because a link may stand in the pruned list at one end and in the added list
// at the other.
std::set<uint64_t> linked(const VamanaNode& n) {
  std::set<uint64_t> out;
  for (const auto* list : {&n.pruned, &n.added}) {
    for (const auto& l : *list) out.insert(l.sequence);
  }
  return out;
}

TEST(VamanaInsert, TheFirstNodeIsTheEntryAndTheSecondLinksToIt) {
  VectorCollection c(3, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  must(c.put(1, Lanes{1, 0, 0}));
  EXPECT_EQ(header(c), (VamanaHeader{1, 1, 1}));
  // Even a node without links gets an adjacency record, with both counts zero; reading a node that
  // lacks one is refused as corrupt.
  EXPECT_EQ(testing::to_hex(*must(store::lift(c.store().get(vamana_adjacency_key(index, 1))))), "00 00 00 00");
  EXPECT_EQ(node(c, 1).record, VamanaGraphBuilder::head(Lanes{1, 0, 0}));

  must(c.put(2, Lanes{0, 2, 0}));
  // The mark stays at 1 although the count has doubled: small graphs keep their first entry.
  EXPECT_EQ(header(c), (VamanaHeader{1, 2, 1}));
  const auto first = node(c, 1), second = node(c, 2);
  // The new node holds its chosen neighbours as pruned links, and each neighbour receives the link
  // back in its added list.
  ASSERT_EQ(second.pruned.size(), 1u);
  ASSERT_EQ(first.added.size(), 1u);
  EXPECT_TRUE(second.added.empty());
  EXPECT_TRUE(first.pruned.empty());
  EXPECT_EQ(second.pruned[0].sequence, 1u);
  EXPECT_EQ(first.added[0].sequence, 2u);
  // From (1, 0, 0) to (0, 2, 0) is the root of 1 + 4, so the stored distance is not squared. Both
  // ends must hold the same bits.
  EXPECT_EQ(std::bit_cast<uint32_t>(second.pruned[0].distance), std::bit_cast<uint32_t>(std::sqrt(5.0f)));
  EXPECT_EQ(std::bit_cast<uint32_t>(first.added[0].distance), std::bit_cast<uint32_t>(second.pruned[0].distance));
}

// A hub with 96 links gets a 97th from an insert beside it and is pruned
// again at once.
TEST(VamanaInsert, ANodePassing96LinksIsPrunedAgainAtOnce) {
  constexpr size_t kDimension = 4;
  VectorCollection c(kDimension, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  std::mt19937_64 rng(3);
  VamanaGraphBuilder graph(kDimension);
  graph.node(1, Lanes{0.01f, 0, 0, 0});
  for (uint64_t s = 2; s <= 97; ++s) {
    graph.node(s, random_lanes(rng, kDimension));
    // Of 2 to 97, the 48 odd sequences go to one list of the hub and the 48 even ones to the
    // other. Both are then exactly full, and one more link cannot be stored.
    s % 2 ? graph.link(1, s) : graph.link(s, 1);
  }
  // With the mark at 97, the insert brings the count to 98, far from twice the mark, so no new
  // entry is chosen during the test.
  graph.write(c.db(), index, {1, 97, 97});
  ASSERT_EQ(testing::vamana_graph_faults(c.db(), c.descriptor(IndexFamily::VamanaGraph)), kNoFaults);

  // Inserts into the graph alone, without a row. The checks here therefore use vamana_graph_faults
  // and not the checker that also compares the rows.
  must(vamana_insert(c.db(), c.descriptor(IndexFamily::VamanaGraph), 200,
                     VamanaGraphBuilder::head(Lanes{0, 0.01f, 0, 0})));
  const VamanaNode hub = node(c, 1);
  EXPECT_LE(hub.pruned.size(), 48u);
  EXPECT_TRUE(hub.added.empty());
  const std::set<uint64_t> kept = linked(hub);
  // A link the hub drops must go at the other end too: node s may list the hub exactly when the
  // hub still lists s.
  for (uint64_t s = 2; s <= 97; ++s) EXPECT_EQ(linked(node(c, s)).contains(1), kept.contains(s)) << s;
  EXPECT_EQ(linked(node(c, 200)).contains(1), kept.contains(200));
  EXPECT_EQ(testing::vamana_graph_faults(c.db(), c.descriptor(IndexFamily::VamanaGraph)), kNoFaults);
}

TEST(VamanaEntry, IsTheSampledMedoidOnceTheGraphHasDoubled) {
  constexpr size_t kDimension = 3;
  VectorCollection c(kDimension, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  std::mt19937_64 rng(5);
  for (uint64_t s = 1; s <= 63; ++s) must(c.put(s, random_lanes(rng, kDimension)));
  // The count has doubled several times by now, yet entry and mark are still those of the first
  // insert. The first choice comes with the 64th node.
  EXPECT_EQ(header(c), (VamanaHeader{1, 63, 1}));

  // The medoid of the nodes stored before the 64th: sequences 1 to 63,
  // sampled at 1 + floor(62 i / 64), each taken once.
  std::vector<uint64_t> sample;
  for (uint64_t i = 0; i < 64; ++i) {
    // Multiplies before dividing, in integers: i = 0 and i = 1 both give 1, i = 2 gives 2 and i =
    // 63 gives 62. The 64 draws thus yield 62 different nodes, and sequence 63 is not among them.
    const uint64_t s = 62 * i / 64 + 1;
    if (std::find(sample.begin(), sample.end(), s) == sample.end()) sample.push_back(s);
  }
  std::optional<std::pair<double, uint64_t>> medoid;
  for (uint64_t a : sample) {
    const auto ra = node(c, a).record;
    const auto ha = view_quantized_record(ra);
    // One side of each distance is the dequantized head and not the lanes as put, so the sums come
    // from what the graph stores.
    const auto va = dequantize_lanes(ha.lanes, ha.scale);
    double sum = 0;
    for (uint64_t b : sample) {
      const auto rb = node(c, b).record;
      const auto hb = view_quantized_record(rb);
      if (b != a) sum += int8_l2_distance(hb.lanes, hb.scale, va.lanes);
    }
    // The sample is in ascending order and the comparison is strict, so of two equal sums the
    // lower sequence wins.
    if (!medoid || sum < medoid->first) medoid.emplace(sum, a);
  }
  EXPECT_EQ(must(choose_vamana_entry(c.db(), index, kDimension)), medoid->second);
  must(c.put(64, random_lanes(rng, kDimension)));
  EXPECT_EQ(header(c), (VamanaHeader{medoid->second, 64, 64}));
  for (uint64_t s = 65; s <= 127; ++s) must(c.put(s, random_lanes(rng, kDimension)));
  // At 127 nodes the count is still below twice the mark of 64; the next insert reaches 128 and
  // the entry is chosen again.
  EXPECT_EQ(header(c), (VamanaHeader{medoid->second, 127, 64}));
  must(c.put(128, random_lanes(rng, kDimension)));
  EXPECT_EQ(header(c).entry_chosen_at, 128u);
  // Removing a node other than the entry right after a choice lowers the
  // mark to the new count.
  const uint64_t other = header(c).entry == 7 ? 8 : 7;
  must(c.remove(other));
  // A mark left at 128 would stand above the count of 127, which the header decoder refuses.
  EXPECT_EQ(header(c).entry_chosen_at, 127u);
  EXPECT_EQ(testing::vector_index_faults(c.db(), c.collection()), kNoFaults);
}

TEST(VamanaRemove, HandsTheEntryOnAndEmptiesTheGraph) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  const auto descriptor = c.descriptor(IndexFamily::VamanaGraph);
  VamanaGraphBuilder graph(2);
  graph.node(3, Lanes{1, 0});
  graph.node(5, Lanes{0, 1});
  graph.node(7, Lanes{1, 1});
  graph.node(9, Lanes{2, 1});
  graph.link(7, 3);
  graph.link(9, 7);
  // Entry 5 has no links, while 3, 7 and 9 form a chain. The mark starts below the count to show
  // that handing the entry on sets it to the new count.
  graph.write(c.db(), index, {5, 4, 2});
  // The entry without links: the lowest remaining sequence takes over.
  must(vamana_remove(c.db(), descriptor, 5));
  EXPECT_EQ(header(c), (VamanaHeader{3, 3, 3}));
  // The entry with links: its first pruned neighbour, else its first added.
  must(vamana_remove(c.db(), descriptor, 3));
  EXPECT_EQ(header(c), (VamanaHeader{7, 2, 2}));
  // The removal of 3 also took it out of the lists of 7, so 9 is the one neighbour left to become
  // the entry.
  must(vamana_remove(c.db(), descriptor, 7));
  EXPECT_EQ(header(c), (VamanaHeader{9, 1, 1}));
  must(vamana_remove(c.db(), descriptor, 4));
  EXPECT_EQ(header(c), (VamanaHeader{9, 1, 1})) << "no node, nothing done";
  // Taking out the last node leaves a header that reads as three zeros, the same as an index with
  // no header.
  must(vamana_remove(c.db(), descriptor, 9));
  EXPECT_EQ(header(c), (VamanaHeader{0, 0, 0}));
  EXPECT_EQ(testing::vamana_graph_faults(c.db(), descriptor), kNoFaults);
}

TEST(VamanaEntry, ANodeKeyWithoutASequenceStopsTheWalksOverTheNodes) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  const auto descriptor = c.descriptor(IndexFamily::VamanaGraph);
  VamanaGraphBuilder graph(2);
  graph.node(3, Lanes{1, 0});
  graph.node(5, Lanes{0, 1});
  graph.write(c.db(), index, {5, 2, 2});
  // The header's key with a byte after it sorts before every node; a cut
  // integer key sorts after them.
  std::vector<uint8_t> tailed = vamana_node_key(index, 0);
  tailed.push_back(0);
  std::vector<uint8_t> cut = vamana_node_prefix(index);
  // A 64-bit sequence has at most eight bytes, so its length byte does not pass 88, and 89 sorts
  // behind every whole node key.
  cut.push_back(0x89);
  // One key is met at the start of a walk and the other at its end. Each is removed again before
  // the next is tried, so each is refused by itself.
  for (const auto& key : {tailed, cut}) {
    must(store::lift(c.store().put(key, std::vector<uint8_t>{1})));
    EXPECT_EQ(outcome(choose_vamana_entry(c.db(), index, 2)), "Corrupt(\"vamana node key\")");
    must(store::lift(c.store().remove(key)));
  }
  must(store::lift(c.store().put(tailed, std::vector<uint8_t>{1})));
  // Removing the entry without links asks for the lowest other node.
  EXPECT_EQ(outcome(vamana_remove(c.db(), descriptor, 5)), "Corrupt(\"vamana node key\")");
}

TEST(VamanaRemove, RelinksFormerNeighboursWithRoom) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  VamanaGraphBuilder graph(2);
  // A star around 1; 2 and 3 lie near each other, 4 far from both.
  graph.node(1, Lanes{0, 0.01f});
  graph.node(2, Lanes{1, 0});
  graph.node(3, Lanes{1, 0.2f});
  graph.node(4, Lanes{-5, 0});
  graph.link(1, 2);
  graph.link(1, 3);
  graph.link(4, 1);
  graph.write(c.db(), index, {1, 4, 4});
  must(vamana_remove(c.db(), c.descriptor(IndexFamily::VamanaGraph), 1));
  // 2 takes its nearest, 3; 3 already lists 2 and takes 4; 4 takes 2.
  EXPECT_EQ(linked(node(c, 2)), (std::set<uint64_t>{3, 4}));
  EXPECT_EQ(linked(node(c, 3)), (std::set<uint64_t>{2, 4}));
  // Links are added in the order they are taken: 3 lies 0.2 away and comes before 4, which is 6
  // away.
  EXPECT_EQ(node(c, 2).added.front().sequence, 3u);
  // The entry itself was removed, so its first pruned neighbour, 2, takes over, and the mark
  // becomes the new count of 3.
  EXPECT_EQ(header(c), (VamanaHeader{2, 3, 3}));
  EXPECT_EQ(testing::vamana_graph_faults(c.db(), c.descriptor(IndexFamily::VamanaGraph)), kNoFaults);
}

TEST(VamanaUpkeep, AMissingNeighbourIsSkippedByARemovalAndFailsAnInsert) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  const auto descriptor = c.descriptor(IndexFamily::VamanaGraph);
  VamanaGraphBuilder graph(2);
  graph.node(1, Lanes{1, 0});
  graph.node(2, Lanes{0, 1});
  graph.node(3, Lanes{1, 1});
  graph.link(1, 2);
  graph.link(3, 2);
  graph.write(c.db(), index, {1, 3, 3});
  // Both records of node 2 go behind the graph's back: 1 and 3 still list it, and the header still
  // counts three nodes.
  must(store::lift(c.store().remove(vamana_node_key(index, 2))));
  must(store::lift(c.store().remove(vamana_adjacency_key(index, 2))));
  // The walk starts at entry 1, whose only neighbour is 2, and stops there with the error.
  EXPECT_EQ(outcome(vamana_insert(c.db(), descriptor, 4, VamanaGraphBuilder::head(Lanes{1, 0.5f}))),
            "Corrupt(\"vamana graph neighbour record is missing\")");
  must(vamana_remove(c.db(), descriptor, 3));
  // The count went from 3 to 2 through the removal alone, so the failed insert had not raised it.
  // It follows the header, not the records: node 1 is the only one still stored.
  EXPECT_EQ(header(c), (VamanaHeader{1, 2, 2}));
}

TEST(VamanaUpkeep, RowChangesRewriteANodeOnlyWhenItsHeadChanges) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  for (uint64_t s = 1; s <= 5; ++s) must(c.put(s, Lanes{float(s), 1}));
  // Committed so that the store begins clean and dirty() below tells of the maintenance alone.
  must(c.commit());
  auto same = must(c.change_for(3, Lanes{3, 1}, 42));
  must(c.maintain(IndexFamily::VamanaGraph, same->change));
  EXPECT_FALSE(c.store().dirty()) << "same vector, same layout: nothing written";

  c.alter({{"n", Kind::Int}, {"v", Kind::vector(2)}, {"t", Kind::Text}});
  // The lanes are the same, but the layout number is part of the head, so the head differs and the
  // node must be replaced.
  must(c.put(3, Lanes{3, 1}));
  EXPECT_EQ(view_quantized_record(node(c, 3).record).layout, 2u) << "new layout: removed and inserted again";
  // The row stays but loses its vector, which must take its node out of the graph just as deleting
  // the row does.
  must(c.put(3, std::nullopt));
  EXPECT_FALSE(must(read_vamana_node(c.db(), index, 2, 3)));
  must(c.put(3, Lanes{-3, 1}));
  must(c.remove(4));
  // Node 3 came back with its new vector and 4 went with its row, which leaves 1, 2, 3 and 5.
  EXPECT_EQ(header(c).node_count, 4u);
  EXPECT_EQ(testing::vector_index_faults(c.db(), c.collection()), kNoFaults);

  auto change = must(c.change_for(6, Lanes{1, 1}));
  auto exact_like = c.descriptor(IndexFamily::VamanaGraph);
  // Only the family is altered in the copy, so the refusal rests on that check and not on a
  // missing index.
  exact_like.family = IndexFamily::ExactVector;
  EXPECT_EQ(outcome(maintain_vamana_index(c.db(), exact_like, change->change)),
            "Corrupt(\"vamana graph descriptor family/kind\")");
  // Three bytes are given where a head of dimension 2 has 16; the length is refused before a node
  // is made.
  EXPECT_EQ(outcome(vamana_insert(c.db(), c.descriptor(IndexFamily::VamanaGraph), 6, {1, 2, 3})),
            "Corrupt(\"vamana node head length\")");
}

// Random row changes, with commits and reopens between them, keep every
// invariant of the graph and leave it holding exactly the rows' vectors.
TEST(VamanaUpkeep, RandomRowChangesKeepTheGraphWhole) {
  constexpr size_t kDimension = 6;
  VectorCollection c(kDimension);
  std::mt19937_64 rng(17);
  for (int step = 1; step <= 900; ++step) {
    // Sequences run from 1 to 160, so 900 steps meet each one between five and six times on
    // average and mix first inserts, replacements and removals.
    const uint64_t sequence = 1 + rng() % 160;
    const int pick = static_cast<int>(rng() % 10);
    if (pick == 0) {
      must(c.remove(sequence));
    } else if (pick == 1) {
      must(c.put(sequence, std::nullopt));
    } else {
      // Mostly near a few centres, so nodes crowd and get re-pruned.
      Lanes v = random_lanes(rng, kDimension);
      // Puts the lanes close to 0, 1 or 2 by the sequence's remainder. About 53 sequences share a
      // centre, more than the 48 links one list can hold.
      for (float& x : v) x = x * 0.05f + static_cast<float>(sequence % 3);
      must(c.put(sequence, v));
    }
    // Checks before the commit, then goes on from a reopened database, so later steps depend on
    // what was really stored. Step 900 is a multiple of 150, so the final state is checked as
    // well.
    if (step % 150 == 0) {
      ASSERT_EQ(testing::vector_index_faults(c.db(), c.collection()), kNoFaults) << "step " << step;
      must(c.commit());
      c.reopen();
    }
  }
  // Guards against a run that leaves few nodes, over which the fault checks would prove little.
  EXPECT_GT(header(c).node_count, 100u);
}

// The checker the upkeep tests rely on names each broken rule.
TEST(VectorIndexCheck, NamesEachBrokenRule) {
  VectorCollection c(2);
  for (uint64_t s = 1; s <= 3; ++s) must(c.put(s, Lanes{float(s), 1}));
  must(c.commit());
  // The undamaged state must show no fault; otherwise a match below could come from something
  // other than the damage.
  ASSERT_EQ(testing::vector_index_faults(c.db(), c.collection()), kNoFaults);
  const uint64_t exact = c.index(IndexFamily::ExactVector);
  const uint64_t quantized = c.index(IndexFamily::QuantizedVector);
  const uint64_t graph = c.index(IndexFamily::VamanaGraph);
  auto stored = [&](const std::vector<uint8_t>& key) { return *must(store::lift(c.store().get(key))); };
  const struct {
    std::function<void()> damage;
    std::string fault;
  } cases[] = {
      {[&] { must(store::lift(c.store().remove(exact_vector_key(exact, 2)))); }, "row 2 lacks its exact entry"},
      {[&] {
         // Files the entry of row 2 under row 9, which does not exist, so the bytes are sound and
         // only their owner is wrong.
         must(store::lift(
             c.store().put(quantized_vector_key(quantized, 9), stored(quantized_vector_key(quantized, 2)))));
       },
       "quantized entry of row 9 without a vector"},
      {[&] { must(store::lift(c.store().put(vamana_node_key(graph, 2), stored(vamana_node_key(graph, 3))))); },
       "graph entry of row 2 is stale"},
      {[&] { must(write_vamana_adjacency(c.db(), graph, 1, {}, {})); }, "is not listed alike at both ends"},
      {[&] {
         // Raises one distance by 1 at this end only, in whichever list holds a link, and leaves
         // the sequences as they are.
         VamanaNode n = node(c, 1);
         (n.pruned.empty() ? n.added : n.pruned).front().distance += 1;
         must(write_vamana_adjacency(c.db(), graph, 1, n.pruned, n.added));
       },
       "stores a distance other than its heads'"},
      {[&] { must(store::lift(c.store().remove(vamana_adjacency_key(graph, 3)))); }, "node 3 has no adjacency record"},
      {[&] {
         // These counters satisfy the header decoder, so only a comparison with the stored nodes
         // can find them wrong. The same holds for entry 9 below.
         must(write_vamana_header(c.db(), graph, {1, 4, 1}));
       },
       "header counts 4 nodes of 3"},
      {[&] {
         must(write_vamana_header(c.db(), graph, {9, 3, 1}));
       },
       "entry 9 is no node"},
  };
  for (const auto& [damage, fault] : cases) {
    damage();
    const auto faults = testing::vector_index_faults(c.db(), c.collection());
    // Looks for the text within the whole list, because one damage may break several rules and be
    // reported more than once.
    EXPECT_TRUE(std::any_of(faults.begin(), faults.end(), [&](const auto& f) { return f.find(fault) != f.npos; }))
        << fault << " among " << ::testing::PrintToString(faults);
    // Returns to the committed state, so each case damages a whole set of indexes.
    must(c.db().rollback());
  }
}

TEST(VamanaBuild, OverExistingRowsGivesTheGraphUpkeepWouldKeep) {
  constexpr size_t kDimension = 4;
  VectorCollection c(kDimension, {IndexFamily::VamanaGraph});
  std::mt19937_64 rng(23);
  // Rows are written without index upkeep, leaving all the work to the build. Every ninth has no
  // vector: 16 of the 150, so the graph should get 134 nodes.
  for (uint64_t s = 1; s <= 150; ++s) {
    c.write_row_only(s, c.document_of(s % 9 == 0 ? std::nullopt : std::optional(random_lanes(rng, kDimension))));
  }
  must(c.build(IndexFamily::VamanaGraph));
  EXPECT_EQ(testing::vector_index_faults(c.db(), c.collection()), kNoFaults);
  must(c.commit());
  // The commit above makes the store clean, so a write by this second build would show.
  must(c.build(IndexFamily::VamanaGraph));
  EXPECT_FALSE(c.store().dirty()) << "a second build finds every node as it is";

  const auto descriptor = c.descriptor(IndexFamily::VamanaGraph);
  // Row 151 is stored under a layout where the column is an integer, while the descriptor still
  // indexes it as a vector. The build must refuse the row and not skip it.
  c.force_layout({{"v", Kind::Int}});
  c.write_row_only(151, JsonValue{{"v", 1}});
  const auto row = *must(store::lift(c.store().get(catalog::row_key(c.collection(), 151))));
  EXPECT_EQ(outcome(build_vamana_nodes(c.db(), descriptor, 151, c.collection(), row)),
            "InvalidInput(\"historical vector field kind mismatch\")");
  // The row still has its vector column but its sidecar is gone. That is reported as corruption
  // and not taken for a row without a vector.
  must(store::lift(c.store().remove(catalog::vector_sidecar_key(c.collection(), 1, 2))));
  const auto first = *must(store::lift(c.store().get(catalog::row_key(c.collection(), 1))));
  EXPECT_EQ(outcome(build_vamana_nodes(c.db(), descriptor, 1, c.collection(), first)),
            "Corrupt(\"indexed vector sidecar is missing\")");
}

}  // namespace
}  // namespace dravino::engine::index::vector
