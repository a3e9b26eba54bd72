// The graph name dictionary: turning the graph on, resolving names,
// declaring edge types for edge tables, and lookups over damaged records.
#include <gtest/gtest.h>

#include "core/engine/catalog/graph_catalog.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using catalog::EdgeTableBinding;
using catalog::EdgeTypeId;
using catalog::GraphHeader;
using catalog::GraphNameKind;
using store::Kind;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// A collection declared an edge table over collection 1, not yet bound.
catalog::CollectionDescriptor edge_table(CatalogFixture& fixture, const std::string& name) {
  // Leaves its writes uncommitted, so a test that later expects a store that is not dirty must
  // commit after calling this. The returned descriptor is the same value that was written.
  auto& db = fixture.db();
  const uint32_t id = fixture.add_collection(name, {{"src", Kind::Text}, {"dst", Kind::Text}});
  // Admits the feature before the descriptor that needs it is written below.
  must(db.admit_feature(catalog::FEATURE_EDGE_TABLES));
  auto descriptor = must(db.read_collection_descriptor(id));
  // Both endpoint fields, `src` and `dst`, point at collection 1. The closing `nullopt` is the
  // empty binding that `declare_edge_type` fills in.
  descriptor.edge_table = EdgeTableBinding{{{"src", 1}, {"dst", 1}}, {}, std::nullopt};
  must(db.write_collection_descriptor(descriptor));
  return descriptor;
}

// Fixes the endpoint fields to the two that `edge_table` creates, so a case varies only the label,
// the table and the graph name.
EdgeTypeDeclaration declaration(std::string label, catalog::CollectionDescriptor table, std::string graph = "g") {
  return {std::move(label), std::move(table), "src", "dst", std::move(graph)};
}

TEST(GraphDictionary, TheFirstGraphWriteTurnsTheGraphOnAndLaterOnesOnlyRead) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  // Before the graph is turned on a lookup is an error, not an empty result; an unknown name gives
  // none only once the feature is there.
  EXPECT_EQ(outcome(db.edge_type_id("knows")), "InvalidInput(\"graph feature is not enabled\")");
  must(db.begin_graph_write());
  EXPECT_TRUE(db.pending_writes());
  // The three index fields are the feature bits, the index allocator at 1 and an index count of 0:
  // turning the graph on registers no index.
  EXPECT_EQ(db.index_fields(), (catalog::IndexFields{catalog::FEATURE_PRESENT | catalog::FEATURE_GRAPH, 1, 0}));
  // The first number is the next edge type id and the third the count of edge types. Two
  // declarations take {1, 1, 0, 0} to {3, 1, 2, 0}, as a later test shows; the second and fourth
  // do not move for edge types.
  EXPECT_EQ(must(catalog::load_graph_header(fixture.store())), (GraphHeader{1, 1, 0, 0}));
  fixture.commit_and_reopen();

  auto& reopened = fixture.db();
  EXPECT_TRUE(reopened.has_feature(catalog::FEATURE_GRAPH)) << "the header took its feature-carrying form";
  must(reopened.begin_graph_write());
  EXPECT_FALSE(fixture.store().dirty()) << "a second graph write only reads the header";
  EXPECT_EQ(must(reopened.graph_header()), (GraphHeader{1, 1, 0, 0}));

  // With the graph already on, this call would only read, yet a poisoned database refuses it all
  // the same.
  reopened.poison();
  EXPECT_EQ(outcome(reopened.begin_graph_write()), "Failed");
}

TEST(GraphDictionary, NamesAreOneTo128BytesAndUnknownOnesAreNone) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  must(db.begin_graph_write());
  // The two strings sit on either side of the limit: 128 bytes pass the length check and find
  // nothing, 129 bytes are an error.
  const std::string longest(128, 'n');
  const std::string too_long(129, 'n');
  EXPECT_EQ(outcome(db.edge_type_id("")), "InvalidInput(\"edge type name requires 1..128 UTF-8 bytes\")");
  EXPECT_EQ(outcome(db.edge_type_id(too_long)), "InvalidInput(\"edge type name requires 1..128 UTF-8 bytes\")");
  EXPECT_EQ(outcome(db.graph_context_id(too_long)), "InvalidInput(\"graph context name requires 1..128 UTF-8 bytes\")");
  EXPECT_EQ(must(db.edge_type_id(longest)), std::nullopt);
  EXPECT_EQ(must(db.graph_context_id(longest)), std::nullopt);
}

