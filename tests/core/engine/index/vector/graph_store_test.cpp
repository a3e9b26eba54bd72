// The graph's records read back from the store, and the node cache of an
// upkeep operation.
#include "core/engine/index/vector/graph_store.h"

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/vamana_graph_builder.h"
#include "support/vector_collection.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using store::lift;
using testing::from_hex;
using testing::Lanes;
using testing::must;
using testing::outcome;
using testing::VamanaGraphBuilder;
using testing::VectorCollection;

// Gives a header or its error as one string, so that a table can hold both kinds of outcome. The
// order is entry, count, mark.
std::string header_outcome(const Result<VamanaHeader>& h) {
  return h ? fmt::format("{} {} {}", h->entry, h->node_count, h->entry_chosen_at) : h.error().display();
}

TEST(VamanaStore, HeaderAsStored) {
  // Version 1, degree 48, search list 100 and alpha 120 as stored; the rows that use it differ in
  // the counters and the length alone.
  const std::string fixed = "01 30 00 64 00 78 ";
  struct Case {
    const char* what;
    std::string stored;  // "none": no header record
    std::string outcome;
  };
  // A missing header is no error: it reads as three zeros, the state of an empty graph. The 29 and
  // 31 byte rows are the valid one with its last byte dropped or a zero added.
  const Case cases[] = {
      {"no header", "none", "0 0 0"},
      {"valid", fixed + "00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 03", "7 3 3"},
      {"29 bytes", fixed + "00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00",
       "Corrupt(\"vamana graph header length\")"},
      {"31 bytes", fixed + "00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 03 00",
       "Corrupt(\"vamana graph header length\")"},
      {"degree 32", "01 20 00 64 00 78 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 03",
       "Unsupported(\"vamana graph degree/search list/alpha\")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VectorCollection c(2, {IndexFamily::VamanaGraph});
    const uint64_t index = c.index(IndexFamily::VamanaGraph);
    // Goes straight to the store, past the encoder, since most of these bytes are ones it would
    // not produce.
    if (k.stored != "none") must(store::lift(c.store().put(vamana_node_key(index, 0), from_hex(k.stored))));
    EXPECT_EQ(header_outcome(read_vamana_header(c.db(), index)), k.outcome);
  }
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  must(write_vamana_header(c.db(), 9, {4, 5, 2}));
  EXPECT_EQ(header_outcome(read_vamana_header(c.db(), 9)), "4 5 2");
  // After this the header written just above can no longer be read, and writing the same values
  // again fails too.
  c.db().poison();
  EXPECT_EQ(header_outcome(read_vamana_header(c.db(), 9)), "Failed");
  EXPECT_EQ(outcome(write_vamana_header(c.db(), 9, {4, 5, 2})), "Failed");
}

TEST(VamanaStore, ANodeIsReadWithItsLinks) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  const auto head = VamanaGraphBuilder::head(Lanes{1, -1});
  const std::vector<VamanaNeighbour> pruned{{9, 0.5f}}, added{{4, 2.0f}, {6, 0.25f}};
  must(write_vamana_node(c.db(), index, 3, head));
  must(write_vamana_adjacency(c.db(), index, 3, pruned, added));
  // Nodes 9, 4 and 6 have no records here, yet node 3 reads well: reading a node does not look up
  // the neighbours it lists.
  auto node = must(read_vamana_node(c.db(), index, 2, 3));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->record, head);
  EXPECT_EQ(node->pruned, pruned);
  EXPECT_EQ(node->added, added);
  EXPECT_FALSE(must(read_vamana_node(c.db(), index, 2, 4))) << "no node record, no node";

  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    std::optional<std::string> adjacency;
    std::string outcome;
  };
  // With three lanes the head has 17 bytes where dimension 2 needs 16. The self-link is one pruned
  // neighbour of sequence 5, the node being read. The last record claims 49 and 48 links and holds
  // none.
  const Case cases[] = {
      {"no adjacency record", head, std::nullopt, "Corrupt(\"vamana node has no adjacency record\")"},
      {"record of another dimension", VamanaGraphBuilder::head(Lanes{1, 1, 1}), "00 00 00 00",
       "Corrupt(\"vamana node record length\")"},
      {"adjacency listing the node itself", head, "00 01 00 00 00 00 00 00 00 00 00 05 3F 80 00 00",
       "Corrupt(\"vamana node neighbour identity\")"},
      {"adjacency counts beyond its length", head, "00 31 00 30", "Corrupt(\"vamana node degree\")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    must(write_vamana_node(c.db(), index, 5, k.record));
    // Drops what the row before left, so that a row without adjacency truly has none. In the first
    // pass there is nothing under the key, and the removal must still succeed.
    must(store::lift(c.store().remove(vamana_adjacency_key(index, 5))));
    if (k.adjacency) must(store::lift(c.store().put(vamana_adjacency_key(index, 5), from_hex(*k.adjacency))));
    EXPECT_EQ(outcome(read_vamana_node(c.db(), index, 2, 5)), k.outcome);
  }
}

TEST(VamanaNodeCache, LoadsOnceAndWritesOnlyDirtyNodes) {
  VectorCollection c(2, {IndexFamily::VamanaGraph});
  const uint64_t index = c.index(IndexFamily::VamanaGraph);
  VamanaGraphBuilder graph(2);
  graph.node(1, Lanes{1, 0});
  graph.node(2, Lanes{0, 1});
  graph.node(3, Lanes{1, 1});
  graph.link(1, 2);
  graph.write(c.db(), index, {1, 3, 1});

  VamanaNodeCache cache;
  EXPECT_FALSE(must(load_vamana_node(cache, c.db(), index, 2, 7)));
  EXPECT_EQ(find_cached_vamana_node(cache, 7), nullptr) << "a missing node is not cached";
  EXPECT_TRUE(must(load_vamana_node(cache, c.db(), index, 2, 1)));
  EXPECT_TRUE(must(load_vamana_node(cache, c.db(), index, 2, 3)));
  // Edits live in the cache: a second load keeps them.
  find_cached_vamana_node(cache, 1)->added.push_back({3, 1.0f});
  // Node 3 gets an edit as well but is not marked dirty below, which later shows that the mark,
  // not the change, decides what is written.
  find_cached_vamana_node(cache, 3)->added.push_back({1, 1.0f});
  EXPECT_TRUE(must(load_vamana_node(cache, c.db(), index, 2, 1)));
  // The one link is the edit itself. A second load that read the store again would have replaced
  // the node with its stored form, whose added list is empty.
  EXPECT_EQ(find_cached_vamana_node(cache, 1)->added.size(), 1u);
  cache.dirty = {1, 7};  // 3 is left clean, 7 was never loaded
  // Committing the database leaves the cache as it is: the edit of node 1 is still there to be
  // written on the next line.
  must(c.commit());
  must(write_dirty_adjacency(cache, c.db(), index));
  EXPECT_EQ(must(read_vamana_node(c.db(), index, 2, 1))->added, (std::vector<VamanaNeighbour>{{3, 1.0f}}));
  // The edit of node 3 stayed in the cache, so the store still has its empty list.
  EXPECT_TRUE(must(read_vamana_node(c.db(), index, 2, 3))->added.empty());
  // A dirty sequence with no cached node is passed over without an error, and no adjacency record
  // is made for it.
  EXPECT_FALSE(must(store::lift(c.store().get(vamana_adjacency_key(index, 7)))));
}

}  // namespace
}  // namespace dravino::engine::index::vector
