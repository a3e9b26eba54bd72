// Entity row reads through a RowReader (when its forward cursor serves a
// read, when it is given up, what a read answers) and the row batch of the
// ranked executor (read order, verdicts, kept rows and their bound, budget).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/query/row_batch.h"
#include "core/engine/query/row_reader.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::query {
namespace {

using run::BudgetMeter;
using run::QueryBudget;
using testing::CatalogFixture;
using testing::outcome;

// Tests use the next number up as a second collection, whose row keys sort after those of this
// one.
constexpr uint32_t kCollection = 4;

class RowReads : public ::testing::Test {
 protected:
  // A row of `size` bytes that names its sequence in its first bytes.
  static std::vector<uint8_t> row_of(uint64_t sequence, size_t size = 16) {
    // The filler is the low byte of the sequence, 0x0b for 267, and the decimal digits are then
    // written over the front. The size must be at least the number of digits, or the copy would
    // run past the row.
    std::vector<uint8_t> row(size, static_cast<uint8_t>(sequence));
    const std::string name = std::to_string(sequence);
    std::copy(name.begin(), name.end(), row.begin());
    return row;
  }

  void put_rows(std::initializer_list<uint64_t> sequences, size_t size = 16, uint32_t collection = kCollection) {
    for (uint64_t s : sequences) ASSERT_TRUE(fixture.store().put(catalog::row_key(collection, s), row_of(s, size)));
  }

  // Asks twice, once for the row and once for its existence, and both go through the same reader,
  // so the second request lands on the sequence just read. Use it only where the read is expected
  // to succeed, since the result is dereferenced even after a failed expectation.
  std::optional<std::vector<uint8_t>> read(uint64_t sequence, uint32_t collection = kCollection) {
    auto row = read_entity_row(reader, sequence, collection);
    EXPECT_TRUE(row) << row.error().display();
    EXPECT_EQ(*row_exists(reader, sequence, collection), row->has_value()) << "row_exists answers as the read";
    return *row;
  }

