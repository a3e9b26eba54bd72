/*
 * Converts a Vamana node between its editable form, with two link lists, and one packed block that
 * a search reads. Building works out the block's size and offsets first, then fills in header,
 * record, link count, links and distances, and gives the block to an owner that remembers its
 * arena. Afterwards the block can take new links in place or be unpacked into lists for an edit.
 * Its size is derived from the link count stored inside it, so freeing and relinking both rely on
 * that count being right.
 */
#include "core/engine/index/vector/walked_node.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

namespace {

// A node starts on a cache line of its own, so that its record's lines are
// the fewest it can take.
constexpr std::align_val_t kNodeAlignment{64};

// The node's links, pruned then added, with their distances beside them.
void place_links(const VamanaNode& node, uint64_t* links, float* distances) {
  size_t at = 0;
  for (const auto* list : {&node.pruned, &node.added}) {
    for (const VamanaNeighbour& n : *list) {
      links[at] = n.sequence;
      distances[at] = n.distance;
      ++at;
    }
  }
}

}  // namespace

void ReadVamanaNode::Free::operator()(ReadVamanaNode* node) const {
  // Taken before the destructor runs, because size() reads the link count inside the block and the
  // arena must be told the size.
  const size_t size = node->size();
  node->~ReadVamanaNode();
  if (arena != nullptr) {
    arena->free(node, size);
  } else {
    ::operator delete(node, kNodeAlignment);
  }
}

ReadVamanaNode::Owned walked_vamana_node(const VamanaNode& node, NodeArena* arena, const ReadVamanaNode* same_head) {
  const size_t count = link_count(node);
  // With the 16-byte header and a 100-byte record, 116 rounds up to 120: the count sits at 120,
  // the links start at 128, and three links make the block 164 bytes.
  const size_t links_at = ReadVamanaNode::links_offset(node.record.size());
  const size_t size = ReadVamanaNode::size(node.record.size(), count);
  double head_norm = 0;
  if (same_head != nullptr) {
    kernel::check(std::ranges::equal(same_head->record(), node.record), "a node sharing a head holds its record");
    head_norm = same_head->head_norm();
  } else {
    const QuantizedEntry head = view_quantized_record(node.record);
    head_norm = std::sqrt(int8_squared_norm(head.lanes, head.scale));
  }
  auto* bytes = static_cast<uint8_t*>(arena != nullptr ? arena->allocate(size) : ::operator new(size, kNodeAlignment));
  // The owner exists before the link count is written, yet its deleter reads that count, so no
  // step between here and that write may throw.
  ReadVamanaNode::Owned walked(new (bytes) ReadVamanaNode(head_norm,
                                                          static_cast<uint32_t>(node.record.size()),
                                                          static_cast<uint32_t>(node.pruned.size())),
                               ReadVamanaNode::Free{arena});
  std::ranges::copy(node.record, bytes + sizeof(ReadVamanaNode));
  new (bytes + links_at - sizeof(uint64_t)) uint64_t{count};
  auto* links = new (bytes + links_at) uint64_t[count];
  auto* distances = new (bytes + links_at + sizeof(uint64_t) * count) float[count];
  place_links(node, links, distances);
  return walked;
}

bool ReadVamanaNode::relink(const VamanaNode& node, bool from_arena) {
  const size_t count = link_count(node);
  // The arena frees a block by the size class of the node's size, which
  // therefore must not change.
  const bool fits = count == links().size() ||
                    (from_arena && NodeArena::block_bytes(size(record_size_, count)) == NodeArena::block_bytes(size()));
  // The old count must still be in place here, since links() and size() read it. An equal record
  // also keeps the stored head norm valid. A node outside an arena passes only with an unchanged
  // count.
  if (!fits || !std::ranges::equal(node.record, record())) return false;
  auto* at = reinterpret_cast<uint8_t*>(this) + links_offset(record_size_);
  new (at - sizeof(uint64_t)) uint64_t{count};
  auto* links = new (at) uint64_t[count];
  place_links(node, links, new (at + sizeof(uint64_t) * count) float[count]);
  pruned_ = static_cast<uint32_t>(node.pruned.size());
  return true;
}

VamanaNode edited_vamana_node(const ReadVamanaNode& node) {
  const auto record = node.record();
  const auto links = node.links();
  const auto distances = node.distances();
  const size_t pruned = node.pruned();
  VamanaNode edited{{record.begin(), record.end()}, std::vector<VamanaNeighbour>(pruned), {}};
  // With room for one more added link: the edit an insert makes to each of
  // its new node's neighbours.
  edited.added.reserve(links.size() - pruned + 1);
  edited.added.resize(links.size() - pruned);
  // Splits the flat list at the pruned count: of five links with two pruned, 0 and 1 go to pruned,
  // 2 to 4 to added.
  for (size_t i = 0; i < pruned; ++i) edited.pruned[i] = {links[i], distances[i]};
  for (size_t i = pruned; i < links.size(); ++i) edited.added[i - pruned] = {links[i], distances[i]};
  return edited;
}

}  // namespace dravino::engine::index::vector
