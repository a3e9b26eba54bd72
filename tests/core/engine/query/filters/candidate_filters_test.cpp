// The candidate and row filter tests over real indexes: which evidence
// settles each filter, what each costs, and the damage they report.
#include <gtest/gtest.h>

#include <limits>

#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/query/filters/text_verification.h"
#include "filter_fixture.h"

namespace dravino::engine::query::filters {
namespace {

using index::spatial::PointFilter;
using index::text::TextMatch;
using membership::MembershipSet;
using run::BudgetMeter;
using run::QueryBudget;

template <typename... F>
std::vector<cursors::PreparedFilter> filter_list(F&&... f) {
  // Pushes the filters in argument order, which the tests depend on because an earlier filter can
  // settle the verdict. A braced list would copy each filter, while this moves temporaries. No
  // arguments give an empty list.
  std::vector<cursors::PreparedFilter> list;
  (list.push_back(std::forward<F>(f)), ...);
  return list;
}

class CandidateFilterTest : public FilterFixture {
 protected:
  // The tests name these rows by the sequences 1, 2 and 3, so the insert order matters. Row 2 has
  // no point and row 3 no body, which the cases on absent fields need.
  CandidateFilterTest() {
    insert(R"({"n": 1, "p": {"type": "Point", "coordinates": [10, 20]}, "body": "apple pear"})");  // 1
    insert(R"({"n": 2, "body": "pear"})");                                                       // 2
    insert(R"({"n": 3, "p": {"type": "Point", "coordinates": [0, 0]}})");                        // 3
    testing::must(db().commit());
  }

  // The candidate test of `sequence` against `filters`, its verdict or
  // error, with every slot Ineligible unless given.
  std::string passes(std::vector<Filter> filters, DriverCandidate candidate, BudgetMeter& meter,
                     std::vector<MembershipSet> slots = {}) {
    // A run must have one slot per filter, so the list is padded to the filter count. A caller can
    // therefore give slots for the leading filters only, or none.
    slots.resize(filters.size());
    FilterScratch scratch;
    FilterRun run{db(), filters, slots, reach, scratch, meter, BudgetMeter::Step::Deadline};
    RowReader reader(db());
    RowSlot row;
    // A row set on the candidate moves into the separate argument from which the test takes it
    // instead of reading the store.
    std::optional<std::vector<uint8_t>> handed = std::move(candidate.row);
    auto r = candidate_passes_filters(run, reader, candidate, row, handed);
    // The result holds an error or a verdict, so the outer test separates the error text from pass
    // and fail.
    return r ? (*r ? "pass" : "fail") : r.error().display();
  }
  std::string row_verdict(std::vector<Filter> filters, uint64_t sequence, std::span<const uint8_t> row,
                          BudgetMeter& meter, std::vector<MembershipSet> slots = {}) {
    slots.resize(filters.size());
    FilterScratch scratch;
    FilterRun run{db(), filters, slots, reach, scratch, meter, BudgetMeter::Step::Deadline};
    auto r = row_passes_filters(run, std::nullopt, sequence, row);
    if (!r) return r.error().display();
    // Three layers here: the result, an optional that is empty when the row alone cannot settle
    // the filters, and the verdict inside it.
    return *r ? (**r ? "pass" : "fail") : "undecided";
  }
  DriverCandidate candidate(uint64_t sequence) {
    // No proved filter, driver posting or row is set here; a test adds the one it is about.
    DriverCandidate c;
    c.entity = {sequence, {collection()}};
    return c;
  }
  Filter json_equal(const char* field, JsonValue value) { return {Filter::JsonEquality{field, std::move(value)}}; }

