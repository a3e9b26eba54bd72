// The open-time check of the graph catalog, against catalogs damaged in one
// place each: records outside their feature bits, damaged copies, and a name
// dictionary that disagrees with itself or with its header.
#include <gtest/gtest.h>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using namespace catalog;
using namespace index::graph;
using testing::CatalogFixture;
using testing::from_hex;
using testing::must;
using testing::outcome;

// Runs the check straight on the store, so damage counts without a commit or a reopen. A
// collection header that fails to load ends the check with its own error, before any graph record
// is looked at.
std::string check(CatalogFixture& fixture) {
  auto header = catalog::load_collection_header(fixture.store());
  if (!header) return header.error().display();
  return outcome(Database::load_graph_catalog(fixture.store(), *header));
}

// ASSERT_TRUE returns from this helper only, not from the test that called it, so a failed put is
// reported but the case still runs on. The empty default value serves cases where the key's mere
// presence matters.
void put(CatalogFixture& f, const std::vector<uint8_t>& key, std::span<const uint8_t> value = {}) {
  ASSERT_TRUE(f.store().put(key, value));
}

// The copy number is not limited to 0..2, so cases can also build the key of a fourth copy.
std::vector<uint8_t> name_copy_key(uint8_t copy, uint64_t id) {
  return catalog::graph_name_descriptor_key(GraphNameKind::EdgeType, copy, id);
}

struct Damage {
  const char* what;
  void (*damage)(CatalogFixture&);
  const char* expected;
};

// Each case gets its own fixture, so damage does not carry over. The setup must run first, because
// the damage overwrites or removes records it laid down.
void run(void (*setup)(CatalogFixture&), std::span<const Damage> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture fixture;
    setup(fixture);
    c.damage(fixture);
    EXPECT_EQ(check(fixture), c.expected);
  }
}

// Graph keys are refused by presence alone: the descriptor, lookup and edge cases store empty
// values and are still Corrupt. Endpoint sets and the allocator are reported against their own
// missing features.
TEST(GraphCatalog, WithoutTheGraphFeatureNoGraphKeyExists) {
  const Damage cases[] = {
      {"nothing", [](CatalogFixture&) {}, "ok"},
      {"an endpoint-set member", [](CatalogFixture& f) { put(f, from_hex("7E 81 00 81 01 00 81 01 81 01")); },
       "Corrupt(\"graph endpoint sets exist without the endpoint feature\")"},
      {"an edge-id allocator copy",
       [](CatalogFixture& f) { put(f, catalog::edge_id_allocator_key(0), catalog::encode_edge_id_allocator(1)); },
       "Corrupt(\"graph edge-id allocator exists without the edge identity feature\")"},
      {"the edge identity feature",
       [](CatalogFixture& f) { must(f.db().admit_feature(catalog::FEATURE_EDGE_IDENTITY)); },
       "Corrupt(\"edge identity feature declared without the graph feature\")"},
      {"a header copy",
       [](CatalogFixture& f) { put(f, catalog::graph_header_key(0), catalog::encode_graph_header({})); },
       "Corrupt(\"graph metadata exists without graph feature\")"},
      {"a name descriptor copy", [](CatalogFixture& f) { put(f, from_hex("07 00 00 81 01")); },
       "Corrupt(\"graph metadata exists without graph feature\")"},
      {"a name lookup", [](CatalogFixture& f) { put(f, from_hex("12 00 61")); },
       "Corrupt(\"graph metadata exists without graph feature\")"},
      {"a primary edge", [](CatalogFixture& f) { put(f, from_hex("71 81 01")); },
       "Corrupt(\"graph metadata exists without graph feature\")"},
      {"a reverse edge", [](CatalogFixture& f) { put(f, from_hex("72 81 01")); },
       "Corrupt(\"graph metadata exists without graph feature\")"},
  };
  // The setup admits a feature other than graph, and the "nothing" case proves that this by itself
  // passes.
  run([](CatalogFixture& f) { must(f.db().admit_feature(catalog::FEATURE_LIVE_ROW_COUNTS)); }, cases);
}

