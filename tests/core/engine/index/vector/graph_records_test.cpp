/*
 * Holds the graph's stored records to exact bytes: the header, a node's adjacency lists, its
 * quantized head and the keys they lie under. Helpers put records together field by field, apart
 * from the encoders, so that broken ones can be made and handed to the decoders. Each refusal is
 * compared by its full text, and some inputs break two rules at once to fix which check comes
 * first. Decoders take from the caller what the bytes do not hold: the node's own sequence for
 * adjacency, the dimension for a head.
 */
#include "core/engine/index/vector/graph_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/kernel/be_bytes.h"
#include "support/bytes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::from_hex;
using testing::to_hex;

// Takes the fixed parameters as arguments, so a header the encoder would not write can be built.
// The sizes add up to 1 + 1 + 2 + 2 + 8 + 8 + 8 = 30 bytes.
std::vector<uint8_t> header_bytes(uint8_t version, uint8_t degree, uint16_t list, uint16_t alpha, uint64_t entry,
                                  uint64_t count, uint64_t chosen_at) {
  std::vector<uint8_t> b = {version, degree};
  kernel::put_be<uint16_t>(b, list);
  kernel::put_be<uint16_t>(b, alpha);
  kernel::put_be<uint64_t>(b, entry);
  kernel::put_be<uint64_t>(b, count);
  kernel::put_be<uint64_t>(b, chosen_at);
  return b;
}

std::vector<uint8_t> header_bytes(uint64_t entry, uint64_t count, uint64_t chosen_at) {
  return header_bytes(1, 48, 100, 120, entry, count, chosen_at);
}

TEST(VamanaHeader, EncodesTheFixedParametersAndTheThreeCounters) {
  const VamanaHeader h{7, 9, 8};
  const auto bytes = encode_vamana_header(h);
  EXPECT_EQ(to_hex(bytes),
            "01 30 00 64 00 78 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 08");
  EXPECT_EQ(decode_vamana_header(bytes), h);
  // The accepted edges: an empty graph with all three at zero, a mark equal to the count, and the
  // largest sequence as entry with a mark below the count.
  for (const VamanaHeader& valid : {VamanaHeader{0, 0, 0}, VamanaHeader{3, 8, 8}, VamanaHeader{UINT64_MAX, 1, 0}}) {
    EXPECT_EQ(decode_vamana_header(encode_vamana_header(valid)), valid);
  }
}

TEST(VamanaHeader, RefusalsInTheirOrder) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* display;
  };
  // A valid header cut or zero-filled to n bytes, so that its length alone is at fault.
  auto resized = [](size_t n) {
    auto b = header_bytes(1, 1, 1);
    b.resize(n);
    return b;
  };
  // The version 2 row also has degree 32 and an entry of 0 with 5 nodes, yet the version is
  // reported. The alpha 121 row has the same bad entry and count, yet the parameters are reported.
  // The last three rows break the counters: entry and count must be zero together, and the mark 9
  // may not pass the count 8.
  const Case cases[] = {
      {resized(29), "Corrupt(\"vamana graph header length\")"},
      {resized(31), "Corrupt(\"vamana graph header length\")"},
      {header_bytes(2, 32, 100, 120, 0, 5, 0), "Unsupported(\"vamana graph header version\")"},
      {header_bytes(1, 32, 100, 120, 1, 1, 1), "Unsupported(\"vamana graph degree/search list/alpha\")"},
      {header_bytes(1, 48, 99, 120, 1, 1, 1), "Unsupported(\"vamana graph degree/search list/alpha\")"},
      {header_bytes(1, 48, 100, 121, 0, 5, 0), "Unsupported(\"vamana graph degree/search list/alpha\")"},
      {header_bytes(0, 5, 0), "Corrupt(\"vamana graph header entry/count\")"},
      {header_bytes(7, 0, 0), "Corrupt(\"vamana graph header entry/count\")"},
      {header_bytes(3, 8, 9), "Corrupt(\"vamana graph header entry/count\")"},
  };
  for (const Case& c : cases) {
    auto h = decode_vamana_header(c.bytes);
    ASSERT_FALSE(h) << to_hex(c.bytes);
    EXPECT_EQ(h.error().display(), c.display);
  }
}

