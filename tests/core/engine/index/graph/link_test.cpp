// Link and unlink: one id-less edge per (source, type, destination), new
// edge types named on first use, and refusals that write nothing.
#include <gtest/gtest.h>

#include "core/engine/catalog/graph_catalog.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/integer_key.h"
#include "support/graph_fixture.h"

namespace dravino::engine::index::graph {
namespace {

using catalog::EdgeKey;
using catalog::EdgeTypeId;
using catalog::GraphHeader;
using store::EntityId;
using testing::base_edge;
using testing::count_keys;
using testing::GraphFixture;
using testing::must;
using testing::outcome;

size_t edge_entries(database::Database& db) {
  return count_keys(db, {catalog::tag::PRIMARY_EDGE}) + count_keys(db, {catalog::tag::REVERSE_EDGE});
}

// Id 0 reads the edge without an id, the kind link writes; allocated ids start at 1.
JsonValue properties_of(database::Database& db, const EdgeKey& key, uint64_t id = 0) {
  return must(index::graph::decode_edge_properties(must(db.read_primary_edge(key, id))));
}

// Direction 0 looks for the source among the outgoing ends of this type, and 1 for the destination
// among the incoming ones. The key is the set's key followed by the end's sequence.
bool member(database::Database& db, const EdgeKey& key, uint8_t direction) {
  const EntityId& end = direction == 0 ? key.source : key.destination;
  auto k = catalog::endpoint_key(key.context, key.edge_type, direction, end.collection.value);
  store::push_integer_key(k, end.sequence);
  return must(store::lift(db.store().get(k))).has_value();
}

TEST(Link, LinkingATupleAgainRewritesItsOneEdge) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a"), b = fixture.doc("b");
  // Uses up edge type 1, so that the next new name has to get 2.
  must(db.link(a, "earlier", b, JsonValue::object()));
  const EdgeKey key = must(db.link(a, "follows", b, {{"w", 1}}));
  EXPECT_EQ(key, base_edge(a, 2, b)) << "a new name takes the next edge type id";
  // Two names are in use: the first number is the next free type id, 3, and the third is the count
  // of types, 2.
  EXPECT_EQ(must(catalog::load_graph_header(fixture.store())), (GraphHeader{3, 1, 2, 0}));
  EXPECT_TRUE(member(db, key, 0) && member(db, key, 1));
  fixture.commit_and_reopen();

  auto& reopened = fixture.db();
  // The type and the edge now come from the store, not from state of the handle that made them,
  // and the same key must come back.
  EXPECT_EQ(must(reopened.link(a, "follows", b, JsonValue::object())), key);
  EXPECT_EQ(properties_of(reopened, key), JsonValue::object()) << "a plain link resets the properties";
  EXPECT_EQ(must(reopened.link(a, "follows", b, {{"w", 2}})), key);
  EXPECT_EQ(properties_of(reopened, key), (JsonValue{{"w", 2}}));
  // Two tuples exist, a -> b by "earlier" and by "follows", with two entries each.
  EXPECT_EQ(edge_entries(reopened), 4u) << "one primary and one reverse entry per tuple";
  // Linking under a known name adds no type, so the header is what it was before the reopen.
  EXPECT_EQ(must(catalog::load_graph_header(fixture.store())), (GraphHeader{3, 1, 2, 0}));

  // An end this handle made is taken without reading its row, and its edge
  // is still written once.
  const EntityId made = fixture.doc("made");
  must(reopened.link(made, "follows", made, JsonValue::object()));
  must(reopened.link(made, "follows", made, {{"again", true}}));
  // The self-loop on made adds one primary and one reverse entry to the 4 above, although it was
  // linked twice.
  EXPECT_EQ(edge_entries(reopened), 6u);
  must(reopened.commit());
}

TEST(Link, RefusalsComeBeforeAnyWrite) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a"), b = fixture.doc("b"), gone = fixture.doc("gone");
  // The edge table claims edge type 1 for its label, the id named in the refusal below; "known"
  // then gets 2.
  fixture.edge_table("t", "LABEL");
  must(db.link(a, "known", b, JsonValue::object()));
  must(db.remove(fixture.documents(), "gone"));
  // Leaves the store clean, so that a single write by a refused link would show as dirty.
  must(db.commit());
  const GraphHeader header = must(db.graph_header());

