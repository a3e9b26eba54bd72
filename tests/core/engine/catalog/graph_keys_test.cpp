/*
 * Pins the bytes of the graph keys and the errors for malformed ones. One sample edge is encoded
 * from its source side and from its destination side, and decoding either form must give the same
 * edge. Integers are written as hex 80 plus their byte count, then the value in big-endian order,
 * so 5 is 81 05 and 256 is 82 01 00.
 */
#include "core/engine/catalog/graph_keys.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "support/bytes.h"

namespace dravino::engine::catalog {
namespace {

using catalog::tag::PRIMARY_EDGE;
using catalog::tag::REVERSE_EDGE;
using store::CollectionId;
using testing::from_hex;
using testing::to_hex;

// EntityId takes the sequence first, while the keys write the collection first: the destination
// appears as 81 02 81 05.
const EdgeKey EDGE{EntityId{1, CollectionId{1}}, EdgeTypeId{1}, EntityId{5, CollectionId{2}}, GraphContextId{0}};

// The text puts the source first whatever the tag, so both key forms can share one expected
// string: collection:sequence, then type@context, the destination and the edge id.
std::string decoded(const std::string& hex, uint8_t tag) {
  auto d = decode_edge_key(from_hex(hex), tag);
  if (!d) return d.error().display();
  return fmt::format("{}:{} -{}@{}-> {}:{} #{}", d->key.source.collection.value, d->key.source.sequence,
                     d->key.edge_type.value, d->key.context.value, d->key.destination.collection.value,
                     d->key.destination.sequence, d->edge_id);
}

TEST(GraphKeys, EdgeKeysByteForByte) {
  // After the tag come the near end, the context, the type and the far end; the reverse key swaps
  // the ends. An edge id of 0 adds no bytes, while 256 is appended as 82 01 00.
  EXPECT_EQ(to_hex(edge_key(PRIMARY_EDGE, EDGE, 0)), "71 81 01 81 01 81 00 81 01 81 02 81 05");
  EXPECT_EQ(to_hex(edge_key(REVERSE_EDGE, EDGE, 0)), "72 81 02 81 05 81 00 81 01 81 01 81 01");
  EXPECT_EQ(to_hex(edge_key(PRIMARY_EDGE, EDGE, 256)), "71 81 01 81 01 81 00 81 01 81 02 81 05 82 01 00");
  EXPECT_EQ(to_hex(edge_key(REVERSE_EDGE, EDGE, 256)), "72 81 02 81 05 81 00 81 01 81 01 81 01 82 01 00");
  EXPECT_EQ(edge_key_without_id(PRIMARY_EDGE, EDGE), edge_key(PRIMARY_EDGE, EDGE, 0));
  EXPECT_EQ(to_hex(adjacency_prefix(PRIMARY_EDGE, EDGE.source, GraphContextId{0}, EdgeTypeId{1})),
            "71 81 01 81 01 81 00 81 01");
  // The context stands before the type in the key, so a prefix without a context has to stop after
  // the entity.
  EXPECT_EQ(to_hex(adjacency_prefix(REVERSE_EDGE, EDGE.destination, std::nullopt, EdgeTypeId{1})), "72 81 02 81 05")
      << "a type counts only after a context";
  EXPECT_EQ(to_hex(endpoint_key(GraphContextId{0}, EdgeTypeId{3}, DIRECTION_DESTINATION, 7)),
            "7E 81 00 81 03 01 81 07");
  // The kind and the 2 go in as raw bytes, while 9 is written as an integer, 81 09.
  EXPECT_EQ(to_hex(graph_name_descriptor_key(GraphNameKind::Context, 2, 9)), "07 01 02 81 09");
  EXPECT_EQ(to_hex(graph_name_lookup_key(GraphNameKind::EdgeType, "knows")), "12 00 6B 6E 6F 77 73");
  EXPECT_EQ(to_hex(graph_header_key(1)), "06 01");
  EXPECT_EQ(to_hex(edge_id_allocator_key(2)), "09 02");
}

TEST(GraphKeys, EdgeKeysDecodeToTheSameEdgeFromEitherSide) {
  struct Case {
    const char* key;
    uint8_t tag;
    const char* expected;
  };
  // An edge id of 0 is spelled by its absence, so a trailing 81 00 is refused. 85 01 00 00 00 00
  // is 4294967296, one more than a 32-bit collection number can hold. The context may be 0, but a
  // type, collection or sequence of 0 is refused.
  const Case cases[] = {
      {"71 81 01 81 01 81 00 81 01 81 02 81 05", PRIMARY_EDGE, "1:1 -1@0-> 2:5 #0"},
      {"72 81 02 81 05 81 00 81 01 81 01 81 01", REVERSE_EDGE, "1:1 -1@0-> 2:5 #0"},
      {"72 81 02 81 05 81 00 81 01 81 01 81 01 82 01 00", REVERSE_EDGE, "1:1 -1@0-> 2:5 #256"},
      {"72 81 02 81 05 81 00 81 01 81 01 81 01", PRIMARY_EDGE, "Corrupt(\"graph edge key tag\")"},
      {"71 81 01 81 01 81 00 81 01 81 02 81 05 81 00", PRIMARY_EDGE, "Corrupt(\"graph edge key fields\")"},
      {"71 81 01 81 01 81 00 81 01 81 02 81 05 81 07 00", PRIMARY_EDGE, "Corrupt(\"graph edge key fields\")"},
      {"71 81 01 81 01 81 00 81 00 81 02 81 05", PRIMARY_EDGE, "Corrupt(\"graph edge key fields\")"},
      {"71 85 01 00 00 00 00 81 01 81 00 81 01 81 02 81 05", PRIMARY_EDGE,
       "Corrupt(\"out of range integral type conversion attempted\")"},
      {"71 81 00 81 01 81 00 81 01 81 02 81 05", PRIMARY_EDGE, "Corrupt(\"graph entity identity\")"},
      {"71 81 01 81 01 81 00 81 01 81 02 81 00", PRIMARY_EDGE, "Corrupt(\"graph entity identity\")"},
      {"71 81 01 81 01 81 00", PRIMARY_EDGE, "Corrupt(\"truncated integer key\")"},
      {"", PRIMARY_EDGE, "Corrupt(\"graph edge key tag\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.key, c.tag), c.expected) << c.key;
}

TEST(GraphKeys, EndpointKeysDecodeOrNameTheirFault) {
  struct Case {
    const char* key;
    const char* expected;
  };
  // The direction is one raw byte, and a missing one gives the same error as the unknown value 02.
  // A full key ends with the entity sequence, here 81 09 after collection 7, and a byte beyond it
  // is refused.
  const Case cases[] = {
      {"7E 81 00 81 03 01 81 07 81 09", "0 3 1 7:9"},
      {"7E 81 00 81 03 02 81 07 81 09", "Corrupt(\"endpoint key direction\")"},
      {"7E 81 00 81 03", "Corrupt(\"endpoint key direction\")"},
      {"7E 81 00 81 03 01 81 07 81 09 00", "Corrupt(\"endpoint key fields\")"},
      {"7E 81 00 81 00 01 81 07 81 09", "Corrupt(\"endpoint key fields\")"},
      {"7D 81 00 81 03 01 81 07 81 09", "Corrupt(\"endpoint key tag\")"},
  };
  for (const auto& c : cases) {
    auto m = decode_endpoint_key(from_hex(c.key));
    EXPECT_EQ(m ? fmt::format("{} {} {} {}:{}", m->context.value, m->edge_type.value, m->direction,
                              m->entity.collection.value, m->entity.sequence)
                : m.error().display(),
              c.expected)
        << c.key;
  }
}

}  // namespace
}  // namespace dravino::engine::catalog
