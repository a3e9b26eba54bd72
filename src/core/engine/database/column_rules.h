// The use of a collection's column rules (column_rule.h): their admission by
// CREATE and ALTER TABLE, their application to every row written, and what
// the query engine learns from them.
//
// A generator fills only a field the row does not carry (a JSON null counts
// as carried); NOT NULL then refuses a row that lacks the field or holds null
// there. now() and ulid() in one row share one clock reading.
#pragma once

#include <span>

#include "core/engine/catalog/column_rule.h"
#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/clock.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/json/json_value.h"

namespace dravino::engine::database {

class Database;

// InvalidInput for the first rule, in order, that names no declared field,
// decides nothing, generates a value of the wrong kind or repeats a field.
Result<void> check_column_rules(std::span<const store::Column> fields, std::span<const catalog::ColumnRule> rules);

// Fills and checks `row`, the object about to be encoded. A failure of the
// random source is Kernel (I/O); the row may then hold generated members
// and is to be discarded.
Result<void> apply_column_rules(const Clock& clock, std::span<const catalog::ColumnRule> rules, JsonValue& row);

// False when a NOT NULL rule of the index's collection names the index's
// field (exact bytes), so that every row carries it; true otherwise.
run::QueryResult<bool> index_field_may_be_missing(Database& db, const catalog::IndexDescriptor& descriptor);

}  // namespace dravino::engine::database
