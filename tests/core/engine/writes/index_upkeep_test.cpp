// Scalar index upkeep through document writes, and the index entry access
// beneath it: unique checks, NULL keys, expression keys, lifecycle states,
// and the per-index tree whose root the descriptor records.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/database/open.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "core/engine/database/index_spec.h"
#include "core/engine/store/scalar_key.h"
#include "core/engine/writes/write_pass.h"
#include "support/catalog_fixture.h"
#include "support/managed_collection.h"
#include "support/text_index_check.h"
#include "support/text_table.h"

namespace dravino::engine::writes {
namespace {

using store::Kind;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

std::vector<uint8_t> text_key(const std::string& text) {
  const JsonValue value = text;
  return must(store::ScalarKey::encode_value(Kind::Text, &value));
}

std::vector<uint8_t> int_key(int64_t n) {
  const JsonValue value = n;
  return must(store::ScalarKey::encode_value(Kind::Int, &value));
}

// Whether the index holds the posting of (`scalar_key`, `sequence`).
bool holds(database::Database& db, uint64_t index, const std::vector<uint8_t>& scalar_key, uint64_t sequence) {
  const auto descriptor = must(db.index_descriptor(index));
  return must(db.index_get(descriptor, index::scalar::scalar_posting_key(index, scalar_key, sequence))).has_value();
}

const std::vector<uint8_t> NULL_KEY = {0x00};

// SET n = <member> + 1, which reads that member alone.
class UpkeepRowIncrement final : public writes::SetEvaluator {
 public:
  explicit UpkeepRowIncrement(std::string member) : member_{std::move(member)} {}
  Result<JsonValue> evaluate(const JsonValue& row) override { return row.at(member_[0]).get<int64_t>() + 1; }
  std::optional<std::span<const std::string>> reads() const override { return member_; }

 private:
  std::array<std::string, 1> member_;
};

// A clash is refused before the row's first write, the plain index ahead
// of the unique one untouched, so the transaction goes on.
TEST(IndexUpkeep, AUniqueClashIsRefusedBeforeAnyWriteWhileNullNeverClashes) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"f", Kind::Int}, {"g", Kind::Int}}}));
  fixture.add_scalar_index(c, "plain", "g", Kind::Int);
  const uint64_t unique = fixture.add_scalar_index(c, "i", "f", Kind::Int, true, true);
  must(db.put(c, "a", {{"f", 1}, {"g", 1}}));
  must(db.put(c, "a", {{"f", 1}, {"g", 2}}));  // a row keeps its own value
  must(db.put(c, "n1", JsonValue::object()));
  must(db.put(c, "n2", {{"f", nullptr}}));
  EXPECT_TRUE(holds(db, unique, NULL_KEY, 2) && holds(db, unique, NULL_KEY, 3));
  must(db.put(c, "b", {{"f", 2}}));
  fixture.commit_and_reopen();

  auto& reopened = fixture.db();
  const std::string clash =
      "Constraint { sqlstate: \"23505\", message: \"duplicate key value violates unique constraint `i`: Key (f) "
      "already exists\" }";
  EXPECT_EQ(outcome(reopened.put(c, "b", {{"f", 1}, {"g", 5}})), clash) << "a row written before";
  EXPECT_EQ(outcome(reopened.put(c, "new", {{"f", 2}, {"g", 6}})), clash) << "a row not written yet";
  EXPECT_FALSE(reopened.poisoned());
  const uint64_t plain = must(reopened.live_collection_indexes(c)).front().id;
  EXPECT_FALSE(holds(reopened, plain, int_key(5), 4) || holds(reopened, plain, int_key(6), 5));
  must(reopened.put(c, "b", {{"f", 3}}));  // the transaction goes on
  must(reopened.commit());
  EXPECT_TRUE(holds(reopened, unique, int_key(3), 4));
  EXPECT_FALSE(holds(reopened, unique, int_key(2), 4));
}

