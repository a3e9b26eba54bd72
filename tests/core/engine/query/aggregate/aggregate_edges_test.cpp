// Aggregates at their edges over a real collection: group keys and inputs
// read from rows and carried postings, damaged postings under skip-scan
// and the posting join, the join's exact bitmap bound, and what the run
// report says of count(*) and of the candidates' walk.
#include <gtest/gtest.h>

#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/aggregate/admission.h"
#include "core/engine/query/aggregate/aggregate_page.h"
#include "core/engine/query/aggregate/group_inputs.h"
#include "core/engine/store/scalar_key.h"
#include "lang/lower/aggregate_rows.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::aggregate {
namespace {

using store::Kind;

// Runs aggregates, or single steps of them, over rows each test chooses. A test inserts its rows,
// calls ready() to mark both indexes and commit, and only then admits a plan. Some tests go on to
// read keys and inputs through hand-built candidates, others plant damage or raise a counter and
// run a whole page.
class AggregateEdgesTest : public ::testing::Test {
 protected:
  database::Database& db() { return fixture.db(); }
  // Returns the row's sequence, by which tests build candidates for it or update it later.
  uint64_t insert(const std::string& doc) { return testing::must(table.insert(*json::parse_json(doc))); }
  void ready() {
    for (uint64_t index : {k_idx, x_idx}) table.set_ready(index);
    // The commit also fixes the rows inserted before it, so a later rollback drops only what was
    // written since.
    testing::must(db().commit());
  }
  // Returns the plan by value because running a page changes it: a join that gives way rewrites
  // its shape.
  AggregatePlan admit(GroupKeySpec key, std::vector<AccumulatorSpec> accs) {
    AggregateRequest r;
    r.collection = table.collection();
    r.group_key = std::move(key);
    r.accumulators = std::move(accs);
    auto plan = admit_aggregate(db(), r);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().display());
    return std::move(*plan);
  }
  // Encodes as Int whatever it is given, a JSON null included, to get the value bytes a posting of
  // an Int index carries.
  std::vector<uint8_t> key_bytes(const JsonValue& v) { return testing::must(store::ScalarKey::encode_value(Kind::Int, &v)); }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "edges", {{"k", Kind::Int}, {"x", Kind::Int}, {"t", Kind::Text}, {"j", Kind::Json}}};
  uint64_t k_idx = fixture.add_scalar_index(table.collection(), "k_idx", "k", Kind::Int);
  uint64_t x_idx = fixture.add_scalar_index(table.collection(), "x_idx", "x", Kind::Int);
};

AccumulatorSpec edges_field(AggregateFunction f, const char* name) {
  return {AggregateInput{AggregateInput::Field{name}}, f};
}
const AccumulatorSpec kEdgesCount{std::nullopt, AggregateFunction::CountStar};

// Keeps apart a refusal, no key at all ("none") and a key that is null ("Null"), which a plain
// number could not tell.
std::string edges_shown(const run::QueryResult<std::optional<ScalarValue>>& key) {
  if (!key) return key.error().display();
  if (!*key) return "none";
  if (std::holds_alternative<ScalarValue::Null>((*key)->value)) return "Null";
  if (const auto* i = std::get_if<int64_t>(&(*key)->value)) return std::to_string(*i);
  return "other";
}

