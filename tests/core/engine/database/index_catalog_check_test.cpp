// The open-time check of the index catalog, against catalogs damaged in one
// place each.
#include <gtest/gtest.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using store::Column;
using store::Kind;
using testing::CatalogFixture;
using testing::kFirstCollection;
using testing::must;
using testing::outcome;
using testing::text_bytes;


// Collection 1 {n Int, t Text, v Vector(3)} with index 1 on n and index 2 on
// lower(t) (a per-index tree), committed.
void seed_index_catalog(CatalogFixture& fixture) {
  fixture.add_collection("c", {{"n", Kind::Int}, {"t", Kind::Text}, {"v", Kind::vector(3)}});
  fixture.add_scalar_index(kFirstCollection, "by_n", "n", Kind::Int);
  // The index on t is requested by hand because it needs an expression, its feature bit and a tree
  // of its own, which `add_scalar_index` is not given.
  IndexRequest lower;
  lower.collection = kFirstCollection;
  lower.name = "lower_t";
  lower.field = "t";
  lower.kind = Kind::Text;
  lower.features = catalog::FEATURE_EXPRESSION_INDEX;
  lower.per_index_tree = true;
  lower.expression = catalog::IndexExpression::lower();
  must(fixture.db().add_index(lower));
  must(fixture.db().commit());
}

// Runs the check directly on the fixture's store, without a reopen, so damage need not be
// committed to be seen. A header that cannot be loaded is reported in the same text form as a
// refusal by the check.
std::string check(CatalogFixture& fixture) {
  auto header = catalog::load_collection_header(fixture.store());
  if (!header) return header.error().display();
  return outcome(Database::load_index_catalog(fixture.store(), *header));
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper; the
// calling test goes on with the failure recorded.
void put(CatalogFixture& fixture, std::span<const uint8_t> key, std::span<const uint8_t> value) {
  ASSERT_TRUE(fixture.store().put(key, value));
}

void remove(CatalogFixture& fixture, std::span<const uint8_t> key) { ASSERT_TRUE(fixture.store().remove(key)); }

// Encodes the changed descriptor anew, so the slot is well formed and only its content is wrong.
// That lets a case get past the decoding and reach the check it is meant for.
std::vector<uint8_t> descriptor_slot(CatalogFixture& fixture, uint64_t index,
                                     void (*change)(catalog::IndexDescriptor&)) {
  auto d = must(fixture.db().index_descriptor(index));
  change(d);
  return must(d.encode());
}

// One place of a catalog damaged, and what the check finds.
struct Damage {
  // `damage` runs on a fresh fixture before the check, and `expected` is compared with the exact
  // text that `check` returns.
  const char* what;
  void (*damage)(CatalogFixture&);
  const char* expected;
};

TEST(IndexCatalog, AHeaderWithoutIndexFieldsAdmitsNoIndexKey) {
  const Damage cases[] = {
      {"nothing", [](CatalogFixture&) {}, "ok"},
      {"an owner entry",
       [](CatalogFixture& f) {
         // The entry is refused for being there at all: the header has no index fields, so no
         // index can have an owner.
         put(f, catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, 1), std::vector<uint8_t>(4));
       },
       "Corrupt(\"index registry without feature envelope\")"},
      {"a stray descriptor copy",
       [](CatalogFixture& f) {
         // Index 3, copy 1. The value has the full size of a slot, yet the result is an orphan,
         // because no index with that id is registered.
         put(f, catalog::index_replica_key(3, 1), std::vector<uint8_t>(catalog::MetadataSlot::SIZE));
       },
       "Corrupt(\"orphan index descriptor\")"},
      {"a text posting",
       [](CatalogFixture& f) {
         // The value is empty; the key alone is enough for the refusal.
         put(f, std::vector<uint8_t>{0x77, 0x81, 0x01}, {});
       },
       "Corrupt(\"text entries without feature admission\")"},
  };
  for (const auto& c : cases) {
    CatalogFixture fixture;
    // Adding a collection without an index leaves the header without index fields, which is the
    // state this test is about.
    fixture.add_collection("c", {{"n", Kind::Int}});
    c.damage(fixture);
    EXPECT_EQ(check(fixture), c.expected) << c.what;
  }
}

