// Pages of the two vector orders over a real store, driven as the driver
// loop drives them: the exact order by its scan and by its candidate loop,
// the approximate order by each of its three routes, with their charges,
// resume points and refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/query/rank/approximate_order.h"
#include "core/engine/query/rank/ranked_executor.h"
#include "core/engine/query/rank/vector_cursor.h"
#include "support/rank_pages.h"
#include "support/vector_collection.h"

namespace dravino::engine::query::rank {
namespace {

using cursors::PreparedDriver;
using cursors::PreparedFilter;
using index::vector::VectorMetric;
using run::BudgetMeter;
using run::QueryBudget;
using Family = catalog::IndexFamily;

// Seven rows over two lanes: 1 and 5 equal, 2 orthogonal to the query
// (1, 0), 3 all zero, 4 and 6 without a vector.
class VectorOrderPages : public ::testing::Test {
 protected:
  // Rows go in by ascending key into a new collection, so key and sequence are equal from 1 to 7.
  // The tests rely on this when they name a row by its sequence and remove it by its key.
  VectorOrderPages() {
    const std::optional<testing::Lanes> rows[] = {testing::Lanes{1, 0}, testing::Lanes{0, 1}, testing::Lanes{0, 0},
                                                  std::nullopt,         testing::Lanes{1, 0}, std::nullopt,
                                                  testing::Lanes{2, 2}};
    for (uint64_t key = 1; key <= 7; ++key) testing::must(vc.put(key, rows[key - 1]));
    testing::must(vc.commit());
  }

  // The norm is the sum of the squared lanes with no root taken: 1 for (1, 0), 8 for (2, 2).
  // Widening each lane first makes the products doubles, and the sum is finished before the lanes
  // are moved away.
  PreparedVectorQuery query_over(Family family, testing::Lanes lanes = {1, 0}) {
    double norm = 0;
    for (float lane : lanes) norm += static_cast<double>(lane) * lane;
    return PreparedVectorQuery{vc.descriptor(family), std::move(lanes), norm};
  }
  RankOrder exact_order(VectorMetric metric) { return {RankOrder::ExactVector{query_over(Family::ExactVector), metric}}; }
  // Unlike the exact order, this one carries ef, which caps the rows of the whole run and not
  // those of one page.
  RankOrder approximate_order(Family family, VectorMetric metric, uint64_t ef) {
    return {RankOrder::ApproximateVector{query_over(family), metric, ef}};
  }

  // Pages as "seq:distance" words ("seq:-" unscored), "|" between pages;
  // or the first error's text.
  std::string pages(const PreparedDriver& driver, const RankOrder& order, uint64_t page_size,
                    const QueryBudget& budget = {}) {
    // A new cursor and a new meter for each call: the run starts at its first page, and the budget
    // covers all its pages together.
    PageCursor cursor;
    RankedQuery q{vc.db(), vc.collection(), driver, filters, memberships, order, false, false, cursor};
    BudgetMeter meter(budget);
    std::string text;
    // Records each page as it is assembled, then hands the winners on to the listing assembly. An
    // empty page assembled after others would leave a trailing bar, which the expected strings do
    // not have.
    const PageAssembly assemble = [&](std::span<RankKey> winners, BudgetMeter& m) {
      text += text.empty() ? "" : "|";
      for (const RankKey& k : winners) {
        const auto* s = std::get_if<RankValue::Score>(&k.value.value);
        text += (text.empty() || text.back() == '|' ? "" : " ") + std::to_string(k.entity.sequence) + ":" +
                (s ? shown(s->value) : "-");
      }
      return testing::listing_assembly()(winners, m);
    };
    auto driven = testing::drive_rank_pages(q, meter, page_size, {}, stub, assemble, 64);
    // Taken before the error check, so the charges of a refused run can be read too. The next call
    // overwrites them.
    last_work = meter.used();
    if (!driven) return driven.error();
    return text;
  }

