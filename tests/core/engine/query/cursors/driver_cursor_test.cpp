// The driver cursor over real stores: each state opened through
// open_candidate_driver, stepped to its end under a meter, its charges
// counted; damaged and random entries in every walked keyspace; the vector
// searches' row test and work callbacks.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/cursors/prepared_driver.h"
#include "core/engine/query/cursors/vector_work.h"
#include "core/engine/query/membership/describe_filter.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/scalar_key.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace dravino::engine::query::cursors {
namespace {

using membership::MembershipSet;
using run::BudgetMeter;
using run::QueryBudget;
using run::ResumePoint;
using store::BudgetResource;
using store::Kind;
using testing::must;

// The value of a query result; an error fails the test and ends it.
template <typename T>
T must(run::QueryResult<T> r) {
  // Throwing lets helpers that return a value use this as well, where a fatal assertion would not
  // compile. It stands beside the testing overload of the same name, which takes the engine's own
  // results.
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

// The parse result is dereferenced without a test, so the text has to be valid JSON.
JsonValue doc(const std::string& text) { return *dravino::json::parse_json(text); }

MembershipSet list_of(std::vector<uint64_t> sequences) {
  return {MembershipSet::List{std::make_shared<const std::vector<uint64_t>>(std::move(sequences))}};
}
// Sequence s is bit (s - 1) % 8 of byte (s - 1) / 8, counted from the low bit. Sequence 64 is thus
// 0x80 in byte 7, and sequence 0 has no bit.
MembershipSet bitmap_of(std::vector<uint8_t> bytes) {
  return {MembershipSet::Bitmap{std::make_shared<const std::vector<uint8_t>>(std::move(bytes))}};
}

// Takes the prefix by value and appends the sequence as an integer key. With an empty prefix it
// gives the encoded sequence alone, which serves as the value of an external-key mapping.
Bytes with_sequence(Bytes prefix, uint64_t sequence) {
  store::push_integer_key(prefix, sequence);
  return prefix;
}

// The kind says how the payload is read: 1 a scalar key, 3 a Hilbert index, 4 a geometry level and
// cell, 5 an external key. Kind 0 has no payload and resumes by entity alone.
ResumePoint resume_at(uint64_t sequence, uint32_t collection, uint8_t kind = 0, Bytes payload = {}) {
  return ResumePoint{kind, std::move(payload), {sequence, {collection}}};
}

// A candidate as "7", with "!p" for a proved filter p and "+" for a posting.
std::string shown(const DriverCandidate& c, uint32_t collection) {
  // An entity of another collection is printed in full, so a walk that strays out of its
  // collection cannot match an expected bare number.
  std::string text = c.entity.collection.value == collection
                         ? std::to_string(c.entity.sequence)
                         : c.entity.display();
  if (c.proved_filter) text += "!" + std::to_string(*c.proved_filter);
  if (c.posting) text += "+";
  return text;
}

// Steps to the end (and once past it): "3 5!0 end", or the candidates so
// far and the error.
std::string drained(DriverCursor& cursor, BudgetMeter& meter, uint32_t collection = 0) {
  // Candidates seen before an error stay in the text, so a case also pins how far the walk got
  // before it stopped.
  std::string text;
  for (;;) {
    auto step = cursor.step(meter);
    if (!step) return text + step.error().display();
    if (!*step) break;
    text += shown(**step, collection) + " ";
  }
  // A finished cursor has to answer the end again without an error, a candidate or a charge. The
  // snapshot of the meter shows the charge, and a breach changes the text so that no expected
  // string matches.
  const auto before = meter.used();
  auto again = cursor.step(meter);
  if (!again || *again || !(meter.used() == before)) return text + "end, then more";
  return text + "end";
}

std::string opened_and_drained(database::Database& db, const PreparedDriver& driver, const DriverOpening& opening,
                               BudgetMeter& meter) {
  // Errors from opening and from stepping come back as the same kind of text. A case that has to
  // tell them apart opens the cursor itself.
  auto cursor = open_candidate_driver(db, driver, opening);
  if (!cursor) return cursor.error().display();
  return drained(*cursor, meter, opening.collection);
}

// The summary shows the id of the index or the position of the filter, depending on the driver. A
// text driver has no descriptor of its own here and takes the id from its prepared query.
TEST(PreparedDriverTest, SummaryNamesTheWalkedIndex) {
  catalog::IndexDescriptor seven;
  seven.id = 7;
  index::text::PreparedTextQuery bm25;
  bm25.index = seven;
  const struct {
    PreparedDriver driver;
    const char* summary;
  } cases[] = {
      {{PreparedDriver::Entities{}}, "Entities"},
      {{PreparedDriver::Text{std::nullopt, bm25}}, "Text(IndexId(7))"},
      {{PreparedDriver::Scalar{2, seven, ScalarKeyRange::Empty{}}}, "Scalar(IndexId(7))"},
      {{PreparedDriver::Graph{3}}, "Graph { filter: 3 }"},
      {{PreparedDriver::Spatial{{}, seven, {}, 0, true}}, "Spatial { index: IndexId(7), fallback_world: true }"},
      {{PreparedDriver::Nearest{std::nullopt, std::nullopt, seven, 0, 0}}, "Nearest { index: IndexId(7) }"},
      {{PreparedDriver::VamanaVector{seven}}, "VamanaVector(IndexId(7))"},
      {{PreparedDriver::Keys{}}, "Keys"},
      {{PreparedDriver::Membership{4}}, "Membership { filter: 4 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.driver.summary().display(), c.summary);
}

// Base of the cursor fixtures: a catalog over a real store, plus shortcuts to open a driver and to
// plant raw entries. Raw entries are not committed, so a rollback takes them out again.
class CursorTest : public ::testing::Test {
 protected:
  database::Database& db() { return fixture.db(); }
  // The resume point is kept as a pointer, so it has to outlive the opening. This is why the tests
  // hold each one in a named variable.
  DriverOpening opening(uint32_t collection, const ResumePoint* resume = nullptr, uint32_t flags = 0) {
    DriverOpening o;
    o.collection = collection;
    o.resume = resume;
    o.execution_flags = flags;
    return o;
  }
  // Puts an entry straight into the store, past every check of the writers.
  void put_raw(const Bytes& key, const Bytes& value) { ASSERT_TRUE(fixture.store().put(key, value)); }

  testing::CatalogFixture fixture;
};

TEST_F(CursorTest, EntitiesWalkRowsAndChargeTheEnd) {
  const uint32_t empty = fixture.add_collection("empty", {});
  // The same meter runs through the whole test, so the counts below add up from walk to walk.
  BudgetMeter meter(QueryBudget{});
  EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::Entities{}}, opening(empty), meter), "end");
  // An empty collection still costs one read, the one that finds the end.
  EXPECT_EQ(meter.used().primary_reads, 1u);

  const uint32_t c = fixture.add_collection("c", {{"n", Kind::Int}});
  for (const char* key : {"a", "b", "c"}) must(db().put(c, key, doc(R"({"n": 1})")));
  must(db().commit());
  EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::Entities{}}, opening(c), meter), "1 2 3 end");
  // One from the empty collection, then three rows and their end: 1 + 4 = 5.
  EXPECT_EQ(meter.used().primary_reads, 5u);
  // The walk resumes on the resume row itself; a removed one gives the next.
  const auto two = resume_at(2, c);
  EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::Entities{}}, opening(c, &two), meter), "2 3 end");
  // This removal is not committed. The rollback in the damage loop below brings row 2 back, which
  // is why those walks list 1 2 3 again.
  must(db().remove(c, "b"));
  EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::Entities{}}, opening(c, &two), meter), "3 end");

  // Rows carried only when asked for, byte for byte. (A cursor pins its
  // leaf: it goes before the next write.)
  const auto stored = *fixture.store().get(catalog::row_key(c, 1));
  for (const uint32_t flags : {0u, execution_flag::KEEP_ROWS}) {
    auto cursor = must(open_candidate_driver(db(), {PreparedDriver::Entities{}}, opening(c, nullptr, flags)));
    // Without the flag the candidate has no row at all, which differs from an empty one.
    EXPECT_EQ((**cursor.step(meter)).row, flags ? stored : std::nullopt);
  }

  // A valid row key with one byte more: the sequence decodes, but the key does not end where it
  // should.
  auto trailing = catalog::row_key(c, 9);
  trailing.push_back(0);
  // A sequence that is no integer key says why in the integer key's words.
  const auto after_prefix = [&](std::initializer_list<uint8_t> tail) {
    Bytes key = catalog::keyspace_prefix(catalog::tag::ROW, c);
    key.insert(key.end(), tail);
    return key;
  };
  // Sequence 0 sorts before the real rows, so that walk fails with no candidate. The other keys
  // sort after row 3. One writes 5 in two bytes where one is enough, and one announces more bytes
  // than follow.
  const struct {
    Bytes key;
    const char* walked;
  } damaged[] = {
      {catalog::row_key(c, 0), "Database(Corrupt(\"entity identity\"))"},
      {trailing, "1 2 3 Database(Corrupt(\"entity identity\"))"},
      {after_prefix({0x82, 0x00, 0x05}), "1 2 3 Database(Corrupt(\"noncanonical integer key\"))"},
      {after_prefix({0x83, 0x01}), "1 2 3 Database(Corrupt(\"truncated integer key\"))"},
  };
  for (const auto& d : damaged) {
    // Drops the damaged entry of the round before, so each walk meets one fault only.
    must(db().rollback());
    put_raw(d.key, {});
    EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::Entities{}}, opening(c), meter), d.walked);
  }
}