TEST(IndexCatalog, EveryDamageOfAHealthyCatalogIsFound) {
  // The cases that expect "ok" after damage show the copy rule: a copy that is garbage, or that
  // describes another index, counts as damaged, and the remaining copies still carry the
  // descriptor.
  const Damage cases[] = {
      {"nothing", [](CatalogFixture&) {}, "ok"},
      {"one garbage copy",
       [](CatalogFixture& f) { put(f, catalog::index_replica_key(1, 0), std::vector<uint8_t>(9, 1)); }, "ok"},
      {"one copy of another index",
       [](CatalogFixture& f) { put(f, catalog::index_replica_key(1, 2), descriptor_slot(f, 2, [](auto&) {})); }, "ok"},
      {"two copies that differ",
       [](CatalogFixture& f) {
         // This copy is readable and names the right index, but says it is unique. It therefore
         // cannot be passed over as damaged and conflicts with the other two.
         put(f, catalog::index_replica_key(1, 1), descriptor_slot(f, 1, [](auto& d) { d.unique = true; }));
       },
       "Corrupt(\"conflicting metadata copies\")"},
      {"no intact copy",
       [](CatalogFixture& f) {
         for (uint8_t copy = 0; copy < 3; ++copy) remove(f, catalog::index_replica_key(2, copy));
       },
       "Corrupt(\"all metadata copies missing or damaged\")"},
      {"family byte 8 in one copy",
       [](CatalogFixture& f) {
         auto d = must(f.db().index_descriptor(1));
         auto payload = must(d.encode());
         // Takes the content out of the slot: its length is read from byte 9 and it starts at byte
         // 10. A single length byte does for contents of up to 255 bytes.
         std::vector<uint8_t> bytes(payload.begin() + 10, payload.begin() + 10 + payload[9]);
         bytes[12] = 8;
         // Encoding the slot again keeps it intact around the changed family byte. One such copy
         // is enough to refuse the catalog, although two good ones remain: an unknown family is
         // unsupported, not damaged.
         put(f, catalog::index_replica_key(1, 2), *catalog::MetadataSlot::encode(catalog::magic::INDEX, bytes));
       },
       "Unsupported(\"index family 8 encoding 1\")"},
      {"an owner entry past the allocator",
       [](CatalogFixture& f) {
         // Indexes 1 and 2 leave the allocator at 3, the next id to hand out, so an owner entry
         // for 3 names an index that was never allocated.
         put(f, catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, 3), std::vector<uint8_t>{0, 0, 0, 1});
       },
       "Corrupt(\"index registry entry\")"},
      {"an owner entry naming another collection",
       [](CatalogFixture& f) {
         // Index 1 belongs to collection 1, while the entry now says 2.
         put(f, catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, 1), std::vector<uint8_t>{0, 0, 0, 2});
       },
       "Corrupt(\"index registry collection\")"},
      {"a lost name entry", [](CatalogFixture& f) { remove(f, catalog::index_name_key(kFirstCollection, text_bytes("by_n"))); },
       "Corrupt(\"index catalog mapping\")"},
      {"a lost registry entry", [](CatalogFixture& f) { remove(f, catalog::index_registry_key(kFirstCollection, 2)); },
       "Corrupt(\"index catalog mapping\")"},
      {"a name entry with another id",
       [](CatalogFixture& f) { put(f, catalog::index_name_key(kFirstCollection, text_bytes("by_n")), store::encode_integer_key(2)); },
       "Corrupt(\"index catalog mapping\")"},
      {"a text descriptor without its feature",
       [](CatalogFixture& f) {
         // Kind and field are changed along with the family, so the descriptor still fits the Text
         // field t. What is left to refuse is the missing feature bit, in copies that all agree.
         f.put_copies(catalog::index_copy_keys(1), descriptor_slot(f, 1, [](auto& d) {
                        d.family = catalog::IndexFamily::Text;
                        d.kind = Kind::Text;
                        d.field = "t";
                      }));
       },
       "Corrupt(\"text descriptor without feature admission\")"},
      {"a retyped field",
       [](CatalogFixture& f) {
         // In layout 9 the field t is an Int, while index 2 still holds it as Text. The vector
         // field is left out, which no index depends on.
         must(f.db().write_layout({{{"__zq_key", Kind::Text}, {"n", Kind::Int}, {"t", Kind::Int}}, 9}));
         auto c = must(f.db().read_collection_descriptor(kFirstCollection));
         // The new layout counts only once the collection's descriptor points to it.
         c.layout_id = 9;
         must(f.db().write_collection_descriptor(c));
       },
       "Corrupt(\"index field/layout mismatch\")"},
      {"an index count the header does not hold",
       [](CatalogFixture& f) {
         // Two indexes are registered but the count says 1. The allocator stays at 3, which covers
         // both ids, and all header copies are written alike, so the count is what fails.
         f.put_copies(catalog::header_copy_keys(),
                      catalog::TypedCollectionHeader{{2, 2}, catalog::IndexFields{0x481, 3, 1}, {}}.encode());
       },
       "Corrupt(\"index registry count\")"},
      {"a stray descriptor copy",
       [](CatalogFixture& f) { put(f, catalog::index_replica_key(7, 0), std::vector<uint8_t>(5)); },
       "Corrupt(\"orphan index descriptor\")"},
      {"a registry entry of another collection",
       [](CatalogFixture& f) { put(f, catalog::index_registry_key(2, 1), {}); },
       "Corrupt(\"orphan collection index mapping\")"},
      {"a name entry of no index",
       [](CatalogFixture& f) { put(f, catalog::index_name_key(kFirstCollection, text_bytes("gone")), store::encode_integer_key(5)); },
       "Corrupt(\"orphan index name\")"},
      {"a second name for an index",
       [](CatalogFixture& f) { put(f, catalog::index_name_key(kFirstCollection, text_bytes("alias")), store::encode_integer_key(1)); },
       "Corrupt(\"index name mapping mismatch\")"},
      {"a text posting",
       [](CatalogFixture& f) {
         // As in the test above, a bare key with an empty value is enough; here the header does
         // have index fields, but not the text feature.
         put(f, std::vector<uint8_t>{0x75, 0x81, 0x01}, {});
       },
       "Corrupt(\"text entries without feature admission\")"},
      {"a spatial cell", [](CatalogFixture& f) { put(f, std::vector<uint8_t>{0x7C}, {}); },
       "Corrupt(\"spatial geometry entries without feature admission\")"},
  };
  for (const auto& c : cases) {
    // Each case gets its own catalog, so one damage cannot hide or cause the result of another.
    CatalogFixture fixture;
    seed_index_catalog(fixture);
    c.damage(fixture);
    EXPECT_EQ(check(fixture), c.expected) << c.what;
  }
}

