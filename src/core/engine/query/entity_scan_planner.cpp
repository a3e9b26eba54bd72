// The Entities walk behind a query without filters: the collection's row
// keys in ascending sequence, each step checked and charged one PrimaryReads
// before it reads, so the read that finds the end is charged too. A page
// reads one candidate past its size to learn whether the walk is exhausted.
#include "core/engine/collections/catalog_bytes.h"
#include "core/engine/collections/database.h"
#include "core/engine/collections/key_space.h"
#include "core/engine/query/candidate_pages.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::query {

namespace {

using store::EntityId;

// A walk's starting point is fixed when it is built. Each drive opens its own cursor there and
// leaves after_ unchanged, so the following page comes from a walk planned with the resume point
// of the page before.
class EntityWalk final : public CandidateWalk {
 public:
  EntityWalk(collections::Database& db, uint32_t collection, std::optional<EntityId> after)
      : db_(&db), collection_(collection), after_(after) {}

  CandidateDriver driver() const override { return CandidateDriver{}; }

  QueryResult<CandidatePage> drive(uint64_t page_size, BudgetMeter& meter) override {
    // A size of 0 would stop at the first row with an empty page that is neither exhausted nor
    // resumable.
    if (page_size < 1 || page_size > MAX_PAGE_ROWS) {
      return std::unexpected(QueryError::database(Error::invalid_input("query page size requires 1..8192 rows")));
    }
    const auto prefix = collections::collection_key_prefix(collections::tag::ROW, collection_);
    if (db_->poisoned()) return std::unexpected(QueryError::database(Error::failed()));
    // Seeks to the resume row's own key, not the one after it; the loop drops that row if it is
    // still stored.
    auto cursor = store::lift(
        db_->store().seek(after_ ? collections::row_key(collection_, after_->sequence) : prefix));
    if (!cursor) return std::unexpected(QueryError::from_engine(std::move(cursor.error())));
    CandidatePage page;
    while (true) {
      if (auto r = meter.check(); !r) return std::unexpected(std::move(r.error()));
      if (auto r = meter.add(BudgetResource::PrimaryReads, 1); !r) return std::unexpected(std::move(r.error()));
      auto entry = store::lift(cursor->peek());
      if (!entry) return std::unexpected(QueryError::from_engine(std::move(entry.error())));
      // A key outside the prefix ends the walk just as the end of the tree does, because this
      // collection's rows lie together under it.
      if (!*entry || !collections::has_prefix((*entry)->key, prefix)) {
        page.exhausted = true;
        break;
      }
      auto id = store::decode_entity_sequence((*entry)->key, prefix.size(), {collection_});
      if (!id) return std::unexpected(QueryError::from_engine(std::move(id.error())));
      cursor->advance();
      // The row already delivered is passed over after its read was charged, so a resumed page can
      // cost one read more.
      if (after_ && id->sequence <= after_->sequence) continue;
      // With size 2 and rows 5, 7 and 9, the third read meets 9 and stops with exhausted still
      // false. With only 5 and 7, that read finds the end and sets it.
      if (page.entities.size() == page_size) break;  // one past the page: more follow
      page.entities.push_back(*id);
    }
    // Resumes from the last row kept, not the extra one read, so that one opens the next page. An
    // empty page carries no resume point.
    if (!page.entities.empty()) page.resume = ResumePoint{0, {}, page.entities.back()};
    return page;
  }

 private:
  collections::Database* db_;
  uint32_t collection_;
  std::optional<EntityId> after_;
};

}  // namespace

Result<std::unique_ptr<CandidateWalk>> EntityScanPlanner::plan(collections::Database& db, uint32_t collection,
                                                               DriverChoice choice,
                                                               const std::optional<ResumePoint>& resume) const {
  // The descriptor is only a test: a collection that is not live is refused before a walk is
  // built.
  if (auto descriptor = db.live_collection(collection); !descriptor) {
    return std::unexpected(std::move(descriptor.error()));
  }
  switch (choice.kind) {
    case DriverChoice::Kind::Auto:
    case DriverChoice::Kind::Entities:
    case DriverChoice::Kind::Order: break;
    case DriverChoice::Kind::Filter:
      return std::unexpected(Error::invalid_input("selected filter cannot drive candidates"));
    case DriverChoice::Kind::Keys:
      return std::unexpected(Error::unsupported("the external-key driver is not available to this query yet"));
  }
  std::optional<EntityId> after;
  // Without a resume point, or with one of kind kNone, the walk starts at the collection's first
  // row.
  if (resume && resume->kind != ResumePoint::kNone) after = resume->last;
  return std::make_unique<EntityWalk>(db, collection, after);
}

}  // namespace dravino::engine::query