// The walk follows the byte order of the external keys, not the sequences: a, ab, abc, b were
// written last to first, so they come out as 4 3 2 1.
TEST_F(CursorTest, KeysWalkTheMappingInsideTheRange) {
  const uint32_t c = fixture.add_collection("c", {});
  for (const char* key : {"b", "abc", "ab", "a"}) must(db().put(c, key, doc("{}")));  // sequences 1..4
  // The length comes from strlen, so the closing zero byte is not part of the key.
  const auto key = [](const char* k) { return Bytes(k, k + strlen(k)); };
  // Four entries and the end cost 5, an exact key and the end 2, and an empty range nothing at
  // all. The exact case names filter 1 yet its candidate carries no proof, while the bounded range
  // does prove its filter 2.
  const struct {
    PreparedDriver::Keys driver;
    const char* walked;
    uint64_t charged;
  } cases[] = {
      {{std::nullopt, ScalarKeyRange::Range{}}, "4 3 2 1 end", 5},
      {{0, ScalarKeyRange::Empty{}}, "end", 0},
      {{1, ScalarKeyRange::Exact{key("ab")}}, "3 end", 2},
      {{2, ScalarKeyRange::from_bounds(KeyBound::excluded(key("a")), KeyBound::included(key("abc")))},
       "3!2 2!2 end", 4},
  };
  for (const auto& c2 : cases) {
    BudgetMeter meter(QueryBudget{});
    EXPECT_EQ(opened_and_drained(db(), {c2.driver}, opening(c), meter), c2.walked);
    EXPECT_EQ(meter.used().key_postings, c2.charged) << c2.walked;
  }
  // Resumed at an external key (kind 5), the walk starts there.
  BudgetMeter meter(QueryBudget{});
  // The payload "ab" is what places the walk, since the mapping is ordered by key.
  const auto resume = resume_at(3, c, 5, key("ab"));
  {
    // The key travels in the posting only under this flag. The block closes the cursor before the
    // raw write that follows.
    auto cursor = must(open_candidate_driver(db(), {PreparedDriver::Keys{}},
                                             opening(c, &resume, execution_flag::KEEP_EXTERNAL_KEYS)));
    auto first = **cursor.step(meter);
    EXPECT_EQ(std::get<DriverPosting::Key>(first.posting->value).key, key("ab"));
    // The posting's tag is the same number as the kind of a resume point for this walk.
    EXPECT_EQ(first.posting->tag(), 5);
  }

  // "z" sorts after the real keys, so all four come out first. Its value names sequence 0, which
  // is no entity.
  auto mapping = catalog::keyspace_prefix(catalog::tag::EXTERNAL_KEY, c);
  mapping.push_back('z');
  put_raw(mapping, with_sequence({}, 0));
  EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::Keys{}}, opening(c), meter),
            "4 3 2 1 Database(Corrupt(\"external-key mapping entry\"))");
}

