/*
 * Checks how a schema and a name become a store key, and how lookups and listings read such keys
 * back. The key test works on bytes alone; the others use a catalog fixture and put some raw
 * entries straight into its store.
 */
#include "core/engine/catalog/collection_names.h"

#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::catalog {
namespace {

using store::Kind;
using testing::CatalogFixture;
using testing::from_hex;
using testing::must;
using testing::outcome;
using testing::to_hex;

// FF cannot occur in UTF-8 text, so it can open and close the schema without escaping. Public
// names carry no schema, and their first byte is below FF, so they sort ahead of the other
// schemas.
TEST(CollectionNames, KeysSeparateSchemaAndNameByFF) {
  EXPECT_EQ(to_hex(encode_collection_name_key(std::nullopt, "ab")), "10 61 62");
  EXPECT_EQ(to_hex(encode_collection_name_key("s", "ab")), "10 FF 73 FF 61 62");
  EXPECT_EQ(to_hex(schema_name_prefix("s")), "10 FF 73");

  struct Case {
    const char* key;
    const char* expected;
  };
  // `10 FF 73` has no second FF and decodes as a schema marker; with that FF added it is a
  // collection with an empty name, which is refused. C3 opens a two-byte UTF-8 sequence that is
  // cut short.
  const Case cases[] = {
      {"10 61 62", "public.ab"},
      {"10 FF 73 FF 61 62", "s.ab"},
      {"10 FF 73", "schema s"},
      {"10", "Corrupt(\"empty collection or schema name\")"},
      {"10 FF 73 FF", "Corrupt(\"empty collection or schema name\")"},
      {"10 FF FF 61", "Corrupt(\"empty collection or schema name\")"},
      {"10 61 C3", "Corrupt(\"collection-name encoding\")"},
      {"11 61", "Corrupt(\"collection-name key tag\")"},
      {"", "Corrupt(\"collection-name key tag\")"},
  };
  for (const auto& c : cases) {
    auto key = decode_collection_name_key(from_hex(c.key));
    std::string got = !key                 ? key.error().display()
                      : key->schema_marker ? "schema " + *key->schema
                                           : key->schema.value_or("public") + "." + key->name;
    EXPECT_EQ(got, c.expected) << c.key;
  }
}

TEST(CollectionNames, ResolveFindsLiveCollectionsInTheirSchema) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = fixture.add_collection("a", {});
  const uint32_t sa = fixture.add_collection("a", {}, "s");
  const uint32_t zb = fixture.add_collection("b", {}, "z");
  // A marker has a schema but no collection name, so the listing below has to skip it.
  ASSERT_TRUE(fixture.store().put(schema_name_prefix("empty"), {}));

  struct Case {
    std::string schema;
    std::string name;
    std::optional<uint32_t> expected;
  };
  // Names match by exact case, so `A` does not find `a`, and an empty schema is not taken for
  // public. A schema that is not UTF-8 gives no result rather than an error.
  const Case cases[] = {
      {"public", "a", a}, {"", "a", std::nullopt}, {"s", "a", sa},          {"z", "b", zb},
      {"s", "b", std::nullopt}, {"public", "A", std::nullopt}, {"\xFF", "a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(must(db.resolve_collection(c.schema, c.name)), c.expected) << c.schema;

  EXPECT_EQ(must(db.collection_names()),
            (std::vector<CollectionNameEntry>{{"public", "a"}, {"s", "a"}, {"z", "b"}}))
      << "public first, then the schemas in key order; markers are not listed";
}

TEST(CollectionNames, DamagedMappingsAreReported) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = fixture.add_collection("a", {{"n", Kind::Int}});
  // A mapping holds a four-byte id, so three bytes and five bytes are both refused.
  for (const char* value : {"00 00 01", "00 00 00 00 01"}) {
    ASSERT_TRUE(fixture.store().put(encode_collection_name_key(std::nullopt, "m"), from_hex(value)));
    EXPECT_EQ(outcome(db.resolve_collection("public", "m")), "Corrupt(\"collection-name mapping\")") << value;
  }
  // This id is well formed, but its collection is `a` in public. Resolving compares the mapping
  // with the collection it points to, so another name or another schema is refused.
  std::vector<uint8_t> id{0, 0, 0, static_cast<uint8_t>(a)};
  ASSERT_TRUE(fixture.store().put(encode_collection_name_key(std::nullopt, "alias"), id));
  EXPECT_EQ(outcome(db.resolve_collection("public", "alias")), "Corrupt(\"collection-name identity\")");
  ASSERT_TRUE(fixture.store().put(encode_collection_name_key("s", "a"), id));
  EXPECT_EQ(outcome(db.resolve_collection("s", "a")), "Corrupt(\"collection-name identity\")");
}

}  // namespace
}  // namespace dravino::engine::catalog