  struct Case {
    const char* what;
    EntityId from;
    std::string type;
    EntityId to;
    JsonValue properties;
    const char* expected;
  };
  // Each case has one thing wrong. The endpoint and property cases use the unknown name "new", so
  // adding the name before checking the rest would dirty the store and change the header.
  const std::vector<Case> cases = {
      {"an empty name", a, "", b, JsonValue::object(), "InvalidInput(\"edge type name requires 1..128 UTF-8 bytes\")"},
      {"a long name", a, std::string(129, 'n'), b, JsonValue::object(),
       "InvalidInput(\"edge type name requires 1..128 UTF-8 bytes\")"},
      {"sequence 0", a, "new", EntityId{0, {fixture.documents()}}, JsonValue::object(), "NotFound(\"graph endpoint\")"},
      {"a deleted end", gone, "new", b, JsonValue::object(), "NotFound(\"graph endpoint\")"},
      {"an array of properties", a, "new", b, JsonValue::array({1}),
       "InvalidInput(\"edge properties must be an object\")"},
      {"an edge table's label", a, "LABEL", b, JsonValue::object(),
       "InvalidInput(\"edge type 1 belongs to edge table `t`: its edges carry typed properties and a key, so they "
       "are written with INSERT INTO t\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(db.link(c.from, c.type, c.to, c.properties)), c.expected);
    EXPECT_FALSE(fixture.store().dirty());
    EXPECT_FALSE(db.poisoned());
  }
  // Marks the collection as being dropped on this handle only; both ends are live documents and
  // the type is known, so nothing else can cause the refusal.
  db.set_drop_in_flight(fixture.documents());
  EXPECT_EQ(outcome(db.link(a, "known", b, JsonValue::object())),
            "InvalidInput(\"graph endpoint is in a collection that is DROPPING; no edge may be written onto it\")");
  db.set_drop_in_flight(std::nullopt);
  EXPECT_FALSE(fixture.store().dirty());
  EXPECT_EQ(must(db.graph_header()), header);
  EXPECT_EQ(must(db.count_edges()), 1u);
}

TEST(Link, TheDictionaryTakesAt4096EdgeTypes) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a");
  // Claims 4095 types without adding their names, which brings the dictionary one short of its
  // limit at once.
  must(db.write_graph_header({4096, 1, 4095, 0}));
  EXPECT_EQ(must(db.link(a, "last", a, JsonValue::object())).edge_type, EdgeTypeId{4096});
  EXPECT_EQ(must(db.graph_header()), (GraphHeader{4097, 1, 4096, 0}));
  must(db.commit());
  EXPECT_EQ(outcome(db.link(a, "one more", a, JsonValue::object())),
            "InvalidInput(\"graph name dictionary limit is 4096\")");
  EXPECT_FALSE(fixture.store().dirty());
  // The refused name was not left behind in the dictionary.
  EXPECT_EQ(must(db.edge_type_id("one more")), std::nullopt);
  // A known name needs no new dictionary entry, so a full dictionary does not stop it.
  must(db.link(a, "last", a, {{"known", "names still link"}}));
}

TEST(Link, ARolledBackLinkTakesItsNewEdgeTypeWithIt) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a");
  // Commits the document first, so that the rollback undoes the links but leaves their endpoint in
  // place.
  must(db.commit());
  must(db.link(a, "brief", a, JsonValue::object()));
  // The second link has to find the name and the edge that the first one wrote and that are not
  // committed yet.
  must(db.link(a, "brief", a, JsonValue::object()));
  must(db.rollback());
  EXPECT_EQ(must(db.edge_type_id("brief")), std::nullopt);
  // The rollback gives id 1 back as well, so the next new name takes it.
  EXPECT_EQ(must(db.link(a, "other", a, JsonValue::object())).edge_type, EdgeTypeId{1});
  EXPECT_EQ(must(db.count_edges()), 1u);
}

