// The adjacency cursor over edges written by link and by the edge-id
// allocator, its parked form, and what it reports for damaged entries.
#include "core/engine/index/graph/adjacency_cursor.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/integer_key.h"
#include "support/graph_fixture.h"

namespace dravino::engine::index::graph {
namespace {

using database::Database;
using store::EntityId;
using testing::base_edge;
using testing::GraphFixture;
using testing::must;
using testing::outcome;

// Properties are nullopt when the entry carries no value, as incoming entries do, which differs
// from an edge with an empty property object.
struct Seen {
  catalog::EdgeKey edge;
  uint64_t edge_id;
  std::optional<JsonValue> properties;
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print mismatched lists, so it
// must stay in the namespace of Seen.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.edge.source.display() << " -" << s.edge.edge_type.value << "-> " << s.edge.destination.display() << " #"
      << s.edge_id << " " << (s.properties ? s.properties->dump() : "-");
}

// Reads the cursor to its end.
std::vector<Seen> drain(AdjacencyCursor& cursor) {
  std::vector<Seen> out;
  // The end is an empty optional inside a successful result, so errors and the end stay apart. The
  // cursor is left finished, which later checks rely on.
  while (auto entry = must(cursor.next())) {
    auto decoded = must(cursor.decode_entry(*entry));
    std::optional<JsonValue> properties;
    if (decoded.value) properties = must(decode_edge_properties(*decoded.value));
    out.push_back({decoded.edge, decoded.edge_id, properties});
  }
  return out;
}

// a -t1-> b twice (id-less and id 1), a -t1-> c, a -t2-> b.
struct Graph {
  // The fixture must be declared before the entities, because members are initialised in
  // declaration order and their initialisers call it.
  GraphFixture fixture;
  EntityId a = fixture.doc("a"), b = fixture.doc("b"), c = fixture.doc("c");

