// Schemas and collection DDL: what CREATE/DROP SCHEMA and CREATE, ALTER and
// RENAME of a collection write and refuse.
#include <functional>

#include <gtest/gtest.h>

#include "core/engine/catalog/collection_names.h"
#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using store::Column;
using store::Kind;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// One text answers an empty name, a name over 255 bytes and one that is not UTF-8, so a caller
// cannot tell these apart by the message. Create and rename are both held to it. The length counts
// bytes, not characters.
const char* const NAME_LENGTH = "InvalidInput(\"collection name must contain 1..255 UTF-8 bytes\")";

// None of the refused calls may leave a trace: the last check finds the schemas feature still not
// admitted, so the header has not been changed by a name that failed.
TEST(Schemas, ReservedAndMalformedNamesAreRefusedBeforeAnyLookup) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const auto reserved = [](const char* name) {
    return fmt::format("InvalidInput(\"unacceptable schema name `{}`: `public`, `information_schema` and the `pg_` "
                       "prefix are reserved\")",
                       name);
  };
  // The mixed spellings show that reserved names are matched without regard to case, while the
  // message repeats the name as the caller wrote it.
  for (const char* name : {"Public", "PG_x", "Information_Schema"}) {
    EXPECT_EQ(outcome(db.create_schema(name)), reserved(name));
  }
  // 64 ASCII letters are 64 bytes, one past the limit of 63.
  EXPECT_EQ(outcome(db.create_schema(std::string(64, 's'))),
            "InvalidInput(\"a schema name must contain 1..63 UTF-8 bytes\")");
  // The byte 0xFF occurs in no UTF-8 text. The name is two bytes long and so within the length
  // limit, which leaves the encoding as the only ground for refusal.
  EXPECT_EQ(outcome(db.create_schema("s\xFF")), "InvalidInput(\"a schema name is UTF-8\")");
  // The schema `public` is found although no call created it. An empty name is a plain "not found"
  // in a lookup, not an error as a malformed name is in a create.
  EXPECT_TRUE(must(db.find_schema("public")));
  EXPECT_FALSE(must(db.find_schema("")));
  EXPECT_FALSE(db.has_feature(catalog::FEATURE_SCHEMAS)) << "nothing was written";
}

// The three names are prefixes of one another on purpose. `sa` is empty while `s` and `sab` hold
// collections, so a search for a schema's collections that matched by bare prefix would take `x`
// of `sab` for one of `sa` and refuse a drop that must succeed.
TEST(Schemas, ADropIsRefusedWhileTheSchemaHoldsACollectionOfItsOwn) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  for (const char* schema : {"s", "sa", "sab"}) must(db.create_schema(schema));
  EXPECT_EQ(outcome(db.create_schema("s")), "AlreadyExists");
  EXPECT_TRUE(db.has_feature(catalog::FEATURE_SCHEMAS));
  // `b` is created before `a`, yet the refusal below names `a`: the collection reported is the
  // first by name, not the first created.
  must(db.create_collection("s", "b", {}));
  must(db.create_collection("s", "a", {}));
  must(db.create_collection("sab", "x", {}));
  fixture.commit_and_reopen();
  auto& reopened = fixture.db();

  EXPECT_EQ(outcome(reopened.drop_schema("s")),
            "InvalidInput(\"schema `s` still holds `a`: drop its collections first (DROP SCHEMA ... CASCADE is not "
            "built)\")");
  EXPECT_FALSE(reopened.pending_writes()) << "refused before the first write";
  must(reopened.drop_schema("sa"));
  EXPECT_FALSE(must(reopened.find_schema("sa")));
  EXPECT_TRUE(must(reopened.find_schema("sab")));
  EXPECT_EQ(outcome(reopened.drop_schema("sa")), "InvalidInput(\"schema `sa` does not exist\")");
  EXPECT_EQ(outcome(reopened.drop_schema("public")), "InvalidInput(\"schema `public` cannot be dropped\")");
  fixture.commit_and_reopen();
  EXPECT_FALSE(must(fixture.db().find_schema("sa")));
  EXPECT_TRUE(fixture.db().has_feature(catalog::FEATURE_SCHEMAS)) << "the bit stays";
}