  // Four significant digits, so 1 - 1/sqrt(2) shows as 0.2929. A NaN loses its sign, but a
  // negative zero is shown differently from 0, so a distance of -0.0 breaks an expected "2:0".
  static std::string shown(double d) {
    if (std::isnan(d)) return "nan";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.4g", std::signbit(d) && d == 0 ? "-" : "", d);
    return buf;
  }

  // One filter the stub answers, and its membership slot.
  void filter_by(std::function<bool(uint64_t)> passes, membership::MembershipSet set = {}) {
    filters.clear();
    filters.push_back(PreparedFilter{PreparedFilter::Scalar{{}, ScalarKeyRange::Range{}, false}});
    memberships.clear();
    memberships.push_back(std::move(set));
    passes_ = std::move(passes);
  }

  testing::VectorCollection vc{2};
  std::vector<PreparedFilter> filters;
  std::vector<membership::MembershipSet> memberships;
  // Must be declared before the stub, whose lambda reads it through the fixture at each call. That
  // is why filter_by can swap the predicate without building a new stub.
  std::function<bool(uint64_t)> passes_ = [](uint64_t) { return true; };
  testing::RankStubFilters stub{vc.db(), [this](uint64_t s) { return passes_(s); }};
  run::QueryWork last_work;
};

// Every mix of metric, filter, driver and page size must list the same rows in the same order.
// Under L2 the distance is squared: row 7 is (2, 2) against (1, 0), so 1 + 4 = 5. Under
// NegativeDot it is -(2 * 1 + 2 * 0) = -2, which puts row 7 first.
TEST_F(VectorOrderPages, ExactPagesAgreeAcrossPathsAndPageSizes) {
  const PreparedDriver exact{PreparedDriver::ExactVector{vc.descriptor(Family::ExactVector)}};
  const PreparedDriver entities{PreparedDriver::Entities{}};
  const struct {
    VectorMetric metric;
    const char* all;
  } cases[] = {
      // The zero vector's NaN after every number, before the rows without
      // a vector; equal distances by entity.
      {VectorMetric::Cosine, "1:0 5:0 7:0.2929 2:1 3:nan 4:- 6:-"},
      {VectorMetric::L2, "1:0 5:0 3:1 2:2 7:5 4:- 6:-"},
      // Orthogonal and zero vectors at +0.0, never -0.0.
      {VectorMetric::NegativeDot, "7:-2 1:-1 5:-1 2:0 3:0 4:- 6:-"},
  };
  for (const auto& c : cases) {
    for (const bool filtered : {false, true}) {
      // A filter that passes every row changes the path taken but not the result.
      if (filtered) filter_by([](uint64_t) { return true; });
      for (const PreparedDriver* driver : {&exact, &entities}) {
        // The sizes cut the seven rows at different places: 1 falls between the tied rows, 5 ends
        // just before the rows without a vector, 7 fills one page exactly and 10 is more than
        // there are.
        for (const uint64_t size : {1, 2, 3, 5, 7, 10}) {
          std::string joined = pages(*driver, exact_order(c.metric), size);
          std::replace(joined.begin(), joined.end(), '|', ' ');
          EXPECT_EQ(joined, c.all) << int(c.metric) << " filtered " << filtered << " size " << size;
        }
      }
    }
    // The filter set in the second round must go, or the next metric's unfiltered round would be
    // filtered as well.
    filters.clear();
    memberships.clear();
  }
}

TEST_F(VectorOrderPages, ExactPagesResumeAmongTiesAndPastADeletedRow) {
  const PreparedDriver exact{PreparedDriver::ExactVector{vc.descriptor(Family::ExactVector)}};
  const RankOrder order = exact_order(VectorMetric::L2);
  // A page cut between the tied 1 and 5 resumes with 5.
  EXPECT_EQ(pages(exact, order, 1), "1:0|5:0|3:1|2:2|7:5|4:-|6:-");
  // A page ending at an unscored row, deleted before the next page: 4 on
  // the scan path; on the loop path 6, since 4 comes back as row 8.
  for (const bool filtered : {false, true}) {
    // The second round starts without the old row 4, which came back under sequence 8. Its order
    // is 1 5 3 2 7 6 8, so a page of six ends at 6 and leaves 8.
    const uint64_t last = filtered ? 6 : 4;
    if (filtered) filter_by([](uint64_t) { return true; });
    PageCursor cursor;
    RankedQuery q{vc.db(), vc.collection(), exact, filters, memberships, order, false, false, cursor};
    BudgetMeter meter(QueryBudget{});
    const PageAssembly listing = testing::listing_assembly();
    // The requests are built by hand, not through pages(), because a row has to be removed between
    // two pages. Both share the cursor, which carries the resume point, and the meter.
    RankRequest first = RankRequest::for_page(q, meter, 6, WalkRelation::Unordered, 0, false, {}, stub, listing);
    auto page = rank_candidates(first);
    ASSERT_TRUE(page) << page.error().display();
    ASSERT_EQ(page->rows.back().entity.sequence, last);
    ASSERT_EQ(cursor.resume.kind, 7);
    // The row the cursor points at is gone, so the next page must go on from its position and not
    // look for the row itself.
    testing::must(vc.remove(last));
    RankRequest second = RankRequest::for_page(q, meter, 6, WalkRelation::Unordered, 0, false, {}, stub, listing);
    // The meter also holds the first page's charges, so only the difference belongs to the second
    // page.
    const uint64_t locators_before = meter.used().vector_locators;
    page = rank_candidates(second);
    ASSERT_TRUE(page) << page.error().display();
    ASSERT_EQ(page->rows.size(), 1u);
    EXPECT_EQ(page->rows[0].entity.sequence, filtered ? 8u : 6u);
    EXPECT_TRUE(page->done);
    if (!filtered) {
      EXPECT_EQ(meter.used().vector_locators - locators_before, 3u) << "no scan: rows 5 to 7 only";
      // Puts key 4 back without a vector. It gets a new sequence, 8, which is the one row the
      // filtered round expects on its second page.
      testing::must(vc.put(4, std::nullopt));
    }
  }
}

TEST_F(VectorOrderPages, ExactLoopChargesOnlyWhatItScores) {
  const RankOrder order = exact_order(VectorMetric::L2);
  // Only row 7 passes: one sidecar read, whoever drives.
  filter_by([](uint64_t s) { return s == 7; });
  EXPECT_EQ(pages({PreparedDriver::ExactVector{vc.descriptor(Family::ExactVector)}}, order, 10), "7:5");
  EXPECT_EQ(last_work.vector_sidecars, 1u);
  // Another driver's candidate costs one locator read; row 4 has none and
  // reads no sidecar.
  filter_by([](uint64_t s) { return s == 7 || s == 4; });
  // Both passing rows are looked up in the index, which makes two locators. Only row 7 has a
  // vector to read, and row 4 is listed after it without a score.
  EXPECT_EQ(pages({PreparedDriver::Entities{}}, order, 10), "7:5 4:-");
  EXPECT_EQ(last_work.vector_locators, 2u);
  EXPECT_EQ(last_work.vector_sidecars, 1u);
}

TEST_F(VectorOrderPages, ExactScanIsBoundedByItsBudget) {
  const PreparedDriver exact{PreparedDriver::ExactVector{vc.descriptor(Family::ExactVector)}};
  const RankOrder order = exact_order(VectorMetric::L2);
  // pages() returns the error's text when a run is refused, so finding the resource's name in it
  // shows which limit ended the run.
  QueryBudget few_locators;
  few_locators.vector_locators = 4;  // five entries
  EXPECT_NE(pages(exact, order, 10, few_locators).find("VectorLocators"), std::string::npos);
  QueryBudget few_lanes;
  // Five vectors of two lanes make ten, one more than allowed.
  few_lanes.vector_lanes = 9;  // ten lanes
  EXPECT_NE(pages(exact, order, 10, few_lanes).find("VectorLanes"), std::string::npos);
  // Each page scans the whole index again, but for the last, which resumes
  // after a row without a vector.
  EXPECT_EQ(pages(exact, order, 3), "1:0 5:0 3:1|2:2 7:5 4:-|6:-");
  // Five for each of the first two pages. The third page resumes after row 4, past every scored
  // row, and reads no vector.
  EXPECT_EQ(last_work.vector_sidecars, 10u);
  // Two scans of 5 locators; the walks for rows without a vector look up
  // rows 1 to 6, then 5 to 7.
  EXPECT_EQ(last_work.vector_locators, 10u + 6u + 3u);
}

// Damages one stored record at a time and runs the order over it. Each time the page must fail
// with an error that names the damage, never with rows that are missing or wrongly ranked.
TEST_F(VectorOrderPages, MissingSidecarAndDamagedRecordsFailThePage) {
  const PreparedDriver exact{PreparedDriver::ExactVector{vc.descriptor(Family::ExactVector)}};
  const PreparedDriver quantized{PreparedDriver::QuantizedVector{vc.descriptor(Family::QuantizedVector)}};
  const uint64_t exact_index = vc.index(Family::ExactVector);
  const uint64_t quantized_index = vc.index(Family::QuantizedVector);
  const auto entry = index::vector::quantized_vector_key(quantized_index, 7);
  const auto locator = index::vector::exact_vector_key(exact_index, 7);
  std::vector<uint8_t> sidecar_key;
  // The row's ordinal is not known here, so the first eight are tried, and the first key that
  // holds a value is row 7's sidecar.
  for (uint64_t ordinal = 0; ordinal < 8 && sidecar_key.empty(); ++ordinal) {
    auto key = catalog::vector_sidecar_key(vc.collection(), 7, ordinal);
    if (testing::must(index::vector::read_store_key(vc.db(), key))) sidecar_key = key;
  }
  ASSERT_FALSE(sidecar_key.empty());
  const auto stored_entry = *testing::must(index::vector::read_store_key(vc.db(), entry));
  const auto stored_sidecar = *testing::must(index::vector::read_store_key(vc.db(), sidecar_key));
  const auto stored_locator = *testing::must(index::vector::read_store_key(vc.db(), locator));

  using Bytes = std::vector<uint8_t>;
  Bytes stale_entry = stored_entry;
  // One flipped bit keeps the length right, so the length check passes and only the comparison
  // with the sidecar can notice the change.
  stale_entry.back() ^= 0x01;
  Bytes garbage(37);
  // A fixed pattern, 13, 110, 207, 48 and so on modulo 256, so the damage is the same on every
  // run.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 97 + 13);
  // The filtered flag picks the path, and one kind of damage can read differently on each: a
  // deleted sidecar is a locator pointing to nothing in the candidate loop, but a missing indexed
  // sidecar in the scan.
  const struct {
    const std::vector<uint8_t>* key;
    std::optional<Bytes> value;  // none: deleted
    bool approximate;
    bool filtered;
    const char* text;
  } cases[] = {
      {&sidecar_key, std::nullopt, false, true, "exact vector locator points to missing sidecar"},
      {&sidecar_key, std::nullopt, false, false, "indexed vector sidecar is missing"},
      {&sidecar_key, Bytes(stored_sidecar.begin(), stored_sidecar.end() - 1), false, true, "exact vector sidecar length"},
      {&sidecar_key, Bytes(9, 0xff), false, false, "exact vector sidecar"},
      {&locator, Bytes{1}, false, true, "exact vector locator length"},
      {&locator, garbage, false, false, "exact vector locator"},
      {&entry, stale_entry, true, false, "quantized vector entry differs from authoritative sidecar"},
      {&entry, stale_entry, true, true, "quantized vector entry differs from authoritative sidecar"},
      {&entry, Bytes(stored_entry.begin(), stored_entry.end() - 1), true, false, "quantized vector entry length"},
      {&entry, Bytes(stored_entry.begin(), stored_entry.end() - 1), true, true, "quantized"},
      {&entry, garbage, true, false, "quantized vector entry length"},
      {&sidecar_key, garbage, true, true, "exact vector sidecar length"},
  };
  for (const auto& c : cases) {
    // Filtered: the set overflowed, so the approximate order walks its driver.
    if (c.filtered) filter_by([](uint64_t) { return true; }, {membership::MembershipSet::Overflow{}});
    // Read again for each case, before the damage, so that the put at the end of the round
    // restores this same record whether it was changed or deleted.
    const std::vector<uint8_t> original = *testing::must(index::vector::read_store_key(vc.db(), *c.key));
    if (c.value) {
      testing::must(index::vector::put_store_key(vc.db(), *c.key, *c.value));
    } else {
      testing::must(index::vector::delete_store_key(vc.db(), *c.key));
    }
    // For the exact order a filtered case also changes the driver to the entity walk, so each
    // candidate's locator is looked up by key. An unfiltered case scans the index.
    const std::string text = c.approximate
                                 ? pages(quantized, approximate_order(Family::QuantizedVector, VectorMetric::L2, 16), 3)
                                 : pages(c.filtered ? PreparedDriver{PreparedDriver::Entities{}} : exact,
                                         exact_order(VectorMetric::L2), 3);
    EXPECT_NE(text.find(c.text), std::string::npos) << text << " / " << c.text;
    // Matches both "Corrupt" and "corrupt": the failure must be reported as damage, whichever
    // layer words it.
    EXPECT_NE(text.find("orrupt"), std::string::npos) << text;
    testing::must(index::vector::put_store_key(vc.db(), *c.key, original));
    filters.clear();
    memberships.clear();
  }
}

TEST_F(VectorOrderPages, ApproximatePagesTakeTheirRoutesAndRerankExactly) {
  const PreparedDriver quantized{PreparedDriver::QuantizedVector{vc.descriptor(Family::QuantizedVector)}};
  const PreparedDriver vamana{PreparedDriver::VamanaVector{vc.descriptor(Family::VamanaGraph)}};
  const PreparedDriver entities{PreparedDriver::Entities{}};
  // Rows 4 and 6 are not listed: the approximate order leaves out rows without a vector, where the
  // exact order puts them last.
  const std::string all = "1:0 5:0 3:1 2:2 7:5";
  // The route follows from the driver and the filter's set. The index's own driver searches it
  // when there is no filter, searches within the set when the set is a list, and walks when the
  // set overflowed; the entity driver walks even without a filter.
  const struct {
    const PreparedDriver* driver;
    Family family;
    std::optional<membership::MembershipSet> set;  // a filter with this set
    ApproximateRoute route;
  } cases[] = {
      {&quantized, Family::QuantizedVector, std::nullopt, ApproximateRoute::IndexSearch},
      {&vamana, Family::VamanaGraph, std::nullopt, ApproximateRoute::IndexSearch},
      {&quantized, Family::QuantizedVector, membership::MembershipSet::list({1, 2, 3, 5, 7}),
       ApproximateRoute::FilteredSearch},
      {&quantized, Family::QuantizedVector, membership::MembershipSet{membership::MembershipSet::Overflow{}},
       ApproximateRoute::ShortlistWalk},
      {&entities, Family::QuantizedVector, std::nullopt, ApproximateRoute::ShortlistWalk},
  };
  for (const auto& c : cases) {
    filters.clear();
    memberships.clear();
    // The predicate passes every row and the listed set holds exactly the five rows with vectors,
    // so all the routes must give the same pages.
    if (c.set) filter_by([](uint64_t) { return true; }, *c.set);
    PageCursor cursor;
    const RankOrder wide = approximate_order(c.family, VectorMetric::L2, 16);
    RankedQuery q{vc.db(), vc.collection(), *c.driver, filters, memberships, wide, false, false, cursor};
    // Checked on its own, since equal pages cannot show which route produced them.
    EXPECT_EQ(approximate_route(q), c.route);
    for (const uint64_t size : {1, 2, 5}) {
      std::string joined = pages(*c.driver, wide, size);
      std::replace(joined.begin(), joined.end(), '|', ' ');
      EXPECT_EQ(joined, all) << int(c.route) << " size " << size;
    }
    // ef 3: three rows in all, by exact distance, then the run is done.
    EXPECT_EQ(pages(*c.driver, approximate_order(c.family, VectorMetric::L2, 3), 10), "1:0 5:0 3:1") << int(c.route);
    // The cap of three holds across pages: two rows, then one, and no third page although rows 2
    // and 7 remain.
    EXPECT_EQ(pages(*c.driver, approximate_order(c.family, VectorMetric::L2, 3), 2), "1:0 5:0|3:1") << int(c.route);
  }
  // A zero vector under Cosine never enters the shortlist.
  EXPECT_EQ(pages(entities, approximate_order(Family::QuantizedVector, VectorMetric::Cosine, 16), 10),
            "1:0 5:0 7:0.2929 2:1");
  // A vamana index reached by the walk is refused, not read as quantized.
  EXPECT_NE(pages(entities, approximate_order(Family::VamanaGraph, VectorMetric::L2, 16), 10)
                .find("an approximate order over a vamana graph index takes no filter"),
            std::string::npos);
}

TEST_F(VectorOrderPages, ApproximateSearchesEndOnTheirBudget) {
  const PreparedDriver quantized{PreparedDriver::QuantizedVector{vc.descriptor(Family::QuantizedVector)}};
  const PreparedDriver vamana{PreparedDriver::VamanaVector{vc.descriptor(Family::VamanaGraph)}};
  QueryBudget few_locators;
  // Fewer than the five vectors, so neither search can examine them all.
  few_locators.vector_locators = 2;
  // The graph search reports what it examined before its own limit, so
  // the budget, not the search, names the refusal.
  for (const auto& [driver, family] : {std::pair{&quantized, Family::QuantizedVector},
                                       std::pair{&vamana, Family::VamanaGraph}}) {
    const std::string text = pages(*driver, approximate_order(family, VectorMetric::L2, 16), 10, few_locators);
    EXPECT_NE(text.find("VectorLocators"), std::string::npos) << text;
  }
  // Less lane room than one vector: one examination allowed, refused by
  // the charge of lanes.
  QueryBudget no_lanes;
  // A vector here has two lanes, so even one examination costs more than the budget allows.
  no_lanes.vector_lanes = 1;
  const std::string text = pages(quantized, approximate_order(Family::QuantizedVector, VectorMetric::L2, 16), 10,
                                 no_lanes);
  EXPECT_NE(text.find("VectorLanes"), std::string::npos) << text;
}

TEST_F(VectorOrderPages, IndexSearchesAskForAtLeastOneAndAtMostEfHits) {
  const PreparedDriver quantized{PreparedDriver::QuantizedVector{vc.descriptor(Family::QuantizedVector)}};
  const PreparedDriver vamana{PreparedDriver::VamanaVector{vc.descriptor(Family::VamanaGraph)}};
  // The hits are heap_bound limited to the range 1 to ef: 0 becomes 1, 100 with ef 3 becomes 3,
  // and 4 with ef 16 stays 4. No case expects as many as the five stored vectors, so the bound
  // decides the count and not the data.
  const struct {
    uint64_t heap_bound;
    uint64_t ef;
    size_t hits;
  } cases[] = {{0, 16, 1}, {1, 16, 1}, {100, 3, 3}, {4, 16, 4}};
  for (const auto& [driver, family] : {std::pair{&quantized, Family::QuantizedVector},
                                       std::pair{&vamana, Family::VamanaGraph}}) {
    for (const auto& c : cases) {
      PageCursor cursor;
      const RankOrder order = approximate_order(family, VectorMetric::L2, c.ef);
      RankedQuery q{vc.db(), vc.collection(), *driver, filters, memberships, order, false, false, cursor};
      BudgetMeter meter(QueryBudget{});
      const PageAssembly listing = testing::listing_assembly();
      RankRequest r = RankRequest::for_page(q, meter, 10, WalkRelation::Unordered, 0, false, {}, stub, listing);
      // Set after for_page has built the request, so each case tests its own bound and not one
      // that follows from the page size of 10.
      r.heap_bound = c.heap_bound;
      // Called directly, past rank_candidates, so the count is that of the winners the search
      // itself returned.
      auto page = approximate_winners(r, std::get<RankOrder::ApproximateVector>(order.value));
      ASSERT_TRUE(page) << page.error().display();
      EXPECT_EQ(page->winners.size(), c.hits) << int(family) << " heap_bound " << c.heap_bound << " ef " << c.ef;
    }
  }
}

// A driver that walks an index of another collection yields candidates the
// query may not rank: damage, not a mismatch, on every path that walks.
TEST_F(VectorOrderPages, CandidateOfAnotherCollectionFailsThePage) {
  const PreparedDriver exact{PreparedDriver::ExactVector{vc.descriptor(Family::ExactVector)}};
  const PreparedDriver quantized{PreparedDriver::QuantizedVector{vc.descriptor(Family::QuantizedVector)}};
  // With a filter whose set overflowed, the exact order takes its candidate loop and the
  // approximate order its shortlist walk, so both go through the driver's candidates one by one.
  filter_by([](uint64_t) { return true; }, {membership::MembershipSet::Overflow{}});
  const RankOrder exact_l2 = exact_order(VectorMetric::L2);
  const RankOrder approximate_l2 = approximate_order(Family::QuantizedVector, VectorMetric::L2, 16);
  for (const auto& [driver, order] : {std::pair{&exact, &exact_l2}, std::pair{&quantized, &approximate_l2}}) {
    PageCursor cursor;
    // The query names the next collection id, while the driver and the order still hold
    // descriptors of the fixture's collection. Every candidate the driver yields is therefore
    // foreign to the query.
    RankedQuery q{vc.db(), vc.collection() + 1, *driver, filters, memberships, *order, false, false, cursor};
    BudgetMeter meter(QueryBudget{});
    auto driven = testing::drive_rank_pages(q, meter, 3, {}, stub, testing::listing_assembly(), 4);
    ASSERT_FALSE(driven);
    EXPECT_NE(driven.error().find("query driver crossed collection boundary"), std::string::npos) << driven.error();
  }
}

// The resume points are made from hand-built keys, so no page has to be run to reach each kind of
// cursor.
TEST_F(VectorOrderPages, VectorCursorReadsOnlyScoresAndEntities) {
  PageCursor cursor;
  // A cursor that has not moved yet is no error: it has no score, and ranking starts at the
  // beginning.
  EXPECT_FALSE(testing::must(page_cursor_score(cursor)).has_value());
  cursor.resume = resume_point_of(RankKey{{RankValue::Unscored{}}, {4, {vc.collection()}}, nullptr, {}, false});
  // After a row without a score the cursor gives that row's entity, which is where the exact order
  // continues among the rows without a vector.
  EXPECT_TRUE(std::holds_alternative<store::EntityId>(*testing::must(page_cursor_score(cursor))));
  // The stricter reader refuses the same cursor, because it accepts a score and nothing else.
  EXPECT_EQ(page_cursor_score_only(cursor).error().display().find("vector page cursor is not a score") !=
                std::string::npos,
            true);
  // Names the same entity as before, but as the value of an entity order and not as an unscored
  // row, so even the reader that accepts entities refuses it.
  cursor.resume = resume_point_of(RankKey{{RankValue::Entity{}}, {4, {vc.collection()}}, nullptr, {}, false});
  EXPECT_NE(page_cursor_score(cursor).error().display().find("vector page cursor is not a score"), std::string::npos);
}

}  // namespace
}  // namespace dravino::engine::query::rank
