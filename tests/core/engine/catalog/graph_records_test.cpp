/*
 * Checks how graph records and edge properties are stored, by comparing the outcome of encoding or
 * decoding, rendered as text, with an expected string. Graph records travel inside a metadata
 * slot, so handmade payloads are first sealed under a magic; that way the refusal comes from the
 * record's own rules and not from a bad checksum. Edge properties have no such envelope and are
 * handed over as plain bytes. Round trips of accepted values stand beside the damaged ones.
 */
#include "core/engine/catalog/graph_records.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/binary_json.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::catalog {
namespace {

using catalog::make_magic;
using catalog::MetadataSlot;
using testing::from_hex;
using testing::outcome;
using testing::to_hex;

// The encode result is dereferenced untested, so the payload must fit a slot; those passed here
// are at most 30 bytes.
std::vector<uint8_t> slot(const catalog::Magic& magic, const std::string& payload_hex) {
  return *MetadataSlot::encode(magic, from_hex(payload_hex));
}

TEST(GraphRecords, HeaderDecodeKeepsTheAllocatorsInStepWithTheCounts) {
  const auto& m = catalog::magic::GRAPH_HEADER;
  struct Case {
    std::vector<uint8_t> slot;
    const char* expected;
  };
  // The payload is 28 big-endian bytes: encoding (2), flags (2), two 8-byte allocators and two
  // 4-byte counts. A name allocator of 3 is accepted with a count of 2 but refused with 1, so it
  // must stand one above the count. 4098 with 4097 keeps that distance and is refused for its size
  // instead. The last row's single byte is also too short, yet the magic is what gets reported, so
  // the magic is judged first.
  const Case cases[] = {
      {encode_graph_header({3, 1, 2, 0}), "ok"},
      {slot(m, "00 01 00 01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00"),
       "Corrupt(\"graph name allocator/count\")"},
      {slot(m, "00 01 00 02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"),
       "Unsupported(\"graph encoding 1 flags 0x2\")"},
      {slot(m, "00 01 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00"),
       "Unsupported(\"graph header payload of 30 bytes\")"},
      {encode_graph_header({4098, 1, 4097, 0}), "Corrupt(\"graph name allocator/count\")"},
      {slot(make_magic("ZQGRF02"), "00"), "Unsupported(\"graph header encoding\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(decode_graph_header(c.slot)), c.expected);
  EXPECT_EQ(*decode_graph_header(encode_graph_header({3, 1, 2, 0})), (GraphHeader{3, 1, 2, 0}));
}

TEST(GraphRecords, NameDescriptorsAndTheAllocator) {
  const auto& m = magic::GRAPH_NAME;
  struct Case {
    std::vector<uint8_t> slot;
    const char* expected;
  };
  // The head is 11 bytes: kind (1), id (8) and name length (2). The length 0x81 is 129 and 129
  // letters follow, so length and bytes agree and only the limit on names can refuse it.
  std::vector<uint8_t> long_name = from_hex("00 00 00 00 00 00 00 00 01 00 81");
  long_name.resize(11 + 129, 'a');
  // A length of 1 followed by two letters fails on the fields, while a bare head with no name byte
  // already counts as short. C3 opens a two-byte UTF-8 sequence, so alone it is incomplete.
  const Case cases[] = {
      {encode_graph_name_descriptor({GraphNameKind::Context, 4, "ctx"}), "ok"},
      {*MetadataSlot::encode(m, long_name), "Corrupt(\"graph name descriptor fields\")"},
      {slot(m, "00 00 00 00 00 00 00 00 01 00 01 61 62"), "Corrupt(\"graph name descriptor fields\")"},
      {slot(m, "02 00 00 00 00 00 00 00 01 00 01 61"), "Corrupt(\"graph name descriptor fields\")"},
      {slot(m, "00 00 00 00 00 00 00 00 01 00 01"), "Corrupt(\"short graph name descriptor\")"},
      {slot(m, "00 00 00 00 00 00 00 00 01 00 01 C3"), "Corrupt(\"incomplete utf-8 byte sequence from index 0\")"},
      {slot(make_magic("ZQGNM02"), ""), "Unsupported(\"graph name descriptor encoding\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(decode_graph_name_descriptor(c.slot)), c.expected);
  EXPECT_EQ(decode_graph_name_descriptor(encode_graph_name_descriptor({GraphNameKind::Context, 4, "ctx"}))->name,
            "ctx");

  // The allocator is one 8-byte number that may not be zero; four bytes are refused by length even
  // though they spell 3.
  const auto& a = magic::EDGE_ID_ALLOCATOR;
  EXPECT_EQ(*decode_edge_id_allocator(encode_edge_id_allocator(3)), 3u);
  EXPECT_EQ(outcome(decode_edge_id_allocator(slot(a, "00 00 00 00 00 00 00 00"))),
            "Corrupt(\"graph edge-id allocator is zero\")");
  EXPECT_EQ(outcome(decode_edge_id_allocator(slot(a, "00 00 00 03"))), "Corrupt(\"graph edge-id allocator length\")");
  EXPECT_EQ(outcome(decode_edge_id_allocator(slot(make_magic("ZQGEI02"), ""))),
            "Unsupported(\"graph edge-id allocator encoding\")");
}

TEST(EdgeProperties, AnObjectOfAtMost64KiB) {
  EXPECT_EQ(to_hex(*index::graph::encode_edge_properties(JsonValue::object())), "01 08 00");
  EXPECT_EQ(*index::graph::decode_edge_properties(from_hex("01 08 00")), JsonValue::object());
  for (const char* text : {"5", "[1]"}) {
    EXPECT_EQ(outcome(index::graph::encode_edge_properties(JsonValue::parse(text))),
              "InvalidInput(\"edge properties must be an object\")");
  }
  // The body is 8 bytes longer than the string, so 65527 letters give 65535 bytes. With the
  // leading encoding byte that is 65536, exactly 64 KiB; one more letter must be refused.
  JsonValue big = {{"a", std::string(65527, 'x')}};
  std::vector<uint8_t> body;
  ASSERT_TRUE(store::encode_binary_json(body, big, 0));
  ASSERT_EQ(body.size(), 65535u);
  auto encoded = index::graph::encode_edge_properties(big);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*index::graph::decode_edge_properties(*encoded), big);
  big["a"] = std::string(65528, 'x');
  EXPECT_EQ(outcome(index::graph::encode_edge_properties(big)),
            "InvalidInput(\"encoded edge properties exceed 64 KiB\")");

  // 64 wraps around an empty array make 65 nested arrays, and the enclosing object adds one more
  // level.
  JsonValue deep = JsonValue::array();
  for (int i = 0; i < 64; ++i) deep = JsonValue::array({deep});
  EXPECT_EQ(outcome(index::graph::encode_edge_properties({{"d", deep}})), "InvalidInput(\"nesting limit\")");

  struct Case {
    const char* value;
    const char* error;
  };
  // The first byte is the encoding, 01, and the rest is binary JSON, where 08 opens an object and
  // 07 here stands for something else.
  const Case cases[] = {
      {"01 08 00 01", "Corrupt(\"trailing bytes\")"},
      {"01 07 00", "Corrupt(\"edge properties are not an object\")"},
      {"02 08 00", "Corrupt(\"edge property encoding/size\")"},
      {"", "Corrupt(\"edge property encoding/size\")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(index::graph::decode_edge_properties(from_hex(c.value))), c.error) << c.value;
}

}  // namespace
}  // namespace dravino::engine::catalog