// All cases run in order on one database, and a successful create leaves its collection behind.
// The last case relies on that: it gets AlreadyExists because an earlier case created `t`, so
// reordering or removing cases changes the outcomes.
TEST(CollectionDdl, CreateChecksTheNameTheSchemaAndTheFields) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  struct Case {
    std::string schema;
    std::string name;
    // The definition's parts are the fields, the declared types and the column rules, in that
    // order. An empty pair of braces skips a part, as case `r` does to give a rule without a
    // declared type.
    CollectionDefinition definition;
    std::string expected;
  };
  // The names of 255 and 256 bytes stand on either side of the limit. A leading underscore alone
  // does not make a field reserved: `_key` and `__zq_key` are refused, `_created_unix` as Int is
  // accepted.
  const std::vector<Case> cases = {
      {"public", std::string(255, 'n'), {}, "ok"},
      {"public", std::string(256, 'n'), {}, NAME_LENGTH},
      {"public", "", {}, NAME_LENGTH},
      {"public", "bad\xFF", {}, NAME_LENGTH},
      {"nowhere", "c", {}, "InvalidInput(\"schema `nowhere` does not exist\")"},
      {"public", "k", {{{"_key", Kind::Text}}}, "InvalidInput(\"managed/reserved field declaration\")"},
      {"public", "z", {{{"__zq_key", Kind::Text}}}, "InvalidInput(\"managed/reserved field declaration\")"},
      {"public", "t", {{{"_created_unix", Kind::Int}}}, "ok"},
      {"public",
       "d",
       {{{"f", Kind::Int}}, {{"g", "INT"}}},
       "InvalidInput(\"a declared type names a field of the collection\")"},
      {"public",
       "r",
       {{{"f", Kind::Int}}, {}, {{"f", catalog::ColumnGenerator{catalog::ColumnGenerator::Uuid4{}}, false}}},
       "InvalidInput(\"DEFAULT uuid4()/uuid5() on `f`: a UUID is written as text, and `f` is Int\")"},
      {"public", "t", {}, "AlreadyExists"},
  };
  for (const auto& c : cases) {
    // The label is cut to eight characters so that a failing case with a 255-byte name does not
    // flood the output.
    EXPECT_EQ(outcome(db.create_collection(c.schema, c.name, c.definition)), c.expected) << c.name.substr(0, 8);
  }
  // A refused definition is the caller's mistake, not damage, so the database must stay usable
  // after every refusal above.
  EXPECT_FALSE(db.poisoned());
}

// The create has to bring the header into its later form by itself: the test admits no feature
// beforehand, and still expects the index fields and the declared type to be there after a reopen.
TEST(CollectionDdl, DeclaredTypesOnAFirstGenerationHeaderAdmitTheirFeatures) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  // This is the precondition of the whole test. If a new database already carried index fields,
  // the checks below would pass without the create having admitted anything, so a failure stops
  // the test here.
  ASSERT_FALSE(db.index_fields()) << "a new database starts with the first header form";
  const uint32_t id = must(db.create_collection("public", "c", {{{"f", Kind::Int}}, {{"f", "BIGINT"}}}));
  fixture.commit_and_reopen();
  // The header is loaded from the store after a reopen, so the comparison covers what was
  // committed and not what the Database held in memory during the create.
  auto header = must(catalog::load_collection_header(fixture.store()));
  EXPECT_EQ(header.index_fields, (catalog::IndexFields{0x2801, 1, 0}));
  EXPECT_EQ(header.counters, (catalog::HeaderCounters{2, 2}));
  const auto info = must(fixture.db().collection_info(id));
  EXPECT_EQ(info.declared_types, (std::vector<catalog::DeclaredColumnType>{{"f", "BIGINT"}}));
  // The sequence record exists as soon as the collection does. It holds the next sequence to hand
  // out, which is 1 while no row has been written.
  EXPECT_EQ(must(fixture.db().read_sequence_record(id)), 1u);
}