// The graph on, with edge type 1 "KNOWS", an edge-id allocator and endpoint
// sets admitted.
void seed_graph_catalog(CatalogFixture& f) {
  // These records form the sound baseline, confirmed by the "nothing" case. The graph write begins
  // first, since the name needs a graph header to count it: {2, 1, 1, 0} means next edge type 2,
  // next context 1, one edge type and no contexts.
  auto& db = f.db();
  must(db.begin_graph_write());
  must(db.add_graph_name(GraphNameKind::EdgeType, 1, "KNOWS", {2, 1, 1, 0}));
  must(db.admit_feature(catalog::FEATURE_EDGE_IDENTITY));
  must(db.admit_feature(catalog::FEATURE_ENDPOINT_SETS));
  // Required once edge identity is admitted: the case that removes these copies is refused.
  f.put_copies(catalog::copy_keys(catalog::edge_id_allocator_key), catalog::encode_edge_id_allocator(7));
  put(f, from_hex("7E 81 00 81 01 00 81 01 81 01"));
}

// One damaged copy of three is tolerated, three are not. A key outside the copies 0 to 2, or of
// the wrong length, is refused even though the value under it is sound.
TEST(GraphCatalog, TheGraphsRecordsExistAndTheirCopiesAreSound) {
  const Damage cases[] = {
      {"nothing", [](CatalogFixture&) {}, "ok"},
      {"header copy 2 damaged", [](CatalogFixture& f) { put(f, catalog::graph_header_key(2), from_hex("00")); }, "ok"},
      {"every header copy damaged",
       [](CatalogFixture& f) { f.put_copies(catalog::copy_keys(catalog::graph_header_key), from_hex("00")); },
       "Corrupt(\"all metadata copies missing or damaged\")"},
      {"a header under copy 3",
       [](CatalogFixture& f) {
         // The value equals the seeded header, so the copy byte 3 in the key is what gets refused.
         put(f, from_hex("06 03"), catalog::encode_graph_header({2, 1, 1, 0}));
       },
       "Corrupt(\"graph header replica key\")"},
      {"an allocator under copy 3",
       [](CatalogFixture& f) { put(f, from_hex("09 03"), catalog::encode_edge_id_allocator(7)); },
       "Corrupt(\"graph edge-id allocator replica key\")"},
      {"an allocator key of three bytes",
       [](CatalogFixture& f) { put(f, from_hex("09 00 00"), catalog::encode_edge_id_allocator(7)); },
       "Corrupt(\"graph edge-id allocator replica key\")"},
      {"no allocator under the edge identity feature",
       [](CatalogFixture& f) {
         for (const auto& key : catalog::copy_keys(catalog::edge_id_allocator_key)) ASSERT_TRUE(f.store().remove(key));
       },
       "Corrupt(\"all metadata copies missing or damaged\")"},
      {"an allocator copy of a newer encoding",
       [](CatalogFixture& f) {
         // A copy with another magic is not treated as damage that the two remaining copies could
         // outweigh; it makes the catalog Unsupported.
         put(f, catalog::edge_id_allocator_key(1),
             must(catalog::MetadataSlot::encode(catalog::make_magic("ZQGEI02"), from_hex("00"))));
       },
       "Unsupported(\"graph edge-id allocator encoding\")"},
  };
  run(seed_graph_catalog, cases);
}