// No collection is created: a membership walk takes its candidates from the prepared sets, and the
// collection number only completes their identities.
TEST_F(CursorTest, MembershipWalksListsAndBitmapsFromTheResumePoint) {
  const uint32_t c = 3;
  // A driver's filter number picks the slot: a short list, a bitmap holding 64, an empty bitmap of
  // 131,072 bits, a set never built, and a bitmap holding 100,000.
  const std::vector<MembershipSet> slots = {list_of({3, 5, 9}), bitmap_of({0, 0, 0, 0, 0, 0, 0, 0x80}),
                                            bitmap_of(std::vector<uint8_t>(16'384)), {MembershipSet::Unbuilt{}},
                                            bitmap_of([] {
                                              std::vector<uint8_t> far(16'384);
                                              far[99'999 / 8] = 0x80;  // sequence 100,000
                                              return far;
                                            }())};
  const auto walk = [&](uint64_t filter, const ResumePoint* resume, BudgetMeter& meter) {
    DriverOpening o = opening(c, resume);
    o.memberships = slots;
    return opened_and_drained(db(), {PreparedDriver::Membership{filter}}, o, meter);
  };
  // Shared by the walks below, so the candidate counts are running totals.
  BudgetMeter meter(QueryBudget{});
  // The resume point is inclusive when its sequence is in the set: 5 gives 5 and 9. When it is
  // not, the walk goes on with the next member, so 6 gives 9 and 10 gives the end. Zero stands for
  // no resume point.
  const struct {
    uint64_t resume;
    const char* walked;
  } lists[] = {{0, "3!0 5!0 9!0 end"}, {5, "5!0 9!0 end"}, {6, "9!0 end"}, {10, "end"}};
  for (const auto& l : lists) {
    const auto resume = resume_at(l.resume, c);
    EXPECT_EQ(walk(0, l.resume ? &resume : nullptr, meter), l.walked) << l.resume;
  }
  EXPECT_EQ(walk(1, nullptr, meter), "64!1 end");
  // Members found in a list or early in a bitmap cost no candidate work; only long empty stretches
  // of a bitmap do.
  EXPECT_EQ(meter.used().candidates, 0u);
  EXPECT_EQ(walk(2, nullptr, meter), "end");
  EXPECT_EQ(meter.used().candidates, 3u);  // at 32,769, 65,537 and 98,305

  EXPECT_EQ(walk(3, nullptr, meter),
            "Database(Corrupt(\"a boolean driver opened before its membership set was built\"))");
  EXPECT_EQ(walk(4, nullptr, meter), "100000!4 end");
  // Sequence 100,000 lies beyond 98,305, so this walk passes the same three charge points as the
  // empty bitmap: 3 + 3 = 6.
  EXPECT_EQ(meter.used().candidates, 6u);
  // There are five slots, so position 5 is the first one out of range.
  EXPECT_EQ(walk(5, nullptr, meter), "Database(Corrupt(\"boolean driver names no filter position\"))");
  // A state whose set is not built fails at its step, then ends.
  DriverCursor wrong(MembershipState{{MembershipSet::Overflow{}}, 0, 1, c});
  EXPECT_EQ(drained(wrong, meter), "Database(Corrupt(\"a boolean driver walked a membership set that was never built\"))");
  // The failed step has closed the cursor, so the error is given once and not repeated for ever.
  EXPECT_EQ(drained(wrong, meter), "end");
}

// The rows cover null, missing, repeated and out-of-order values under two neighbouring indexes.
// The indexes are members and so exist before the constructor inserts, which means the rows' own
// writes produce the postings.
class ScalarCursorTest : public CursorTest {
 protected:
  ScalarCursorTest() {
    // seq 1: n 3; 2: null; 3: missing; 4, 5: 10; 6: 70; 7: 1; 8: missing.
    for (const char* text : {R"({"n": 3})", R"({"n": null})", R"({})", R"({"n": 10})", R"({"n": 10})",
                             R"({"n": 70})", R"({"n": 1})"}) {
      must(table.insert(doc(text)));
    }
    // The next index's postings lie right above these.
    must(table.insert(doc(R"({"m": 5})")));
    must(db().commit());
  }
  // Encodes the value as the index does, so bounds, payloads and planted postings compare byte for
  // byte with real ones.
  Bytes key_of(int64_t v) {
    const JsonValue value(v);
    return must(store::ScalarKey::encode_value(Kind::Int, &value));
  }
  // Names filter 0, so a candidate that proves it is shown with "!0" and one that does not as a
  // bare number.
  std::string walk(const ScalarKeyRange& range, bool descending, BudgetMeter& meter,
                   const ResumePoint* resume = nullptr, uint32_t flags = 0) {
    DriverOpening o = opening(collection, resume, flags);
    o.descending = descending;
    return opened_and_drained(db(), {PreparedDriver::Scalar{0, must(db().index_descriptor(index)), range}}, o, meter);
  }

  testing::TextTable table{fixture, "things", {{"n", Kind::Int}, {"m", Kind::Int}}};
  uint32_t collection = table.collection();
  uint64_t index = fixture.add_scalar_index(collection, "n_shared", "n", Kind::Int);
  // Created right after the first index so that its id is the next one. A descending walk that
  // began too high or a rising one that ran on would pick up its posting for row 8.
  uint64_t next = fixture.add_scalar_index(collection, "m_shared", "m", Kind::Int);
};

// Ascending order is by value and then by sequence, and descending is the exact reverse of it. Row
// 7 holds 1 and row 1 holds 3, so 7 comes before 1 going up.
TEST_F(ScalarCursorTest, WalksEitherWaySkippingWhatTheSeekCannotPlace) {
  using K = KeyBound::Kind;
  // With one byte for the id at the end of the prefix, consecutive ids give neighbouring ranges of
  // keys, which the case from above every posting depends on.
  ASSERT_EQ(index::scalar::scalar_posting_prefix(index, {}), (Bytes{0x70, 0x81, static_cast<uint8_t>(index)}));
  ASSERT_EQ(next, index + 1);
  const auto open = KeyBound::unbounded();
  const auto bound = [&](K kind, int64_t v) { return KeyBound{kind, key_of(v)}; };
  // Each posting read costs one and so does the end. From 3 up to but not including 70,
  // descending, gives three candidates and the end, 4 in all: the posting at 70 is not read. An
  // empty range still costs 1 here, unlike one over external keys.
  const struct {
    ScalarKeyRange range;
    bool descending;
    const char* walked;
    uint64_t charged;
  } cases[] = {
      {ScalarKeyRange::Empty{}, false, "end", 1},
      {ScalarKeyRange::Empty{}, true, "end", 1},
      // Sought at 10: its two postings are read, charged and passed over.
      {ScalarKeyRange::from_bounds(bound(K::Excluded, 10), open), false, "6!0 end", 4},
      // Nullish postings (the null and the missing row) carry no proof.
      {ScalarKeyRange::from_bounds(open, bound(K::Included, 3)), false, "2 3 8 7!0 1!0 end", 6},
      // From above every posting of the index, below the next index's.
      {ScalarKeyRange::from_bounds(open, open), true, "6!0 5!0 4!0 1!0 7!0 8 3 2 end", 9},
      {ScalarKeyRange::from_bounds(bound(K::Included, 3), bound(K::Excluded, 70)), true, "5!0 4!0 1!0 end", 4},
      {ScalarKeyRange::Exact{key_of(10)}, true, "5!0 4!0 end", 3},
      {ScalarKeyRange::Null{}, false, "2 3 8 end", 4},
  };
  for (const auto& c : cases) {
    // A new meter for each case, so the charge belongs to that walk alone.
    BudgetMeter meter(QueryBudget{});
    EXPECT_EQ(walk(c.range, c.descending, meter), c.walked) << membership::describe_key_range(c.range) << " " << c.descending;
    EXPECT_EQ(meter.used().scalar_postings, c.charged) << c.walked;
  }

  // Resumed at (10, sequence 5): ascending from that very posting; descending
  // every posting of 10 again, whatever its sequence.
  BudgetMeter meter(QueryBudget{});
  const auto everything = ScalarKeyRange::from_bounds(open, open);
  // Kind 1 carries the scalar key, and the entity's sequence settles the place among equal values.
  const auto at_ten = resume_at(5, collection, 1, key_of(10));
  EXPECT_EQ(walk(everything, false, meter, &at_ten), "5!0 6!0 end");
  EXPECT_EQ(walk(everything, true, meter, &at_ten), "5!0 4!0 1!0 7!0 8 3 2 end");
  // An exact range has a single value, so the sequence alone is enough to resume in it.
  const auto exact = resume_at(5, collection, 0);
  EXPECT_EQ(walk(ScalarKeyRange::Exact{key_of(10)}, false, meter, &exact), "5!0 end");

  // The posting's key travels when asked for.
  std::optional<DriverPosting> posting;
  {
    auto cursor = must(open_candidate_driver(
        db(),
        {PreparedDriver::Scalar{std::nullopt, must(db().index_descriptor(index)), ScalarKeyRange::Exact{key_of(70)}}},
        opening(collection, nullptr, execution_flag::KEEP_SCALAR_KEYS)));
    // The posting is moved out of the candidate so that it outlives the cursor, which has to be
    // gone before the raw write below.
    posting = (**cursor.step(meter)).posting;
  }
  ASSERT_TRUE(posting);
  EXPECT_EQ(std::get<DriverPosting::Scalar>(posting->value).key, key_of(70));
  EXPECT_EQ(std::get<DriverPosting::Scalar>(posting->value).index, index);

  // The key is well formed and follows row 1's posting for 3, so row 1 comes out first. This
  // posting carries a value byte.
  put_raw(index::scalar::scalar_posting_key(index, key_of(3), 9), {1});
  EXPECT_EQ(walk(ScalarKeyRange::Exact{key_of(3)}, false, meter), "1!0 Database(Corrupt(\"scalar index entry\"))");
}

// The search has already been run, so the cursor only reads a prepared result. The resume point is
// exclusive here, unlike in the walks over keys: resuming at 7 gives 9.
TEST_F(CursorTest, GraphKeepsTheResultsAfterTheResumePoint) {
  auto edge = std::make_shared<const index::graph::ReachingEdge>();
  // Slot 0 stays empty to stand for a search that was not run. Slot 1 holds two entities of
  // collection 1 and one of collection 2, which has to stay out of a walk over collection 1.
  std::vector<std::optional<GraphResult>> results(2);
  results[1] = GraphResult{{{7, {1}}, {9, {1}}, {3, {2}}}, std::vector<index::graph::ReachingEdgeRef>{edge, edge, edge}};
  const auto walk = [&](uint64_t filter, const ResumePoint* resume, uint32_t flags = 0) {
    DriverOpening o = opening(1, resume, flags);
    o.graph_results = results;
    BudgetMeter meter(QueryBudget{});
    return opened_and_drained(db(), {PreparedDriver::Graph{filter}}, o, meter);
  };
  // The order is by collection first and then by sequence. Sequence 99 of collection 0 therefore
  // lies before all of collection 1, and sequence 1 of collection 2 after it.
  const auto in_one = resume_at(7, 1), in_zero = resume_at(99, 0), in_two = resume_at(1, 2);
  EXPECT_EQ(walk(1, nullptr), "7 9 end");
  EXPECT_EQ(walk(1, &in_one), "9 end");
  EXPECT_EQ(walk(1, &in_zero), "7 9 end");
  EXPECT_EQ(walk(1, &in_two), "end");
  EXPECT_EQ(walk(0, nullptr), "Database(Corrupt(\"missing prepared graph result\"))");
  // There are two slots, so position 2 is out of range and gets the same error as the empty slot.
  EXPECT_EQ(walk(2, nullptr), "Database(Corrupt(\"missing prepared graph result\"))");

  for (const uint32_t flags : {0u, execution_flag::KEEP_GRAPH_EDGES}) {
    DriverOpening o = opening(1, nullptr, flags);
    o.graph_results = results;
    auto cursor = must(open_candidate_driver(db(), {PreparedDriver::Graph{1}}, o));
    BudgetMeter meter(QueryBudget{});
    EXPECT_EQ((**cursor.step(meter)).payload != nullptr, flags != 0);
    // Stepping through a prepared result charges nothing on any counter.
    EXPECT_EQ(meter.used(), run::QueryWork{});
  }
}

// The rows get sequences 1 to 12 in the order listed, which gives pear {1, 5, 9}, quince {5, 9,
// 12} and xylo {2, 4, 6, 10, 11}. The index is set ready after the inserts.
class TextCursorTest : public CursorTest {
 protected:
  TextCursorTest() {
    for (const char* body : {"pear", "xylo", "berry cherry", "xylo", "apple pear quince", "xylo", "apple cherry",
                             "berry", "pear quince", "xylo", "xylo", "quince"}) {
      must(table.insert({{"body", body}}));
    }
    table.set_ready(index);
  }
  index::text::PreparedTextQuery prepared(std::string_view text, index::text::TextMatch mode) {
    auto r = index::text::prepare_text_query(db(), table.collection(), index, text, mode);
    if (!r) throw std::runtime_error(r.error().display());
    return std::move(*r);
  }
  // Returns the candidates themselves, because the tests look at proofs and term frequencies as
  // well. The opening names collection 0, yet the candidates carry the table's collection, which
  // comes with the prepared query's index.
  run::QueryResult<std::vector<DriverCandidate>> walk(const index::text::PreparedTextQuery& query, BudgetMeter& meter,
                                                      std::optional<uint64_t> filter = 0,
                                                      const ResumePoint* resume = nullptr) {
    auto cursor = open_candidate_driver(db(), {PreparedDriver::Text{filter, query}}, opening(0, resume));
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    std::vector<DriverCandidate> out;
    for (;;) {
      auto step = cursor->step(meter);
      if (!step) return std::unexpected(std::move(step.error()));
      if (!*step) return out;
      out.push_back(std::move(**step));
    }
  }
  // Hides the free function of the same name, so the call below has to be qualified. The digits in
  // brackets are the frequencies in term order, with 0 for a term the row lacks.
  std::string shown(const run::QueryResult<std::vector<DriverCandidate>>& r) {
    if (!r) return r.error().display();
    std::string text;
    for (const DriverCandidate& c : *r) {
      text += cursors::shown(c, table.collection());
      if (c.text_frequencies) {
        text += " [";
        // The bound of 8 keeps the loop inside the frequencies a candidate can carry, even if the
        // count were larger.
        for (uint8_t i = 0; i < c.text_frequencies->term_count && i < 8; ++i) {
          text += std::to_string(c.text_frequencies->tf[i]);
        }
        text += "]";
      }
      text += "; ";
    }
    return text + "end";
  }

  testing::TextTable table{fixture, "docs", {{"body", Kind::Text}}};
  uint64_t index = table.add_index("body_text", "body");
};

TEST_F(TextCursorTest, MergesTheTermStreamsByMatchMode) {
  using index::text::TextMatch;
  BudgetMeter meter(QueryBudget{});
  // apple {5, 7}, berry {3, 8}, cherry {3, 7}: heads 5, 3, 3.
  EXPECT_EQ(shown(walk(prepared("apple berry cherry", TextMatch::Any), meter)),
            "3!0 [011]; 5!0 [100]; 7!0 [101]; 8!0 [010]; end");
  // Rows 5 and 9 are the only ones in both lists; 1 has pear alone and 12 quince alone.
  EXPECT_EQ(shown(walk(prepared("pear quince", TextMatch::All), meter, 4)), "5!4 [11]; 9!4 [11]; end");
  // The same rows come out without a proof: the postings show that both words occur, not that they
  // stand next to each other, so the phrase still has to be checked on the row.
  EXPECT_EQ(shown(walk(prepared("pear quince", TextMatch::Phrase), meter, 4)), "5 [11]; 9 [11]; end");
  // From the order: no proof, frequencies from the order's stream.
  const auto from_order = walk(prepared("pear", TextMatch::Any), meter, std::nullopt);
  ASSERT_TRUE(from_order);
  EXPECT_FALSE(from_order->front().proved_filter);
  EXPECT_EQ(from_order->front().text_frequencies->source.kind, TextFrequencySource::Kind::Order);

  // A term without postings: the others are read to their ends, each charged.
  BudgetMeter all(QueryBudget{});
  EXPECT_EQ(shown(walk(prepared("pear zebra", TextMatch::All), all)), "end");
  EXPECT_EQ(all.used().text_postings, 5u);  // pear's 3 and its end, zebra's end

  // Groups {apple} and {berry, cherry}: 3, 5 and 8 fail a group, each
  // rejection charged once more.
  auto grouped = prepared("apple berry cherry", TextMatch::Any);
  // The mode and groups are set by hand on a query prepared as Any. A group holds positions in the
  // term list, which is apple 0, berry 1, cherry 2, and a row needs at least one term from each
  // group.
  grouped.mode = TextMatch::Search;
  grouped.match_groups = {{{0}}, {{1}, {2}}};
  BudgetMeter searched(QueryBudget{});
  EXPECT_EQ(shown(walk(grouped, searched)), "7!0 [101]; end");
  EXPECT_EQ(searched.used().text_postings, 9u + 3u);  // three streams of two and their ends

  // Resumed at 7, every stream starts there.
  const auto seven = resume_at(7, table.collection());
  // Row 5 for apple and row 3 for berry lie before the resume point, so each term has one posting
  // left.
  EXPECT_EQ(shown(walk(prepared("apple berry", TextMatch::Any), meter, 0, &seven)), "7!0 [10]; 8!0 [01]; end");

  // Eight terms carry their frequencies, nine none.
  const auto eight = walk(prepared("apple berry cherry pear quince xylo zebra zinc", TextMatch::Any), meter);
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->front().text_frequencies->term_count, 8);
  const auto nine = walk(prepared("apple berry cherry pear quince xylo zebra zinc zulu", TextMatch::Any), meter);
  ASSERT_TRUE(nine);
  // Each of the twelve bodies has at least one of these words, so leaving out the frequencies does
  // not lose a candidate.
  EXPECT_EQ(nine->size(), 12u);
  EXPECT_FALSE(nine->front().text_frequencies);

  // Lists out of step are refused before any stream opens.
  auto torn = prepared("apple berry", TextMatch::Any);
  // One document frequency for two terms. The lists are read side by side, so a difference in
  // length has to be caught first.
  torn.document_frequencies.pop_back();
  EXPECT_EQ(shown(walk(torn, meter)), "Database(Corrupt(\"prepared text query term lists differ in length\"))");
  auto stray = grouped;
  // The query has terms 0 to 2, so position 3 names none.
  stray.match_groups = {{{3}}};
  EXPECT_EQ(shown(walk(stray, meter)), "Database(Corrupt(\"prepared text query group names no term\"))");
}

// Fewer presence flags than terms cannot satisfy All. Any needs a flag that is set, so it fails
// with no terms, while Search without groups has nothing left to fail and matches.
TEST(PreparedTextQueryMatches, ByMode) {
  using index::text::FuzzyMatch;
  using index::text::TextMatch;
  const struct {
    TextMatch mode;
    size_t terms;
    std::vector<std::vector<FuzzyMatch>> groups;
    std::vector<bool> present;
    bool matches;
  } cases[] = {
      {TextMatch::All, 2, {}, {true}, false},
      {TextMatch::All, 2, {}, {true, true}, true},
      {TextMatch::Phrase, 2, {}, {true, false}, false},
      {TextMatch::Any, 2, {}, {false, true}, true},
      {TextMatch::Any, 0, {}, {}, false},
      {TextMatch::Search, 3, {{{0}, {1}}, {{2}}}, {false, true, false}, false},
      {TextMatch::Search, 3, {{{0}, {1}}, {{2}}}, {false, true, true}, true},
      {TextMatch::Search, 3, {}, {false, false, false}, true},
  };
  for (const auto& c : cases) {
    index::text::PreparedTextQuery query;
    query.mode = c.mode;
    query.terms.resize(c.terms);
    query.match_groups = c.groups;
    // A vector of bool packs its bits and cannot be viewed as a span of bool, hence the copy into
    // a plain array. The extra element keeps the array from having length zero.
    std::unique_ptr<bool[]> flags(new bool[c.present.size() + 1]);
    std::copy(c.present.begin(), c.present.end(), flags.get());
    EXPECT_EQ(query.matches({flags.get(), c.present.size()}), c.matches) << static_cast<int>(c.mode);
  }
}

// The descriptors are made up here and not written to the catalog, and the entries are planted
// raw. This lets a test choose ids, families and damaged lengths freely.
class VectorCursorTest : public CursorTest {
 protected:
  catalog::IndexDescriptor descriptor(catalog::IndexFamily family, uint64_t id, uint32_t collection,
                                      Kind kind = Kind::vector(4)) {
    catalog::IndexDescriptor d;
    d.id = id;
    d.collection = collection;
    d.family = family;
    d.field = "e";
    d.kind = kind;
    return d;
  }
  // The two variants have different names so that both can live in one store. The column rule's
  // last field is what makes the vector column NOT NULL.
  uint32_t vectors(bool not_null) {
    std::vector<catalog::ColumnRule> rules;
    if (not_null) rules.push_back({"e", std::nullopt, true});
    return must(db().create_collection("public", not_null ? "strict" : "loose",
                                       {{{"e", Kind::vector(4)}}, {}, std::move(rules)}));
  }
};

TEST_F(VectorCursorTest, ExactLocatorsThenTheRowsWithoutOne) {
  for (const bool not_null : {false, true}) {
    const uint32_t c = vectors(not_null);
    // The id depends on the collection, so the locators of the two rounds do not mix.
    const auto index = descriptor(catalog::IndexFamily::ExactVector, 40 + c, c);
    // The rows have empty values, which is enough: this walk needs to know that a row exists, not
    // what it holds.
    for (uint64_t s = 1; s <= 5; ++s) put_raw(catalog::row_key(c, s), {});
    for (uint64_t s : {2, 4}) put_raw(with_sequence(index::vector::exact_vector_prefix(index.id), s), {0, 0, 0, 1, 0, 2});
    BudgetMeter meter(QueryBudget{});
    auto cursor = must(open_candidate_driver(db(), {PreparedDriver::ExactVector{index}}, opening(c)));
    // The cursor is moved in and a cursor comes back. For a nullable column the walk then goes on
    // with the rows that had no locator, and for a NOT NULL column nothing is added.
    cursor = must(add_missing_vector_walk(std::move(cursor), db()));
    if (not_null) {
      EXPECT_EQ(drained(cursor, meter, c), "2+ 4+ end");
      continue;
    }
    // Rows found through a locator carry a posting. The three added rows have none, so they are
    // shown without the plus sign.
    EXPECT_EQ(drained(cursor, meter, c), "2+ 4+ 1 3 5 end");
    EXPECT_EQ(meter.used().vector_locators, 5u);
    // All five rows are read to find the three without a locator, and the end costs one more.
    EXPECT_EQ(meter.used().primary_reads, 6u);
  }
  // Any other cursor is handed back as it was.
  auto entities = must(open_candidate_driver(db(), {PreparedDriver::Entities{}}, opening(1)));
  EXPECT_TRUE(std::holds_alternative<EntitiesState>(must(add_missing_vector_walk(std::move(entities), db())).state()));
}

TEST_F(VectorCursorTest, QuantizedEntriesAndVamanaNodes) {
  const uint32_t c = vectors(false);
  const auto quantized = descriptor(catalog::IndexFamily::QuantizedVector, 50, c);
  for (uint64_t s = 1; s <= 5; ++s) put_raw(with_sequence(index::vector::quantized_vector_prefix(50), s), {7});
  QueryBudget three;
  // The limit is reached exactly by the third entry. The fourth is refused when it is charged, so
  // it never comes out as a candidate.
  three.vector_locators = 3;
  BudgetMeter limited(three);
  auto cursor = must(open_candidate_driver(db(), {PreparedDriver::QuantizedVector{quantized}}, opening(c)));
  EXPECT_EQ(drained(cursor, limited, c), "1+ 2+ 3+ BudgetExceeded { resource: VectorLocators, limit: 3, attempted: 4 }");

  const auto vamana = descriptor(catalog::IndexFamily::VamanaGraph, 60, c);
  const auto node_prefix = index::vector::vamana_node_prefix(60);
  // In the node keyspace sequence 0 is the graph's header and not a node: the walk charges it and
  // passes over it.
  put_raw(with_sequence(node_prefix, 0), Bytes(40, 1));
  BudgetMeter meter(QueryBudget{});
  auto header_only = must(open_candidate_driver(db(), {PreparedDriver::VamanaVector{vamana}}, opening(c)));
  EXPECT_EQ(drained(header_only, meter, c), "end");
  // One charge for the header and one for the end.
  EXPECT_EQ(meter.used().vector_locators, 2u);

  put_raw(with_sequence(node_prefix, 2), Bytes(30, 9));
  auto nodes = must(open_candidate_driver(db(), {PreparedDriver::VamanaVector{vamana}}, opening(c)));
  auto node = **nodes.step(meter);
  // The posting carries 18 of the record's 30 bytes, not the whole node record.
  EXPECT_EQ(std::get<DriverPosting::Vector>(node.posting->value).entry, Bytes(18, 9));
  EXPECT_EQ(node.posting->tag(), 2);
  // A record of 17 bytes is too short to hold the 18-byte entry.
  put_raw(with_sequence(node_prefix, 3), Bytes(17, 9));
  EXPECT_EQ(drained(nodes, meter, c), "Database(Corrupt(\"vamana node record length\"))");

  // One descriptor has the wrong family, one a vector of no dimensions and one a kind that is no
  // vector. Each names index 60, whose nodes exist, so it is the descriptor that is refused.
  for (const auto& wrong : {descriptor(catalog::IndexFamily::QuantizedVector, 60, c),
                            descriptor(catalog::IndexFamily::VamanaGraph, 60, c, Kind::vector(0)),
                            descriptor(catalog::IndexFamily::VamanaGraph, 60, c, Kind::Int)}) {
    EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::VamanaVector{wrong}}, opening(c), meter),
              "Database(Corrupt(\"vamana graph descriptor family/kind\"))");
  }
  // Quantized entries have no header, so here sequence 0 is a damaged key and not something to
  // pass over.
  put_raw(with_sequence(index::vector::quantized_vector_prefix(50), 0), {});
  EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::QuantizedVector{quantized}}, opening(c), meter),
            "Database(Corrupt(\"quantized vector entry key\"))");
}

