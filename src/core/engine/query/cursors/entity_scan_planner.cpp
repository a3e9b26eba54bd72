// A page opens the Entities state at the resume row, passes over that row
// and steps one candidate past its size to learn whether the walk is
// exhausted; every step is charged one PrimaryReads, the end's too. The
// walk reads each row whole, so the page hands the row bytes on.
#include "core/engine/query/cursors/entity_scan_planner.h"

#include "core/engine/database/database.h"
#include "core/engine/query/cursors/driver_opening.h"

namespace dravino::engine::query::cursors {

namespace {

class EntityWalk final : public run::CandidateWalk {
 public:
  EntityWalk(database::Database& db, uint32_t collection, std::optional<run::ResumePoint> resume)
      : db_(&db), collection_(collection), resume_(std::move(resume)) {}

  run::CandidateDriver driver() const override { return run::CandidateDriver{}; }

  run::QueryResult<run::CandidatePage> drive(uint64_t page_size, run::BudgetMeter& meter) override {
    if (auto ok = run::check_page_size(page_size); !ok) return std::unexpected(std::move(ok.error()));
    DriverOpening opening;
    opening.collection = collection_;
    opening.resume = resume_ ? &*resume_ : nullptr;
    opening.execution_flags = execution_flag::KEEP_ROWS;
    auto cursor = open_candidate_driver(*db_, PreparedDriver{PreparedDriver::Entities{}}, opening);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    run::CandidatePage page;
    for (;;) {
      auto candidate = cursor->step(meter);
      if (!candidate) return std::unexpected(std::move(candidate.error()));
      if (!*candidate) {
        page.exhausted = true;
        break;
      }
      // The walk starts on the resume row itself when it still exists.
      if (resume_ && (*candidate)->entity.sequence <= resume_->last.sequence) continue;
      if (page.entities.size() == page_size) break;  // one past the page: more follow
      page.entities.push_back((*candidate)->entity);
      page.rows.push_back(std::move(*(*candidate)->row));
    }
    if (!page.entities.empty()) page.resume = run::ResumePoint{0, {}, page.entities.back()};
    return page;
  }

 private:
  database::Database* db_;
  uint32_t collection_;
  std::optional<run::ResumePoint> resume_;
};

}  // namespace

Result<std::unique_ptr<run::CandidateWalk>> EntityScanPlanner::plan(
    database::Database& db, uint32_t collection, run::DriverChoice choice,
    const std::optional<run::ResumePoint>& resume) const {
  if (auto descriptor = db.live_collection(collection); !descriptor) {
    return std::unexpected(std::move(descriptor.error()));
  }
  switch (choice.kind) {
    case run::DriverChoice::Kind::Auto:
    case run::DriverChoice::Kind::Entities:
    case run::DriverChoice::Kind::Order: break;
    case run::DriverChoice::Kind::Filter:
      return std::unexpected(Error::invalid_input("selected filter cannot drive candidates"));
    case run::DriverChoice::Kind::Keys:
      return std::unexpected(Error::unsupported("the external-key driver is not available to this query yet"));
  }
  std::optional<run::ResumePoint> after;
  if (resume && resume->kind != run::ResumePoint::kNone) after = resume;
  return std::make_unique<EntityWalk>(db, collection, std::move(after));
}

}  // namespace dravino::engine::query::cursors
