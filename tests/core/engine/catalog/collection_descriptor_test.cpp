/*
 * Pins the byte format of a collection descriptor by comparing encoded payloads with literal hex
 * and by decoding hand-written ones. A flags byte after the two ids announces the optional parts:
 * the drop state sits before the name, the longer parts after it. Tests either encode a small
 * descriptor and look inside its slot, or wrap a damaged payload in a slot and compare the error
 * text from decode. The limits of encode and of schema names are checked by message too.
 */
#include "core/engine/catalog/collection_descriptor.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/metadata_slot.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::catalog {
namespace {

using catalog::EdgeTableBinding;
using catalog::EdgeTypeBinding;
using catalog::EdgeTypeId;
using testing::from_hex;
using testing::outcome;
using testing::to_hex;

// The collection id is nonzero because decode refuses an id of 0, as the `catalog domain` case
// shows.
CollectionDescriptor plain(std::string name) {
  CollectionDescriptor d;
  d.id = 1;
  d.layout_id = 2;
  d.name = std::move(name);
  return d;
}

// A refused encode returns its error text in place of the hex, so a failing comparison shows the
// reason.
std::string payload_hex(const CollectionDescriptor& d) {
  auto slot = d.encode();
  if (!slot) return slot.error().display();
  return to_hex(*MetadataSlot::check(*slot, magic::COLLECTION));
}

TEST(CollectionDescriptor, PaysOnlyForTheOptionalPartsItUses) {
  auto managed = plain("abc");
  managed.managed_times = true;
  // Ids 1 and 2 take four big-endian bytes each, then flag 01 stands for managed times and adds no
  // bytes of its own. The name runs to the end of the payload without a length.
  EXPECT_EQ(payload_hex(managed), "00 00 00 01 00 00 00 02 01 61 62 63");

  auto dropping = plain("abc");
  dropping.drop_state = DropState{DropPhase::Rows, DropMode::Cascade, 1000};
  // Flag 02 puts ten bytes ahead of the name: phase 02, mode 01 and the removed count in eight
  // bytes, where 1000 is 03 E8.
  EXPECT_EQ(payload_hex(dropping), "00 00 00 01 00 00 00 02 02 02 01 00 00 00 00 00 00 03 E8 61 62 63");

  auto qualified = plain("abc");
  qualified.schema = "s";
  // Once a part follows the name, the name needs a length to mark its end: 00 03 before `abc`,
  // then 01 before the one-byte schema.
  EXPECT_EQ(payload_hex(qualified), "00 00 00 01 00 00 00 02 10 00 03 61 62 63 01 73");
}

TEST(CollectionDescriptor, EveryPartSurvivesTheRoundTrip) {
  auto d = plain("edges");
  d.managed_times = true;
  d.declared_types = {{"a", "INT"}, {"b", "TIMESTAMPTZ"}};
  // The rules cover a generator with NOT NULL, NOT NULL alone and a generator alone; encode
  // refuses a rule with neither.
  d.column_rules = {
      {"a", ColumnGenerator{ColumnGenerator::Now{}}, true},
      {"b", std::nullopt, true},
      {"c", ColumnGenerator{ColumnGenerator::Uuid5{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, ""}},
       false},
      {"d", ColumnGenerator{ColumnGenerator::Ulid{}}, false},
  };
  d.schema = "sales";
  d.edge_table = EdgeTableBinding{{{"src", 3}, {"dst", 4}}, {"src", "dst"},
                                  EdgeTypeBinding{"src", "dst", "", EdgeTypeId{9}}};
  d.drop_state = DropState{DropPhase::Descriptor, DropMode::Restrict, 7};
  auto slot = d.encode();
  ASSERT_TRUE(slot) << slot.error().display();
  auto back = CollectionDescriptor::decode(*slot);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, d);

  auto other = d;
  other.drop_state->entries_removed = 8;
  EXPECT_NE(other, d) << "copies that differ only in the removed count differ";
}