// Sequences 1 to 6 follow the list of points below. It holds both spellings of the 180th meridian
// and two points 0.001 degrees apart.
class SpatialCursorTest : public CursorTest {
 protected:
  SpatialCursorTest() {
    for (auto [lon, lat] : points) {
      must(table.insert(doc(R"({"p": {"type": "Point", "coordinates": [)" + std::to_string(lon) + ", " +
                            std::to_string(lat) + "]}}")));
    }
    must(db().commit());
  }
  // The candidates in sequence order (the walk's is the Hilbert curve's),
  // or the error after them.
  std::string walk(index::spatial::PointFilter area, std::vector<index::spatial::HilbertRange> ranges,
                   BudgetMeter& meter, const ResumePoint* resume = nullptr) {
    auto cursor = open_candidate_driver(
        db(), {PreparedDriver::Spatial{area, must(db().index_descriptor(place)), std::move(ranges), 3}},
        opening(table.collection(), resume));
    if (!cursor) return cursor.error().display();
    std::vector<uint64_t> found;
    for (;;) {
      auto step = cursor->step(meter);
      // On an error the text is the error alone; candidates found before it are left out.
      if (!step) return step.error().display();
      if (!*step) break;
      // The two threes are unrelated: this one is the filter number given to the driver, and the
      // next is the tag of a spatial posting.
      EXPECT_EQ((*step)->proved_filter, 3u);
      EXPECT_EQ((*step)->posting->tag(), 3);
      found.push_back((*step)->entity.sequence);
    }
    std::ranges::sort(found);
    std::string text;
    for (uint64_t s : found) text += std::to_string(s) + " ";
    return text + "end";
  }
  uint32_t hilbert(double lon, double lat) { return index::spatial::point_hilbert_index(lon, lat); }