// Each key is read on its own, outside a page, from a candidate built by hand. The rows hold 15,
// -15, an explicit null and no k at all.
TEST_F(AggregateEdgesTest, GroupKeysFromRowsAndFromCarriedPostings) {
  const uint64_t fifteen = insert(R"({"k": 15, "x": 2, "t": "b"})");
  const uint64_t negative = insert(R"({"k": -15})");
  const uint64_t null_k = insert(R"({"k": null})");
  const uint64_t no_k = insert(R"({"x": 1})");
  ready();
  AggregatePlan by_field = admit({GroupKeySpec::Field{"k"}}, {kEdgesCount});
  // The divided key comes from the posting the candidate carries; the field key above comes from
  // the row.
  AggregatePlan divided = admit({GroupKeySpec::Divided{k_idx, 10}}, {kEdgesCount});
  ASSERT_FALSE(by_field.group_key.key_carried);
  ASSERT_TRUE(divided.group_key.key_carried);
  const JsonValue null_value(nullptr);
  // Builds the posting a driver would hand over: the id of the index and the encoded value.
  const auto posting = [&](uint64_t index, const JsonValue& v) {
    return DriverPosting{DriverPosting::Scalar{index, key_bytes(v)}};
  };
  struct Case {
    const char* what;
    AggregatePlan* plan;
    uint64_t sequence;
    std::optional<DriverPosting> posting;
    std::string key;
  };
  // -15 / 10 gives -1, where rounding down would give -2. The last case carries well-formed Int
  // bytes, so only the index id shows that they are not k's; accepting them would put the row in
  // group 2 / 10 = 0.
  const std::vector<Case> cases = {
      {"field", &by_field, fifteen, std::nullopt, "15"},
      {"null field", &by_field, null_k, std::nullopt, "Null"},
      {"missing field", &by_field, no_k, std::nullopt, "Null"},
      {"15 / 10", &divided, fifteen, posting(k_idx, JsonValue(int64_t{15})), "1"},
      {"-15 / 10 truncates toward zero", &divided, negative, posting(k_idx, JsonValue(int64_t{-15})), "-1"},
      {"a null posting stays Null", &divided, null_k, posting(k_idx, null_value), "Null"},
      {"no posting", &divided, fifteen, std::nullopt,
       "Database(Corrupt(\"an aggregate lost its scalar posting key\"))"},
      {"another index's posting", &divided, fifteen, posting(x_idx, JsonValue(int64_t{2})),
       "Database(Corrupt(\"an aggregate lost its scalar posting key\"))"},
  };
  for (const Case& c : cases) {
    // A new reader, row slot and meter for each case, so no row is left over from the one before
    // and the meter counts this key alone.
    RowReader reader(db());
    filters::RowSlot row;
    run::BudgetMeter meter(run::QueryBudget{});
    AggregateReads reads{db(), reader, row, meter};
    DriverCandidate candidate;
    candidate.entity = {c.sequence, store::CollectionId{table.collection()}};
    candidate.posting = c.posting;
    EXPECT_EQ(edges_shown(group_key_of(*c.plan, candidate, reads)), c.key) << c.what;
    // A field key costs one read, also where k is null or missing. A divided key costs none, even
    // when it is refused, so a lost posting is not made up for by reading the row.
    EXPECT_EQ(meter.used().primary_reads, c.plan == &by_field ? 1u : 0u) << c.what << ": a carried key reads no row";
  }
}

TEST_F(AggregateEdgesTest, InputsReadTheRowOnce) {
  const uint64_t full = insert(R"({"k": 1, "x": 2, "t": "b", "j": [1, 2]})");
  const uint64_t empty = insert(R"({"k": 1})");
  ready();
  using F = AggregateFunction;
  // Three of the four accumulators have an input, and x is used twice.
  AggregatePlan plan = admit({GroupKeySpec::Field{"k"}},
                             {edges_field(F::Sum, "x"), edges_field(F::Max, "t"), kEdgesCount, edges_field(F::Min, "x")});
  // Each call starts with an empty row slot and meter, so work holds the cost of one row. A
  // refusal gives an empty list, which cannot equal the four values expected.
  const auto read = [&](const std::vector<CompiledAccumulator>& accs, uint64_t sequence, run::QueryWork& work) {
    RowReader reader(db());
    filters::RowSlot row;
    run::BudgetMeter meter(run::QueryBudget{});
    AggregateReads reads{db(), reader, row, meter};
    DriverCandidate candidate;
    candidate.entity = {sequence, store::CollectionId{table.collection()}};
    std::vector<std::optional<ScalarValue>> values;
    auto ok = read_accumulator_inputs(accs, candidate, reads, values);
    work = meter.used();
    return ok ? values : std::vector<std::optional<ScalarValue>>{};
  };
  run::QueryWork work;
  const ScalarValue null{ScalarValue::Null{}};
  // Values keep the accumulators' positions. The slot of count(*) stays empty, which is not the
  // same as Null.
  EXPECT_EQ(read(plan.accumulators, full, work),
            (std::vector<std::optional<ScalarValue>>{ScalarValue{int64_t{2}}, ScalarValue{std::string("b")},
                                                     std::nullopt, ScalarValue{int64_t{2}}}));
  EXPECT_EQ(work.primary_reads, 1u) << "three inputs, one row read";
  // One decode for each accumulator with an input, so x is decoded twice from the one row read.
  EXPECT_EQ(work.row_decodes, 3u);
  // This row has neither x nor t: missing fields come back as Null, and only count(*) is left
  // without a value.
  EXPECT_EQ(read(plan.accumulators, empty, work),
            (std::vector<std::optional<ScalarValue>>{null, null, std::nullopt, null}));

  // Admission lets a Json column through; the refusal comes when the row's own value turns out to
  // be the array [1, 2].
  AggregatePlan arrays = admit({GroupKeySpec::Field{"k"}}, {edges_field(F::Count, "j")});
  RowReader reader(db());
  filters::RowSlot row;
  run::BudgetMeter meter(run::QueryBudget{});
  AggregateReads reads{db(), reader, row, meter};
  DriverCandidate candidate;
  candidate.entity = {full, store::CollectionId{table.collection()}};
  std::vector<std::optional<ScalarValue>> values;
  // Called directly, because the helper above drops the error whose text is wanted here.
  auto refused = read_accumulator_inputs(arrays.accumulators, candidate, reads, values);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "Database(InvalidInput(\"an aggregate input must be a scalar field, not an array or an object\"))");
}