TEST(IndexCatalog, ACollectionHoldsAtMost64Registrations) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  fixture.add_collection("c", {{"n", Kind::Int}});
  // All 64 indexes are on the same field; differing names are enough to register them. The check
  // still accepts exactly 64.
  for (int i = 0; i < 64; ++i) fixture.add_scalar_index(kFirstCollection, "i" + std::to_string(i), "n", Kind::Int);
  EXPECT_EQ(check(fixture), "ok");

  // A 65th registered past the admission, as a damaged catalog would hold it.
  catalog::IndexFields fields = *db.index_fields();
  catalog::IndexDescriptor extra;
  // Ids 1 to 64 are taken, so the extra index gets 65 and the allocator moves to 66. The count
  // goes up to 65 with it, which keeps the header in step and leaves the limit per collection as
  // the one rule broken.
  extra.id = fields.allocator++;
  ++fields.count;
  extra.collection = kFirstCollection;
  extra.name = "extra";
  extra.field = "n";
  extra.kind = Kind::Int;
  // Calls `register_index` directly, since the usual path through `add_index` admits no 65th.
  must(db.register_index(fields, must(db.read_collection_header()), extra));
  EXPECT_EQ(check(fixture), "Corrupt(\"collection index count exceeds 64\")");
}

TEST(IndexCatalog, TheOpenReportsTheCatalogsOwnRefusal) {
  CatalogFixture fixture;
  seed_index_catalog(fixture);
  put(fixture, catalog::index_replica_key(7, 0), std::vector<uint8_t>(5));
  // The stray copy must be committed to be there after the reopen, which reads the catalog from
  // what was stored.
  must(fixture.db().commit());
  EXPECT_EQ(outcome(fixture.reopen()), "Corrupt(\"orphan index descriptor\")");
}

}  // namespace
}  // namespace dravino::engine::database