  // The order of the links matters. Linking t1 first and t2 second gives them the identities 1 and
  // 2, which the tests use as plain numbers. link writes the id-less edge, seen as edge id 0, and
  // allocate_edge_id then adds a parallel a -t1-> b with id 1, taking its properties already
  // encoded.
  Graph() {
    auto& db = fixture.db();
    must(db.link(a, "t1", b, {{"w", 1}}));
    must(db.link(a, "t2", b, JsonValue::object()));
    must(db.link(a, "t1", c, JsonValue::object()));
    must(db.allocate_edge_id(base_edge(a, 1, b), must(encode_edge_properties({{"w", 2}}))));
  }
  Database& db() { return fixture.db(); }
};

// The order is that of the keys and not of writing: a -t2-> b is linked before a -t1-> c but comes
// out last, and the edge with id 1, written last of all, comes second.
TEST(AdjacencyCursor, EntriesComeByTypeThenOtherEndThenIdLessFirst) {
  Graph g;
  const JsonValue w1 = {{"w", 1}}, w2 = {{"w", 2}}, none = JsonValue::object();
  auto out = must(AdjacencyCursor::open(g.db(), g.a, catalog::DIRECTION_SOURCE, {}, std::nullopt));
  EXPECT_EQ(drain(out), (std::vector<Seen>{{base_edge(g.a, 1, g.b), 0, w1},
                                           {base_edge(g.a, 1, g.b), 1, w2},
                                           {base_edge(g.a, 1, g.c), 0, none},
                                           {base_edge(g.a, 2, g.b), 0, none}}));
  EXPECT_TRUE(out.finished());
  EXPECT_EQ(must(out.next()), std::nullopt) << "a finished cursor stays finished";

  auto typed = must(AdjacencyCursor::open(g.db(), g.a, catalog::DIRECTION_SOURCE, {}, catalog::EdgeTypeId{2}));
  EXPECT_EQ(drain(typed), (std::vector<Seen>{{base_edge(g.a, 2, g.b), 0, none}}));

  // Incoming entries name the same edges, source first, without properties.
  auto in = must(AdjacencyCursor::open(g.db(), g.b, catalog::DIRECTION_DESTINATION, {}, std::nullopt));
  EXPECT_EQ(drain(in), (std::vector<Seen>{{base_edge(g.a, 1, g.b), 0, std::nullopt},
                                          {base_edge(g.a, 1, g.b), 1, std::nullopt},
                                          {base_edge(g.a, 2, g.b), 0, std::nullopt}}));

  // Nothing leaves c, and opening there still succeeds: having no edges is an immediate end and
  // not an error.
  auto empty = must(AdjacencyCursor::open(g.db(), g.c, catalog::DIRECTION_SOURCE, {}, std::nullopt));
  EXPECT_EQ(must(empty.next()), std::nullopt);
  EXPECT_TRUE(empty.finished());
}

// The refusals come from open itself, before next is called. Graph hands out the edge types 1 and
// 2, so 0 and 3 lie just outside the accepted range and 2 is its upper end.
TEST(AdjacencyCursor, OpeningChecksDirectionContextAndTypeBeforeReading) {
  Graph g;
  struct Case {
    uint8_t direction;
    uint64_t context;
    std::optional<uint64_t> type;
    const char* expected;
  };
  const Case cases[] = {
      {2, 0, std::nullopt, "InvalidInput(\"an adjacency cursor walks one direction\")"},
      {0, 1, std::nullopt, "InvalidInput(\"unknown graph context identity\")"},
      {0, 0, 0, "InvalidInput(\"unknown edge type identity\")"},
      {1, 0, 3, "InvalidInput(\"unknown edge type identity\")"},
      {1, 0, 2, "ok"},
  };
  for (const auto& c : cases) {
    std::optional<catalog::EdgeTypeId> type;
    if (c.type) type = catalog::EdgeTypeId{*c.type};
    EXPECT_EQ(outcome(AdjacencyCursor::open(g.db(), g.a, c.direction, catalog::GraphContextId{c.context}, type)),
              c.expected)
        << int(c.direction) << " " << c.context;
  }
}

TEST(AdjacencyWalk, AParkedWalkGoesOnStrictlyAfterTheKeyItStoodOn) {
  Graph g;
  auto& db = g.db();
  const auto open = [&] {
    return must(AdjacencyCursor::open(db, g.a, catalog::DIRECTION_SOURCE, {}, catalog::EdgeTypeId{1}));
  };

  // Parked before any entry: taken up from the first.
  auto fresh = must(AdjacencyWalk::pause(open()));
  // No key has been handed out yet, so the resumed walk yields the three t1 entries: b with id 0,
  // b with id 1, and c.
  auto resumed = must(fresh.resume(db));
  EXPECT_EQ(drain(resumed).size(), 3u);

  // Parked on (a, t1, b, id 1); meanwhile an edge is written before it, the
  // entry it stood on goes and one is written after it.
  auto cursor = open();
  must(cursor.next());
  // The first call hands out the id-less edge to b and the second the one with id 1, whose key the
  // paused walk keeps.
  must(cursor.next());
  auto walk = must(AdjacencyWalk::pause(std::move(cursor)));
  const EntityId d = g.fixture.doc("d");
  must(db.allocate_edge_id(base_edge(g.a, 1, g.b), must(encode_edge_properties(JsonValue::object()))));
  // Removing the entry the walk stood on shows that resuming needs just the key and not the entry
  // itself.
  must(db.delete_edges(base_edge(g.a, 1, g.b), 1, true));
  must(db.link(g.a, "t1", d, JsonValue::object()));
  // This edge leaves b, so it must not turn up in a walk over the edges leaving a.
  must(db.link(g.b, "t1", g.a, JsonValue::object()));
  auto rest = must(walk.resume(db));
  const auto seen = drain(rest);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].edge_id, 2u) << "the id written after the kept one";
  EXPECT_EQ(seen[1].edge, base_edge(g.a, 1, g.c));
  EXPECT_EQ(seen[2].edge, base_edge(g.a, 1, d));