// A row image that one of the collection's indexes cannot file is refused
// with that family's text by put, insert, merge and UPDATE alike, before the
// row's first write: the Database stays usable, the stored row is unchanged
// and no new row appears.
TEST(IndexUpkeep, ARowAnIndexCannotFileIsRefusedBeforeAnyWrite) {
  using database::IndexSpec;
  struct Case {
    const char* field;
    JsonValue bad;
    const char* refusal;
  } cases[] = {
      {"s", std::string(1025, 'x'), "scalar Text index value exceeds 1024 UTF-8 bytes"},
      {"t", "a " + std::string(129, 'w'), "indexed term exceeds 128 UTF-8 bytes"},
      {"g", JsonValue::parse(R"({"type":"LineString","coordinates":[]})"), "indexed geometry must not be empty"},
      {"g", JsonValue::parse(R"({"type":"MultiPolygon","coordinates":[[]]})"), "indexed geometry must not be empty"},
  };
  CatalogFixture fixture;
  const uint32_t c = must(fixture.db().create_collection(
      "public", "c", {{{"s", Kind::Text}, {"t", Kind::Text}, {"p", Kind::Point}, {"g", Kind::Geo}}}));
  // The scalar index comes last, so that the other families' upkeep would
  // have written before it refused.
  must(fixture.db().create_index(c, "text", IndexSpec{IndexSpec::Text{"t"}}));
  must(fixture.db().create_index(c, "at", IndexSpec{IndexSpec::SpatialPoint{"p"}}));
  must(fixture.db().create_index(c, "shape", IndexSpec{IndexSpec::SpatialGeometry{"g"}}));
  must(fixture.db().create_index(c, "plain", IndexSpec{IndexSpec::Scalar{"s"}}));
  const JsonValue good = {{"s", "kept"},
                          {"t", "kept words"},
                          {"p", {{"type", "Point"}, {"coordinates", {1, 2}}}},
                          {"g", JsonValue::parse(R"({"type":"Point","coordinates":[3,4]})")}};
  must(fixture.db().put(c, "a", good));
  fixture.commit_and_reopen();

  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.refusal);
    database::Database& db = fixture.db();
    JsonValue row = good;
    row[bad.field] = bad.bad;
    std::vector<writes::PatchEntry> patch;
    must(writes::check_patch(patch, bad.field, writes::PatchValue::constant(bad.bad)));
    const query::plan::QueryCandidatePlanner every_row{};
    const writes::WritePass update{&every_row, {}, c, writes::WriteKind::Update, false, patch, std::nullopt, {}};
    const std::string refused = "InvalidInput(\"" + std::string(bad.refusal) + "\")";
    EXPECT_EQ(outcome(db.put(c, "a", row)), refused) << "put over a row";
    EXPECT_EQ(outcome(db.put(c, "b", row)), refused) << "put of a new row";
    EXPECT_EQ(outcome(db.insert(c, "b", row)), refused) << "insert";
    EXPECT_EQ(outcome(db.merge_patch(c, "a", {{bad.field, bad.bad}})), refused) << "merge";
    EXPECT_EQ(outcome(db.update(update)), refused) << "UPDATE";
    EXPECT_FALSE(db.poisoned());
    must(db.put(c, "c", good));  // the same transaction goes on
    must(db.commit());
    fixture.commit_and_reopen();
    database::Database& reopened = fixture.db();
    EXPECT_EQ(must(reopened.entity_by_external_key(c, "b")), std::nullopt);
    const JsonValue stored = must(reopened.entity_by_external_key(c, "a"))->document;
    for (const char* field : {"s", "t", "p", "g"}) EXPECT_EQ(stored[field], good[field]) << field;
    EXPECT_TRUE(must(reopened.remove(c, "c")));
    must(reopened.commit());
  }
}