// The two counts are written as given and not taken from the list, which lets a record claim more
// or fewer links than it carries. A consistent record has 4 + 12 n bytes for n links, so a full
// one of 96 links has 1156.
std::vector<uint8_t> adjacency_bytes(uint16_t pruned, uint16_t added, const std::vector<uint64_t>& sequences) {
  std::vector<uint8_t> b;
  kernel::put_be<uint16_t>(b, pruned);
  kernel::put_be<uint16_t>(b, added);
  for (uint64_t s : sequences) {
    kernel::put_be<uint64_t>(b, s);
    kernel::put_be<uint32_t>(b, std::bit_cast<uint32_t>(0.5f));
  }
  return b;
}

std::vector<uint64_t> range(uint64_t first, size_t count) {
  std::vector<uint64_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = first + i;
  return out;
}

TEST(VamanaAdjacency, RoundTripsBothListsWithTheirDistanceBits) {
  const std::vector<VamanaNeighbour> pruned = {{9, 0.1f}, {UINT64_MAX, -0.0f}};
  const std::vector<VamanaNeighbour> added = {{2, std::numeric_limits<float>::denorm_min()}};
  const auto bytes = encode_vamana_adjacency(pruned, added);
  // Counts 2 and 1, then sequence 9 in eight bytes, then the float bits of 0.1f, all high byte
  // first.
  EXPECT_EQ(to_hex(std::span(bytes).first(16)), "00 02 00 01 00 00 00 00 00 00 00 09 3D CC CC CD");
  auto decoded = decode_vamana_adjacency(bytes, 5);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pruned, pruned);
  EXPECT_EQ(decoded->added, added);
  // As floats -0.0f and 0.0f compare equal, so the sign is asked for on its own.
  EXPECT_TRUE(std::signbit(decoded->pruned[1].distance));

  auto empty = decode_vamana_adjacency(from_hex("00 00 00 00"), 5);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->pruned.empty() && empty->added.empty());
  // The sequences run from 10 to 105, clear of the node's own 5. The first 48, 10 to 57, are the
  // pruned links, so the added ones begin at 58.
  auto full = decode_vamana_adjacency(adjacency_bytes(48, 48, range(10, 96)), 5);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pruned.size(), 48u);
  EXPECT_EQ(full->added.front().sequence, 58u);
}

// The repeat check over full records of random sequences (96 random values
// meet in any small hash table): distinct ones are accepted, and a repeat
// is found wherever its two copies stand.
TEST(VamanaAdjacency, RepeatCheckOverFullRecords) {
  std::mt19937_64 rng(96);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint64_t> links;
    while (links.size() < 96) {
      // Odd rounds draw from 6 to 4101, a narrow range; even rounds use all 64 bits, with the
      // lowest set so that the refused sequence 0 cannot come up.
      const uint64_t s = round % 2 ? 6 + rng() % 4096 : rng() | 1;
      if (s != 5 && std::find(links.begin(), links.end(), s) == links.end()) links.push_back(s);
    }
    EXPECT_TRUE(decode_vamana_adjacency(adjacency_bytes(48, 48, links), 5)) << round;
    // Here first is 0 to 94 and second lies after it, up to 95: with first at 94 the remainder is
    // taken by 1 and second is 95. The pair may stand within one list or across both.
    const size_t first = rng() % 95, second = first + 1 + rng() % (95 - first);
    links[second] = links[first];
    auto decoded = decode_vamana_adjacency(adjacency_bytes(48, 48, links), 5);
    ASSERT_FALSE(decoded) << round;
    EXPECT_EQ(decoded.error().display(), "Corrupt(\"vamana node duplicate neighbour\")");
  }
}