// Damaged postings of the key's index (skip-scan, the join's pass 1) and of
// an input's index (the join's pass 2) fail with their own text.
TEST_F(AggregateEdgesTest, DamagedPostingsFailWithTheirOwnText) {
  insert(R"({"k": 1, "x": 2})");
  ready();
  // No row holds 9, so a planted key never replaces a real posting.
  const auto nine = key_bytes(JsonValue(int64_t{9}));
  struct Damage {
    const char* what;
    std::vector<uint8_t> key;
    std::vector<uint8_t> value;
    const char* text;
  };
  // The posting for 9 with id 1 and no value is the sound form; each entry departs from it in one
  // way. The truncated key is the index's prefix with only the first three of the encoded value's
  // bytes.
  const auto damages = [&](uint64_t index) {
    const auto posting = index::scalar::scalar_posting_key(index, nine, 1);
    auto trailing = posting;
    trailing.push_back(0);
    auto truncated = index::scalar::scalar_posting_prefix(index, {});
    truncated.insert(truncated.end(), nine.begin(), nine.begin() + 3);
    return std::vector<Damage>{
        {"a value", posting, {1}, "scalar index entry"},
        {"an id of 0", index::scalar::scalar_posting_key(index, nine, 0), {}, "scalar index entry"},
        {"bytes after the id", trailing, {}, "scalar index entry"},
        // The key decoder sees the cut first and says so itself.
        {"a truncated key", truncated, {}, "truncated scalar numeric key"},
    };
  };
  using F = AggregateFunction;
  const AccumulatorSpec sum_x{AggregateInput{AggregateInput::Index{x_idx}}, F::Sum};
  struct Run {
    const char* what;
    uint64_t damaged;
    std::vector<AccumulatorSpec> accs;
    AggregateShape shape;
  };
  // With no accumulators the key's index is skip-scanned. Count and sum make a join, which reads
  // k_idx for the groups and then x_idx for the sums, so the damaged index decides which pass
  // fails.
  const std::vector<Run> runs = {
      {"skip-scan", k_idx, {}, AggregateShape::SkipScan},
      {"join pass 1", k_idx, {kEdgesCount, sum_x}, AggregateShape::PostingJoin},
      {"join pass 2", x_idx, {kEdgesCount, sum_x}, AggregateShape::PostingJoin},
  };
  for (const Run& r : runs) {
    for (const Damage& d : damages(r.damaged)) {
      // Drops the entry planted the time before, which was never committed. Otherwise an old
      // damage could be the one reported.
      testing::must(db().rollback());
      ASSERT_TRUE(fixture.store().put(d.key, d.value));
      AggregatePlan plan = admit({GroupKeySpec::Index{k_idx}}, r.accs);
      // Shows that the path under test is the one that meets the damage, since another shape might
      // fail with the same text.
      ASSERT_EQ(plan.shape, r.shape) << r.what;
      auto page = aggregate_page(plan);
      ASSERT_FALSE(page.has_value()) << r.what << ", " << d.what;
      EXPECT_EQ(page.error().display(), std::string("Database(Corrupt(\"") + d.text + "\"))") << r.what << ", " << d.what;
    }
  }
}