TEST(IndexUpkeep, ExpressionIndexesFileTheFoldedTextAndTheMemberText) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"t", Kind::Text}, {"j", Kind::Json}}}));
  const uint64_t lower =
      fixture.add_scalar_index(c, "lower_t", "t", Kind::Text, true, true, catalog::IndexExpression::lower());
  const uint64_t member =
      fixture.add_scalar_index(c, "j_m", "j", Kind::Text, true, false, catalog::IndexExpression::json_member("m"));
  must(db.put(c, "r1", {{"t", "ABC"}, {"j", {{"m", 5}}}}));
  must(db.put(c, "r2", {{"t", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}, {"j", {{"m", {1}}}}}));  // ΟΔΟΣ
  EXPECT_TRUE(holds(db, lower, text_key("abc"), 1));
  EXPECT_TRUE(holds(db, member, text_key("5"), 1));
  EXPECT_TRUE(holds(db, member, NULL_KEY, 2)) << "an array member files NULL";
  EXPECT_TRUE(holds(db, lower, text_key("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"), 2)) << "a final sigma folds to ς";
  must(db.commit());

  for (const char* clash : {"abc", "Abc", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}) {
    EXPECT_EQ(outcome(fixture.db().put(c, "r3", {{"t", clash}})).substr(0, 12), "Constraint {") << clash;
    must(fixture.reopen());
  }
}

// A write reads each index's value of the new image once, in its check, and
// the upkeep files what was read: interleaved families over two fields of one
// row must each file their own field's value, on insert and on replace.
TEST(IndexUpkeep, EachIndexFilesItsOwnValueOfTheImageTheCheckRead) {
  CatalogFixture fixture;
  testing::TextTable table{fixture, "c", {{"t", Kind::Text}, {"n", Kind::Int}}};
  auto& db = fixture.db();
  const uint32_t c = table.collection();
  const uint64_t by_n = fixture.add_scalar_index(c, "by_n", "n", Kind::Int, true);
  const uint64_t text = table.add_index("t_text", "t");
  const uint64_t lower =
      fixture.add_scalar_index(c, "lower_t", "t", Kind::Text, true, false, catalog::IndexExpression::lower());
  const uint64_t a = must(table.insert({{"t", "Red Fox"}, {"n", 1}}));
  must(table.update(a, {{"t", "Blue Whale Swims"}, {"n", 2}}));
  const uint64_t b = must(table.insert({{"t", "Owl"}, {"n", 3}}));
  struct Posting {
    uint64_t index;
    std::vector<uint8_t> key;
    uint64_t sequence;
    bool held;
  };
  const Posting postings[] = {{by_n, int_key(2), a, true},
                              {by_n, int_key(1), a, false},
                              {by_n, int_key(3), b, true},
                              {lower, text_key("blue whale swims"), a, true},
                              {lower, text_key("red fox"), a, false},
                              {lower, text_key("owl"), b, true}};
  for (const Posting& p : postings) EXPECT_EQ(holds(db, p.index, p.key, p.sequence), p.held) << p.index << " " << p.sequence;
  EXPECT_EQ(testing::text_index_disagreement(db, text), "");
  EXPECT_EQ(testing::text_index_records(db, text).at("x"), "2 4") << "two documents of 3 and 1 tokens";
}