TEST(GraphDictionary, DeclaredLabelsTakeTheNextIdsAndBindTheirTables) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  must(db.begin_graph_write());
  const auto follows = edge_table(fixture, "follows");
  const auto likes = edge_table(fixture, "likes");
  EXPECT_EQ(must(db.declare_edge_type(declaration("FOLLOWS", follows))), EdgeTypeId{1});
  EXPECT_EQ(must(db.declare_edge_type(declaration("LIKES", likes))), EdgeTypeId{2});
  // Ids 1 and 2 are taken, so the next id is 3 and the count is 2.
  EXPECT_EQ(must(db.graph_header()), (GraphHeader{3, 1, 2, 0}));
  fixture.commit_and_reopen();

  auto& reopened = fixture.db();
  EXPECT_EQ(must(reopened.graph_header()), (GraphHeader{3, 1, 2, 0}));
  EXPECT_EQ(must(reopened.edge_type_id("LIKES")), EdgeTypeId{2});
  // The binding is kept in the table's own descriptor, so it is read back from there after the
  // reopen and not from the value passed to the declaration.
  const auto bound = must(reopened.read_collection_descriptor(likes.id)).edge_table->binding;
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, (catalog::EdgeTypeBinding{"src", "dst", "g", EdgeTypeId{2}}));

  // A label that names an edge type already is refused before any write.
  auto again = edge_table(fixture, "again");
  // Commits the writes made by `edge_table`; otherwise the store would be dirty before the
  // refusal, and the check below would prove nothing.
  must(reopened.commit());
  // The table is a new, unbound one, so the label alone causes the refusal.
  EXPECT_EQ(outcome(reopened.declare_edge_type(declaration("FOLLOWS", again))), "AlreadyExists");
  EXPECT_FALSE(fixture.store().dirty());
  EXPECT_FALSE(reopened.poisoned());
}

TEST(GraphDictionary, RefusalsComeBeforeTheFirstWrite) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  must(db.begin_graph_write());
  const auto table = edge_table(fixture, "t");
  // A collection with no edge table part in its descriptor, for the case that must be refused on
  // that ground.
  catalog::CollectionDescriptor plain = must(db.read_collection_descriptor(fixture.add_collection("plain", {})));
  // Starts the cases from a store that is not dirty, so any write made by a refused declaration
  // shows up.
  must(db.commit());

  struct Case {
    const char* what;
    EdgeTypeDeclaration declaration;
    const char* expected;
  };
  const Case cases[] = {
      {"an empty label", declaration("", table), "InvalidInput(\"edge type name requires 1..128 UTF-8 bytes\")"},
      {"a table that is no edge table", declaration("X", plain), "InvalidInput(\"`plain` is not an edge table\")"},
      // The descriptor would refuse the binding after the name was written:
      // checked first, so nothing is left to make a retry fail.
      {"a binding the descriptor cannot hold", declaration("X", table, std::string(256, 'g')),
       "InvalidInput(\"a property graph name is at most 255 bytes\")"},
  };
  // The cases share one database on purpose: whatever a refused declaration left behind would
  // still be there for the next case and for the final retry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(db.declare_edge_type(c.declaration)), c.expected);
    EXPECT_FALSE(db.poisoned());
    EXPECT_FALSE(fixture.store().dirty());
  }
  // Label X was refused twice above. Getting id 1 now shows that neither the name nor an id was
  // used up by the refusals.
  EXPECT_EQ(must(db.declare_edge_type(declaration("X", table))), EdgeTypeId{1}) << "the retry finds the label free";
}

TEST(GraphDictionary, TheDictionaryHoldsAtMost4096NamesOfAKind) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  must(db.begin_graph_write());
  const auto table = edge_table(fixture, "t");
  // Only the header is written, without 4096 names behind it, so the limit is judged by the count
  // the header holds. The next id is 4097 because ids start at 1.
  must(db.write_graph_header({4097, 1, 4096, 0}));
  must(db.commit());
  EXPECT_EQ(outcome(db.declare_edge_type(declaration("ONE_MORE", table))),
            "InvalidInput(\"graph name dictionary limit is 4096\")");
  // A refused declaration moves neither the next id nor the count.
  EXPECT_EQ(must(db.graph_header()), (GraphHeader{4097, 1, 4096, 0}));
  EXPECT_FALSE(fixture.store().dirty());
  EXPECT_FALSE(db.poisoned());
}