// A collection whose entity sequence stands at 2^24 makes each bitmap
// 2 MiB: four groups fill 8,388,608 bytes exactly and still join; a fifth
// gives way to the fold the request had, with the Groups counter restored.
TEST_F(AggregateEdgesTest, TheJoinsBitmapBoundIsExact) {
  using F = AggregateFunction;
  const AccumulatorSpec sum_x{AggregateInput{AggregateInput::Index{x_idx}}, F::Sum};
  // Here k equals x, from 0 to 3. The fifth row shares k = 3, so five rows make four groups.
  for (int k = 0; k < 4; ++k) insert("{\"k\": " + std::to_string(k) + ", \"x\": " + std::to_string(k) + "}");
  const uint64_t fifth = insert(R"({"k": 3, "x": 4})");
  ready();
  // Raises the collection's sequence counter in each of its copies without adding rows; it is the
  // counter, not the row count, that sizes the bitmaps.
  const auto set_span = [&] {
    fixture.put_copies(catalog::sequence_copy_keys(table.collection()), catalog::encode_sequence_record(1u << 24));
    testing::must(db().commit());
  };
  set_span();
  AggregatePlan four = admit({GroupKeySpec::Index{k_idx}}, {kEdgesCount, sum_x});
  auto page = aggregate_page(four);
  ASSERT_TRUE(page.has_value()) << page.error().display();
  // Checked after the page, as the run itself would have changed the shape and left a note on
  // giving way.
  EXPECT_EQ(four.shape, AggregateShape::PostingJoin);
  EXPECT_FALSE(four.fallback_note.has_value());
  EXPECT_EQ(page->rows.size(), 4u);
  EXPECT_EQ(page->work.membership_bytes, 8388608u);

  // Moves the fifth row from group 3 to a group of its own, with no further insert. Five bitmaps
  // would take 10,485,760 bytes, over the bound.
  testing::must(table.update(fifth, *json::parse_json(R"({"k": 4, "x": 4})")));
  testing::must(db().commit());
  AggregatePlan five = admit({GroupKeySpec::Index{k_idx}}, {kEdgesCount, sum_x});
  page = aggregate_page(five);
  ASSERT_TRUE(page.has_value()) << page.error().display();
  EXPECT_EQ(five.shape, AggregateShape::Streaming);
  ASSERT_TRUE(five.fallback_note.has_value());
  // The fold starts over and returns every group; none is lost to the abandoned join.
  EXPECT_EQ(page->rows.size(), 5u);
  EXPECT_EQ(page->work.groups, 1u) << "the streaming page's own unit, none of the join's";
}

// The two plans have the same count(*) accumulator and the same text for it. Only the note tells a
// count gathered by a walk from one taken from the live row count.
TEST_F(AggregateEdgesTest, TheReportSaysWhereCountsComeFrom) {
  for (int k = 0; k < 3; ++k) insert("{\"k\": " + std::to_string(k) + "}");
  ready();
  struct Case {
    const char* what;
    GroupKeySpec key;
    lang::lower::AggregateRunReport::CountNote note;
    uint64_t rows;
  };
  using Note = lang::lower::AggregateRunReport::CountNote;
  const std::vector<Case> cases = {
      {"grouped: a walk, not the live count", {GroupKeySpec::Index{k_idx}}, Note::None, 3},
      {"bare count(*)", {}, Note::LiveRowCount, 1},
  };
  for (const Case& c : cases) {
    AggregatePlan plan = admit(c.key, {kEdgesCount});
    lang::lower::AggregateWorkTotal total;
    // This call runs the first page itself and adds its work to total, which is why no page is
    // asked for here and total is new for each case.
    auto report = lang::lower::describe_aggregate_run(plan, total);
    ASSERT_TRUE(report.has_value()) << c.what;
    EXPECT_EQ(report->accumulators.at(0).second, "nothing is read: count(*) counts candidates") << c.what;
    EXPECT_EQ(report->count_note, c.note) << c.what;
    EXPECT_EQ(total.pages, 1u) << c.what << ": the first page was done";
    // Three values of k give three rows when grouped, and one row without a key.
    EXPECT_EQ(total.rows, c.rows) << c.what;
  }
  AggregatePlan plan = admit({GroupKeySpec::Index{k_idx}}, {kEdgesCount});
  lang::lower::AggregateWorkTotal total;
  auto report = lang::lower::describe_aggregate_run(plan, total);
  ASSERT_TRUE(report.has_value());
  // Looks for the index with its column in brackets and leaves the rest of the walk's wording
  // free.
  EXPECT_NE(report->query.walk.find("k_idx (k)"), std::string::npos) << report->query.walk;
}

}  // namespace
}  // namespace dravino::engine::query::aggregate