// An UPDATE pass leaves alone only the ready indexes over fields the write
// cannot change. One over a column the patch sets moves, whether a literal
// or an expression over another column sets it, and so does one over the
// managed update time the write stamps; one over an untouched column keeps
// its posting, and a unique one over a column the patch does not set is no
// clash with the row's own posting.
TEST(IndexUpkeep, AnUpdateMovesEveryIndexOverAFieldTheWriteChanges) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  auto clock = std::make_shared<testing::SettableClock>();
  db.set_clock(clock);
  const uint32_t c = testing::managed_collection(db, "c", {{"n", Kind::Int}, {"f", Kind::Int}, {"t", Kind::Text}});
  const auto ready = [&](uint64_t index) {
    auto descriptor = must(db.index_descriptor(index));
    descriptor.lifecycle = {catalog::IndexState::Ready, 0};
    must(db.write_index_descriptor(descriptor));
    return index;
  };
  const uint64_t by_n = ready(fixture.add_scalar_index(c, "by_n", "n", Kind::Int, true));
  const uint64_t by_f = ready(fixture.add_scalar_index(c, "by_f", "f", Kind::Int, true, true));
  const uint64_t lower_t =
      ready(fixture.add_scalar_index(c, "lower_t", "t", Kind::Text, true, false, catalog::IndexExpression::lower()));
  const uint64_t updated = ready(fixture.add_scalar_index(c, "updated", "_updated_unix", Kind::Int, true));
  must(db.put(c, "a", {{"n", 1}, {"f", 10}, {"t", "Ab"}}));
  must(db.put(c, "b", {{"n", 2}, {"f", 20}, {"t", "Cd"}}));
  must(db.commit());

  clock->seconds += 5;
  std::vector<writes::PatchEntry> patch;
  must(writes::check_patch(patch, "n", writes::PatchValue::computed(std::make_shared<UpkeepRowIncrement>("f"))));
  must(writes::check_patch(patch, "t", writes::PatchValue::constant("XY")));
  const query::plan::QueryCandidatePlanner every_row{};
  const writes::WritePass update{&every_row, {}, c, writes::WriteKind::Update, false, patch, std::nullopt, {}};
  EXPECT_EQ(must(db.update(update)).rows_written, 2u);
  must(db.commit());
  must(fixture.reopen());

  struct Posting {
    uint64_t index;
    std::vector<uint8_t> key;
    uint64_t sequence;
    bool held;
  };
  const Posting postings[] = {{by_n, int_key(11), 1, true},       {by_n, int_key(1), 1, false},
                              {by_n, int_key(21), 2, true},       {by_f, int_key(10), 1, true},
                              {by_f, int_key(20), 2, true},       {lower_t, text_key("xy"), 1, true},
                              {lower_t, text_key("ab"), 1, false}, {lower_t, text_key("cd"), 2, false},
                              {updated, int_key(1'700'000'005), 2, true}, {updated, int_key(1'700'000'000), 2, false}};
  for (const Posting& p : postings) {
    EXPECT_EQ(holds(fixture.db(), p.index, p.key, p.sequence), p.held) << p.index << " " << p.sequence;
  }
}

// SET n = n + 1, but n + 100000 for every seventh n: most postings move
// within their leaf, the others to a leaf of their own.
class UpkeepRowShift final : public writes::SetEvaluator {
 public:
  static int64_t shifted(int64_t n) { return n % 7 == 0 ? n + 100'000 : n + 1; }
  Result<JsonValue> evaluate(const JsonValue& row) override { return shifted(row.at("n").get<int64_t>()); }
  std::optional<std::span<const std::string>> reads() const override { return member_; }

 private:
  std::array<std::string, 1> member_{"n"};
};

// An UPDATE pass over thousands of rows moves each posting of the field it
// writes, through one look at the leaf where the tree allows it and by a
// removal and an insert elsewhere: whichever way, every new posting is filed
// and every old one is gone once committed.
TEST(IndexUpkeep, AnUpdatePassMovesEveryPostingOfItsRows) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  const uint64_t by_n = fixture.add_scalar_index(c, "by_n", "n", Kind::Int, true);
  auto descriptor = must(db.index_descriptor(by_n));
  descriptor.lifecycle = {catalog::IndexState::Ready, 0};
  must(db.write_index_descriptor(descriptor));
  constexpr int64_t ROWS = 4000;
  std::vector<uint64_t> sequences;
  for (int64_t i = 0; i < ROWS; ++i) {
    sequences.push_back(must(db.put(c, "k" + std::to_string(i), {{"n", 2 * i}})).sequence);
  }
  must(db.commit());

  std::vector<writes::PatchEntry> patch;
  must(writes::check_patch(patch, "n", writes::PatchValue::computed(std::make_shared<UpkeepRowShift>())));
  const query::plan::QueryCandidatePlanner every_row{};
  const writes::WritePass update{&every_row, {}, c, writes::WriteKind::Update, false, patch, std::nullopt, {}};
  EXPECT_EQ(must(db.update(update)).rows_written, static_cast<uint64_t>(ROWS));
  fixture.commit_and_reopen();

  for (int64_t i = 0; i < ROWS; ++i) {
    const int64_t n = 2 * i;
    ASSERT_TRUE(holds(fixture.db(), by_n, int_key(UpkeepRowShift::shifted(n)), sequences[i])) << n;
    ASSERT_FALSE(holds(fixture.db(), by_n, int_key(n), sequences[i])) << n;
  }
}

