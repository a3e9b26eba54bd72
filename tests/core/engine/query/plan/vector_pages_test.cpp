// Vector-ordered queries end to end, from plan_query through the page
// loop: the exact order over its scan and its candidate loop, the
// approximate order over a quantized and a vamana index, the rank each row
// carries, the approximation report of each page, and how pages resume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "support/vector_collection.h"

namespace dravino::engine::query::plan {
namespace {

using index::vector::VectorMetric;
using index::vector::VectorScanKind;
using rank::OutputRow;
using Family = catalog::IndexFamily;

// Seven rows over two lanes against the query (1, 0): 1 and 5 equal, 2
// orthogonal, 3 all zero, 4 and 6 without a vector; n is 1 for 1, 3, 4, 7.
class PlannedVectorPages : public ::testing::Test {
 protected:
  PlannedVectorPages() {
    database::IndexRequest request;
    request.collection = vc.collection();
    request.name = "n_idx";
    request.field = "n";
    request.kind = store::Kind::Int;
    n_index = testing::must(vc.db().add_index(request));
    auto descriptor = testing::must(vc.db().index_descriptor(n_index));
    descriptor.lifecycle = {catalog::IndexState::Ready, 0};
    testing::must(vc.db().write_index_descriptor(descriptor));
    const std::optional<testing::Lanes> rows[] = {testing::Lanes{1, 0}, testing::Lanes{0, 1}, testing::Lanes{0, 0},
                                                  std::nullopt,         testing::Lanes{1, 0}, std::nullopt,
                                                  testing::Lanes{2, 2}};
    const int64_t n[] = {1, 0, 1, 1, 0, 0, 1};
    for (uint64_t key = 1; key <= 7; ++key) testing::must(vc.put(key, rows[key - 1], n[key - 1]));
    testing::must(vc.commit());
  }

  QueryOrder exact(VectorMetric metric) {
    return {QueryOrder::ExactVector{vc.index(Family::ExactVector), metric, {1, 0}}};
  }
  QueryOrder approximate(Family family, uint64_t ef, VectorMetric metric = VectorMetric::L2) {
    return {QueryOrder::ApproximateVector{vc.index(family), metric, ef, {1, 0}}};
  }
  std::vector<QueryFilter> n_is_one() const {
    return {QueryFilter{QueryFilter::Scalar{n_index, {ScalarFilter::Eq{int64_t{1}}}}}};
  }

  // Pages as "seq:distance" words ("seq:-" for a row ranked Unscored), "|"
  // between pages; or the first error's display. Keeps each page's
  // approximation report and the work of the last page.
  std::string pages(QueryOrder order, uint64_t page_size, std::vector<QueryFilter> filters = {}) {
    reports.clear();
    auto prepared = plan_query(vc.db(), TypedQuery{vc.collection(), std::move(filters), std::move(order),
                                                   std::nullopt, std::nullopt, {}});
    if (!prepared) return prepared.error().display();
    std::string text;
    for (int guard = 0; guard < 64; ++guard) {
      auto page = drive_query_page(page_size, *prepared, run::QueryBudget{}, nullptr);
      if (!page) return page.error().display();
      last_work = page->work;
      reports.push_back(page->approximation);
      if (!page->rows.empty()) {
        if (!text.empty()) text += "|";
        for (size_t i = 0; i < page->rows.size(); ++i) text += (i ? " " : "") + shown(page->rows[i]);
      }
      if (page->done) return text;
    }
    return "never done";
  }

  static std::string shown(const OutputRow& row) {
    std::string out = std::to_string(row.entity.sequence) + ":";
    if (std::holds_alternative<OutputRow::Unscored>(row.rank)) return out + "-";
    const auto* d = std::get_if<OutputRow::Distance>(&row.rank);
    if (d == nullptr) return out + "?";
    if (std::isnan(d->value)) return out + "nan";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.4g", std::signbit(d->value) && d->value == 0 ? "-" : "", d->value);
    return out + buf;
  }
  static std::string flat(std::string paged) {
    std::ranges::replace(paged, '|', ' ');
    return paged;
  }