// The names are created as b, a, B and come back as B, a, b: an upper-case B is byte 0x42 and
// sorts before a lower-case a, 0x61. Neither creation order nor an alphabetical order that ignores
// case would give this list.
TEST(CollectionDdl, CollectionsListsSchemaPublicOnlyInByteOrder) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  must(db.create_schema("s"));
  for (const char* name : {"b", "a", "B"}) must(db.create_collection("public", name, {}));
  // Had the listing taken in other schemas, `a2` would appear between `a` and `b`. The resolve at
  // the end shows that it exists and was left out, not lost.
  must(db.create_collection("s", "a2", {}));
  EXPECT_EQ(must(db.collections()), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(must(db.resolve_collection("s", "a2")));
}

TEST(CollectionDdl, RenameMovesTheNameEntryAndRefusesATakenName) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t a = must(db.create_collection("public", "a", {}));
  must(db.create_collection("public", "b", {}));
  fixture.commit_and_reopen();
  auto& reopened = fixture.db();
  // This rename has to come first after the reopen. The store is clean only as long as nothing has
  // been written in the transaction, so the check would mean nothing after a rename that does
  // write.
  must(reopened.rename_collection(a, "a"));
  EXPECT_FALSE(reopened.store().dirty()) << "renaming to its own name writes nothing";
  EXPECT_EQ(outcome(reopened.rename_collection(a, "b")), "AlreadyExists");
  EXPECT_EQ(outcome(reopened.rename_collection(a, std::string(256, 'x'))), NAME_LENGTH);
  // Both refused renames must have left the entry of `a` alone, since this one still starts from
  // it. The checks after the reopen see the id under `c` only.
  must(reopened.rename_collection(a, "c"));
  fixture.commit_and_reopen();
  EXPECT_EQ(must(fixture.db().resolve_collection("public", "c")), a);
  EXPECT_EQ(must(fixture.db().resolve_collection("public", "a")), std::nullopt);
  EXPECT_EQ(must(fixture.db().collections()), (std::vector<std::string>{"b", "c"}));
}