// A rewrite that no index reads the prior image for builds the new image
// from the stored one without a copy; one with an index the patch may move
// keeps the stored image for it. Both must leave the row whole and every
// posting where it belongs, whatever the index's field and state.
TEST(IndexUpkeep, AnUpdateKeepsThePriorImageForEveryIndexThatReadsIt) {
  struct Case {
    const char* name;
    const char* field;  // of the unique index; none for no index
    catalog::IndexState state;
  };
  const Case cases[] = {
      {"no index", nullptr, catalog::IndexState::Ready},
      {"ready over an untouched field", "f", catalog::IndexState::Ready},
      {"ready over the patched field", "n", catalog::IndexState::Ready},
      {"building over an untouched field", "f", catalog::IndexState::Building},
      {"building over the patched field", "n", catalog::IndexState::Building},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CatalogFixture fixture;
    auto& db = fixture.db();
    const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"f", Kind::Int}}}));
    std::optional<uint64_t> index;
    if (k.field) {
      index = fixture.add_scalar_index(c, "by", k.field, Kind::Int, true, true);
      auto descriptor = must(db.index_descriptor(*index));
      descriptor.lifecycle = {k.state, 0};
      must(db.write_index_descriptor(descriptor));
    }
    must(db.put(c, "a", {{"n", 1}, {"f", 10}, {"x", "kept"}}));
    must(db.put(c, "b", {{"n", 2}, {"f", 20}}));
    must(db.commit());

    std::vector<writes::PatchEntry> patch;
    must(writes::check_patch(patch, "n", writes::PatchValue::computed(std::make_shared<UpkeepRowIncrement>("f"))));
    const query::plan::QueryCandidatePlanner every_row{};
    const writes::WritePass update{&every_row, {}, c, writes::WriteKind::Update, false, patch, std::nullopt, {}};
    EXPECT_EQ(must(db.update(update)).rows_written, 2u);
    must(db.commit());
    must(fixture.reopen());

    auto& reopened = fixture.db();
    const auto row_a = must(reopened.get_entity_row(store::EntityId{1, {c}}));
    const auto row_b = must(reopened.get_entity_row(store::EntityId{2, {c}}));
    ASSERT_TRUE(row_a && row_b);
    EXPECT_EQ(json::render_json(*row_a), R"({"__zq_key":"a","f":10,"n":11,"x":"kept"})");
    EXPECT_EQ(json::render_json(*row_b), R"({"__zq_key":"b","f":20,"n":21})");
    if (!index) continue;
    const bool on_n = std::string_view(k.field) == "n";
    struct Posting {
      int64_t value;
      uint64_t sequence;
      bool held;
    };
    using Postings = std::array<Posting, 4>;
    const Postings postings = on_n ? Postings{{{11, 1, true}, {21, 2, true}, {1, 1, false}, {2, 2, false}}}
                                   : Postings{{{10, 1, true}, {20, 2, true}, {11, 1, false}, {21, 2, false}}};
    for (const Posting& p : postings) {
      EXPECT_EQ(holds(reopened, *index, int_key(p.value), p.sequence), p.held) << p.value << " " << p.sequence;
    }
  }
}

