/*
 * Pins the stored form of an index descriptor: its exact bytes, its round trip for each family,
 * and the refusals of both decoder and encoder. Tests start from one small scalar descriptor and
 * change a few fields. For the decoder, the payload is taken out of its slot, edited at fixed
 * offsets and sealed again, so the checksum is right and the descriptor's own checks give the
 * answer. For the encoder, a table of field combinations is applied to the same starting
 * descriptor.
 */
#include "core/engine/catalog/index_descriptor.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/metadata_slot.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::catalog {
namespace {

using store::Kind;
using testing::from_hex;
using testing::outcome;
using testing::to_hex;

// The other tests rely on these exact values: with a 6-byte name and a 3-byte field the payload
// offsets they edit are fixed. Version, tree, expression and lifecycle keep their defaults, which
// encode as version 1 with no tree.
IndexDescriptor scalar() {
  IndexDescriptor d;
  d.id = 1;
  d.collection = 1;
  d.name = "by_age";
  d.field = "age";
  d.kind = Kind::Int;
  d.unique = true;
  return d;
}

// Copies the payload into a vector of its own, so callers can edit it and it does not depend on
// the local slot. A failed encode is reported by the expectation, but the function still goes on,
// so callers must pass a valid descriptor.
std::vector<uint8_t> payload_of(const IndexDescriptor& d) {
  auto slot = d.encode();
  EXPECT_TRUE(slot) << slot.error().display();
  auto payload = MetadataSlot::check(*slot, magic::INDEX);
  return {payload->begin(), payload->end()};
}

// Sealing afresh recomputes the checksum over the edited bytes; without it each edit would end as
// a slot error before the descriptor is looked at.
std::string decode_payload(const std::vector<uint8_t>& payload) {
  return outcome(IndexDescriptor::decode(*MetadataSlot::encode(magic::INDEX, payload)));
}

// The scalar payload, by offset: 0 to 11 the two identities, 12 family, 13 and 14 version, 15
// kind, 16 uniqueness, 17 state, 18 to 25 cursor, 26 and 27 name length, 28 to 33 name, 34 and 35
// field length, then the field. Numbers are big-endian.
TEST(IndexDescriptor, ScalarLayoutByteForByte) {
  EXPECT_EQ(to_hex(payload_of(scalar())),
            "00 00 00 00 00 00 00 01 00 00 00 01 01 00 01 02 01 00 00 00 00 00 00 00 00 00 "
            "00 06 62 79 5F 61 67 65 00 03 61 67 65");
  // A tree puts six bytes at offset 26, a 2-byte tree id and a 4-byte root, and moves the name and
  // field along. Here they are 00 02 and 00 00 00 00.
  auto with_tree = scalar();
  with_tree.version = 2;
  with_tree.tree = PerIndexTree{2, 0};
  EXPECT_EQ(to_hex(payload_of(with_tree)),
            "00 00 00 00 00 00 00 01 00 00 00 01 01 00 02 02 01 00 00 00 00 00 00 00 00 00 "
            "00 02 00 00 00 00 00 06 62 79 5F 61 67 65 00 03 61 67 65");
}

TEST(IndexDescriptor, EveryFamilyRoundTrips) {
  // Uniqueness is switched off because the encoder refuses it for families such as text and
  // spatial point.
  auto of = [](IndexFamily family, Kind kind) {
    auto d = scalar();
    d.family = family;
    d.kind = kind;
    d.unique = false;
    return d;
  };
  // The vector dimensions 1 and 16384 sit at the ends of the range; 16385 is refused in the writer
  // test.
  std::vector<IndexDescriptor> cases = {
      scalar(),
      of(IndexFamily::ExactVector, Kind::vector(3)),
      of(IndexFamily::SpatialPoint, Kind::Point),
      of(IndexFamily::Text, Kind::Text),
      of(IndexFamily::QuantizedVector, Kind::vector(16384)),
      of(IndexFamily::SpatialGeometry, Kind::Geo),
      of(IndexFamily::VamanaGraph, Kind::vector(1)),
  };
  auto point_tree = of(IndexFamily::SpatialPoint, Kind::Point);
  point_tree.version = 2;
  point_tree.tree = PerIndexTree{300, 77};
  cases.push_back(point_tree);
  // Version 3 carries lower and version 4 a JSON member; both need a tree. The cursor 5 must
  // survive here because the state is Building.
  auto lower = of(IndexFamily::Scalar, Kind::Text);
  lower.version = 3;
  lower.tree = PerIndexTree{2, 9};
  lower.expression = IndexExpression::lower();
  lower.lifecycle = {IndexState::Building, 5};
  cases.push_back(lower);
  auto member = lower;
  member.version = 4;
  member.expression = IndexExpression::json_member("a");
  member.lifecycle = {IndexState::Ready, 0};
  cases.push_back(member);
  for (const auto& d : cases) {
    auto slot = d.encode();
    ASSERT_TRUE(slot) << slot.error().display();
    auto back = IndexDescriptor::decode(*slot);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == d) << "family " << int(d.family) << " version " << d.version;
  }
}