TEST(VamanaAdjacency, Refusals) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  auto with_tail = [](std::vector<uint8_t> b, size_t extra) {
    b.resize(b.size() + extra);
    return b;
  };
  // The 49 + 48 record carries all 97 links, so the limit of 48 is what refuses it. The next three
  // have counts that disagree with the length: nothing behind huge counts, one link short, and one
  // byte too many.
  const Case cases[] = {
      {from_hex("00 00 00"), "vamana adjacency record length"},
      {{}, "vamana adjacency record length"},
      {adjacency_bytes(49, 48, range(10, 97)), "vamana node degree"},
      {adjacency_bytes(0xFFFF, 0xFFFF, {}), "vamana node degree"},
      {adjacency_bytes(1, 1, {7}), "vamana node degree"},
      {with_tail(adjacency_bytes(1, 0, {7}), 1), "vamana node degree"},
      {adjacency_bytes(1, 1, {7, 5}), "vamana node neighbour identity"},
      {adjacency_bytes(0, 2, {0, 7}), "vamana node neighbour identity"},
      // The identity rule is checked over every entry before duplicates.
      {adjacency_bytes(2, 1, {7, 7, 5}), "vamana node neighbour identity"},
      {adjacency_bytes(1, 1, {7, 7}), "vamana node duplicate neighbour"},
      {adjacency_bytes(3, 0, {8, 9, 8}), "vamana node duplicate neighbour"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_vamana_adjacency(c.bytes, 5);
    ASSERT_FALSE(decoded) << to_hex(c.bytes);
    EXPECT_EQ(decoded.error().display(), fmt::format("Corrupt(\"{}\")", c.text));
  }
}

TEST(VamanaNodeRecord, QuantizedEntryRulesUnderItsOwnTexts) {
  // A head for two lanes has 16 bytes: a four-byte layout, a two-byte ordinal, the scale and one
  // byte per lane. The scale lies low byte first, unlike the layout before it.
  const auto valid = from_hex("00 00 00 02 00 01 00 00 00 00 00 00 E0 3F 81 05");  // scale 0.5, lanes -127, 5
  auto node = decode_vamana_node(valid, 2);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->scale, 0.5);
  EXPECT_EQ(node->lanes[0], -127);
  struct Case {
    const char* hex;
    size_t dimension;
    const char* text;
  };
  // In turn: three lanes would need 17 bytes; layout 0 is refused; 80 is lane -128, outside the
  // accepted range; BF in place of 3F makes the scale -0.5.
  const Case cases[] = {
      {"00 00 00 02 00 01 00 00 00 00 00 00 E0 3F 81 05", 3, "vamana node record length"},
      {"00 00 00 00 00 01 00 00 00 00 00 00 E0 3F 81 05", 2, "exact vector locator layout"},
      {"00 00 00 02 00 01 00 00 00 00 00 00 E0 3F 80 05", 2, "vamana node record codec"},
      {"00 00 00 02 00 01 00 00 00 00 00 00 E0 BF 81 05", 2, "vamana node record codec"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_vamana_node(from_hex(c.hex), c.dimension);
    ASSERT_FALSE(decoded) << c.hex;
    EXPECT_EQ(decoded.error().display(), fmt::format("Corrupt(\"{}\")", c.text));
  }
}

// The header takes sequence 0, which no neighbour may have, and so sorts before node 1 under the
// same prefix. An integer is a length byte and its bytes: 70000 is 0x011170, three bytes, hence 83
// 01 11 70. Longer numbers thus sort after shorter ones.
TEST(VamanaKeys, HeaderIsTheFirstNodeKey) {
  EXPECT_EQ(to_hex(vamana_node_prefix(2)), "7D 81 02");
  EXPECT_EQ(to_hex(vamana_node_key(2, 0)), "7D 81 02 81 00");
  EXPECT_EQ(to_hex(vamana_node_key(2, 1)), "7D 81 02 81 01");
  EXPECT_EQ(to_hex(vamana_adjacency_prefix(2)), "7F 81 02");
  EXPECT_EQ(to_hex(vamana_adjacency_key(2, 70000)), "7F 81 02 83 01 11 70");
}

}  // namespace
}  // namespace dravino::engine::index::vector