TEST(Link, PropertiesFitTheRecordLimitWith64BytesToSpare) {
  constexpr uint32_t LIMIT = 1024;
  GraphFixture fixture(kernel::ResourceLimits{1 << 24, 1 << 22, 1 << 30, 5000, 8, LIMIT});
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a");
  JsonValue properties = {{"p", ""}};
  // Grows the text by one character at a time until the encoding has 1024 - 64 = 960 bytes. The
  // assert below is needed because a step that added more than one byte could jump over that size.
  while (must(encode_edge_properties(properties)).size() < LIMIT - 64) {
    properties["p"] = properties["p"].get<std::string>() + "x";
  }
  ASSERT_EQ(must(encode_edge_properties(properties)).size(), LIMIT - 64);
  must(db.link(a, "t", a, properties));
  // One more character takes the encoding past 960 bytes, and the bound holds for rewriting an
  // existing edge too.
  properties["p"] = properties["p"].get<std::string>() + "x";
  EXPECT_EQ(outcome(db.link(a, "t", a, properties)), "InvalidInput(\"encoded edge exceeds configured record limit\")");
}

TEST(Unlink, RemovesEveryEdgeOfTheTupleUpTo65536) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a"), b = fixture.doc("b");
  const EdgeKey key = must(db.link(a, "many", b, JsonValue::object()));
  must(db.link(b, "many", a, JsonValue::object()));
  const auto empty = must(encode_edge_properties(JsonValue::object()));
  // With the edge from link, which has no id, this makes 65537 parallel edges a -> b, one more
  // than unlink takes.
  for (int i = 0; i < 65536; ++i) must(db.allocate_edge_id(key, empty));
  fixture.commit_and_reopen();
  auto& reopened = fixture.db();

  EXPECT_EQ(outcome(reopened.unlink(a, "many", b)),
            "InvalidInput(\"more than 65536 parallel edges share this tuple; delete them by id\")");
  EXPECT_FALSE(fixture.store().dirty());
  // The 65537 edges a -> b and the one b -> a are all still there.
  EXPECT_EQ(must(reopened.count_edges()), 65538u);

  // Brings the tuple within the bound but does not empty it, as the true answer from the unlink
  // below requires.
  must(reopened.delete_edges(key, 65536, true));
  EXPECT_TRUE(must(reopened.unlink(a, "many", b)));
  EXPECT_EQ(must(reopened.count_edges()), 1u) << "only b -> a is left";
  EXPECT_FALSE(member(reopened, key, 0) || member(reopened, key, 1));
  // The type is still known but the tuple has no edge left, which is an answer of false and not an
  // error.
  EXPECT_FALSE(must(reopened.unlink(a, "many", b)));
  EXPECT_TRUE(must(reopened.unlink(b, "many", a)));
}

TEST(Unlink, IsFalseWithoutTheTypeOrTheEdgeAndTakesEdgeTableEdges) {
  GraphFixture fixture;
  auto& db = fixture.db();
  const EntityId a = fixture.doc("a"), b = fixture.doc("b");
  const uint32_t t = fixture.edge_table("t", "T");
  must(db.link(a, "self", a, JsonValue::object()));
  // Four parallel edges a -> b of the table's type, which one unlink has to remove together.
  for (int i = 0; i < 4; ++i) must(testing::insert_edge_row(db, t, {{"s", "a"}, {"d", "b"}}));
  must(db.commit());

  // The first call fails to find the type; the second knows the type but has only a -> a stored
  // under it. Neither may write, which the dirty check confirms.
  EXPECT_FALSE(must(db.unlink(a, "never named", b)));
  EXPECT_FALSE(must(db.unlink(b, "self", a)));
  EXPECT_FALSE(fixture.store().dirty());
  EXPECT_TRUE(must(db.unlink(a, "self", a)));
  EXPECT_TRUE(must(db.unlink(a, "T", b))) << "unlink, unlike link, takes an edge table's edges";
  EXPECT_EQ(edge_entries(db), 0u);
  // A bad name is refused, whereas a valid name that is merely unknown gives false.
  EXPECT_EQ(outcome(db.unlink(a, "", b)), "InvalidInput(\"edge type name requires 1..128 UTF-8 bytes\")");
}

}  // namespace
}  // namespace dravino::engine::index::graph