TEST(GraphDictionary, LookupsReadTheDescriptorCopiesByTheCopyRule) {
  using catalog::encode_graph_name_descriptor;
  using catalog::graph_name_descriptor_key;
  using catalog::graph_name_lookup_key;
  // `expected` is either the id in decimal or the displayed error. The damage is a plain function
  // pointer, so its lambdas capture nothing and reach the store through the fixture argument.
  struct Case {
    const char* what;
    void (*damage)(CatalogFixture&);
    const char* expected;
  };
  const Case cases[] = {
      {"nothing", [](CatalogFixture&) {}, "1"},
      {"copy 1 damaged",
       [](CatalogFixture& f) {
         // An empty value does not decode as a descriptor, so this copy is passed over and the
         // other two, which agree, still give id 1. The key takes the copy number before the id.
         ASSERT_TRUE(f.store().put(graph_name_descriptor_key(GraphNameKind::EdgeType, 1, 1), {}));
       },
       "1"},
      {"copies 0 and 2 name it differently",
       [](CatalogFixture& f) {
         // Copy 2 is readable here but disagrees with the others. Two matching copies do not
         // outvote a readable third; the lookup reports the conflict.
         ASSERT_TRUE(f.store().put(graph_name_descriptor_key(GraphNameKind::EdgeType, 2, 1),
                                   encode_graph_name_descriptor({GraphNameKind::EdgeType, 1, "KNEW"})));
       },
       "Corrupt(\"conflicting metadata copies\")"},
      {"every copy gone",
       [](CatalogFixture& f) {
         for (uint8_t c = 0; c < catalog::COPIES; ++c) {
           ASSERT_TRUE(f.store().remove(graph_name_descriptor_key(GraphNameKind::EdgeType, c, 1)));
         }
       },
       "Corrupt(\"all metadata copies missing or damaged\")"},
      {"a lookup of id 0",
       [](CatalogFixture& f) {
         // Ids start at 1, so an entry that holds 0 is refused as a bad value before any
         // descriptor matters.
         ASSERT_TRUE(
             f.store().put(graph_name_lookup_key(GraphNameKind::EdgeType, "KNOWS"), std::vector<uint8_t>{0x81, 0}));
       },
       "Corrupt(\"graph name lookup value\")"},
      {"a lookup with a byte after the id",
       [](CatalogFixture& f) {
         // The first two bytes already make a whole id; the zero after them is left over, and a
         // value must be used up to its last byte.
         ASSERT_TRUE(
             f.store().put(graph_name_lookup_key(GraphNameKind::EdgeType, "KNOWS"), std::vector<uint8_t>{0x81, 5, 0}));
       },
       "Corrupt(\"graph name lookup value\")"},
      {"a descriptor of another name",
       [](CatalogFixture& f) {
         // All copies are rewritten alike, so the copy rule is satisfied. What fails is the later
         // comparison: the entry for KNOWS leads to id 1, whose descriptor says KNEW.
         f.put_copies(
             catalog::copy_keys([](uint8_t c) { return graph_name_descriptor_key(GraphNameKind::EdgeType, c, 1); }),
             encode_graph_name_descriptor({GraphNameKind::EdgeType, 1, "KNEW"}));
       },
       "Corrupt(\"graph name lookup descriptor mismatch\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture fixture;
    auto& db = fixture.db();
    must(db.begin_graph_write());
    // Adds the name directly, with the header that goes with it (next id 2, one edge type), so no
    // edge table is needed.
    must(db.add_graph_name(GraphNameKind::EdgeType, 1, "KNOWS", {2, 1, 1, 0}));
    c.damage(fixture);
    auto id = db.edge_type_id("KNOWS");
    // A successful lookup is dereferenced twice, through the result and the optional, so a case
    // must end in an id or an error, not in an unknown name.
    EXPECT_EQ(id ? std::to_string((*id)->value) : id.error().display(), c.expected);
  }
}

}  // namespace
}  // namespace dravino::engine::database