TEST(CollectionDescriptor, DecodeNamesTheDamagedPart) {
  const std::string head = "00 00 00 01 00 00 00 02 ";
  struct Case {
    std::string payload;
    const char* error;
  };
  // The drop tail case carries seven of the eight count bytes. In `04 00 05 61 62` the name claims
  // five bytes and two are left. Of the two payloads that bind `a` and `b` to an edge type, the
  // shorter ends after six bytes of the type id, and the longer has all eight but they spell 0.
  const Case cases[] = {
      {head, "Corrupt(\"catalog fields\")"},
      {head + "40 61", "Corrupt(\"catalog fields\")"},
      {head + "02 02 01 00 00 00 00 00 00 00", "Corrupt(\"catalog drop tail\")"},
      {head + "02 05 01 00 00 00 00 00 00 00 00 61", "Corrupt(\"catalog drop phase\")"},
      {head + "02 02 02 00 00 00 00 00 00 00 00 61", "Corrupt(\"catalog drop mode\")"},
      {head + "04 00 05 61 62", "Corrupt(\"catalog tail\")"},
      {head + "04 00 01 61 00 01 01 61 00", "Corrupt(\"catalog declared type entry\")"},
      {head + "08 00 01 61 00 01 01 66 00", "Corrupt(\"catalog column rule decides nothing\")"},
      {head + "08 00 01 61 00 01 01 66 04", "Corrupt(\"catalog column rule entry\")"},
      {head + "08 00 01 61 00 01 01 66 02 05", "Corrupt(\"catalog column rule generator\")"},
      {head + "10 00 01 61 06 50 75 62 6C 69 63", "Corrupt(\"catalog schema tail\")"},
      {head + "20 00 01 61 02 00 00 00", "Unsupported(\"edge table tail version 2\")"},
      {head + "20 00 01 61 01 00 00 01 01 61 01 62 00 00 00 00 00 00 00", "Corrupt(\"catalog tail\")"},
      {head + "20 00 01 61 01 00 00 01 01 61 01 62 00 00 00 00 00 00 00 00 00",
       "Corrupt(\"edge table bound to edge type 0\")"},
      {head + "20 00 01 61 01 01 00", "Corrupt(\"empty edge table column name\")"},
      {head + "20 00 01 61 01 01 01 72 00 00 00 00", "Corrupt(\"edge table references collection 0\")"},
      {head + "20 00 01 61 01 00 00 02", "Corrupt(\"edge table binding flag\")"},
      {head + "10 00 01 61 01 73 00", "Corrupt(\"catalog declared type tail\")"},
      {"00 00 00 00 00 00 00 02 00 61", "Corrupt(\"catalog domain\")"},
      {head + "00 61 FF", "Corrupt(\"invalid utf-8 sequence of 1 bytes from index 1\")"},
  };
  for (const auto& c : cases) {
    // The slot is built around the payload with the right magic, so that decode gets past the
    // framing and fails on the payload itself.
    auto slot = MetadataSlot::encode(magic::COLLECTION, from_hex(c.payload));
    EXPECT_EQ(outcome(CollectionDescriptor::decode(*slot)), c.error) << c.payload;
  }
}

TEST(CollectionDescriptor, EncodeRefusesWhatNoReaderCouldTakeBack) {
  struct Case {
    void (*change)(CollectionDescriptor&);
    const char* error;
  };
  // Several cases go one past what a count or length field can hold: 65536 for two bytes, 256 for
  // one. The last case breaks no limit on a single entry, but 200 entries of 12 bytes, length
  // bytes included, make 2400 bytes, too much for the slot.
  const Case cases[] = {
      {[](auto& d) { d.declared_types.assign(65536, {"a", "INT"}); }, "at most 65535 declared column types"},
      {[](auto& d) { d.declared_types = {{"a", ""}}; }, "declared column type entries are 1..255 bytes"},
      {[](auto& d) { d.column_rules = {{"", std::nullopt, true}}; }, "a column rule names a field of 1..255 bytes"},
      {[](auto& d) { d.column_rules = {{"f", std::nullopt, false}}; },
       "the column rule for `f` sets neither a DEFAULT nor NOT NULL"},
      {[](auto& d) {
         d.column_rules = {{"f", ColumnGenerator{ColumnGenerator::Uuid5{{}, std::string(256, 'n')}}, false}};
       },
       "a uuid5 name is at most 255 bytes"},
      {[](auto& d) { d.schema = "Public"; },
       "unacceptable schema name `Public`: `public`, `information_schema` and the `pg_` prefix are reserved"},
      {[](auto& d) {
         d.edge_table = EdgeTableBinding{std::vector<EdgeTableReference>(256, {"r", 1}), {}, {}};
       },
       "an edge table names at most 255 references and key columns"},
      {[](auto& d) { d.edge_table = EdgeTableBinding{{}, {""}, {}}; }, "an edge table column name is 1..255 bytes"},
      {[](auto& d) { d.edge_table = EdgeTableBinding{{}, {}, EdgeTypeBinding{"s", "d", std::string(256, 'g'), {1}}}; },
       "a property graph name is at most 255 bytes"},
      {[](auto& d) { d.declared_types.assign(200, {"column", "TEXT"}); }, "metadata too large"},
  };
  for (const auto& c : cases) {
    // The change is made to a descriptor that is otherwise acceptable, so the refusal comes from
    // the changed part.
    auto d = plain("c");
    c.change(d);
    EXPECT_EQ(outcome(d.encode()), fmt::format("InvalidInput(\"{}\")", c.error));
  }
}

TEST(CollectionDescriptor, SchemaNamesAvoidTheReservedOnes) {
  // Lengths 63 and 64 sit on either side of the limit. `pg` passes because the reserved prefix
  // includes the underscore, and the names with capitals show that case does not get around the
  // reservation.
  const std::pair<std::string, const char*> cases[] = {
      {"sales", "ok"},
      {std::string(63, 's'), "ok"},
      {"pg", "ok"},
      {"", "InvalidInput(\"a schema name must contain 1..63 UTF-8 bytes\")"},
      {std::string(64, 's'), "InvalidInput(\"a schema name must contain 1..63 UTF-8 bytes\")"},
      {"INFORMATION_SCHEMA", "InvalidInput(\"unacceptable schema name `INFORMATION_SCHEMA`: `public`, "
                             "`information_schema` and the `pg_` prefix are reserved\")"},
      {"Pg_x", "InvalidInput(\"unacceptable schema name `Pg_x`: `public`, `information_schema` and the `pg_` "
               "prefix are reserved\")"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(outcome(validate_schema_name(name)), expected) << name;
}

}  // namespace
}  // namespace dravino::engine::catalog