// The encoder writes a zero cursor for a Dropping index instead of refusing it, so this descriptor
// does not round trip to an equal one.
TEST(IndexDescriptor, ALeftOverCursorIsNotStored) {
  auto d = scalar();
  d.lifecycle = {IndexState::Dropping, 5};
  auto back = IndexDescriptor::decode(*d.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->lifecycle.cursor, 0u);
}

TEST(IndexDescriptor, DecodeRefusesDamageAndOtherBuilds) {
  const auto base = payload_of(scalar());
  // Each pair is a payload offset and its new byte, applied to a fresh copy so that rows stay
  // independent.
  auto edit = [&](std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    auto p = base;
    for (auto [at, value] : bytes) p[at] = value;
    return p;
  };
  auto text = scalar();
  text.family = IndexFamily::Text;
  text.kind = Kind::Text;
  text.unique = false;
  const auto text_payload = payload_of(text);
  // Text payloads share the first 15 bytes with scalar ones but not what follows: offset 17 is an
  // option byte here, not the lifecycle state.
  auto text_edit = [&](size_t at, uint8_t value) {
    auto p = text_payload;
    p[at] = value;
    return p;
  };
  auto vector = scalar();
  vector.family = IndexFamily::ExactVector;
  vector.kind = Kind::vector(4);
  vector.unique = false;
  const auto vector_payload = payload_of(vector);
  auto lower = scalar();
  lower.kind = Kind::Text;
  lower.version = 3;
  lower.tree = PerIndexTree{2, 0};
  lower.expression = IndexExpression::lower();
  const auto lower_payload = payload_of(lower);
  // For lower the expression code is the payload's last byte. Code 2 is refused as a version
  // mismatch and code 3 as unknown, so 2 is a known code that does not belong in version 3.
  auto with_expression = [&](uint8_t code) {
    auto p = lower_payload;
    p.back() = code;
    return p;
  };

  struct Case {
    std::vector<uint8_t> payload;
    const char* expected;
  };
  // Offsets follow the scalar layout. Setting byte 14 to 2 makes the decoder read bytes 26 and 27
  // as a tree id, so a 1 at 27 is the reserved id. Byte 35 set to 4 claims four field bytes where
  // three remain. A cut at 14 ends inside the version, and a cut at 25 loses the last cursor byte.
  const Case cases[] = {
      {edit({{25, 5}}), "ok"},  // state 0 keeps any cursor
      {std::vector<uint8_t>(base.begin(), base.begin() + 14), "Corrupt(\"short index descriptor\")"},
      {edit({{12, 8}}), "Unsupported(\"index family 8 encoding 1\")"},
      {text_edit(14, 2), "Unsupported(\"index family 4 encoding 2\")"},
      {std::vector<uint8_t>(base.begin(), base.begin() + 25), "Corrupt(\"short scalar index descriptor\")"},
      {edit({{15, 5}}), "Unsupported(\"index scalar type\")"},
      {edit({{16, 2}}), "Unsupported(\"index uniqueness option\")"},
      {text_edit(17, 16), "Unsupported(\"text analyzer/Unicode/BM25/options\")"},
      {[&] { auto p = vector_payload; p[15] = p[16] = p[17] = p[18] = 0; return p; }(),
       "Corrupt(\"exact vector index dimension\")"},
      {edit({{17, 1}, {25, 5}}), "Unsupported(\"index lifecycle state/cursor\")"},
      {edit({{17, 3}}), "Unsupported(\"index lifecycle state/cursor\")"},
      {edit({{14, 2}, {27, 1}}), "Corrupt(\"per-index tree id 0/1 is reserved\")"},
      {edit({{27, 0}}), "Corrupt(\"index name/field length\")"},
      {edit({{27, 200}}), "Corrupt(\"index name/field length\")"},
      {edit({{35, 4}}), "Corrupt(\"index string bytes\")"},
      {edit({{28, 0xFF}}), "Corrupt(\"invalid utf-8 sequence of 1 bytes from index 0\")"},
      {std::vector<uint8_t>(lower_payload.begin(), lower_payload.end() - 1), "Corrupt(\"index expression tail\")"},
      {with_expression(0), "Corrupt(\"version-3/4 index descriptor without an expression\")"},
      {with_expression(3), "Unsupported(\"index expression\")"},
      {with_expression(2), "Unsupported(\"index expression encoding version\")"},
      {[&] { auto p = base; p.push_back(0); return p; }(), "Corrupt(\"index descriptor identity/trailing bytes\")"},
      {edit({{7, 0}}), "Corrupt(\"index descriptor identity/trailing bytes\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_payload(c.payload), c.expected) << to_hex(c.payload);

  // An intact slot under another magic is unsupported, but once a bit is flipped the same slot is
  // corrupt: the checksum is judged before the magic is taken as a sign of another encoding.
  auto newer = *MetadataSlot::encode(make_magic("ZQIDX02"), base);
  EXPECT_EQ(outcome(IndexDescriptor::decode(newer)), "Unsupported(\"index descriptor envelope\")");
  newer[30] ^= 1;
  EXPECT_EQ(outcome(IndexDescriptor::decode(newer)), "Corrupt(\"metadata checksum/magic/size\")");
}

TEST(IndexDescriptor, WriterRefusesWhatTheFamilyCannotHold) {
  using F = IndexFamily;
  // The 129-byte member name can be built without complaint; the refusal only comes when the
  // descriptor is encoded.
  const std::optional<IndexExpression> none, lower = IndexExpression::lower(),
                                             long_member = IndexExpression::json_member(std::string(129, 'm'));
  const char* const expression_refusal =
      "an expression index is a version-3 or version-4 scalar descriptor and nothing else";
  struct Case {
    IndexFamily family;
    Kind kind;
    bool unique;
    uint16_t version;
    uint16_t tree_id;  // 0: no tree
    std::optional<IndexExpression> expression;
    const char* error;
  };
  // Version and contents must agree: 2 needs a tree, 3 and 4 need an expression. Lower under
  // version 4 is refused although it has a tree, since 4 is for JSON members.
  const Case cases[] = {
      {F::Text, Kind::Text, false, 2, 2, none, "only scalar and spatial indexes own a tree"},
      {F::Scalar, Kind::Int, true, 2, 0, none, "index descriptor version does not match its tree"},
      {F::Scalar, Kind::Int, true, 1, 0, lower, expression_refusal},
      {F::Scalar, Kind::Text, true, 4, 2, lower, expression_refusal},
      {F::Scalar, Kind::Int, true, 5, 2, none, expression_refusal},
      {F::Scalar, Kind::Json, true, 1, 0, none, "scalar index requires bool/int/real/text"},
      {F::ExactVector, Kind::Int, false, 1, 0, none, "exact vector index requires a vector field"},
      {F::QuantizedVector, Kind::vector(3), true, 1, 0, none, "invalid quantized vector descriptor options"},
      {F::VamanaGraph, Kind::vector(16385), false, 1, 0, none, "invalid vamana graph descriptor options"},
      {F::SpatialPoint, Kind::Point, true, 1, 0, none, "spatial point index requires a non-unique Point field"},
      {F::Text, Kind::Int, false, 1, 0, none, "text index requires a non-unique Text field"},
      {F::SpatialGeometry, Kind::Point, false, 1, 0, none, "spatial geometry index requires a non-unique Geo field"},
      {F::Scalar, Kind::Int, true, 2, 1, none, "per-index tree id 0/1 is reserved"},
      {F::Scalar, Kind::Text, true, 4, 2, long_member, "a JSON member name requires 1..128 UTF-8 bytes"},
  };
  for (const auto& c : cases) {
    auto d = scalar();
    d.family = c.family;
    d.kind = c.kind;
    d.unique = c.unique;
    d.version = c.version;
    if (c.tree_id != 0) d.tree = PerIndexTree{c.tree_id, 0};
    d.expression = c.expression;
    EXPECT_EQ(outcome(d.encode()), fmt::format("InvalidInput(\"{}\")", c.error));
  }
}

TEST(IndexDescriptor, TreeTailAndExpressionText) {
  auto d = scalar();
  d.version = 3;
  d.tree = PerIndexTree{1, 0};
  std::vector<uint8_t> out;
  EXPECT_EQ(outcome(encode_index_tree_tail(d, out)), "InvalidInput(\"per-index tree id 0/1 is reserved\")");
  d.tree.reset();
  EXPECT_EQ(outcome(encode_index_tree_tail(d, out)),
            "InvalidInput(\"index descriptor version does not match its tree\")");
  // Both refusals were given the same buffer, so its being empty shows that the checks run before
  // a byte is appended.
  EXPECT_TRUE(out.empty());

  EXPECT_EQ(index_expression_text("name", IndexExpression::lower()), "lower(name)");
  EXPECT_EQ(index_expression_text("doc", IndexExpression::json_member("a")), "(doc->>'a')");
}

}  // namespace
}  // namespace dravino::engine::catalog