  // Passed to the runs of both helpers. It is empty until a test fills it and then stays filled
  // for the later blocks of that test.
  std::vector<std::optional<GraphResult>> reach;
};

TEST_F(CandidateFilterTest, EachFilterTakesItsCheapestEvidence) {
  const QueryBudget budget;
  {
    // No filters: no test at all, the deadline's step counter untouched.
    QueryBudget timed;
    // An hour ahead, so the deadline cannot pass while the test runs.
    timed.deadline = run::MonotonicClock::now() + std::chrono::hours(1);
    BudgetMeter meter(timed);
    EXPECT_EQ(passes(filter_list(), candidate(1), meter), "pass");
    EXPECT_EQ(meter.steps(), 1023u);
    // The proved filter is not tested, but its position is still checked.
    auto proved = candidate(1);
    // Row 1 has n = 1, so equal(9) would fail if it were tested; the pass shows that the filter at
    // position 0 was skipped.
    proved.proved_filter = 0;
    EXPECT_EQ(passes(filter_list(equal(9, false)), proved, meter), "pass");
    EXPECT_NE(meter.steps(), 1023u);
  }
  {
    // A posting probe: one ScalarPostings, no row read.
    BudgetMeter meter(budget);
    EXPECT_EQ(passes(filter_list(equal(2, true)), candidate(2), meter), "pass");
    EXPECT_EQ(passes(filter_list(equal(2, true)), candidate(1), meter), "fail");
    // The meter adds up over the whole block: one posting for the hit on row 2 and one for the
    // miss on row 1.
    EXPECT_EQ(meter.used().scalar_postings, 2u);
    EXPECT_EQ(meter.used().primary_reads, 0u);
    EXPECT_EQ(meter.used().row_decodes, 0u);
  }
  {
    // Once an earlier filter read the row, the field is tested instead.
    BudgetMeter meter(budget);
    // The order is the point of this case. The body comparison has to read the row, so the
    // equality, though marked for a probe, takes n from that row. This costs one read and two
    // decodes, one for each field.
    EXPECT_EQ(passes(filter_list(json_equal("body", "pear"), equal(2, true)), candidate(2), meter), "pass");
    EXPECT_EQ(meter.used().scalar_postings, 0u);
    EXPECT_EQ(meter.used().primary_reads, 1u);
    EXPECT_EQ(meter.used().row_decodes, 2u);
  }
  {
    // A first failing filter: no row read, and a later filter's error never
    // met.
    BudgetMeter meter(budget);
    // Row 1 fails n = 9 first, so the NaN radius is never looked at. The same point filter run
    // alone below does raise its error, which shows that the order kept it away here.
    EXPECT_EQ(passes(filter_list(equal(9, true), point({PointFilter::Radius{std::nan(""), 0, 0}})), candidate(1), meter), "fail");
    EXPECT_EQ(meter.used().primary_reads, 0u);
    EXPECT_EQ(meter.used().spatial_postings, 0u);
    EXPECT_EQ(passes(filter_list(point({PointFilter::Radius{std::nan(""), 0, 0}})), candidate(1), meter),
              "Database(Corrupt(\"radius must be finite\"))");
  }
  {
    // The driver's point answers for its own index only.
    BudgetMeter meter(budget);
    auto walked = candidate(3);
    // The driver's point (10, 20) differs on purpose from the (0, 0) stored in row 3. The box
    // spans 9 to 11 and 19 to 21, so only the driver's point can pass.
    walked.posting = DriverPosting{DriverPosting::Point{0, place, 10, 20}};
    EXPECT_EQ(passes(filter_list(point({PointFilter::Bbox{{9, 11, 19, 21}}})), walked, meter), "pass");
    EXPECT_EQ(meter.used().spatial_postings, 0u);
    EXPECT_EQ(meter.used().primary_reads, 0u);
    // The posting now names another index, so the filter falls back on the stored point (0, 0).
    // That lies outside the box and costs one spatial posting and one read.
    walked.posting = DriverPosting{DriverPosting::Point{0, place + 100, 10, 20}};
    EXPECT_EQ(passes(filter_list(point({PointFilter::Bbox{{9, 11, 19, 21}}})), walked, meter), "fail");
    EXPECT_EQ(meter.used().spatial_postings, 1u);
    EXPECT_EQ(meter.used().primary_reads, 1u);
    // A row without the point fails the filter, after its charge.
    EXPECT_EQ(passes(filter_list(point({PointFilter::Bbox{{-180, 180, -90, 90}}})), candidate(2), meter), "fail");
    EXPECT_EQ(meter.used().spatial_postings, 2u);
  }
  {
    // A built set decides alone; a boolean filter needs one.
    BudgetMeter meter(budget);
    std::vector<MembershipSet> slots{MembershipSet::list({2, 3})};
    // Row 3 has n = 3, so the equality with 9 would fail on the row; it passes because 3 is in the
    // list.
    EXPECT_EQ(passes(filter_list(equal(9, false)), candidate(3), meter, slots), "pass");
    // The lowest bit of the first byte stands for sequence 1. The box holds only (0, 0) and row 1
    // lies at (10, 20), so the pass comes from the bitmap alone.
    EXPECT_EQ(passes(filter_list(point({PointFilter::Bbox{{0, 0, 0, 0}}})), candidate(1), meter, {MembershipSet::bitmap({0x01})}),
              "pass");
    EXPECT_EQ(meter.used().row_decodes, 0u);
    EXPECT_EQ(meter.used().spatial_postings, 0u);
    EXPECT_EQ(passes(filter_list(Filter{Filter::Boolean{}}), candidate(1), meter, {MembershipSet{MembershipSet::Unbuilt{}}}),
              "Database(Corrupt(\"a boolean filter was tested before its membership set was built\"))");
  }
  {
    // A point filter whose set ran out of SpatialPostings overflowed: the
    // candidate's own point then needs a charge that cannot be made.
    QueryBudget spent;
    // With a limit of 0 the first charge of 1 is already too much, hence the 0 and 1 in the
    // expected error.
    spent.spatial_postings = 0;
    BudgetMeter meter(spent);
    EXPECT_EQ(passes(filter_list(point({PointFilter::Bbox{{-180, 180, -90, 90}}})), candidate(1), meter,
                     {MembershipSet{MembershipSet::Overflow{}}}),
              run::QueryError::budget_exceeded(store::BudgetResource::SpatialPostings, 0, 1).display());
  }
  {
    // A traversal filter asks its slot's reached entities.
    BudgetMeter meter(budget);
    const auto graph = [](uint64_t slot) {
      Filter::Graph traversal;
      traversal.position = slot;
      return Filter{std::move(traversal)};
    };
    // Entry 0 is empty and entry 1 reached the entities 1 and 3, so through position 1 candidate 3
    // passes and candidate 2 fails. Position 5 lies past both entries and gives a plain fail, not
    // an error.
    reach = {std::nullopt, GraphResult{{{1, {collection()}}, {3, {collection()}}}, std::nullopt}};
    EXPECT_EQ(passes(filter_list(graph(1)), candidate(3), meter), "pass");
    EXPECT_EQ(passes(filter_list(graph(1)), candidate(2), meter), "fail");
    EXPECT_EQ(passes(filter_list(graph(5)), candidate(3), meter), "fail");
  }
  {
    // A missing row; a handed row is taken instead of a read.
    BudgetMeter meter(budget);
    // Only the sequences 1 to 3 were inserted, so the read for 40 finds nothing and the result is
    // an error rather than a fail.
    EXPECT_EQ(passes(filter_list(json_equal("n", 1)), candidate(40), meter),
              "Database(Corrupt(\"query candidate points to a missing entity\"))");
    auto handed = candidate(40);
    // Row 1's bytes under the number 40: n = 1 holds in them, so the filter passes. The read count
    // of 1 below belongs to the lookup that missed.
    handed.row = stored_row(1);
    EXPECT_EQ(passes(filter_list(json_equal("n", 1)), handed, meter), "pass");
    EXPECT_EQ(meter.used().primary_reads, 1u);
  }
}

TEST_F(CandidateFilterTest, ARowInHandSettlesWhatItCan) {
  const auto one = stored_row(1);
  const auto text = [&] { return Filter{Filter::Text{text_query("apple", TextMatch::Any)}}; };
  BudgetMeter meter(QueryBudget{});
  // Filters are taken in order. The text filter cannot be settled from the row and stops the test
  // before the equality that would fail; with the two swapped, the failure comes first and
  // decides.
  EXPECT_EQ(row_verdict(filter_list(text(), equal(9, false)), 1, one, meter), "undecided");
  EXPECT_EQ(row_verdict(filter_list(equal(9, false), text()), 1, one, meter), "fail");
  // A marked equality without a set waits for its posting.
  EXPECT_EQ(row_verdict(filter_list(equal(1, true)), 1, one, meter), "undecided");
  EXPECT_EQ(row_verdict(filter_list(equal(1, false)), 1, one, meter), "pass");

  BudgetMeter built(QueryBudget{});
  // Row 1 has neither n = 9 nor a point at (0, 0), so both passes come from the sets, with nothing
  // decoded or charged.
  EXPECT_EQ(row_verdict(filter_list(equal(9, false), point({PointFilter::Bbox{{0, 0, 0, 0}}})), 1, one, built,
                        {MembershipSet::list({1}), MembershipSet::bitmap({1})}),
            "pass");
  EXPECT_EQ(built.used().row_decodes, 0u);
  EXPECT_EQ(built.used().spatial_postings, 0u);

  // A meter of its own, so that the spatial count starts at 0 and shows the single charge.
  BudgetMeter absent(QueryBudget{});
  EXPECT_EQ(row_verdict(filter_list(point({PointFilter::Bbox{{-180, 180, -90, 90}}})), 2, stored_row(2), absent), "fail");
  EXPECT_EQ(absent.used().spatial_postings, 1u);

  // Encoded without the key field "__zq_key", which the key filter needs from the row.
  const auto keyless = encoded_row(*dravino::json::parse_json(R"({"n": 1})"));
  EXPECT_EQ(row_verdict(filter_list(Filter{Filter::Key{ScalarKeyRange::Range{}}}), 1, keyless, meter),
            "Database(Corrupt(\"row carries no external key\"))");
  // The filter list is empty, yet a malformed row still gives an error. Only the first 17
  // characters, the length of "Database(Corrupt(", are compared.
  EXPECT_EQ(row_verdict(filter_list(), 1, std::vector<uint8_t>{0xFF}, meter).substr(0, 17), "Database(Corrupt(");

  // A run whose slots do not match its filters is refused, not read past.
  const auto filters = filter_list(equal(1, false));
  FilterScratch scratch;
  // One filter against an empty slot list.
  FilterRun unmatched{db(), filters, {}, reach, scratch, meter, BudgetMeter::Step::Deadline};
  EXPECT_EQ(row_passes_filters(unmatched, std::nullopt, 1, one).error().display(),
            "Database(Corrupt(\"query membership slots do not match its filters\"))");
}

class TextVerificationTest : public CandidateFilterTest {
 protected:
  // verify_text_candidate's score (rounded), "none", or its error.
  std::string verified(const index::text::PreparedTextQuery& query, uint64_t sequence, BudgetMeter& meter,
                       const std::optional<TextFrequencies>& driven = std::nullopt,
                       std::optional<std::vector<uint8_t>> handed = std::nullopt) {
    RowReader reader(db());
    RowSlot row;
    index::text::TextScoreState scratch;
    auto r = verify_text_candidate(db(), reader, query, sequence, collection(), driven, row, handed, scratch, meter,
                                   BudgetMeter::Step::Deadline);
    if (!r) return r.error().display();
    // Reports only that a score came back, not its value, so these tests do not depend on the
    // scoring formula.
    return *r ? "score" : "none";
  }
  // Writes straight to the store, past the document write, so a test can make an index entry
  // disagree with its row.
  void put(std::vector<uint8_t> key, std::vector<uint8_t> value) { ASSERT_TRUE(fixture.store().put(key, value)); }
};

TEST_F(TextVerificationTest, PresenceFromTheIndexOrTheDriversCounts) {
  BudgetMeter meter(QueryBudget{});
  auto none = text_query("apple", TextMatch::Any);
  // A query without terms matches nothing, and this is settled before any posting is charged.
  none.terms.clear();
  EXPECT_EQ(verified(none, 1, meter), "none");
  EXPECT_EQ(meter.used().text_postings, 0u);
  EXPECT_EQ(verified(text_query("apple", TextMatch::Any), 3, meter), "none");  // no norm
  EXPECT_EQ(meter.used().text_postings, 1u);

  auto both = text_query("apple pear", TextMatch::All);
  BudgetMeter looked_up(QueryBudget{});
  EXPECT_EQ(verified(both, 1, looked_up), "score");
  EXPECT_EQ(verified(both, 2, looked_up), "none");
  // Three lookups for each candidate: the norm and one for each of the two terms. Row 2 lacks
  // "apple" and still costs three.
  EXPECT_EQ(looked_up.used().text_postings, 6u);
  // The driver's counts stand in for this query's own stream only.
  both.frequency_reuse_key = {index::text::FrequencyReuseKey::Stream::FromFilter, 4};
  TextFrequencies counted{{TextFrequencySource::Kind::Filter, 4}, {1, 1}, 2};
  BudgetMeter driven(QueryBudget{});
  EXPECT_EQ(verified(both, 1, driven, counted), "score");
  // The driver's counts replace the two term lookups, so one charge is left of the three.
  EXPECT_EQ(driven.used().text_postings, 1u);
  // Filter 5 no longer matches the query's reuse key 4, so the counts are ignored and all three
  // lookups return: 1 + 3 = 4.
  counted.source.filter = 5;
  EXPECT_EQ(verified(both, 1, driven, counted), "score");
  EXPECT_EQ(driven.used().text_postings, 4u);

  auto wide = both;
  // 65 terms are one more than the bound allows. The idf list grows with them because it holds one
  // weight per term.
  wide.terms.resize(65, "zz");
  wide.idf.resize(65, 1.0);
  EXPECT_EQ(verified(wide, 1, meter), "Database(Corrupt(\"prepared text query exceeds its term bound\"))");
  // Row 3 has no norm, and that answer comes before the term bound is checked, so the same query
  // gives no error here.
  EXPECT_EQ(verified(wide, 3, meter), "none");
}

TEST_F(TextVerificationTest, APhraseIsSettledAgainstTheStoredText) {
  const uint64_t repeated = insert(R"({"body": "a a a"})");
  const uint64_t apart = insert(R"({"body": "a b a"})");
  BudgetMeter meter(QueryBudget{});
  // Both rows contain "a" more than once, but only "a a a" has two of them side by side. Term
  // counts cannot tell the rows apart, so each stored text is read: two reads and 3 + 3 tokens.
  const auto phrase = text_query("a a", TextMatch::Phrase);
  EXPECT_EQ(verified(phrase, repeated, meter), "score");
  EXPECT_EQ(verified(phrase, apart, meter), "none");
  EXPECT_EQ(meter.used().primary_reads, 2u);
  EXPECT_EQ(meter.used().text_tokens, 6u);

  // Stored text longer than the analyzer takes, handed in as the row.
  const auto long_row = encoded_row({{"__zq_key", "k"}, {"body", std::string(65'537, 'a')}});
  EXPECT_EQ(verified(phrase, repeated, meter, std::nullopt, long_row),
            "Database(Corrupt(\"authoritative text violates analyzer bounds: indexed text exceeds 64 KiB\"))");
  // The index still has postings for this sequence while the handed row has no body, so the two
  // contradict each other.
  const auto no_text = encoded_row({{"__zq_key", "k"}});
  EXPECT_EQ(verified(phrase, repeated, meter, std::nullopt, no_text),
            "Database(Corrupt(\"text posting points to absent authoritative primary text\"))");

  // The norm is compared before the frequencies.
  put(index::text::text_posting_key(words, "a", repeated), {0, 0, 0, 2});
  EXPECT_EQ(verified(phrase, repeated, meter),
            "Database(Corrupt(\"text posting frequency disagrees with authoritative primary text\"))");
  // The posting from the step above stays wrong. Now that both disagree, getting the norm's error
  // proves which comparison runs first.
  put(index::text::text_norm_key(words, repeated), {0, 0, 0, 4});
  EXPECT_EQ(verified(phrase, repeated, meter),
            "Database(Corrupt(\"text norm disagrees with authoritative primary text\"))");
}

}  // namespace
}  // namespace dravino::engine::query::filters
