// The declared kind and date/time type of a column, as the predicate and row
// expression compilers ask them of the catalog. Names compare byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/database/database_fwd.h"
#include "core/engine/store/kind.h"
#include "lang/lang_error.h"

namespace dravino::lang::compile {

// Engine "no column `{}` in this collection" for a column the collection
// does not declare; the catalog's errors through LangError::from_engine.
LangResult<engine::store::Kind> find_column(engine::database::Database& db, uint32_t collection,
                                            std::string_view column);

// A declared column's kind and, for an Int column declared DATE, TIMESTAMP
// or TIMESTAMPTZ, that type name (none for every other column).
struct ColumnFacts {
  engine::store::Kind kind = engine::store::Kind::Text;
  std::optional<std::string> temporal_type;
};
LangResult<ColumnFacts> lookup_column(engine::database::Database& db, uint32_t collection, std::string_view column);

}  // namespace dravino::lang::compile
