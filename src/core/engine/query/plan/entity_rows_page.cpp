#include "core/engine/query/plan/entity_rows_page.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/query/cursors/state_steps.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/query/plan/assemble_page.h"
#include "core/engine/query/plan/row_leaf_run.h"
#include "core/engine/query/rank/rank_key.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::query::plan {

namespace {

using cursors::PreparedDriver;
using run::QueryResult;
using store::BudgetResource;

// The resources the walk and the assembly charge.
constexpr std::array<BudgetResource, 5> kCharged = {BudgetResource::PrimaryReads, BudgetResource::Candidates,
                                                    BudgetResource::OutputBytes, BudgetResource::VectorSidecars,
                                                    BudgetResource::VectorLanes};

// The resume row of an entity walk: none at the start, the last row of the
// page before, or none of either where the route does not serve.
std::optional<std::optional<store::EntityId>> resume_row(const PreparedQuery& q) {
  const run::ResumePoint& resume = q.cursor.resume;
  if (resume.kind == run::ResumePoint::kNone) return std::optional<store::EntityId>{};
  if (resume.kind != 0 || !resume.payload.empty() || resume.last.collection.value != q.collection) return std::nullopt;
  return std::optional<store::EntityId>{resume.last};
}

bool serves(const PreparedQuery& q, const run::BudgetMeter& meter) {
  return q.filters.empty() && !q.fields.empty() && q.cursor.winners.empty() && !q.hand_rows_to_writer &&
         std::holds_alternative<PreparedDriver::Entities>(q.driver.value) &&
         std::holds_alternative<PreparedOrder::Driver>(q.order.value) &&
         std::ranges::all_of(q.columns,
                             [](const OutputColumn& c) { return std::holds_alternative<OutputColumn::Field>(c.value); }) &&
         std::ranges::all_of(kCharged, [&](BudgetResource r) { return meter.limit(r) == run::kUnlimited; });
}

// The row as page assembly makes it, its bytes charged.
QueryResult<rank::OutputRow> assemble_row(PreparedQuery& q, const store::Layout& layout, store::EntityId entity,
                                          std::span<const uint8_t> row, ProjectionPlan& plan,
                                          run::BudgetMeter& meter) {
  std::vector<ProjectedField> projected;
  projected.reserve(q.fields.size());
  if (auto ok = build_projected_row(*q.db, entity.sequence, q.collection, layout, row, q.fields, plan, projected,
                                    meter);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::optional<std::string> key;
  if (q.with_key) {
    auto stored = row_key(layout, row);
    if (!stored) return std::unexpected(std::move(stored.error()));
    key = std::move(*stored);
  }
  rank::OutputRow out{entity, arrange_output_fields(q, std::move(projected), nullptr), rank::OutputRow::Driver{},
                      std::move(key)};
  auto bytes = rank::output_row_bytes(out);
  if (!bytes) return run::query_failure(std::move(bytes.error()));
  if (auto ok = meter.charge(BudgetResource::OutputBytes, *bytes); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

// Where a layout's columns land among a scalar row's fields: one slot per
// projected name, then the key's where it is asked for and not projected.
// Unusable for a layout that fails its check or leaves a name to JSON.
class ScalarSlots {
 public:
  // For the layout of `layout_id`, built once per layout met.
  bool usable_for(const PreparedQuery& q, const store::Layout& layout) {
    if (built_ && layout_id_ == layout.id) return usable_;
    built_ = true;
    layout_id_ = layout.id;
    usable_ = build(q, layout);
    return usable_;
  }

  // Reads the row into the fields; false where the row fails its check.
  bool read(const store::Layout& layout, std::span<const uint8_t> row) {
    fields_.assign(fields_.size(), store::MissingField{});
    return store::read_row_scalars(layout, row, columns_, fields_).has_value();
  }

  std::span<const store::ScalarField> fields() const { return std::span(fields_).first(names_); }
  std::optional<std::string_view> key() const {
    if (!key_at_) return std::nullopt;
    const auto* text = std::get_if<std::string_view>(&fields_[*key_at_]);
    return text ? *text : std::string_view();
  }

 private:
  // Text, Int, Real and Bool lead the kinds.
  static bool scalar(const store::Kind& kind) { return kind.tag() <= store::Kind::Tag::Bool; }

  bool build(const PreparedQuery& q, const store::Layout& layout) {
    if (!layout.validate()) return false;
    names_ = q.fields.size();
    columns_.assign(layout.columns.size(), std::nullopt);
    key_at_.reset();
    // The plan refuses a name given twice; a column takes one name.
    for (uint32_t p = 0; p < names_; ++p) {
      const auto column = layout.column_index(q.fields[p]);
      if (!column || !scalar(layout.columns[*column].kind) || columns_[*column]) return false;
      columns_[*column] = p;
    }
    size_t count = names_;
    if (q.with_key) {
      // The key is the row's first column, as row_key reads it.
      if (layout.columns.empty() || !scalar(layout.columns[0].kind)) return false;
      if (!columns_[0]) columns_[0] = static_cast<uint32_t>(count++);
      key_at_ = *columns_[0];
    }
    fields_.assign(count, store::MissingField{});
    return true;
  }

  bool built_ = false;
  bool usable_ = false;
  uint64_t layout_id_ = 0;
  size_t names_ = 0;
  std::vector<std::optional<uint32_t>> columns_;
  std::optional<uint32_t> key_at_;
  std::vector<store::ScalarField> fields_;
};

}  // namespace

std::optional<QueryResult<rank::QueryPage>> entity_rows_page(PreparedQuery& q, uint64_t page_size,
                                                            run::BudgetMeter& meter) {
  const auto after = resume_row(q);
  if (!after || !serves(q, meter)) return std::nullopt;
  auto page = [&]() -> QueryResult<rank::QueryPage> {
    // As the rank stage sizes a page: one row past it tells that more follow.
    const uint64_t remaining = q.cursor.remaining();
    const uint64_t page_rows = std::min(remaining, page_size);
    const uint64_t want = std::min(remaining, page_size + 1);
    const std::vector<uint8_t> prefix = catalog::keyspace_prefix(catalog::tag::ROW, q.collection);
    const std::vector<uint8_t> start = *after ? catalog::row_key(q.collection, (*after)->sequence) : prefix;
    auto opened = database::open_tree_cursor(*q.db, std::nullopt, start);
    if (!opened) return cursors::engine_failure(std::move(opened.error()));
    kernel::TreeCursor& cursor = **opened;

    filters::RowLayouts layouts(*q.db);
    ProjectionPlan plan;
    std::vector<rank::OutputRow> rows;
    rows.reserve(page_rows);
    std::optional<store::EntityId> last;
    uint64_t met = 0;
    RowLeafRun leaves(cursor, prefix);
    while (met < want) {
      auto row = leaves.next(meter);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      const kernel::EntryView entry = (*row)->entry;
      const uint64_t sequence = (*row)->sequence;
      if (auto ok = meter.charge(BudgetResource::Candidates, 1); !ok) return std::unexpected(std::move(ok.error()));
      // The resume row is met again, charged and passed over.
      if (*after && sequence <= (*after)->sequence) continue;
      ++met;
      const store::EntityId entity{sequence, {q.collection}};
      // The rank stage resolves every winner's layout, the one past the page
      // too; assembly makes the page's rows.
      auto layout = layouts.of(entry.value);
      if (!layout) return run::query_failure(std::move(layout.error()));
      if (met > page_rows) break;
      auto out = assemble_row(q, **layout, entity, entry.value, plan, meter);
      if (!out) return std::unexpected(std::move(out.error()));
      rows.push_back(std::move(*out));
      last = entity;
    }
    std::vector<rank::RankKey> winners;
    if (last) winners.push_back(rank::RankKey{rank::RankValue{rank::RankValue::Entity{}}, *last, {}, std::nullopt, false});
    auto done = rank::advance_page_cursor(q.cursor, q.driver.summary(), std::move(rows), winners, met > page_rows,
                                          std::nullopt, meter.used());
    if (!done) return run::query_failure(std::move(done.error()));
    return std::move(*done);
  }();
  return page;
}

std::optional<QueryResult<void>> each_entity_row(PreparedQuery& q, run::BudgetMeter& meter,
                                                const EntityRowTakers& take) {
  const auto after = resume_row(q);
  if (!after || *after || !serves(q, meter)) return std::nullopt;
  auto walk = [&]() -> QueryResult<void> {
    if (auto ok = meter.check(); !ok) return ok;
    const std::vector<uint8_t> prefix = catalog::keyspace_prefix(catalog::tag::ROW, q.collection);
    auto opened = database::open_tree_cursor(*q.db, std::nullopt, prefix);
    if (!opened) return cursors::engine_failure(std::move(opened.error()));
    filters::RowLayouts layouts(*q.db);
    ProjectionPlan plan;
    ScalarSlots slots;
    RowLeafRun leaves(**opened, prefix);
    for (uint64_t remaining = q.cursor.remaining(); remaining > 0; --remaining) {
      auto row = leaves.next(meter);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return {};
      if (auto ok = meter.charge(BudgetResource::Candidates, 1); !ok) return std::unexpected(std::move(ok.error()));
      const std::span<const uint8_t> bytes = (*row)->entry.value;
      const store::EntityId entity{(*row)->sequence, {q.collection}};
      auto layout = layouts.of(bytes);
      if (!layout) return run::query_failure(std::move(layout.error()));
      // A row that fails its check is assembled, which says what is wrong.
      if (slots.usable_for(q, **layout) && slots.read(**layout, bytes)) {
        if (!take.scalars(ScalarRow{entity, slots.fields(), slots.key()})) return {};
        continue;
      }
      auto out = assemble_row(q, **layout, entity, bytes, plan, meter);
      if (!out) return std::unexpected(std::move(out.error()));
      if (!take.assembled(std::move(*out))) return {};
    }
    return {};
  };
  return walk();
}

}  // namespace dravino::engine::query::plan