  testing::TextTable table{fixture, "places", {{"p", Kind::Point}}};
  uint64_t place = must(testing::add_point_index(db(), table.collection(), "p_index", "p", false));
  const std::vector<std::pair<double, double>> points{{175, 10}, {-175, 10}, {180, 10}, {-180, 10}, {0, 10},
                                                      {0.001, 10}};
};

TEST_F(SpatialCursorTest, PointsInsideTheRangesPassTheFilterExactly) {
  using index::spatial::PointFilter;
  // One range over the whole grid brings in each point, so the filter alone decides what comes
  // out.
  const std::vector<index::spatial::HilbertRange> world = {index::spatial::WHOLE_POINT_GRID};
  // Taken from the library's own distance function, so the radius equals the distance to the bit.
  // At that radius point 6 is inside, and at the next smaller double it is outside.
  const double to_second = index::spatial::geodesic_distance({0, 10}, {0.001, 10});
  // A box is west, east, south, north. West above east crosses the 180th meridian, so 170 to -170
  // holds points 1 to 4. The box from -180 to 10 also takes point 3 at longitude 180, because that
  // is the same meridian.
  const struct {
    PointFilter area;
    const char* walked;
  } cases[] = {
      {{PointFilter::Bbox{{170, -170, 0, 20}}}, "1 2 3 4 end"},
      {{PointFilter::Bbox{{-180, 10, 0, 20}}}, "2 3 4 5 6 end"},
      {{PointFilter::Radius{to_second, 0, 10}}, "5 6 end"},
      {{PointFilter::Radius{std::nextafter(to_second, 0.0), 0, 10}}, "5 end"},
      {{PointFilter::Radius{std::nan(""), 0, 10}}, "Database(Corrupt(\"radius must be finite\"))"},
  };
  for (const auto& c : cases) {
    BudgetMeter meter(QueryBudget{});
    EXPECT_EQ(walk(c.area, world, meter), c.walked);
    EXPECT_GE(meter.used().spatial_postings, 1u);
  }

  // No ranges: the end, uncharged. A range without postings costs its one
  // read, and the next range opens in the same step.
  const PointFilter everywhere{PointFilter::Bbox{{-180, 180, -90, 90}}};
  BudgetMeter meter(QueryBudget{});
  EXPECT_EQ(walk(everywhere, {}, meter), "end");
  EXPECT_EQ(meter.used().spatial_postings, 0u);
  const uint32_t zero = hilbert(0, 10), east = hilbert(175, 10);  // sequences 5 and 6; 1
  EXPECT_EQ(walk(everywhere, {{0, 0}, {zero, zero}}, meter), "5 6 end");
  // One read for the range without postings, then points 5 and 6 and the end: 4.
  EXPECT_EQ(meter.used().spatial_postings, 4u);

  // Resumed at a Hilbert index between two ranges: the next range, from its
  // start; above the last range: over at once.
  const uint32_t low = std::min(zero, east), high = std::max(zero, east);
  // There has to be a free index between the two ranges for the resume point to fall into.
  ASSERT_LT(low + 1, high);
  const std::vector<index::spatial::HilbertRange> two = {{low, low}, {high, high}};
  // The resume payload is the Hilbert index as four big-endian bytes.
  const auto be = [](uint32_t h) { return Bytes{uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)}; };
  const auto between = resume_at(5, table.collection(), 3, be(low + 1));
  EXPECT_EQ(walk(everywhere, two, meter, &between), high == zero ? "5 6 end" : "1 end");
  const auto above = resume_at(6, table.collection(), 3, be(high + 1));
  BudgetMeter fresh(QueryBudget{});
  EXPECT_EQ(walk(everywhere, two, fresh, &above), "end");
  EXPECT_EQ(fresh.used().spatial_postings, 0u);
  // Two bytes cannot be a Hilbert index, so the payload is refused instead of being padded.
  const auto torn = resume_at(6, table.collection(), 3, {1, 2});
  EXPECT_EQ(walk(everywhere, two, fresh, &torn), "Database(Corrupt(\"resume point payload\"))");
}

