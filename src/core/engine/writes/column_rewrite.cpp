#include "core/engine/writes/column_rewrite.h"

#include <algorithm>

#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/writes/index_checks.h"

namespace dravino::engine::writes {

Result<std::optional<ColumnRewrite>> plan_column_rewrite(database::Database& db,
                                                         const catalog::CollectionDescriptor& collection,
                                                         std::span<const PatchEntry> patch) {
  if (collection.managed_times || !collection.column_rules.empty()) return std::nullopt;
  auto layout = db.layout(collection.layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (!(*layout)->validate()) return std::nullopt;
  const store::Layout& columns = **layout;
  ColumnRewrite plan{*layout, {}, {}, false};
  // The declared, non-Vector column of `name`; none otherwise.
  const auto plain_column = [&](std::string_view name) -> std::optional<size_t> {
    const auto column = columns.column_index(name);
    if (!column || columns.columns[*column].kind.is_vector()) return std::nullopt;
    return column;
  };
  const auto read = [&](std::string_view name) {
    const auto column = plain_column(name);
    if (!column) return false;
    if (name != catalog::KEY_COLUMN) plan.reads.push_back(*column);
    return true;
  };
  for (const PatchEntry& entry : patch) {
    const auto column = plain_column(entry.column);
    const auto reads = entry.value.reads();
    if (!column || !reads || !std::ranges::all_of(*reads, read)) return std::nullopt;
    plan.patched.push_back(*column);
  }
  auto fields = moved_index_fields(db, WriteScope{&collection, patch});
  if (!fields) return std::unexpected(std::move(fields.error()));
  if (!*fields || !std::ranges::all_of(**fields, read)) return std::nullopt;
  plan.moves_index = !(*fields)->empty();
  std::ranges::sort(plan.reads);
  plan.reads.erase(std::ranges::unique(plan.reads).begin(), plan.reads.end());
  return plan;
}

}  // namespace dravino::engine::writes
