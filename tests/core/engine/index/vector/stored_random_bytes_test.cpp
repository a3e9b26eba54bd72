// Random and cut-short keys and values stored where the vector indexes keep
// theirs: every scan, search and row change over them succeeds or fails
// with a damage text, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/exact_scan.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/graph_search.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/quantized_search.h"
#include "support/vector_collection.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using store::lift;
using testing::Lanes;
using testing::must;
using Bytes = std::vector<uint8_t>;

// Success passes at once, since a changed byte may leave a record readable. A failure must be
// Corrupt or Unsupported; another kind fails the test with its text, and the rounds go on.
template <typename T>
void expect_damage_or_success(const Result<T>& r, const std::string& what) {
  if (r) return;
  const auto kind = r.error().kind();
  EXPECT_TRUE(kind == Error::Kind::Corrupt || kind == Error::Kind::Unsupported) << what << ": " << r.error().display();
}

// Twelve rows are committed once. Each round then plants one damaged record, runs three searches
// and one row change over it in the same open transaction, and rolls back. The fixed seed makes a
// failing round repeatable.
TEST(StoredRandomBytes, EveryReaderAndWriterRefusesWithADamageText) {
  constexpr size_t kDimension = 3;
  testing::VectorCollection c(kDimension);
  for (uint64_t s = 1; s <= 12; ++s) must(c.put(s, Lanes{float(s), float(s % 3), -1.0f}));
  must(c.commit());
  std::mt19937_64 rng(77);
  // Gives 0 to n - 1. n must not be 0, as the remainder would divide by it.
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto random_bytes = [&](size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  // A valid key or value with a few bytes changed, or cut, or lengthened.
  auto damaged = [&](Bytes b) {
    // The emptiness test comes first because below(0) is not allowed. The drawn byte can equal the
    // old one, so the record may stay as it was.
    if (!b.empty() && below(2)) b[below(b.size())] = static_cast<uint8_t>(rng());
    // One time in three the length becomes 0 to size + 2: a 10-byte record ends with 0 to 12
    // bytes, so it is cut, kept, or lengthened by one or two.
    if (below(3) == 0) b.resize(below(b.size() + 3), static_cast<uint8_t>(rng()));
    return b;
  };
  const uint64_t exact = c.index(IndexFamily::ExactVector);
  const uint64_t quantized = c.index(IndexFamily::QuantizedVector);
  const uint64_t graph = c.index(IndexFamily::VamanaGraph);
  const Bytes sidecars = catalog::keyspace_prefix(catalog::tag::VECTOR_SIDECAR, c.collection());
  // The key must be stored, as the result is dereferenced. That is why s below stays within the 12
  // rows.
  auto existing = [&](const Bytes& key) { return *must(store::lift(c.store().get(key))); };

  for (int round = 0; round < 400; ++round) {
    const uint64_t s = 1 + below(12);
    Bytes key, value;
    switch (below(8)) {
      case 0: key = exact_vector_key(exact, s), value = damaged(existing(key)); break;
      case 1: key = quantized_vector_key(quantized, s), value = damaged(existing(key)); break;
      // The rows start at sequence 1, so this node record belongs to none of them.
      case 2: key = vamana_node_key(graph, 0), value = damaged(existing(key)); break;
      case 3: key = vamana_node_key(graph, s), value = damaged(existing(key)); break;
      case 4: key = vamana_adjacency_key(graph, s), value = damaged(existing(key)); break;
      case 5: {
        static const Bytes prefixes[] = {exact_vector_prefix(exact), quantized_vector_prefix(quantized),
                                         vamana_node_prefix(graph), vamana_adjacency_prefix(graph), sidecars};
        key = prefixes[below(5)];
        // With 0 to 4 bytes after the prefix, the key can even be the bare prefix.
        const Bytes tail = random_bytes(below(5));
        key.insert(key.end(), tail.begin(), tail.end());
        value = random_bytes(below(30));
        break;
      }
      case 6: key = catalog::vector_sidecar_key(c.collection(), s, 2), value = damaged(existing(key)); break;
      default:  // a damaged key of the exact index's keyspace
        // Only the key is wrong here; the value is the row's intact one. Damage may empty the key
        // or change its first byte, so a byte is added before key[0] is set back to the tag.
        key = damaged(exact_vector_key(exact, s));
        if (key.empty()) key.push_back(0);
        key[0] = catalog::tag::EXACT_VECTOR;
        value = existing(exact_vector_key(exact, s));
        break;
    }
    must(store::lift(c.store().put(key, value)));
    const std::string what = fmt::format("round {}", round);
    const Lanes query{0.5f, 1.0f, -0.5f};
    const auto metric = static_cast<VectorMetric>(below(3));
    expect_damage_or_success(exact_vector_scan(c.db(), c.descriptor(IndexFamily::ExactVector), query, metric,
                                               squared_norm(std::span<const float>(query)), 5, std::nullopt,
                                               UINT64_MAX, UINT64_MAX, accept_all_work()),
                             what + " exact scan");
    QuantizedSearchRequest request;
    request.index = quantized;
    request.query = query;
    request.metric = metric;
    request.k = 3;
    request.ef = 1 + below(12);
    // Must follow the draw of ef: with ef = 1, k drops from 3 to 1, and from ef = 3 on it stays 3.
    request.k = std::min<uint64_t>(request.k, request.ef);
    expect_damage_or_success(quantized_search(c.db(), request, accept_all_work()), what + " quantized search");
    expect_damage_or_success(vamana_search(c.db(), graph, query, metric, 2, 8, std::nullopt, UINT64_MAX,
                                           accept_all_work()),
                             what + " graph search");
    // Draws 1 to 14, so 13 and 14 name rows that were never put, for deletes and puts alike.
    const uint64_t changed = 1 + below(14);
    if (below(4) == 0) {
      expect_damage_or_success(c.remove(changed), what + " row delete");
    } else {
      expect_damage_or_success(c.put(changed, Lanes{1, float(round), 2}), what + " row put");
    }
    // Drops both the damage and the row change, even one that failed midway. Without it existing()
    // would read earlier damage, or miss a deleted row.
    must(c.db().rollback());
  }
}

}  // namespace
}  // namespace dravino::engine::index::vector