// Lookups (name to id), descriptors (id to name) and the header's counts must tell the same story.
// The cases break one link at a time, starting from the single name KNOWS with id 1.
TEST(GraphCatalog, TheNameDictionaryAgreesWithItselfAndItsHeader) {
  const Damage cases[] = {
      {"a descriptor copy with a bad checksum",
       [](CatalogFixture& f) {
         auto slot = catalog::encode_graph_name_descriptor({GraphNameKind::EdgeType, 1, "KNOWS"});
         // One flipped checksum bit turns this copy into a damaged one; copies 0 and 2 still carry
         // the name.
         slot[catalog::MetadataSlot::CRC_AT] ^= 1;
         put(f, name_copy_key(1, 1), slot);
       },
       "ok"},
      {"a descriptor copy whose lookup is gone",
       [](CatalogFixture& f) {
         // The descriptor's three copies stay behind, now with no lookup leading to them.
         ASSERT_TRUE(f.store().remove(catalog::graph_name_lookup_key(catalog::GraphNameKind::EdgeType, "KNOWS")));
       },
       "Corrupt(\"orphan graph name descriptor\")"},
      {"a descriptor under copy byte 3",
       [](CatalogFixture& f) {
         put(f, name_copy_key(3, 1), catalog::encode_graph_name_descriptor({GraphNameKind::EdgeType, 1, "KNOWS"}));
       },
       "Corrupt(\"graph descriptor key\")"},
      {"a descriptor key of id 0",
       [](CatalogFixture& f) {
         put(f, name_copy_key(0, 0), catalog::encode_graph_name_descriptor({GraphNameKind::EdgeType, 1, "KNOWS"}));
       },
       "Corrupt(\"graph descriptor key identity\")"},
      {"a descriptor of id 5 under the key of id 4",
       [](CatalogFixture& f) {
         // Key and value are both well formed and differ just in the id, 4 against 5.
         put(f, name_copy_key(0, 4), catalog::encode_graph_name_descriptor({GraphNameKind::EdgeType, 5, "KNOWS"}));
       },
       "Corrupt(\"graph descriptor key/value identity\")"},
      {"a descriptor copy of a newer encoding",
       [](CatalogFixture& f) {
         auto payload = from_hex("00 00 00 00 00 00 00 00 01 00 05");
         for (char c : std::string("KNOWS")) payload.push_back(static_cast<uint8_t>(c));
         // The payload is wrapped into a proper slot, so it is the magic that gets refused, not
         // the checksum.
         put(f, name_copy_key(2, 1), must(catalog::MetadataSlot::encode(catalog::make_magic("ZQGNM02"), payload)));
       },
       "Unsupported(\"graph name descriptor encoding\")"},
      {"a lookup whose id is the next id",
       [](CatalogFixture& f) {
         // The seeded header's next id is 2, so 1 is the highest id a lookup may hold.
         put(f, catalog::graph_name_lookup_key(GraphNameKind::EdgeType, "LIKES"), store::encode_integer_key(2));
       },
       "Corrupt(\"graph name lookup identity\")"},
      {"a lookup of kind 2", [](CatalogFixture& f) { put(f, from_hex("12 02 61"), store::encode_integer_key(1)); },
       "Corrupt(\"graph name lookup key\")"},
      {"a lookup name that is not UTF-8",
       [](CatalogFixture& f) { put(f, from_hex("12 00 C3"), store::encode_integer_key(1)); },
       "Corrupt(\"incomplete utf-8 byte sequence from index 0\")"},
      {"a lookup of another name for id 1",
       [](CatalogFixture& f) {
         // Id 1 is in range, but its descriptor says KNOWS, so the two directions disagree.
         put(f, catalog::graph_name_lookup_key(GraphNameKind::EdgeType, "LIKES"), store::encode_integer_key(1));
       },
       "Corrupt(\"graph name lookup mismatch\")"},
      // Two names where the header counts one cannot both hold an id below
      // the next id: the second is refused by its identity first.
      {"a second name the header does not count",
       [](CatalogFixture& f) { must(f.db().write_graph_name(GraphNameKind::EdgeType, 2, "LIKES")); },
       "Corrupt(\"graph name lookup identity\")"},
      {"a header counting a name that does not exist",
       [](CatalogFixture& f) {
         // The counts fit each other, next id 3 for two names, so the writer accepts the header;
         // the fault shows when the stored names are counted.
         must(f.db().write_graph_header({3, 1, 2, 0}));
       },
       "Corrupt(\"graph name count mismatch\")"},
      {"a header counting a context that does not exist",
       [](CatalogFixture& f) {
         // Here the edge types still match; the one context, with next id 2, has no records behind
         // it.
         must(f.db().write_graph_header({2, 2, 1, 1}));
       },
       "Corrupt(\"graph name count mismatch\")"},
  };
  run(seed_graph_catalog, cases);
}

}  // namespace
}  // namespace dravino::engine::database
