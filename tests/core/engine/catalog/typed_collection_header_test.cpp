/*
 * Tests the header that holds the catalog's counters, its optional index fields and its optional
 * resource limits. Handmade payloads go through decode and are summed up as short text for
 * comparison; whole headers are encoded and read back. Two further tests work on a live catalog,
 * where the header has three copy keys, to see how a newer copy is treated and how admitting a
 * feature changes the header.
 */
#include "core/engine/catalog/typed_collection_header.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/metadata_slot.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::catalog {
namespace {

using testing::CatalogFixture;
using testing::from_hex;
using testing::must;
using testing::outcome;

// A limits block: magic, then data_bytes, wal_bytes, tracked_pages, readers,
// WAL reserve and managed bytes, little-endian.
std::string limits_hex(uint64_t data, uint64_t wal, uint64_t pages, uint64_t readers, uint64_t reserve,
                       uint64_t managed) {
  // Magic and six 8-byte numbers make 56 bytes, the size the decoder expects after the counters.
  std::string hex = "5A 51 4C 49 4D 49 54 31";
  for (uint64_t v : {data, wal, pages, readers, reserve, managed}) {
    // Lowest byte first, unlike the big-endian counters before the block: 4096 becomes 00 10 and
    // six zeros.
    for (int i = 0; i < 8; ++i) hex += fmt::format(" {:02X}", (v >> (8 * i)) & 0xFF);
  }
  return hex;
}

// Optional parts appear in the text only when present, so a header that wrongly gained or lost one
// fails the comparison. Of the limits only the WAL bytes are shown.
std::string decoded(const Magic& magic, const std::string& payload_hex) {
  auto slot = MetadataSlot::encode(magic, from_hex(payload_hex));
  auto header = TypedCollectionHeader::decode(*slot);
  if (!header) return header.error().display();
  std::string text = fmt::format("{}/{}", header->counters.next_collection, header->counters.next_layout);
  if (header->index_fields) {
    const auto& f = *header->index_fields;
    text += fmt::format(" features {:#x} allocator {} count {}", f.features, f.allocator, f.count);
  }
  if (header->limits) text += fmt::format(" wal {}", header->limits->wal_bytes);
  return text;
}

TEST(TypedCollectionHeader, DecodesBothEncodingsAndRefusesWhatItCannotRead) {
  const std::string v1 = "00 00 00 01 00 00 00 01";
  const std::string v2_head = "00 00 00 02 00 00 00 03";
  const std::string good_limits = limits_hex(1 << 24, 1 << 22, 5000, 8, 4096, 0);
  struct Case {
    // A temporary magic bound here through brace initialisation lives as long as the table; a
    // constructor on Case would end that.
    const Magic& magic;
    std::string payload;
    const char* expected;
  };
  // The first encoding has two 4-byte counters; the second adds features (8), an allocator (8) and
  // a count (4), 28 bytes in all. Allocator 5 allows a count of 4 but not 5. Twelve bytes match
  // neither the bare counters nor counters plus limits. Nine readers are reported as unsupported,
  // while limits that overflow are corrupt. The row using substr swaps the first magic byte of the
  // limits for 00 and keeps the length.
  const Case cases[] = {
      {magic::HEADER_V1, v1, "1/1"},
      {magic::HEADER_V1, v1 + good_limits, "1/1 wal 4194304"},
      {magic::HEADER_V2, v2_head + "00 00 00 00 00 00 00 03  00 00 00 00 00 00 00 05  00 00 00 04",
       "2/3 features 0x3 allocator 5 count 4"},
      {magic::HEADER_V2, v2_head + "00 00 00 00 00 00 00 03  00 00 00 00 00 00 00 05  00 00 00 05",
       "Corrupt(\"index allocator/count\")"},
      {magic::HEADER_V2, v2_head + "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 05  00 00 00 00",
       "Unsupported(\"logical index features 0x0\")"},
      {magic::HEADER_V2, v2_head + "00 00 00 00 00 10 00 01  00 00 00 00 00 00 00 05  00 00 00 00",
       "Unsupported(\"logical index features 0x100001\")"},
      {magic::HEADER_V1, v1 + "00 00 00 00",
       "Unsupported(\"typed-collection header payload of 12 bytes is not implemented by this binary\")"},
      {magic::HEADER_V1, "00 00 00 00 00 00 00 01", "Corrupt(\"header counters\")"},
      {magic::HEADER_V1, v1 + limits_hex(8192, 1 << 22, 5000, 8, 4096, 0),
       "Corrupt(\"persisted resource policy: ResourceLimit(\\\"invalid resource limits\\\")\")"},
      {magic::HEADER_V1, v1 + limits_hex(1 << 24, 1 << 22, 5000, 9, 4096, 0),
       "Unsupported(\"persisted resource policy: ResourceLimit(\\\"page-WAL bounds readers to eight slots\\\")\")"},
      {magic::HEADER_V1, v1 + limits_hex(1 << 24, 1 << 22, uint64_t{1} << 32, 8, 4096, 0),
       "Corrupt(\"persisted resource policy: ResourceLimit(\\\"resource policy overflow\\\")\")"},
      {magic::HEADER_V1, v1 + limits_hex(1 << 24, 1 << 22, 5000, 8, 4096, UINT64_MAX),
       "Corrupt(\"persisted resource policy: ResourceLimit(\\\"total byte limit overflow\\\")\")"},
      {magic::HEADER_V1, v1 + "00" + limits_hex(1 << 24, 1 << 22, 5000, 8, 4096, 0).substr(2),
       "Corrupt(\"persisted resource policy: ResourceLimit(\\\"damaged resource policy; use source-preserving "
       "recovery\\\")\")"},
      {make_magic("ZQCOLL3"), v1, "Unsupported(\"typed-collection header version ZQCOLL3 is newer than this binary\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.magic, c.payload), c.expected) << c.payload;

  auto newer = *MetadataSlot::encode(make_magic("ZQCOLL3"), from_hex(v1));
  // The payload is 8 bytes and ends at offset 17, so this flips a padding bit; the checksum covers
  // padding too, and damage is reported before the newer version.
  newer[20] ^= 1;
  EXPECT_EQ(outcome(TypedCollectionHeader::decode(newer)), "Corrupt(\"metadata checksum/magic/size\")");
}

TEST(TypedCollectionHeader, EncodesWhatItDecodes) {
  // The six limits all differ, so a field that encode and decode place differently breaks the
  // equality.
  const TypedCollectionHeader headers[] = {
      {{1, 1}, std::nullopt, std::nullopt},
      {{7, 9}, IndexFields{0x80013, 12, 3}, kernel::ResourceLimits{1 << 24, 1 << 22, 77, 5000, 8, 4096}},
  };
  for (const auto& header : headers) {
    auto back = TypedCollectionHeader::decode(header.encode());
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == header);
  }
  auto slot = headers[1].encode();
  // Having index fields is what selects the second encoding. Byte 9 is the low half of the payload
  // length, here 84.
  EXPECT_EQ(MetadataSlot::magic_of(slot), magic::HEADER_V2);
  EXPECT_EQ(slot[9], 28 + 56);
}

// Only one copy key receives the newer header, yet the load must report it and not fall back on
// the other copies.
TEST(TypedCollectionHeader, ANewerCopyStopsTheRead) {
  CatalogFixture fixture;
  auto newer = *MetadataSlot::encode(make_magic("ZQCOLL9"), from_hex("00 00 00 01 00 00 00 01"));
  ASSERT_TRUE(fixture.store().put(header_copy_keys()[2], newer));
  EXPECT_EQ(outcome(load_collection_header(fixture.store())),
            "Unsupported(\"typed-collection header version ZQCOLL9 is newer than this binary\")");
}

TEST(TypedCollectionHeader, AdmittingAFeatureTurnsTheHeaderIntoItsSecondEncodingOnce) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  must(db.write_collection_header(4, 6));
  must(db.admit_feature(FEATURE_DECLARED_TYPES));
  auto header = must(load_collection_header(fixture.store()));
  // The counters written before must survive the change of encoding, and the new index fields
  // start with allocator 1 and count 0.
  EXPECT_EQ(header.counters, (HeaderCounters{4, 6}));
  EXPECT_EQ(header.index_fields, (IndexFields{FEATURE_PRESENT | FEATURE_DECLARED_TYPES, 1, 0}));

  // The commit clears the dirty state left by the first admission; only then does the check below
  // speak for the second one alone.
  must(db.commit());
  must(db.admit_feature(FEATURE_DECLARED_TYPES));
  EXPECT_FALSE(fixture.store().dirty()) << "admitting a bit that is set writes nothing";
  // Reopening shows that the fields come from storage and not from memory.
  fixture.commit_and_reopen();
  EXPECT_EQ(fixture.db().index_fields(), (IndexFields{FEATURE_PRESENT | FEATURE_DECLARED_TYPES, 1, 0}));
}

}  // namespace
}  // namespace dravino::engine::catalog
