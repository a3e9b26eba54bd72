#include "core/engine/writes/column_rewrite.h"

#include <algorithm>
#include <string>
#include <variant>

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
    if (name != catalog::KEY_COLUMN) plan.reads.push_back(*column);
    return true;
  });
}

// The plan's layout, when it passes Layout::validate, with what the moved
// indexes of `scope` read; none as the planners say.
Result<std::optional<ColumnRewrite>> plan_reads(database::Database& db, const WriteScope& scope) {
  auto layout = db.layout(scope.collection->layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (!(*layout)->validate()) return std::nullopt;
  ColumnRewrite plan{*layout, {}, {}, false, {}};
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
  return plan_reads(db, WriteScope{&collection, patch});
}

Result<bool> read_row_columns(const ColumnRewrite& plan, std::span<const uint8_t> row, RowBuffers& buffers) {
  std::vector<store::FieldValue>& fields = buffers.fields;
  const database::ColumnSlots& slots = plan.slots;
  fields.assign(slots.count, store::MissingField{});
  if (auto ok = store::read_row_fields(*plan.layout, row, {slots.columns, slots.extras}, fields); !ok) {
    return std::unexpected(ok.error().corrupt());
  }
  const std::span<const size_t> wanted = slots.wanted;
  const auto vectors = std::span(fields).subspan(1 + wanted.size());
  const auto holds_vector = [](const store::FieldValue& f) { return std::holds_alternative<store::VectorField>(f); };
  if (std::ranges::any_of(vectors, holds_vector)) return false;
  auto* key = std::get_if<JsonValue>(&fields[0]);
  if (key == nullptr || !key->is_string()) return std::unexpected(Error::corrupt("missing external key"));
  JsonValue& document = buffers.document;
  // Found before assigned: a lookup by operator[] builds a member, only to
  // throw it away when the name is there already.
  const auto assign = [&document](const std::string& name, JsonValue&& value) {
    const auto member = document.find(name);
    if (member != document.end()) {
      *member = std::move(value);
    } else {
      document.emplace(name, std::move(value));
    }
  };
  assign(std::string(catalog::KEY_COLUMN), std::move(*key));
  for (size_t k = 0; k < wanted.size(); ++k) {
    store::FieldValue& field = fields[1 + k];
    const std::string& name = plan.layout->columns[wanted[k]].name;
    if (auto* value = std::get_if<JsonValue>(&field)) {
      assign(name, std::move(*value));
    } else if (std::holds_alternative<store::NullField>(field)) {
      assign(name, nullptr);
    } else {
      document.erase(name);
    }
  }
  return true;
}

Result<std::optional<ColumnRewrite>> plan_removal_read(database::Database& db,
                                                       const catalog::CollectionDescriptor& collection) {
  return plan_reads(db, WriteScope{&collection, {}});
}

}  // namespace dravino::engine::writes
