// Every vector record decoder over random and damaged bytes: each answer is
// a value or one of the decoder's own texts, never a crash, and what decodes
// is canonical.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "support/bytes.h"
#include "support/vector_lanes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::to_hex;
using Bytes = std::vector<uint8_t>;

// All draws come from one seeded stream, so a failing input returns on the next run. Adding,
// removing or reordering a draw changes each input after it.
class RecordNoise {
 public:
  explicit RecordNoise(uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, because n - 1 wraps round for zero; callers with a
  // possibly empty range add one or test for zero first.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  Bytes random(size_t size) {
    Bytes b(size);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng_());
    return b;
  }
  // A few bytes overwritten, and now and then one cut off or added.
  Bytes damaged(Bytes b) {
    // Makes one to three writes. Two may hit the same position and a new byte may equal the old
    // one, so the result can still be a valid record, and callers must allow for a successful
    // decode.
    for (size_t n = 1 + below(3); n > 0 && !b.empty(); --n) b[below(b.size())] = static_cast<uint8_t>(rng_());
    if (below(8) == 0) {
      // An empty record can only grow: the test for it comes first, so pop_back never runs on an
      // empty vector.
      if (b.empty() || below(2)) {
        b.push_back(static_cast<uint8_t>(rng_()));
      } else {
        b.pop_back();
      }
    }
    return b;
  }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// A success passes without a check, so the caller has to examine the value itself. A failure must
// have one of two kinds and match a listed text exactly.
template <typename T>
void expect_refusal_in(const Result<T>& r, const std::set<std::string>& texts, const Bytes& input) {
  if (r) return;
  EXPECT_TRUE(r.error().kind() == Error::Kind::Corrupt || r.error().kind() == Error::Kind::Unsupported)
      << r.error().display();
  EXPECT_TRUE(texts.contains(r.error().message())) << r.error().display() << " for " << to_hex(input);
}

TEST(RecordRandomBytes, ExactVectorLocator) {
  RecordNoise noise(1);
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 0 to 8, on both sides of the six bytes a locator takes.
    const Bytes b = noise.random(noise.below(9));
    auto r = decode_exact_vector_locator(b);
    expect_refusal_in(r, {"exact vector locator length", "exact vector locator layout"}, b);
    if (r) {
      // Encoding the decoded fields must restore the input, so no two byte strings can decode to
      // the same locator.
      EXPECT_EQ(to_hex(*exact_vector_locator(r->layout, r->ordinal)), to_hex(b));
    }
  }
}

TEST(RecordRandomBytes, QuantizedEntryAndNodeRecord) {
  RecordNoise noise(2);
  testing::RandomLanes lanes(3);
  const LocatorBytes locator = {0, 0, 1, 0, 0, 4};
  for (int i = 0; i < 20000; ++i) {
    const size_t dimension = noise.below(20);
    Bytes b;
    // A dimension of zero always takes the random branch, so quantize_vector is never asked for an
    // entry without lanes.
    if (dimension > 0 && noise.below(2)) {
      b = noise.damaged(*quantize_vector(locator, testing::sidecar_bytes(lanes.finite(dimension)), dimension));
    } else {
      b = noise.random(dimension + 12 + noise.below(5));
    }
    auto entry = decode_quantized_entry(b, dimension);
    expect_refusal_in(entry, {"quantized vector entry length", "exact vector locator layout",
                              "quantized vector entry codec"}, b);
    auto node = decode_vamana_node(b, dimension);
    expect_refusal_in(node, {"vamana node record length", "exact vector locator layout", "vamana node record codec"},
                      b);
    // Both decoders read the same bytes and must agree on whether they are valid, even though
    // their refusal texts differ.
    EXPECT_EQ(entry.has_value(), node.has_value());
    if (entry) {
      EXPECT_EQ(entry->lanes.size(), dimension);
      EXPECT_NE(entry->layout, 0u);
    }
    // The scan scores whatever has the right length.
    auto prepared = *prepare_quantized_query(lanes.finite(dimension));
    // Scoring refuses nothing but a wrong length, so bytes that both decoders rejected for their
    // layout or codec still get an answer here.
    auto scored = quantized_entry_distance(b, dimension, prepared, VectorMetric(noise.below(3)));
    expect_refusal_in(scored, {"quantized vector entry length"}, b);
    EXPECT_EQ(scored.has_value(), b.size() == dimension + kQuantizedHeaderSize);
  }
}

TEST(RecordRandomBytes, VamanaHeader) {
  RecordNoise noise(4);
  for (int i = 0; i < 20000; ++i) {
    Bytes b;
    if (noise.below(2)) {
      const uint64_t count = noise.below(4);
      // A count of zero gives the all-zero header of an empty graph and skips below(0). Otherwise
      // the third field stays under the count: with a count of 3 it is 0, 1 or 2.
      const auto valid = encode_vamana_header({count ? 1 + noise.below(9) : 0, count, count ? noise.below(count) : 0});
      b = noise.damaged({valid.begin(), valid.end()});
    } else {
      b = noise.random(28 + noise.below(4));
    }
    auto h = decode_vamana_header(b);
    expect_refusal_in(h, {"vamana graph header length", "vamana graph header version",
                          "vamana graph degree/search list/alpha", "vamana graph header entry/count"}, b);
    if (h) {
      EXPECT_EQ(to_hex(encode_vamana_header(*h)), to_hex(b));
    }
  }
}

TEST(RecordRandomBytes, VamanaAdjacency) {
  RecordNoise noise(5);
  for (int i = 0; i < 20000; ++i) {
    Bytes b;
    const uint64_t own = 1 + noise.below(30);
    if (noise.below(2)) {
      std::vector<VamanaNeighbour> links;
      for (uint64_t s = 1; s <= 30 && links.size() < 96; ++s) {
        // Sequences ascend without repeats and skip the node's own, so the record is valid until
        // it is damaged.
        if (s != own && noise.below(3) == 0) links.push_back({s, static_cast<float>(noise.below(100))});
      }
      // The split point may be 0 or the full size, so either list can be empty.
      const size_t pruned = noise.below(links.size() + 1);
      b = noise.damaged(encode_vamana_adjacency(std::span(links).first(pruned), std::span(links).subspan(pruned)));
    } else {
      // Any counts over a short or random body, so a stored count never
      // sizes an allocation before the length check.
      b = noise.random(noise.below(2) ? noise.below(40) : 4 + 12 * noise.below(100));
    }
    // The node's own sequence is not part of the encoded record, so the decoder has to be given it
    // separately.
    auto a = decode_vamana_adjacency(b, own);
    expect_refusal_in(a, {"vamana adjacency record length", "vamana node degree", "vamana node neighbour identity",
                          "vamana node duplicate neighbour"}, b);
    if (a) {
      // Both lists go back through the encoder, so a link moved from one to the other, or
      // reordered, would show as different bytes.
      EXPECT_EQ(to_hex(encode_vamana_adjacency(a->pruned, a->added)), to_hex(b));
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::vector
