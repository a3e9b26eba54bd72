// The Entities walk behind a query without filters: the collection's row
// keys in ascending sequence, each step checked and charged one PrimaryReads
// before it reads, so the read that finds the end is charged too. A page
// reads one candidate past its size to learn whether the walk is exhausted.
#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/engine/writes/entity_scan_planner.h"

namespace dravino::engine::writes {

namespace {

using store::EntityId;
using store::pagewal::Walk;

class EntityWalk final : public run::CandidateWalk {
 public:
  EntityWalk(database::Database& db, uint32_t collection, std::optional<EntityId> after)
      : db_(&db), collection_(collection), after_(after) {}

  run::CandidateDriver driver() const override { return run::CandidateDriver{}; }

  run::QueryResult<run::CandidatePage> drive(uint64_t page_size, run::BudgetMeter& meter) override {
    if (page_size < 1 || page_size > run::MAX_PAGE_ROWS) {
      return std::unexpected(run::QueryError::database(Error::invalid_input("query page size requires 1..8192 rows")));
    }
    const auto prefix = catalog::keyspace_prefix(catalog::tag::ROW, collection_);
    if (db_->poisoned()) return std::unexpected(run::QueryError::database(Error::failed()));
    auto cursor = store::lift(db_->store().seek(after_ ? catalog::row_key(collection_, after_->sequence) : prefix));
    if (!cursor) return std::unexpected(run::QueryError::from_engine(std::move(cursor.error())));
    // Each read is charged before it is made: the first here, every later
    // one by the entry before it.
    if (auto r = meter.charge(store::BudgetResource::PrimaryReads, 1); !r) return std::unexpected(std::move(r.error()));
    run::CandidatePage page;
    page.exhausted = true;
    auto walked = store::pagewal::walk_prefix(*cursor, prefix, [&](const kernel::EntryView& entry) -> Result<Walk> {
      auto id = store::decode_entity_sequence(entry.key, prefix.size(), {collection_});
      if (!id) return std::unexpected(std::move(id.error()));
      if (!after_ || id->sequence > after_->sequence) {
        if (page.entities.size() == page_size) {  // one past the page: more follow
          page.exhausted = false;
          return Walk::Stop;
        }
        page.entities.push_back(*id);
      }
      if (auto r = meter.charge(store::BudgetResource::PrimaryReads, 1); !r) {
        return std::unexpected(std::move(r.error()).into_engine());
      }
      return Walk::Continue;
    });
    if (!walked) return std::unexpected(run::QueryError::from_engine(std::move(walked.error())));
    if (!page.entities.empty()) page.resume = run::ResumePoint{0, {}, page.entities.back()};
    return page;
  }

 private:
  database::Database* db_;
  uint32_t collection_;
  std::optional<EntityId> after_;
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
  std::optional<EntityId> after;
  if (resume && resume->kind != run::ResumePoint::kNone) after = resume->last;
  return std::make_unique<EntityWalk>(db, collection, after);
}

}  // namespace dravino::engine::writes