// A name once resolved is not looked up again until a collection-name record
// is written or the transaction rolls back: each case resolves "a" first,
// changes the names, and the answers must follow.
TEST(CollectionDdl, AResolvedNameFollowsEveryChangeOfTheNames) {
  // Another stands for an id that is neither of the first two. It fits a collection created again
  // under an old name, whose exact id the test leaves open.
  enum class Want { None, A, B, Another };
  struct Case {
    const char* what;
    std::function<void(Database&, uint32_t a, uint32_t b)> change;
    std::vector<std::pair<const char*, Want>> expected;
  };
  const Case cases[] = {
      {"renamed away", [](Database& db, uint32_t a, uint32_t) { must(db.rename_collection(a, "c")); },
       {{"a", Want::None}, {"c", Want::A}}},
      {"names swapped",
       [](Database& db, uint32_t a, uint32_t b) {
         // `a` has to move away first, because a rename to a name still taken is refused.
         // Afterwards `a` leads to the second collection, so an answer remembered from before the
         // change would give the wrong id, not just a missing one.
         must(db.rename_collection(a, "t"));
         must(db.rename_collection(b, "a"));
       },
       {{"a", Want::B}, {"t", Want::A}, {"b", Want::None}}},
      {"dropped and created again",
       [](Database& db, uint32_t a, uint32_t) {
         // The drop is announced with its mode first and carried out by the second call. Only then
         // can the name be created again, and the new collection must not answer with the dropped
         // one's id.
         must(db.begin_drop_collection(a, catalog::DropMode::Restrict));
         must(db.drop_collection(a));
         must(db.create_collection("public", "a", {}));
       },
       {{"a", Want::Another}}},
      {"renamed, resolved and rolled back",
       [](Database& db, uint32_t a, uint32_t) {
         must(db.rename_collection(a, "c"));
         // Resolving `c` inside the transaction gives the rollback an answer to forget. Without
         // this lookup the case would pass even if resolved names outlived a rollback.
         EXPECT_EQ(must(db.resolve_collection("public", "c")), a);
         must(db.rollback());
       },
       {{"a", Want::A}, {"c", Want::None}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture fixture;
    auto& db = fixture.db();
    const uint32_t a = must(db.create_collection("public", "a", {}));
    const uint32_t b = must(db.create_collection("public", "b", {}));
    // The commit makes both collections the state a rollback returns to. Without it the rollback
    // case would undo their creation too, and `a` could not be found again.
    must(db.commit());
    ASSERT_EQ(must(db.resolve_collection("public", "a")), a);
    c.change(db, a, b);
    for (const auto& [name, want] : c.expected) {
      const std::optional<uint32_t> found = must(db.resolve_collection("public", name));
      switch (want) {
        case Want::None: EXPECT_EQ(found, std::nullopt) << name; break;
        case Want::A: EXPECT_EQ(found, a) << name; break;
        case Want::B: EXPECT_EQ(found, b) << name; break;
        case Want::Another: EXPECT_TRUE(found && *found != a && *found != b) << name; break;
      }
    }
  }
}

// An alter takes the complete new field list, not a list of changes: a field left out is removed.
// That is refused while an index covers the field, and allowed for `g`, which has none.
TEST(CollectionDdl, AlterKeepsIndexedFieldsAndGivesANewLayoutWhileOldRowsKeepTheirs) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"f", Kind::Int}, {"g", Kind::Text}}}));
  fixture.add_scalar_index(c, "i", "f", Kind::Int, true);
  must(db.put(c, "old", {{"f", 1}, {"g", "x"}}));
  fixture.commit_and_reopen();
  auto& reopened = fixture.db();

  const char* const INDEXED = "InvalidInput(\"drop indexed field's indexes completely before removing/retyping it\")";
  // The first call retypes `f`, the second removes it by listing only `g`. Both meet the same
  // refusal because the index on `f` depends on the field being there with its kind.
  EXPECT_EQ(outcome(reopened.alter_collection(c, {{{"f", Kind::Real}}})), INDEXED);
  EXPECT_EQ(outcome(reopened.alter_collection(c, {{{"g", Kind::Text}}})), INDEXED);
  // The header is read before the alter because the new layout takes the counter's old value: if
  // next_layout is n, the alter returns n and leaves n + 1.
  const auto before = must(reopened.read_collection_header());
  const uint32_t layout = must(reopened.alter_collection(c, {{{"f", Kind::Int}, {"h", Kind::Bool}}}));
  EXPECT_TRUE(reopened.pending_writes()) << "alter marks the transaction like every writer";
  EXPECT_EQ(layout, before.next_layout);
  EXPECT_EQ(must(reopened.read_collection_header()).next_layout, before.next_layout + 1);
  must(reopened.put(c, "new", {{"f", 2}, {"h", true}}));
  fixture.commit_and_reopen();

  auto old_row = must(fixture.db().entity_by_external_key(c, "old"));
  ASSERT_TRUE(old_row);
  EXPECT_EQ(old_row->document["g"], JsonValue("x")) << "the old row reads by the layout it was written with";
  auto new_row = must(fixture.db().entity_by_external_key(c, "new"));
  ASSERT_TRUE(new_row);
  EXPECT_EQ(new_row->document["h"], true);
}

}  // namespace
}  // namespace dravino::engine::database