// An entity has a posting in each cell its shape touches, so the walk has to remember what it
// gave. The stored box is compared with the filter's box before an entity comes out, which drops
// entity 6.
TEST_F(CursorTest, GeometryCellsYieldEachEntityOnce) {
  using index::spatial::FloatBox;
  catalog::IndexDescriptor shapes;
  shapes.id = 77;
  shapes.collection = 4;
  shapes.family = catalog::IndexFamily::SpatialGeometry;
  // Resizing makes a value longer with filler bytes or cuts it short. A value of 20 bytes is still
  // read by its first 16, and one of 15 is damaged.
  const auto box = [](FloatBox b, size_t length = 16) {
    const auto bytes = index::spatial::encode_geometry_box(b);
    Bytes value(bytes.begin(), bytes.end());
    value.resize(length, 0xEE);
    return value;
  };
  const FloatBox near{1, 2, 1, 2}, far{50, 60, 50, 60};
  // Entity 5 in three cells at level 8, entity 6 far from the box, entity 7
  // with a longer value; entity 9 at level 0.
  for (uint32_t cell : {10, 11, 12}) put_raw(index::spatial::geometry_posting_key(77, 8, cell, 5), box(near));
  put_raw(index::spatial::geometry_posting_key(77, 8, 11, 6), box(far));
  put_raw(index::spatial::geometry_posting_key(77, 8, 12, 7), box(near, 20));
  put_raw(index::spatial::geometry_posting_key(77, 0, 0, 9), box(near));
  // Each range is first cell, last cell and level. The split between cells 11 and 12 puts entity 5
  // in two ranges, so the repeats are caught across ranges as well as inside one.
  GeometryFilterCover cover{{{0, 0, 0}, {10, 11, 8}, {12, 20, 8}}, FloatBox{0, 3, 0, 3}, false};
  const auto walk = [&](const ResumePoint* resume, BudgetMeter& meter) {
    return opened_and_drained(db(), {PreparedDriver::Geometry{shapes, cover, 0, false}}, opening(4, resume), meter);
  };
  BudgetMeter meter(QueryBudget{});
  // Level 0 is walked first, so entity 9 leads. None of them proves filter 0, as a box that meets
  // the filter's box does not settle the shape itself.
  EXPECT_EQ(walk(nullptr, meter), "9+ 5+ 7+ end");
  // Resumed at level 8, cell 12: the level-0 range is never read.
  BudgetMeter resumed(QueryBudget{});
  // The payload is one byte for the level and four big-endian bytes for the cell.
  const auto at = resume_at(5, 4, 4, {8, 0, 0, 0, 12});
  EXPECT_EQ(walk(&at, resumed), "5+ 7+ end");
  // Entities 5 and 7 in cell 12 and the end.
  EXPECT_EQ(resumed.used().spatial_postings, 3u);

  // Cell 13 comes after the good postings, so those are given before the error.
  put_raw(index::spatial::geometry_posting_key(77, 8, 13, 8), box(near, 15));
  EXPECT_EQ(walk(nullptr, meter), "9+ 5+ 7+ Database(Corrupt(\"spatial geometry posting value\"))");
  // Nothing in this test was committed, so this clears all the planted postings and leaves the
  // next one alone in the index.
  must(db().rollback());
  auto seven = index::spatial::geometry_posting_prefix(77);
  // The key is level 7, cell 1 and sequence 1. It sorts between the cover's levels 0 and 8, and
  // the walk reports it instead of stepping over it.
  seven.insert(seven.end(), {7, 0, 0, 0, 1, 0x81, 1});
  put_raw(seven, box(near));
  EXPECT_EQ(walk(nullptr, meter), "Database(Corrupt(\"spatial geometry posting level\"))");
}

