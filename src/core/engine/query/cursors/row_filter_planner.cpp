/*
 * Finds the rows of an UPDATE or DELETE by reading the collection in entity order and testing each
 * row against the statement's filters. plan() checks the request and returns a RowFilterWalk,
 * whose drive() plans an entity walk for each page it reads, starting at the shared resume point.
 * matches() decodes a row and asks row_matches, which recurses through unions, intersections and
 * complements; a row is kept only if every top-level filter accepts it.
 */
#include "core/engine/query/cursors/row_filter_planner.h"

#include <algorithm>

#include "core/engine/database/database.h"
#include "core/engine/query/cursors/entity_scan_planner.h"
#include "core/engine/query/index_field_values.h"
#include "core/engine/query/scalar_filter.h"

namespace dravino::engine::query::cursors {

namespace {

// Borrows both the database and the decoded row, so it must not outlive the matches() call that
// makes it.
struct FilteredRow {
  database::Database& db;
  const database::ExistingEntity& row;
};

// An absent member and an explicit null stay distinct values for the filter tests.
store::FieldValue row_field(const JsonValue& document, const std::string& name) {
  auto member = document.find(name);
  if (member == document.end()) return store::MissingField{};
  if (member->is_null()) return store::NullField{};
  return *member;
}

Result<bool> row_matches(const FilteredRow& row, const QueryFilter& filter);

// Whether the row lies in the set a complement of `filter` is taken from.
Result<bool> in_universe(const FilteredRow& row, const QueryFilter& filter) {
  // A complement of a scalar filter covers only rows that have a value in the field: for "not 5",
  // a row with 7 matches, and one with null or no field does not. Other kinds of child start from
  // every row.
  const auto* scalar = std::get_if<QueryFilter::Scalar>(&filter.value);
  if (!scalar) return true;
  auto descriptor = row.db.cached_index_descriptor(scalar->index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  const store::FieldValue field = row_field(row.row.document, descriptor->field);
  return !std::holds_alternative<store::MissingField>(field) && !std::holds_alternative<store::NullField>(field);
}

Result<bool> scalar_matches(const FilteredRow& row, const QueryFilter::Scalar& scalar) {
  auto descriptor = row.db.cached_index_descriptor(scalar.index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  auto range = compile_scalar_filter(descriptor->kind, scalar.filter);
  if (!range) return std::unexpected(Error::invalid_input(range.error().display()));
  std::vector<uint8_t> key;
  // The view points at the expression held by `descriptor`, which must stay alive until the match
  // is done.
  const ScalarIndexView view{descriptor->kind, descriptor->expression ? &*descriptor->expression : nullptr};
  return scalar_filter_matches(row_field(row.row.document, descriptor->field), view, *range, key);
}

Result<bool> row_matches(const FilteredRow& row, const QueryFilter& filter) {
  using F = QueryFilter;
  if (const auto* scalar = std::get_if<F::Scalar>(&filter.value)) return scalar_matches(row, *scalar);
  if (const auto* equality = std::get_if<F::JsonEquality>(&filter.value)) {
    return json_field_equals(row_field(row.row.document, equality->field), equality->value);
  }
  if (const auto* key = std::get_if<F::Key>(&filter.value)) {
    const auto range = ScalarKeyRange::from_bounds(key->lower, key->upper);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(row.row.key.data()), row.row.key.size());
    // Equivalent means the key lies inside the range, neither below nor above it.
    return range.position(bytes) == std::strong_ordering::equivalent;
  }
  if (const auto* semi = std::get_if<F::SemiJoin>(&filter.value)) {
    return std::ranges::find(semi->entities, row.row.id) != semi->entities.end();
  }
  if (const auto* any = std::get_if<F::Union>(&filter.value)) {
    for (const auto& child : any->children) {
      auto hit = row_matches(row, child);
      // The first hit or error decides, and later children are not tested. A union without
      // children matches nothing.
      if (!hit || *hit) return hit;
    }
    return false;
  }
  if (const auto* all = std::get_if<F::Intersection>(&filter.value)) {
    for (const auto& child : all->children) {
      auto hit = row_matches(row, child);
      // The first miss or error decides; an intersection without children matches every row.
      if (!hit || !*hit) return hit;
    }
    return true;
  }
  if (const auto* complement = std::get_if<F::Complement>(&filter.value)) {
    auto universe = in_universe(row, *complement->child);
    // A row outside the universe is returned as false here, before the negation could turn it into
    // a match.
    if (!universe || !*universe) return universe;
    auto hit = row_matches(row, *complement->child);
    if (!hit) return hit;
    return !*hit;
  }
  // Raised only when a row reaches such a filter, not by plan(); a collection without rows does
  // not report it.
  return std::unexpected(Error::unsupported(
      "a graph, point, geometry or text filter of an UPDATE or DELETE needs the index-driven planner"));
}

// The filters are held as a span, so their owner must outlive the walk, as must the database.
class RowFilterWalk final : public run::CandidateWalk {
 public:
  RowFilterWalk(database::Database& db, uint32_t collection, std::span<const QueryFilter> filters,
                std::optional<run::ResumePoint> resume)
      : db_(db), collection_(collection), filters_(filters), resume_(std::move(resume)) {}

  run::CandidateDriver driver() const override { return run::CandidateDriver{}; }

  // page_size bounds the rows read at a time, not the rows matched. If pages of 100 yield 0, 0 and
  // 3 matches, one call reads all three and returns 3 rows; an empty page comes back only at the
  // end of the collection.
  run::QueryResult<run::CandidatePage> drive(uint64_t page_size, run::BudgetMeter& meter) override {
    const EntityScanPlanner entities;
    for (;;) {
      auto walk = entities.plan(db_, collection_, run::DriverChoice{}, resume_);
      if (!walk) return std::unexpected(run::QueryError::database(std::move(walk.error())));
      auto page = (*walk)->drive(page_size, meter);
      if (!page) return std::unexpected(std::move(page.error()));
      run::CandidatePage matched;
      matched.exhausted = page->exhausted;
      // Entities and rows are parallel lists, so both are filtered together and keep the same
      // positions.
      for (size_t i = 0; i < page->entities.size(); ++i) {
        auto hit = matches(page->entities[i], page->rows[i]);
        if (!hit) return std::unexpected(run::QueryError::database(std::move(hit.error())));
        if (!*hit) continue;
        matched.entities.push_back(page->entities[i]);
        matched.rows.push_back(std::move(page->rows[i]));
      }
      // Moves past the whole page, rejected rows included, or the loop would read the same page
      // again.
      if (page->resume) resume_ = page->resume;
      // A resume point is given only along with rows.
      matched.resume = matched.entities.empty() ? std::nullopt : resume_;
      if (!matched.entities.empty() || page->exhausted) return matched;
    }
  }

 private:
  Result<bool> matches(store::EntityId entity, std::span<const uint8_t> bytes) {
    auto row = db_.stored_entity_of(entity, bytes, false, false);
    if (!row) return std::unexpected(std::move(row.error()));
    const FilteredRow filtered{db_, *row};
    for (const auto& filter : filters_) {
      auto hit = row_matches(filtered, filter);
      if (!hit || !*hit) return hit;
    }
    // Reached with no filters at all too, so an empty list accepts every row.
    return true;
  }

  database::Database& db_;
  uint32_t collection_;
  std::span<const QueryFilter> filters_;
  std::optional<run::ResumePoint> resume_;
};

}  // namespace

Result<std::unique_ptr<run::CandidateWalk>> RowFilterPlanner::plan(database::Database& db, uint32_t collection,
                                                                   run::DriverChoice choice,
                                                                   const std::optional<run::ResumePoint>& resume) const {
  // The entity walk checks the collection and the choice.
  auto check = EntityScanPlanner{}.plan(db, collection, choice, resume);
  // This walk serves only as a check and is thrown away; its errors surface here rather than at
  // the first page.
  if (!check) return std::unexpected(std::move(check.error()));
  std::optional<run::ResumePoint> after;
  // A resume point of kind kNone is treated like an absent one.
  if (resume && resume->kind != run::ResumePoint::kNone) after = resume;
  return std::make_unique<RowFilterWalk>(db, collection, filters_, std::move(after));
}

}  // namespace dravino::engine::query::cursors