  // Parked after the last of its four entries was handed out: nothing more.
  auto ended = open();
  // By now a has four t1 entries: b with ids 0 and 2, c and d. Four calls hand them out without
  // reaching the end, which takes one more call to notice, so the cursor is not yet finished and
  // can still be paused. Once the resumed cursor has been drained it is finished, and pausing it
  // is refused.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(must(ended.next()));
  auto after_last = must(AdjacencyWalk::pause(std::move(ended)));
  auto nothing = must(after_last.resume(db));
  EXPECT_TRUE(drain(nothing).empty());
  EXPECT_EQ(outcome(AdjacencyWalk::pause(std::move(nothing))),
            "InvalidInput(\"a finished adjacency walk cannot be paused\")");
}

// Bytes are put straight into the store, because link and allocate_edge_id do not write such
// entries. The cursor still hands the damaged entry out; the error comes from decode_entry. The
// walk is opened without a type, since open would refuse type 9 itself before the stored entry was
// reached.
TEST(AdjacencyCursor, DamagedEntriesAreCorrupt) {
  using catalog::tag::PRIMARY_EDGE;
  using catalog::tag::REVERSE_EDGE;
  struct Case {
    const char* what;
    uint8_t tag;
    std::vector<uint8_t> suffix;  // after the id-less key of c -t1-> a
    std::vector<uint8_t> value;
    uint64_t type = 1;
    const char* expected;
  };
  const std::vector<uint8_t> props = {1, 8, 0};
  const Case cases[] = {
      {"an edge id of zero", PRIMARY_EDGE, {0x81, 0x00}, props, 1, "Corrupt(\"graph edge key fields\")"},
      {"a byte after the edge id", PRIMARY_EDGE, {0x81, 0x07, 0x00}, props, 1, "Corrupt(\"graph edge key fields\")"},
      {"a reverse entry with a value", REVERSE_EDGE, {}, {0}, 1, "Corrupt(\"nonempty reverse edge marker\")"},
      {"a type the header never handed out",
       PRIMARY_EDGE,
       {},
       props,
       9,
       "Corrupt(\"stored edge has unknown type/context identity\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new graph for each case keeps one damaged entry from showing up in the next case's walk.
    Graph g;
    const catalog::EdgeKey edge = base_edge(g.c, c.type, g.a);
    // Passing 0 gives the id-less key, and the suffix then stands where an edge id would be. With
    // an empty suffix the key is whole and the fault lies in the value or the type.
    auto key = catalog::edge_key(c.tag, edge, 0);
    key.insert(key.end(), c.suffix.begin(), c.suffix.end());
    must(store::lift(g.db().store().put(key, c.value)));
    // A primary entry is found from its source c and a reverse entry from its destination a, so
    // the tag decides both the entity and the direction.
    const EntityId walked = c.tag == PRIMARY_EDGE ? g.c : g.a;
    const uint8_t direction = c.tag == PRIMARY_EDGE ? catalog::DIRECTION_SOURCE : catalog::DIRECTION_DESTINATION;
    auto cursor = must(AdjacencyCursor::open(g.db(), walked, direction, {}, std::nullopt));
    // Stays as it is if the walk misses the entry, so the comparison below fails instead of
    // passing unnoticed.
    std::string result = "no entry";
    while (auto entry = must(cursor.next())) {
      if (entry->key.size() >= key.size() && std::equal(key.begin(), key.end(), entry->key.begin())) {
        result = outcome(cursor.decode_entry(*entry));
      }
    }
    EXPECT_EQ(result, c.expected);
  }

  Graph g;
  // Graph links nothing from c to a, so a direct read of that edge finds no entry, and this is
  // reported as corruption and not as an empty result.
  EXPECT_EQ(outcome(g.db().read_primary_edge(base_edge(g.c, 1, g.a), 0)),
            "Corrupt(\"an edge's primary posting is missing\")");
  EXPECT_EQ(must(decode_edge_properties(must(g.db().read_primary_edge(base_edge(g.a, 1, g.b), 1)))),
            (JsonValue{{"w", 2}}));
}

}  // namespace
}  // namespace dravino::engine::index::graph