  CatalogFixture fixture;
  // Declared after the fixture because it is built from its database; it is therefore also
  // destroyed first.
  RowReader reader{fixture.db()};
};

// From 10, a read of 266 is 256 ahead and stays on the cursor, while 267 is 257 ahead and turns
// the mode off.
TEST_F(RowReads, AReadAtMost256AheadMovesTheCursorAndOneFurtherGivesItUp) {
  put_rows({10, 266, 267, 600});
  reader.set_cursor_mode(true);
  EXPECT_EQ(read(10), row_of(10));
  EXPECT_TRUE(reader.has_cursor());
  EXPECT_EQ(read(266), row_of(266));
  EXPECT_TRUE(reader.has_cursor());
  EXPECT_EQ(reader.last_cursor_sequence(), 266u);

  // A second reader is needed because the first now stands at 266, from where 267 is only one
  // ahead.
  RowReader other(fixture.db());
  other.set_cursor_mode(true);
  ASSERT_TRUE(read_entity_row(other, 10, kCollection));
  auto far = read_entity_row(other, 267, kCollection);
  ASSERT_TRUE(far);
  EXPECT_EQ(*far, row_of(267)) << "the read past the gap is a point lookup";
  EXPECT_FALSE(other.has_cursor());
  EXPECT_FALSE(other.cursor_mode());
  // 268 has no row, so this asserts only that the read succeeds. It is one past the last read,
  // near enough for a cursor if the mode were still on.
  ASSERT_TRUE(read_entity_row(other, 268, kCollection));
  EXPECT_FALSE(other.has_cursor()) << "the mode stays off until the owner sets it";
}

// With the cursor at 20, reads of 15, 20 and 12 must neither move nor drop it, whether or not a
// row is there. Only the read of 30 advances it.
TEST_F(RowReads, AReadAtOrBehindTheCursorIsAPointLookupThatKeepsIt) {
  put_rows({10, 15, 20, 30});
  reader.set_cursor_mode(true);
  EXPECT_EQ(read(10), row_of(10));
  EXPECT_EQ(read(20), row_of(20));
  EXPECT_EQ(read(15), row_of(15));
  EXPECT_EQ(read(20), row_of(20)) << "the same entity again";
  EXPECT_EQ(read(12), std::nullopt);
  EXPECT_TRUE(reader.has_cursor());
  EXPECT_EQ(reader.last_cursor_sequence(), 20u);
  EXPECT_EQ(read(30), row_of(30));
  EXPECT_EQ(reader.last_cursor_sequence(), 30u) << "the cursor serves the next forward read";
  // Past the last row and then behind it: both must answer "no row" and not an error.
  EXPECT_EQ(read(31), std::nullopt);
  EXPECT_EQ(read(29), std::nullopt);
}

TEST_F(RowReads, AMoveAcross3LeavesReturnsItsRowAndDropsTheCursor) {
  // Rows of 1500 bytes: two to a leaf.
  for (uint64_t s = 1; s <= 40; ++s) put_rows({s}, 1500);
  reader.set_cursor_mode(true);
  EXPECT_EQ(read(1), row_of(1, 1500));
  EXPECT_EQ(read(3), row_of(3, 1500));
  EXPECT_TRUE(reader.has_cursor()) << "one leaf crossed";
  // Nine rows on from 3, far inside the 256 bound, so it is the number of leaves crossed that
  // drops the cursor. The row must still be returned by the very read that gives the cursor up.
  EXPECT_EQ(read(12), row_of(12, 1500));
  EXPECT_FALSE(reader.has_cursor());
  EXPECT_FALSE(reader.cursor_mode());
  EXPECT_EQ(read(13), row_of(13, 1500));
}

// Sequence 6 is ahead of 5, yet its key lies in the lower collection. A reader that compared
// sequences alone would move forward and miss the row.
TEST_F(RowReads, ARowOfAnotherCollectionIsFoundBehindTheCursor) {
  put_rows({5}, 16, kCollection + 1);
  put_rows({6});
  reader.set_cursor_mode(true);
  EXPECT_EQ(read(5, kCollection + 1), row_of(5));
  EXPECT_EQ(read(6), row_of(6)) << "its key sorts before the cursor";
  EXPECT_EQ(read(7, kCollection + 1), std::nullopt);
}

TEST_F(RowReads, OverflowedRowsAndAPoisonedDatabase) {
  put_rows({2, 3}, 100'000);
  reader.set_cursor_mode(true);
  EXPECT_EQ(read(2), row_of(2, 100'000));
  EXPECT_EQ(read(3), row_of(3, 100'000));

  RowReader fresh(fixture.db());
  fresh.set_cursor_mode(true);
  // Poisoning comes last because reads fail from here on. The two expectations cover both paths,
  // first with cursor mode on and then with it off.
  fixture.db().poison();
  EXPECT_EQ(outcome(read_entity_row(fresh, 2, kCollection)), "Failed");
  fresh.set_cursor_mode(false);
  EXPECT_EQ(outcome(row_exists(fresh, 2, kCollection)), "Failed");
}

// --- Row batches.

DriverCandidate candidate(uint64_t sequence) {
  // Verdict and row keep their defaults, which verdicts() shows as a bare "U".
  DriverCandidate c;
  c.entity = {sequence, {kCollection}};
  return c;
}

class RowBatch : public RowReads {
 protected:
  // Passes odd sequences; notes the order of its calls.
  RowTest odd = [this](const DriverCandidate& c, std::span<const uint8_t> row,
                       BudgetMeter&) -> run::QueryResult<bool> {
    // Compares only the first digit, which tells rows apart as long as the batches use sequences
    // below 10.
    EXPECT_EQ(row[0], std::to_string(c.entity.sequence)[0]) << "the candidate's own row";
    tested.push_back(c.entity.sequence);
    return c.entity.sequence % 2 == 1;
  };

  // Passes the same order buffer on each call, so a test that fills twice also checks that nothing
  // is left over from the first fill.
  std::string fill(std::vector<DriverCandidate>& batch, bool keep_rows, BudgetMeter& meter) {
    auto ok = fill_row_batch(reader, odd, keep_rows, batch, order, meter);
    return ok ? "ok" : ok.error().display();
  }

  // One letter per candidate in batch order, picked by the numeric value of the verdict, so
  // reordering the enum would change the letters. "+" marks a row kept and "~" a row that was left
  // behind.
  static std::string verdicts(const std::vector<DriverCandidate>& batch) {
    std::string out;
    for (const auto& c : batch) {
      out += "FPMU"[static_cast<int>(c.verdict)];
      out += c.row ? "+" : (c.row_left_behind ? "~" : "");
    }
    return out;
  }

  std::vector<uint64_t> tested;
  RowReadOrder order;
};

// The batch is out of order and names 3 twice. Seven reads are charged: the duplicate counts
// again, and so does 7, which has no row and never reaches the filter.
TEST_F(RowBatch, ReadsInAscendingOrderAndWritesEachVerdictInItsPlace) {
  put_rows({1, 2, 3, 5, 8});
  std::vector<DriverCandidate> batch;
  for (uint64_t s : {8, 7, 5, 3, 2, 1, 3}) batch.push_back(candidate(s));
  BudgetMeter meter(QueryBudget{});
  EXPECT_EQ(fill(batch, false, meter), "ok");
  EXPECT_EQ(tested, (std::vector<uint64_t>{1, 2, 3, 3, 5, 8}));
  EXPECT_EQ(verdicts(batch), "FMPPFPP") << "7 has no row; nothing kept";
  EXPECT_EQ(meter.used().primary_reads, 7u);

  // With rows kept, a candidate that carries one is not read again.
  for (auto& c : batch) c.verdict = FilterVerdict::Undecided;
  // This row does not belong to 8 and would trip the check in the filter if it were used. The
  // candidate is skipped and stays undecided, so the other six bring the reads from 7 to 13.
  batch[0].row = std::vector<uint8_t>{9};
  tested.clear();
  EXPECT_EQ(fill(batch, true, meter), "ok");
  EXPECT_EQ(verdicts(batch), "U+MP+P+FP+P+");
  EXPECT_EQ(batch[2].row, row_of(5));
  EXPECT_EQ(meter.used().primary_reads, 13u);

  // A batch whose candidates all carry rows reads and charges nothing.
  for (auto& c : batch) {
    // An empty row still counts as carried: what matters is that the optional is set, not how long
    // the row is.
    if (!c.row) c.row = std::vector<uint8_t>{};
  }
  tested.clear();
  EXPECT_EQ(fill(batch, true, meter), "ok");
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(tested.empty());
  EXPECT_EQ(meter.used().primary_reads, 13u);
}

// Rows are read as 1, 3, 5 whatever the batch order. Row 1 brings the kept total to 3 MiB and row
// 3 to 6 MiB, so 3 is still kept and 5 is the first left behind.
TEST_F(RowBatch, KeptRowsStopAfterTheRowThatCarriesThemPast4MiB) {
  const size_t mib3 = 3 << 20;
  put_rows({1, 3, 5, 7}, mib3);
  std::vector<DriverCandidate> batch;
  for (uint64_t s : {5, 3, 1, 2}) batch.push_back(candidate(s));
  BudgetMeter meter(QueryBudget{});
  EXPECT_EQ(fill(batch, true, meter), "ok");
  EXPECT_EQ(verdicts(batch), "P~P+P+M") << "1 and 3 kept, 5 passes without its row";
  EXPECT_EQ(batch[1].row->size(), mib3);
}

TEST_F(RowBatch, ABudgetFailureLeavesTheVerdictsWrittenBeforeIt) {
  put_rows({1, 2, 3, 4});
  std::vector<DriverCandidate> batch;
  for (uint64_t s : {4, 3, 2, 1}) batch.push_back(candidate(s));
  QueryBudget budget;
  // Reads go 1, 2, 3, so the third is refused. Candidates 1 and 2 hold their verdicts at the end
  // of the batch, while 4 and 3 stay undecided.
  budget.primary_reads = 2;
  BudgetMeter meter(budget);
  EXPECT_EQ(fill(batch, true, meter), "BudgetExceeded { resource: PrimaryReads, limit: 2, attempted: 3 }");
  EXPECT_EQ(verdicts(batch), "UUFP+");

  // Asks to stop from the first check on, so the candidate must come back without a verdict.
  const run::InterruptCheck stop = [] { return true; };
  BudgetMeter cancelled(QueryBudget{}, &stop);
  std::vector<DriverCandidate> again{candidate(1)};
  EXPECT_EQ(fill(again, false, cancelled), "Cancelled");
  EXPECT_EQ(verdicts(again), "U");

  // An error raised by the filter must reach the caller unchanged. The candidate left undecided by
  // the cancelled fill is used again here.
  RowTest failing = [](const DriverCandidate&, std::span<const uint8_t>, BudgetMeter&) -> run::QueryResult<bool> {
    return std::unexpected(run::QueryError::database(Error::corrupt("filter")));
  };
  BudgetMeter open(QueryBudget{});
  auto failed = fill_row_batch(reader, failing, false, again, order, open);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), R"(Database(Corrupt("filter")))");
}

}  // namespace
}  // namespace dravino::engine::query
