// The records of a Vamana graph index, an approximate nearest-neighbour
// graph over the int8 copies of one vector field:
//
//   7D ('}') I(index) I(0)         VamanaHeader, 30 bytes
//   7D ('}') I(index) I(sequence)  node record: the row's QuantizedEntry
//   7F       I(index) I(sequence)  VamanaAdjacency of that node
//
// VamanaHeader (integers big-endian):
//   0  u8   version 1
//   1  u8   degree 48, the most links a prune keeps
//   2  u16  search list 100, of an insert's search
//   4  u16  alpha x 100 = 120, the prune factor
//   6  u64  entry: the node searches start from; 0 exactly when empty
//   14 u64  node_count
//   22 u64  entry_chosen_at: the count when the entry was last chosen,
//           never above node_count
// The four parameters are fixed: writers store them, readers refuse others.
// A missing header is an empty graph.
//
// VamanaAdjacency: u16 BE pruned count, u16 BE added count, then that many
// 12-byte neighbours, pruned first: u64 BE sequence, u32 BE the binary32
// bits of the Euclidean distance between the two nodes' dequantized lanes.
// `pruned` is what the node's last prune chose, `added` what was linked to
// it since. At most 96 links, none to 0 or the node itself, none twice;
// every link is listed at both of its ends with the same distance. Every
// node record has an adjacency record (an isolated node's is 00 00 00 00).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

inline constexpr size_t kVamanaHeaderSize = 30;
inline constexpr uint8_t kVamanaVersion = 1;
inline constexpr size_t kVamanaDegree = 48;
inline constexpr size_t kVamanaSearchList = 100;
inline constexpr uint16_t kVamanaAlphaPercent = 120;
inline constexpr double kVamanaAlpha = 1.2;
inline constexpr size_t kVamanaMaxLinks = 96;
inline constexpr size_t kVamanaNeighbourSize = 12;

struct VamanaHeader {
  uint64_t entry = 0;
  uint64_t node_count = 0;
  uint64_t entry_chosen_at = 0;
  bool operator==(const VamanaHeader&) const = default;
};

struct VamanaNeighbour {
  uint64_t sequence = 0;
  float distance = 0;
  bool operator==(const VamanaNeighbour&) const = default;
};

struct VamanaAdjacency {
  std::vector<VamanaNeighbour> pruned;
  std::vector<VamanaNeighbour> added;
};

// One node as an upkeep operation edits it: its stored record whole (the
// node's head) and its two link lists.
struct VamanaNode {
  std::vector<uint8_t> record;
  std::vector<VamanaNeighbour> pruned;
  std::vector<VamanaNeighbour> added;
};

std::vector<uint8_t> vamana_node_prefix(uint64_t index);
// The header is the node key of sequence 0, the first key under the prefix.
std::vector<uint8_t> vamana_node_key(uint64_t index, uint64_t sequence);
std::vector<uint8_t> vamana_adjacency_prefix(uint64_t index);
std::vector<uint8_t> vamana_adjacency_key(uint64_t index, uint64_t sequence);

std::array<uint8_t, kVamanaHeaderSize> encode_vamana_header(const VamanaHeader& header);

// Corrupt "vamana graph header length", Unsupported "vamana graph header
// version" or "vamana graph degree/search list/alpha", Corrupt "vamana graph
// header entry/count", checked in that order.
Result<VamanaHeader> decode_vamana_header(std::span<const uint8_t> bytes);

// A node record: the QuantizedEntry rules with Corrupt "vamana node record
// length" and "vamana node record codec" ("exact vector locator layout" for
// layout id 0).
Result<QuantizedEntry> decode_vamana_node(std::span<const uint8_t> bytes, size_t dimension);

// The lists must hold at most 96 links together. The second form encodes
// into `out`, replacing what it held, so that many records can be written
// through one buffer.
std::vector<uint8_t> encode_vamana_adjacency(std::span<const VamanaNeighbour> pruned,
                                             std::span<const VamanaNeighbour> added);
void encode_vamana_adjacency(std::span<const VamanaNeighbour> pruned, std::span<const VamanaNeighbour> added,
                             std::vector<uint8_t>& out);

// Corrupt "vamana adjacency record length" under 4 bytes, "vamana node
// degree" for more than 96 links or a length other than 4 + 12 x links,
// "vamana node neighbour identity" for a link to 0 or to `own`, "vamana node
// duplicate neighbour" for a sequence listed twice.
Result<VamanaAdjacency> decode_vamana_adjacency(std::span<const uint8_t> bytes, uint64_t own);

}  // namespace dravino::engine::index::vector