  testing::VectorCollection vc{2};
  uint64_t n_index = 0;
  std::vector<std::optional<rank::ApproximationReport>> reports;
  run::QueryWork last_work;
};

TEST_F(PlannedVectorPages, ExactPagesRankNearestFirstAndRowsWithoutAVectorLast) {
  const struct {
    VectorMetric metric;
    bool filtered;
    const char* all;
  } cases[] = {
      {VectorMetric::L2, false, "1:0 5:0 3:1 2:2 7:5 4:- 6:-"},
      // The zero vector's NaN after every number, before the unscored rows.
      {VectorMetric::Cosine, false, "1:0 5:0 7:0.2929 2:1 3:nan 4:- 6:-"},
      // Orthogonal and zero vectors at +0.0.
      {VectorMetric::NegativeDot, false, "7:-2 1:-1 5:-1 2:0 3:0 4:- 6:-"},
      // A filter sends the page through the candidate loop.
      {VectorMetric::L2, true, "1:0 3:1 7:5 4:-"},
  };
  for (const auto& c : cases) {
    for (const uint64_t size : {1, 2, 3, 7, 10}) {
      const std::string paged = pages(exact(c.metric), size, c.filtered ? n_is_one() : std::vector<QueryFilter>{});
      EXPECT_EQ(flat(paged), c.all) << int(c.metric) << " filtered " << c.filtered << " size " << size;
      for (const auto& report : reports) EXPECT_FALSE(report.has_value());
    }
  }
  // Pages cut between the tied rows, and between the scored and the
  // unscored ones, resume where they stopped.
  EXPECT_EQ(pages(exact(VectorMetric::L2), 1), "1:0|5:0|3:1|2:2|7:5|4:-|6:-");
  EXPECT_EQ(pages(exact(VectorMetric::L2), 3), "1:0 5:0 3:1|2:2 7:5 4:-|6:-");
  EXPECT_EQ(pages(exact(VectorMetric::L2), 2, n_is_one()), "1:0 3:1|7:5 4:-");
}

TEST_F(PlannedVectorPages, ApproximatePagesRerankExactlyAndReportTheirSearch) {
  const struct {
    Family family;
    bool filtered;
    const char* all;
    const char* ef3_pages_of_2;  // ef 3 bounds the whole answer
    VectorScanKind scan;
  } cases[] = {
      {Family::QuantizedVector, false, "1:0 5:0 3:1 2:2 7:5", "1:0 5:0|3:1", VectorScanKind::SymmetricInt8ScanV1},
      {Family::VamanaGraph, false, "1:0 5:0 3:1 2:2 7:5", "1:0 5:0|3:1", VectorScanKind::VamanaGraphV1},
      // Filtered through the scalar index's membership set.
      {Family::QuantizedVector, true, "1:0 3:1 7:5", "1:0 3:1|7:5", VectorScanKind::SymmetricInt8ScanV1},
  };
  for (const auto& c : cases) {
    const auto filters = [&] { return c.filtered ? n_is_one() : std::vector<QueryFilter>{}; };
    for (const uint64_t size : {1, 2, 5, 10}) {
      EXPECT_EQ(flat(pages(approximate(c.family, 16), size, filters())), c.all) << int(c.family) << " " << size;
      ASSERT_FALSE(reports.empty());
      for (const auto& report : reports) {
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->ef, 16u);
        EXPECT_EQ(report->method, c.scan);
        EXPECT_GT(report->reranked, 0u);
        EXPECT_GE(report->examined, report->reranked);
      }
    }
    EXPECT_EQ(pages(approximate(c.family, 3), 2, filters()), c.ef3_pages_of_2) << int(c.family);
    EXPECT_EQ(pages(approximate(c.family, 3), 10, filters()), flat(c.ef3_pages_of_2)) << int(c.family);
  }
  // A stored zero vector under Cosine never enters a quantized shortlist.
  EXPECT_EQ(pages(approximate(Family::QuantizedVector, 16, VectorMetric::Cosine), 10), "1:0 5:0 7:0.2929 2:1");
  // A vamana index cannot skip what a filter refuses: refused at planning.
  EXPECT_NE(pages(approximate(Family::VamanaGraph, 16), 10, n_is_one())
                .find("an approximate order over a vamana graph index takes no filter"),
            std::string::npos);
}

// A NOT NULL rule on the vector field tells the scan that every row has a
// vector, so a short page makes no walk for rows without one.
TEST(PlannedVectorNotNull, RuleSkipsTheWalkForRowsWithoutAVector) {
  testing::VectorCollection vc(2, {Family::ExactVector});
  for (uint64_t key = 1; key <= 3; ++key) testing::must(vc.put(key, testing::Lanes{float(key), 0}));
  testing::must(vc.commit());
  auto run = [&] {
    auto prepared = plan_query(vc.db(), TypedQuery{vc.collection(), {},
                                                   {QueryOrder::ExactVector{vc.index(Family::ExactVector),
                                                                            VectorMetric::L2, {0, 0}}},
                                                   std::nullopt, std::nullopt, {}});
    EXPECT_TRUE(prepared) << prepared.error().display();
    auto page = drive_query_page(10, *prepared, run::QueryBudget{}, nullptr);
    EXPECT_TRUE(page) << page.error().display();
    EXPECT_EQ(page->rows.size(), 3u);
    EXPECT_TRUE(page->done);
    return page->work;
  };
  // Without the rule the walk looks each of the three rows up and finds none.
  const run::QueryWork open = run();
  EXPECT_EQ(open.vector_locators, 3u + 3u);
  testing::must(vc.db().alter_collection(
      vc.collection(), {.fields = {{"n", store::Kind::Int}, {"v", store::Kind::vector(2)}},
                        .column_rules = {{"v", std::nullopt, true}}}));
  testing::must(vc.commit());
  const run::QueryWork ruled = run();
  EXPECT_EQ(ruled.vector_locators, 3u);
  EXPECT_LT(ruled.primary_reads, open.primary_reads);
}

}  // namespace
}  // namespace dravino::engine::query::plan
