/*
 * Finds a column in its collection's catalog entry and reports its kind, with the declared
 * date/time type where an integer column has one. find_column is lookup_column with that type left
 * out, so both fail in the same cases.
 */
#include "lang/compile/column_lookup.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/engine/database/database.h"

namespace dravino::lang::compile {

namespace {

// Compared byte for byte with the declared type, so a lower-case spelling would not count as
// temporal.
constexpr std::array<std::string_view, 3> kTemporalTypes = {"DATE", "TIMESTAMP", "TIMESTAMPTZ"};

}  // namespace

LangResult<ColumnFacts> lookup_column(engine::database::Database& db, uint32_t collection, std::string_view column) {
  auto info = db.collection_info(collection);
  if (!info) return std::unexpected(LangError::from_engine(std::move(info.error())));
  auto found = std::ranges::find(info->columns, column, &engine::store::Column::name);
  if (found == info->columns.end()) {
    return std::unexpected(LangError::engine(fmt::format("no column `{}` in this collection", column)));
  }
  ColumnFacts facts{found->kind, std::nullopt};
  // Other kinds return before the declared types are searched, so a Text column declared DATE
  // would still carry no temporal type.
  if (found->kind != engine::store::Kind::Int) return facts;
  auto declared = std::ranges::find(info->declared_types, column, &engine::catalog::DeclaredColumnType::column);
  // An Int column with no declared type, or with one outside the list, keeps temporal_type empty
  // and is treated as a plain integer.
  if (declared != info->declared_types.end() && std::ranges::find(kTemporalTypes, declared->type) != kTemporalTypes.end()) {
    facts.temporal_type = declared->type;
  }
  return facts;
}

LangResult<engine::store::Kind> find_column(engine::database::Database& db, uint32_t collection,
                                            std::string_view column) {
  auto facts = lookup_column(db, collection, column);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return facts->kind;
}

}  // namespace dravino::lang::compile