// A DELETE pass reads of its rows only what their indexes read when each
// index reads one declared column, and the whole row otherwise (a row
// written before the layout gained a column). Either way every posting of
// every row goes.
TEST(IndexUpkeep, ADeletePassTakesOutEveryPostingHoweverItReadsTheRow) {
  using Postings = std::vector<std::pair<std::vector<uint8_t>, uint64_t>>;
  struct Case {
    const char* name;
    const char* field;
    Kind kind;
    std::optional<catalog::IndexExpression> expression;
    bool older_layout;
    Postings postings;  // of rows a, b and c
  };
  const Case cases[] = {
      {"a declared column", "n", Kind::Int, std::nullopt, false, {{int_key(1), 1}, {NULL_KEY, 2}, {NULL_KEY, 3}}},
      {"a folded declared column", "t", Kind::Text, catalog::IndexExpression::lower(), false,
       {{text_key("ab"), 1}, {text_key("cd"), 2}, {NULL_KEY, 3}}},
      {"rows of an older layout", "n", Kind::Int, std::nullopt, true, {{int_key(1), 1}, {NULL_KEY, 2}, {NULL_KEY, 3}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CatalogFixture fixture;
    auto& db = fixture.db();
    const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"t", Kind::Text}}}));
    const uint64_t by = fixture.add_scalar_index(c, "by", k.field, k.kind, true, false, k.expression);
    const uint64_t by_t = fixture.add_scalar_index(c, "by_t", "t", Kind::Text, true);
    must(db.put(c, "a", {{"n", 1}, {"t", "Ab"}, {"x", "p"}}));
    must(db.put(c, "b", {{"n", nullptr}, {"t", "Cd"}}));
    must(db.put(c, "c", JsonValue::object()));
    if (k.older_layout) must(db.alter_collection(c, {{{"n", Kind::Int}, {"t", Kind::Text}, {"z", Kind::Int}}}));
    must(db.commit());
    for (const auto& [key, sequence] : k.postings) ASSERT_TRUE(holds(db, by, key, sequence)) << sequence;
    ASSERT_TRUE(holds(db, by_t, text_key("Ab"), 1));

    const query::plan::QueryCandidatePlanner every_row{};
    const writes::WritePass remove{&every_row, {}, c, writes::WriteKind::Delete, false, {}, std::nullopt, {}};
    EXPECT_EQ(must(db.update(remove)).rows_written, 3u);
    must(db.commit());
    must(fixture.reopen());
    for (const auto& [key, sequence] : k.postings) EXPECT_FALSE(holds(fixture.db(), by, key, sequence)) << sequence;
    const Postings by_t_postings = {{text_key("Ab"), 1}, {text_key("Cd"), 2}, {NULL_KEY, 3}};
    for (const auto& [key, sequence] : by_t_postings) EXPECT_FALSE(holds(fixture.db(), by_t, key, sequence)) << sequence;
  }
}

TEST(IndexUpkeep, ADroppingIndexGetsNoEntriesAndABuildingOneDoes) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"t", Kind::Text}}}));
  const uint64_t building = fixture.add_scalar_index(c, "building", "t", Kind::Text, true);
  const uint64_t dropping = fixture.add_scalar_index(c, "dropping", "t", Kind::Text, true);
  auto descriptor = must(db.index_descriptor(dropping));
  descriptor.lifecycle.state = catalog::IndexState::Dropping;
  must(db.write_index_descriptor(descriptor));
  must(db.put(c, "k", {{"t", "x"}}));
  EXPECT_TRUE(holds(db, building, text_key("x"), 1));
  EXPECT_EQ(must(db.index_descriptor(dropping)).tree->root, 0u) << "no entry, so no tree";
}

// A spatial point index keeps nothing of what the check reads, yet a put
// files its row in the index's own tree: only a check that met no index
// spares the upkeep.
TEST(IndexUpkeep, AnIndexWhoseCheckKeepsNothingStillFilesAPut) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"p", Kind::Point}}}));
  must(db.create_index(c, "point", database::IndexSpec{database::IndexSpec::SpatialPoint{"p"}}));
  must(db.put(c, "a", {{"p", {{"type", "Point"}, {"coordinates", {1, 2}}}}}));
  const auto indexes = must(db.live_collection_indexes(c));
  ASSERT_EQ(indexes.size(), 1u);
  ASSERT_TRUE(indexes[0].tree.has_value());
  EXPECT_NE(indexes[0].tree->root, 0u) << "the row's entry made the index's tree";
}