TEST_F(CursorTest, OpeningRefusesAFailedDatabase) {
  const uint32_t c = fixture.add_collection("c", {});
  BudgetMeter meter(QueryBudget{});
  // The collection is created first, while the database still accepts writes.
  db().poison();
  EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::Entities{}}, opening(c), meter), "Database(Failed)");
  EXPECT_EQ(opened_and_drained(db(), {PreparedDriver::Keys{}}, opening(c), meter), "Database(Failed)");
}

// Random and truncated keys and values under every walked prefix: each walk
// gives its candidates and the end, or stops with Corrupt; never a crash.
TEST_F(CursorTest, RandomEntriesGiveTheEndOrCorrupt) {
  testing::TextTable table{fixture, "things", {{"n", Kind::Int}, {"e", Kind::vector(2)}}};
  const uint32_t c = table.collection();
  const uint64_t scalar = fixture.add_scalar_index(c, "n_shared", "n", Kind::Int);
  const auto n_index = must(db().index_descriptor(scalar));
  // The three vector descriptors share id 90 and differ in family only, since each family has a
  // key prefix of its own. The point and geometry indexes get ids 91 and 92.
  catalog::IndexDescriptor exact;
  exact.id = 90;
  exact.collection = c;
  exact.family = catalog::IndexFamily::ExactVector;
  exact.field = "e";
  exact.kind = Kind::vector(2);
  auto quantized = exact;
  quantized.family = catalog::IndexFamily::QuantizedVector;
  auto vamana = exact;
  vamana.family = catalog::IndexFamily::VamanaGraph;
  auto points = exact;
  points.id = 91;
  points.family = catalog::IndexFamily::SpatialPoint;
  auto shapes = exact;
  shapes.id = 92;
  shapes.family = catalog::IndexFamily::SpatialGeometry;
  // Levels 8 and 12 have 4^8 and 4^12 cells, so these ranges take in every cell of each level and
  // the box is the whole world.
  const GeometryFilterCover every_cell{
      {{0, 0, 0}, {0, 0xFFFF, 8}, {0, 0xFFFFFF, 12}}, index::spatial::FloatBox{-180, 180, -90, 90}, true};
  for (int i = 0; i < 4; ++i) must(table.insert(doc(R"({"n": )" + std::to_string(i) + "}")));
  // Committed so that the rollback at the start of each round returns to these four rows.
  must(db().commit());

  const Bytes prefixes[] = {
      catalog::keyspace_prefix(catalog::tag::ROW, c),
      catalog::keyspace_prefix(catalog::tag::EXTERNAL_KEY, c),
      index::scalar::scalar_posting_prefix(scalar, {}),
      index::vector::exact_vector_prefix(90),
      index::vector::quantized_vector_prefix(90),
      index::vector::vamana_node_prefix(90),
      index::spatial::index_posting_prefix(91),
      index::spatial::geometry_posting_prefix(92),
  };
  // There is at least one driver for each prefix above. The spatial and the nearest driver both
  // read the postings of index 91.
  const PreparedDriver drivers[] = {
      {PreparedDriver::Entities{}},
      {PreparedDriver::Keys{}},
      {PreparedDriver::Scalar{0, n_index, ScalarKeyRange::Range{}}},
      {PreparedDriver::ExactVector{exact}},
      {PreparedDriver::QuantizedVector{quantized}},
      {PreparedDriver::VamanaVector{vamana}},
      {PreparedDriver::Spatial{{index::spatial::PointFilter::Bbox{{-180, 180, -90, 90}}}, points,
                               {index::spatial::WHOLE_POINT_GRID}, 0, true}},
      {PreparedDriver::Geometry{shapes, every_cell, 0, true}},
      {PreparedDriver::Nearest{std::nullopt, std::nullopt, points, 0, 0}},
  };
  // A fixed seed repeats the same entries from run to run with the same standard library.
  std::mt19937 rng(38);
  const auto random_bytes = [&](size_t most) {
    Bytes bytes(std::uniform_int_distribution<size_t>(0, most)(rng));
    // Two bytes in three fall between 0x80 and 0x83, where short integer keys begin. Many tails
    // therefore get past the first byte of decoding, which evenly spread bytes would seldom do.
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 3 ? 0x80 + rng() % 4 : rng());
    return bytes;
  };
  for (int round = 0; round < 200; ++round) {
    must(db().rollback());
    for (const auto& prefix : prefixes) {
      Bytes key = prefix;
      const auto tail = random_bytes(12);
      key.insert(key.end(), tail.begin(), tail.end());
      put_raw(key, random_bytes(24));
    }
    for (const bool descending : {false, true}) {
      for (const auto& driver : drivers) {
        // Sets all the flags, so the code that copies rows, keys and postings into candidates
        // meets the damaged entries too.
        DriverOpening o = opening(c, nullptr, ~0u);
        o.descending = descending;
        // The opening holds only a pointer to this walk, so it is declared before the cursor and
        // outlives it. Each driver gets a new one, as a walk keeps state.
        NearestWalk walk(points, round % 3, std::nullopt, 0, 0);
        o.nearest_walk = &walk;
        auto cursor = open_candidate_driver(db(), driver, o);
        // Damaged entries must not stop a driver from opening; they are reported by a step.
        ASSERT_TRUE(cursor) << cursor.error().display();
        // Done in one of the two passes, so the exact locators are walked both alone and followed
        // by the rows without one. The other cursors come back unchanged.
        if (descending) *cursor = must(add_missing_vector_walk(std::move(*cursor), db()));
        BudgetMeter meter(QueryBudget{});
        const std::string walked = drained(*cursor, meter, c);
        // The text "end, then more" matches neither form and does not contain Corrupt, so a cursor
        // that goes on after its end fails here.
        if (!walked.ends_with(" end") && walked != "end") {
          EXPECT_NE(walked.find("Corrupt"), std::string::npos) << walked;
        }
        if (std::holds_alternative<PreparedDriver::Geometry>(driver.value) ||
            std::holds_alternative<PreparedDriver::Nearest>(driver.value)) {
          std::istringstream words(walked);
          std::set<std::string> yielded;
          // These two drivers may meet an entity in several postings and have to give it once. The
          // words of an error message go into the same set.
          for (std::string word; words >> word;) EXPECT_TRUE(yielded.insert(word).second) << walked;
        }
      }
    }
  }
}

