/*
 * Pins the bytes of catalog and row keys and the order they sort in. Numbers in most builders'
 * keys are written as a length byte, 80 plus the count of bytes, then the shortest big-endian
 * form, which makes plain byte comparison follow numeric order. Sequence keys have a second
 * builder that must agree with the general one, and scans rely on the successor of a prefix.
 */
#include "core/engine/catalog/key_space.h"

#include <gtest/gtest.h>

#include <string>

#include "core/engine/catalog/counter_records.h"
#include "support/bytes.h"

namespace dravino::engine::catalog {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(KeySpace, BuildersWriteTheirKeysByteForByte) {
  const std::string name = "ix";
  const auto name_bytes = std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  struct Case {
    std::vector<uint8_t> key;
    const char* hex;
  };
  // 300 becomes 82 01 2C, and zero still takes one byte, 81 00. The index name follows raw,
  // without a length. Layout keys hold one 8-byte number, three times the layout plus the copy: 5
  // and 2 give 17, hex 11, and the largest layout shows that the product must not be cut to 32
  // bits.
  const Case cases[] = {
      {keyspace_prefix(tag::ROW, 0), "40 81 00"},
      {keyspace_prefix(tag::ROW, 1u << 24), "40 84 01 00 00 00"},
      {row_key(7, 1), "40 81 07 81 01"},
      {vector_sidecar_key(7, 1, 2), "60 81 07 81 01 81 02"},
      {replica_key(tag::COLLECTION, 2, 300), "01 02 82 01 2C"},
      {index_replica_key(9, 1), "03 01 81 09"},
      {keyspace_prefix(tag::SCALAR_INDEX, 256), "70 82 01 00"},
      {index_registry_key(3, 4), "05 81 03 81 04"},
      {index_name_key(3, name_bytes), "11 81 03 69 78"},
      {layout_replica_key(5, 2), "00 F0 00 00 00 00 00 00 00 11"},
      {layout_replica_key(UINT32_MAX, 2), "00 F0 00 00 00 02 FF FF FF FF"},
      {header_replica_key(1), "00 00 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(c.key), c.hex);
}

// The sequence record's copy keys are laid out in place at every commit;
// they must be the replica keys its readers look up, for every width of
// collection id.
TEST(KeySpace, SequenceCopyKeysInPlaceAreTheReplicaKeys) {
  for (const uint32_t collection : {0u, 1u, 255u, 256u, 1u << 24, UINT32_MAX}) {
    const SequenceCopyKeys keys(collection);
    const auto copies = sequence_copy_keys(collection);
    for (uint8_t copy = 0; copy < COPIES; ++copy) {
      const auto key = keys.key(copy);
      EXPECT_EQ(to_hex(std::vector<uint8_t>(key.begin(), key.end())),
                to_hex(replica_key(tag::SEQUENCE, copy, collection)))
          << "collection " << collection << " copy " << int{copy};
      EXPECT_EQ(copies[copy], replica_key(tag::SEQUENCE, copy, collection));
    }
  }
  EXPECT_EQ(to_hex(sequence_copy_keys(300)[2]), "02 02 82 01 2C");
}

TEST(KeySpace, RowKeysSortBySequence) {
  // 255 is 81 FF and 256 is 82 01 00, so the length byte decides.
  EXPECT_LT(row_key(1, 255), row_key(1, 256));
  EXPECT_LT(row_key(1, UINT64_MAX), row_key(2, 1));
}

TEST(KeySpace, PrefixSuccessorBoundsEveryExtension) {
  // The last byte below FF is raised and the FF bytes after it are dropped. If no such byte
  // exists, there is no upper bound to return.
  EXPECT_EQ(to_hex(*prefix_successor(from_hex("71 81 05"))), "71 81 06");
  EXPECT_EQ(to_hex(*prefix_successor(from_hex("71 FF FF"))), "72");
  EXPECT_FALSE(prefix_successor(from_hex("FF FF")));
  EXPECT_FALSE(prefix_successor({}));
}

}  // namespace
}  // namespace dravino::engine::catalog
