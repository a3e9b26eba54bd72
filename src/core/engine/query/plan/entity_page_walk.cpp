/*
 * Walks the rows of one collection in key order from a tree cursor and returns a page of entity
 * ids, with the row bytes if asked. entity_page_walk decides whether the query is plain enough and
 * copies its resume row into the walk; drive opens the tree at that row and reads on through
 * RowLeafRun. The walk holds the database by reference, so the database must outlive it. drive
 * does not move its own start: progress leaves only through the page's resume point.
 */
#include "core/engine/query/plan/entity_page_walk.h"

#include <utility>
#include <vector>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/query/cursors/state_steps.h"
#include "core/engine/query/plan/row_leaf_run.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::query::plan {

namespace {

using cursors::PreparedDriver;
using store::BudgetResource;

// Each step is the Entities driver's and the rank stage's for a query with
// nothing to filter or order by: a primary read charged before every look
// at the leaves (the one that finds the end too), a candidate charged for
// every row met, the resume row itself among them, and one row read past a
// full page to learn that more follow.
class EntityPageWalk final : public run::CandidateWalk {
 public:
  EntityPageWalk(database::Database& db, uint32_t collection, run::CandidateDriver driver,
                 std::optional<store::EntityId> after, bool with_rows)
      : db_(db), collection_(collection), driver_(driver), after_(after), with_rows_(with_rows) {}

  run::CandidateDriver driver() const override { return driver_; }
  void reuse_rows(std::vector<std::vector<uint8_t>> spare) override { spare_ = std::move(spare); }

  run::QueryResult<run::CandidatePage> drive(uint64_t page_size, run::BudgetMeter& meter) override {
    // The size feeds the reserve below, so it is checked before anything is allocated or read.
    if (auto ok = run::check_page_size(page_size); !ok) return std::unexpected(std::move(ok.error()));
    const run::BudgetMeter::Step step = meter.interrupt_check() != nullptr
                                            ? run::BudgetMeter::Step::InterruptThenDeadline
                                            : run::BudgetMeter::Step::Deadline;
    if (auto ok = meter.check(step); !ok) return std::unexpected(std::move(ok.error()));
    const std::vector<uint8_t> prefix = catalog::keyspace_prefix(catalog::tag::ROW, collection_);
    const std::vector<uint8_t> start = after_ ? catalog::row_key(collection_, after_->sequence) : prefix;
    auto opened = database::open_tree_cursor(db_, std::nullopt, start);
    if (!opened) return cursors::engine_failure(std::move(opened.error()));
    kernel::TreeCursor& cursor = **opened;

    run::CandidatePage page;
    page.entities.reserve(page_size);
    // Buffers given to reuse_rows are overwritten in place to save allocations. rows counts those
    // filled, and the resize after the loop drops the leftovers, so that rows and entities pair up
    // by position.
    if (with_rows_) page.rows = std::move(spare_);
    size_t rows = 0;
    uint64_t met = 0;
    RowLeafRun leaves(cursor, prefix);
    // With a page size of 2 and three rows left, the third is met but not kept, so met ends at 3
    // and exhausted is false. With two left, the leaves end at met = 2 and exhausted is true.
    while (met <= page_size) {
      auto row = leaves.next(meter);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      const kernel::EntryView entry = (*row)->entry;
      const uint64_t sequence = (*row)->sequence;
      // The resume row is met again, charged and passed over.
      const bool resumed_at = after_ && sequence <= after_->sequence;
      const bool kept = !resumed_at && met < page_size;
      if (kept && with_rows_) {
        if (rows == page.rows.size()) page.rows.emplace_back();
        page.rows[rows++].assign(entry.value.begin(), entry.value.end());
      }
      if (auto ok = meter.charge(BudgetResource::Candidates, 1); !ok) return std::unexpected(std::move(ok.error()));
      if (resumed_at) continue;
      if (kept) page.entities.push_back(store::EntityId{sequence, {collection_}});
      ++met;
    }
    page.rows.resize(rows);
    page.exhausted = met <= page_size;
    // Kind 0 with an empty payload is the form entity_page_walk accepts, so a later walk can start
    // from it. An empty page leaves resume at its default.
    if (!page.entities.empty()) page.resume = run::ResumePoint{0, {}, page.entities.back()};
    return page;
  }

 private:
  database::Database& db_;
  uint32_t collection_;
  run::CandidateDriver driver_;
  std::optional<store::EntityId> after_;
  bool with_rows_;
  std::vector<std::vector<uint8_t>> spare_;
};

}  // namespace

std::unique_ptr<run::CandidateWalk> entity_page_walk(PreparedQuery& query, bool with_rows) {
  // drive keeps no count of rows still allowed, so a query with a limit is turned away.
  if (!query.filters.empty() || !query.fields.empty() || query.cursor.limit ||
      !std::holds_alternative<PreparedDriver::Entities>(query.driver.value) ||
      !std::holds_alternative<PreparedOrder::Driver>(query.order.value)) {
    return nullptr;
  }
  const run::ResumePoint& resume = query.cursor.resume;
  std::optional<store::EntityId> after;
  if (resume.kind != run::ResumePoint::kNone) {
    // Only the last row's sequence goes into the start key, so a row of another collection would
    // start the walk at an unrelated place.
    if (resume.kind != 0 || !resume.payload.empty() || resume.last.collection.value != query.collection) {
      return nullptr;
    }
    after = resume.last;
  }
  return std::make_unique<EntityPageWalk>(*query.db, query.collection, query.driver.summary(), after, with_rows);
}

}  // namespace dravino::engine::query::plan