TEST(VectorWorkTest, MembershipRowTest) {
  // Sixteen set bits stand for sequences 1 to 16, so 17 is past the end and 0 has no bit.
  const MembershipSet two_bytes = bitmap_of({0xFF, 0xFF});
  const MembershipSet listed = list_of({3, 7, 9});
  const MembershipSet overflow{MembershipSet::Overflow{}};
  const MembershipSet* none[] = {nullptr};
  // With no sets there is nothing to fail, so even sequence 0 passes.
  EXPECT_TRUE(passes_membership_sets(std::span(none, 0), 0));
  const MembershipSet* bitmap[] = {&two_bytes};
  EXPECT_TRUE(passes_membership_sets(bitmap, 16));
  EXPECT_FALSE(passes_membership_sets(bitmap, 17));
  EXPECT_FALSE(passes_membership_sets(bitmap, 0));
  const MembershipSet* both[] = {&two_bytes, &listed};
  const auto test = membership_row_test(both);
  EXPECT_TRUE(test(7));
  // Sequence 8 is in the bitmap but not in the list, and a row has to be in each set.
  EXPECT_FALSE(test(8));
  const MembershipSet* overflowed[] = {&overflow};
  // A set that overflowed admits nothing. Both ends of the range are tried because a position is
  // worked out as the sequence minus one.
  for (const uint64_t s : std::initializer_list<uint64_t>{0, 1, 7, UINT64_MAX}) EXPECT_FALSE(passes_membership_sets(overflowed, s));
}

TEST(VectorWorkTest, ChargesStashTheCauseAndAnswerCancelled) {
  QueryBudget budget;
  budget.candidates = 10;
  budget.vector_sidecars = 12;
  BudgetMeter meter(budget);
  std::optional<run::QueryError> stashed;

  // Kind 1 charges lanes, the count times the width: 10 x 128 = 1,280. Kind 0 charges candidates.
  auto filtered = charge_filtered_scan_work(meter, stashed, 128);
  ASSERT_TRUE(filtered(1, 10));
  EXPECT_EQ(meter.used().vector_lanes, 1280u);
  EXPECT_EQ(meter.used().candidates, 0u);
  // Puts the counter right at its limit, so the next charge of 5 is refused at 15.
  meter.used().candidates = 10;
  // The callback can return only an engine error, so it answers Cancelled and leaves the real
  // cause in the stash for the caller to pick up.
  EXPECT_EQ(filtered(0, 5).error().kind(), Error::Kind::Cancelled);
  EXPECT_EQ(stashed->display(), "BudgetExceeded { resource: Candidates, limit: 10, attempted: 15 }");
  EXPECT_EQ(meter.used().vector_locators, 0u);

  meter.used().candidates = 0;
  meter.used().vector_sidecars = 10;
  stashed.reset();
  auto exact = charge_work_callback(meter, stashed, 2, BudgetResource::VectorSidecars);
  // Four more sidecars on top of 10 would make 14, above the limit of 12.
  EXPECT_FALSE(exact(1, 4));
  // Candidates are charged before the sidecars and stay charged when the second charge is refused.
  // The refused counter itself keeps its old value.
  EXPECT_EQ(meter.used().candidates, 4u);
  EXPECT_EQ(meter.used().vector_sidecars, 10u);
  EXPECT_EQ(stashed->display(), "BudgetExceeded { resource: VectorSidecars, limit: 12, attempted: 14 }");
  ASSERT_TRUE(exact(7, 3));  // any kind but 1 is examined work
  EXPECT_EQ(meter.used().vector_locators, 3u);

  // A cancel is the search's own answer; nothing is stashed.
  const run::InterruptCheck stop = [] { return true; };
  // The meter is given the address of the check, so the check has to outlive it.
  BudgetMeter interrupted(QueryBudget{}, &stop);
  stashed.reset();
  EXPECT_FALSE(charge_work_callback(interrupted, stashed, 2, BudgetResource::VectorLocators)(1, 1));
  EXPECT_FALSE(stashed);
}

}  // namespace
}  // namespace dravino::engine::query::cursors
