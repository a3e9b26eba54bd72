/*
 * Builds the keys of a graph's node and adjacency records and converts its header and link lists
 * to and from big-endian bytes; node records are only decoded here, through the shared
 * quantized-record decoder. The functions keep no state between calls. Encoding trusts its caller
 * for everything but the total number of links, while decoding checks lengths, fixed parameters
 * and link identities and returns an error in place of a partial value. A change to a layout
 * therefore has to be made in the encoder and its decoder together.
 */
#include "core/engine/index/vector/graph_records.h"

#include <algorithm>
#include <bit>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/index_keys.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

namespace {

constexpr QuantizedRecordTexts kNodeTexts{"vamana node record length", "vamana node record codec"};

// Stores the neighbours from `at`, where the record has room for them; the
// next free place.
uint8_t* store_neighbours(uint8_t* at, std::span<const VamanaNeighbour> neighbours) {
  // Each neighbour takes 12 bytes, the sequence at 0 and the distance's raw bits at 8, so a
  // distance reads back bit for bit.
  for (const VamanaNeighbour& n : neighbours) {
    kernel::store_be<uint64_t>(at, n.sequence);
    kernel::store_be<uint32_t>(at + 8, std::bit_cast<uint32_t>(n.distance));
    at += kVamanaNeighbourSize;
  }
  return at;
}

// Whether a sequence repeats among at most 96 nonzero ones. A 2048-bit
// filter of the sequences' hashes keeps the check linear and its common
// path free of unpredictable branches (a node's links are decoded at every
// step of an insert's search); only a sequence whose bit is already set is
// compared with those before it.
bool has_repeat(std::span<const uint64_t> sequences) {
  std::array<uint64_t, 32> filter{};
  for (size_t i = 0; i < sequences.size(); ++i) {
    const uint64_t s = sequences[i];
    // The product's top 11 bits pick one of 2048 filter bits: sequence 1 gives bit 1265, which is
    // bit 49 of word 19.
    const size_t bit = static_cast<size_t>((s * 0x9E3779B97F4A7C15ull) >> 53);
    const uint64_t mask = uint64_t{1} << (bit & 63);
    // A set bit may come from another sequence with the same hash, so only the search decides. A
    // true repeat finds its bit set, so none is missed.
    if ((filter[bit >> 6] & mask) != 0 && std::find(sequences.begin(), sequences.begin() + i, s) != sequences.begin() + i) {
      return true;
    }
    filter[bit >> 6] |= mask;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> vamana_node_prefix(uint64_t index) {
  return catalog::keyspace_prefix(catalog::tag::VAMANA_NODE, index);
}

std::vector<uint8_t> vamana_node_key(uint64_t index, uint64_t sequence) {
  return index_sequence_key(catalog::tag::VAMANA_NODE, index, sequence);
}

std::vector<uint8_t> vamana_adjacency_prefix(uint64_t index) {
  return catalog::keyspace_prefix(catalog::tag::VAMANA_ADJACENCY, index);
}

std::vector<uint8_t> vamana_adjacency_key(uint64_t index, uint64_t sequence) {
  return index_sequence_key(catalog::tag::VAMANA_ADJACENCY, index, sequence);
}

std::array<uint8_t, kVamanaHeaderSize> encode_vamana_header(const VamanaHeader& header) {
  // Left uninitialized, since the stores below fill all 30 bytes; a field added or moved must
  // leave no gap.
  std::array<uint8_t, kVamanaHeaderSize> bytes;
  bytes[0] = kVamanaVersion;
  bytes[1] = kVamanaDegree;
  kernel::store_be<uint16_t>(&bytes[2], kVamanaSearchList);
  kernel::store_be<uint16_t>(&bytes[4], kVamanaAlphaPercent);
  kernel::store_be<uint64_t>(&bytes[6], header.entry);
  kernel::store_be<uint64_t>(&bytes[14], header.node_count);
  kernel::store_be<uint64_t>(&bytes[22], header.entry_chosen_at);
  return bytes;
}

Result<VamanaHeader> decode_vamana_header(std::span<const uint8_t> bytes) {
  // The length comes first because the loads below read fixed offsets up to byte 29.
  if (bytes.size() != kVamanaHeaderSize) return std::unexpected(Error::corrupt("vamana graph header length"));
  if (bytes[0] != kVamanaVersion) return std::unexpected(Error::unsupported("vamana graph header version"));
  if (bytes[1] != kVamanaDegree || kernel::load_be<uint16_t>(&bytes[2]) != kVamanaSearchList ||
      kernel::load_be<uint16_t>(&bytes[4]) != kVamanaAlphaPercent) {
    return std::unexpected(Error::unsupported("vamana graph degree/search list/alpha"));
  }
  const VamanaHeader header{kernel::load_be<uint64_t>(&bytes[6]), kernel::load_be<uint64_t>(&bytes[14]),
                            kernel::load_be<uint64_t>(&bytes[22])};
  // Entry and count must be zero together: entry 7 with count 0 is refused, while three zeros pass
  // as an empty graph.
  if ((header.entry == 0) != (header.node_count == 0) || header.entry_chosen_at > header.node_count) {
    return std::unexpected(Error::corrupt("vamana graph header entry/count"));
  }
  return header;
}

Result<QuantizedEntry> decode_vamana_node(std::span<const uint8_t> bytes, size_t dimension) {
  return decode_quantized_record(bytes, dimension, kNodeTexts);
}

std::vector<uint8_t> encode_vamana_adjacency(std::span<const VamanaNeighbour> pruned,
                                             std::span<const VamanaNeighbour> added) {
  std::vector<uint8_t> out;
  encode_vamana_adjacency(pruned, added, out);
  return out;
}

void encode_vamana_adjacency(std::span<const VamanaNeighbour> pruned, std::span<const VamanaNeighbour> added,
                             std::vector<uint8_t>& out) {
  // This bound also lets both counts fit their 16-bit fields. Zero, own or repeated sequences are
  // not looked for here, but decoding refuses them.
  kernel::check(pruned.size() + added.size() <= kVamanaMaxLinks, "a graph node holds at most 96 links");
  // Sized once and stored in place: every write of an insert's neighbours
  // encodes a record.
  out.resize(4 + kVamanaNeighbourSize * (pruned.size() + added.size()));
  // With 2 pruned and 1 added link the record has 40 bytes: counts at 0 and 2, pruned links from
  // 4, the added one from 28. Every byte is overwritten, so nothing of a reused buffer's old
  // content remains.
  kernel::store_be<uint16_t>(out.data(), static_cast<uint16_t>(pruned.size()));
  kernel::store_be<uint16_t>(out.data() + 2, static_cast<uint16_t>(added.size()));
  // A node without links has no place past its counts: `out[4]` would be
  // past the end.
  store_neighbours(store_neighbours(out.data() + 4, pruned), added);
}

Result<VamanaAdjacency> decode_vamana_adjacency(std::span<const uint8_t> bytes, uint64_t own) {
  if (bytes.size() < 4) return std::unexpected(Error::corrupt("vamana adjacency record length"));
  const size_t pruned = kernel::load_be<uint16_t>(&bytes[0]);
  const size_t links = pruned + kernel::load_be<uint16_t>(&bytes[2]);
  // Checked before anything is sized or read by the stored counts: it keeps `seen` within its 96
  // places and each link within `bytes`.
  if (links > kVamanaMaxLinks || bytes.size() != 4 + kVamanaNeighbourSize * links) {
    return std::unexpected(Error::corrupt("vamana node degree"));
  }
  VamanaAdjacency adjacency;
  adjacency.pruned.resize(pruned);
  adjacency.added.resize(links - pruned);
  std::array<uint64_t, kVamanaMaxLinks> seen;
  for (size_t i = 0; i < links; ++i) {
    const uint8_t* at = &bytes[4 + kVamanaNeighbourSize * i];
    const VamanaNeighbour n{kernel::load_be<uint64_t>(at), std::bit_cast<float>(kernel::load_be<uint32_t>(at + 8))};
    // Sequence 0 is the header's key, so it can't name a node.
    if (n.sequence == 0 || n.sequence == own) return std::unexpected(Error::corrupt("vamana node neighbour identity"));
    (i < pruned ? adjacency.pruned[i] : adjacency.added[i - pruned]) = n;
    seen[i] = n.sequence;
  }
  // Both lists are checked as one, so a sequence in `pruned` and again in `added` is refused too.
  // Only the first `links` places of `seen` were written.
  if (has_repeat(std::span(seen).first(links))) {
    return std::unexpected(Error::corrupt("vamana node duplicate neighbour"));
  }
  return adjacency;
}

}  // namespace dravino::engine::index::vector
