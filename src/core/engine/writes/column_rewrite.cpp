#include "core/engine/writes/column_rewrite.h"

#include <algorithm>

#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/writes/index_checks.h"

namespace dravino::engine::writes {

namespace {

// The declared, non-Vector column of `name`; none otherwise.
std::optional<size_t> plain_column(const store::Layout& columns, std::string_view name) {
  const auto column = columns.column_index(name);
  if (!column || columns.columns[*column].kind.is_vector()) return std::nullopt;
  return column;
}

// Adds to `plan` the columns of `names` that it reads (all but the key's);
// false when one is no plain column.
bool add_reads(ColumnRewrite& plan, std::span<const std::string> names) {
  return std::ranges::all_of(names, [&](std::string_view name) {
    const auto column = plain_column(*plan.layout, name);
    if (!column) return false;
    if (name == catalog::KEY_COLUMN) {
      plan.reads_key = true;
    } else {
      plan.reads.push_back(*column);
    }
    return true;
  });
}

// The plan's layout, when it passes Layout::validate, with what the moved
// indexes of `scope` read; none as the planners say.
Result<std::optional<ColumnRewrite>> plan_reads(database::Database& db, const WriteScope& scope) {
  auto layout = db.layout(scope.collection->layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (!(*layout)->validate()) return std::nullopt;
  ColumnRewrite plan{*layout, {}, {}, false, false, {}, std::nullopt, std::nullopt};
  for (const PatchEntry& entry : scope.patch) {
    const auto column = plain_column(*plan.layout, entry.column);
    const auto reads = entry.value.reads();
    if (!column || !reads || !add_reads(plan, *reads)) return std::nullopt;
    plan.patched.push_back(*column);
  }
  auto fields = moved_index_fields(db, scope);
  if (!fields) return std::unexpected(std::move(fields.error()));
  if (!*fields || !add_reads(plan, **fields)) return std::nullopt;
  plan.moves_index = !(*fields)->empty();
  std::ranges::sort(plan.reads);
  plan.reads.erase(std::ranges::unique(plan.reads).begin(), plan.reads.end());
  plan.slots = database::column_slots(*plan.layout, plan.reads);
  return plan;
}

}  // namespace

Result<std::optional<ColumnRewrite>> plan_column_rewrite(database::Database& db,
                                                         const catalog::CollectionDescriptor& collection,
                                                         std::span<const PatchEntry> patch) {
  if (collection.managed_times || !collection.column_rules.empty()) return std::nullopt;
  const WriteScope scope{&collection, patch};
  auto plan = plan_reads(db, scope);
  if (!plan || !*plan) return plan;
  ColumnRewrite& rewrite = **plan;
  if (rewrite.moves_index) {
    auto keyed = field_keyed_indexes(db, scope, rewrite);
    if (!keyed) return std::unexpected(std::move(keyed.error()));
    rewrite.keyed = std::move(*keyed);
  }
  // Indexes keyed by fields read the key no more than the values do.
  rewrite.slots.key_member = (rewrite.moves_index && !rewrite.keyed) || rewrite.reads_key;
  if (rewrite.slots.scalars) {
    // Every member a value reads is a plain column the slots read: the key
    // or one of `reads`.
    const std::vector<std::optional<uint32_t>>& by_column = *rewrite.slots.scalars;
    auto& value_slots = rewrite.value_slots.emplace();
    for (const PatchEntry& entry : patch) {
      std::vector<uint32_t>& slots = value_slots.emplace_back();
      const auto reads = entry.value.reads();
      for (std::string_view name : *reads) slots.push_back(*by_column[*rewrite.layout->column_index(name)]);
    }
  }
  return plan;
}

Result<std::optional<ColumnRewrite>> plan_removal_read(database::Database& db,
                                                       const catalog::CollectionDescriptor& collection) {
  const WriteScope scope{&collection, {}};
  auto plan = plan_reads(db, scope);
  if (!plan || !*plan) return plan;
  // A removal takes out every index's entry, each row afresh: the column
  // and slot of each index's field are found here once, not by name a row.
  auto keyed = field_keyed_indexes(db, scope, **plan);
  if (!keyed) return std::unexpected(std::move(keyed.error()));
  (*plan)->keyed = std::move(*keyed);
  return plan;
}

}  // namespace dravino::engine::writes