TEST(IndexUpkeep, TheDescriptorRecordsEveryRootItsTreeMovesTo) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  const uint64_t index = fixture.add_scalar_index(c, "i", "n", Kind::Int, true, true);
  auto descriptor = must(db.index_descriptor(index));
  EXPECT_EQ(must(db.index_get(descriptor, NULL_KEY)), std::nullopt) << "no tree yet, no page read";
  EXPECT_EQ(must(db.index_range(descriptor, NULL_KEY)).has_value(), false);
  EXPECT_EQ(must(database::open_tree_cursor(db, descriptor, NULL_KEY)).has_value(), false);

  must(db.put(c, "k0", {{"n", 0}}));
  const uint32_t first_root = must(db.index_descriptor(index)).tree->root;
  EXPECT_NE(first_root, 0u) << "the first entry creates the tree";
  const uint64_t generation = db.catalog_generation();
  must(db.put(c, "k1", {{"n", 1}}));
  EXPECT_EQ(db.catalog_generation(), generation) << "an entry that keeps the root rewrites no descriptor";

  constexpr int ROWS = 3000;
  for (int i = 2; i < ROWS; ++i) must(db.put(c, "k" + std::to_string(i), {{"n", i}}));
  const uint32_t grown_root = must(db.index_descriptor(index)).tree->root;
  EXPECT_NE(grown_root, first_root) << "the root split";
  fixture.commit_and_reopen();

  auto& reopened = fixture.db();
  for (int i = 0; i < ROWS - 5; ++i) must(reopened.remove(c, "k" + std::to_string(i)));
  descriptor = must(reopened.index_descriptor(index));
  EXPECT_NE(descriptor.tree->root, grown_root) << "the emptied root collapsed";
  for (int i = ROWS - 5; i < ROWS; ++i) {
    EXPECT_TRUE(must(reopened.index_get(descriptor, index::scalar::scalar_posting_key(index, int_key(i), i + 1)))) << i;
  }
  {
    const auto second_last = index::scalar::scalar_posting_key(index, int_key(ROWS - 2), ROWS - 1);
    auto range = must(reopened.index_range(descriptor, second_last));
    ASSERT_TRUE(range);
    auto start = must(store::lift(range->current()));
    ASSERT_TRUE(start);
    EXPECT_EQ(std::vector<uint8_t>(start->key.begin(), start->key.end()), second_last)
        << "a reverse range starts at its key itself";
  }
  fixture.commit_and_reopen();
  EXPECT_EQ(must(fixture.db().index_descriptor(index)).tree, descriptor.tree);
}

TEST(IndexEntries, AMalformedPostingMetByTheUniqueCheckIsDamage) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"t", Kind::Text}}}));
  const uint64_t index = fixture.add_scalar_index(c, "i", "t", Kind::Text, true, true);
  auto descriptor = must(db.index_descriptor(index));
  const std::vector<uint8_t> value = {1};
  must(db.put_index_entry(descriptor, index::scalar::scalar_posting_key(index, text_key("x"), 7), value));
  EXPECT_EQ(outcome(db.check_unique_entry(descriptor, text_key("x"), 1)), "Corrupt(\"unique scalar entry\")");
  EXPECT_EQ(outcome(db.check_unique_entry(descriptor, NULL_KEY, 1)), "ok");
}

TEST(IndexEntries, AReaderMayReadEntriesButNotWriteThem) {
  CatalogFixture fixture;
  const uint32_t c = must(fixture.db().create_collection("public", "c", {{{"t", Kind::Text}}}));
  const uint64_t index = fixture.add_scalar_index(c, "i", "t", Kind::Text, true);
  must(fixture.db().put(c, "k", {{"t", "x"}}));
  fixture.commit_and_reopen();
  fixture.close();
  std::optional<database::OpenedCatalog> opened;
  auto store = store::pagewal::open_writer_store(fixture.path(), {}, database::catalog_hooks(std::nullopt, opened));
  ASSERT_TRUE(store);
  const auto& header = opened->header;
  auto reader =
      database::Database::create(std::move(*store), database::AccessMode::ReadOnly, header.limits, header.index_fields);
  auto descriptor = must(reader->index_descriptor(index));
  EXPECT_TRUE(must(reader->index_get(descriptor, index::scalar::scalar_posting_key(index, text_key("x"), 1))));
  EXPECT_EQ(
      outcome(reader->put_index_entry(descriptor, index::scalar::scalar_posting_key(index, text_key("y"), 1), {})),
      "ReadOnly");
  EXPECT_EQ(outcome(reader->put(c, "k2", JsonValue::object())), "ReadOnly");
  EXPECT_FALSE(reader->store().dirty());
}

}  // namespace
}  // namespace dravino::engine::writes
