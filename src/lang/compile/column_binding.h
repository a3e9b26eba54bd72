// Binding of a written value to its column at prepare: the value an INSERT
// or UPDATE writes is folded once and checked against the column's kind (or
// its declared DATE, TIMESTAMP or TIMESTAMPTZ type) so that the executor
// writes a value that already has the column's stored form. Nothing is
// coerced: a value that does not fit is refused with the column's name.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/store/kind.h"
#include "core/json/json_value.h"
#include "lang/compile/bind_context.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/compile_ctx.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"

namespace dravino::lang::compile {

using json::JsonValue;

// NULL fits every kind. Text, Int (within i64; 5.0 is refused), Real (an
// integer stays one), Bool, Json (a string literal read as JSON text,
// anything else as it is), Geo and Point (GeoJSON as a
// value or as text in braces, kept as written; WKT or WKB rendered as
// GeoJSON), Vector(d) (an array of d floats). Notes the operand's fold.
LangResult<JsonValue> bind_kind_value(CompileCtx& ctx, const engine::store::Kind& kind, const sql::Operand& operand,
                                      std::string_view column);

// Looks the column up in `collection` and binds by its declared type when it
// has one (a date/time literal or whole microseconds, as the integer
// microseconds a DATE, TIMESTAMP or TIMESTAMPTZ column stores; a DATE
// refuses an instant that is not midnight UTC rather than truncate it),
// else by its kind; the undeclared column fails there. Notes the operand's
// fold.
LangResult<JsonValue> bind_column_value(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                        const sql::Operand& operand);
// The same by facts looked up before.
LangResult<JsonValue> bind_column_value(CompileCtx& ctx, const ColumnFacts& facts, std::string_view column,
                                        const sql::Operand& operand);

// bind_column_value by facts looked up before, noting nothing: the value a
// re-bind in place writes into the slot compilation left for it.
LangResult<JsonValue> bind_column_facts(const BindContext& bind, const ColumnFacts& facts, const sql::Operand& operand,
                                        std::string_view column);

}  // namespace dravino::lang::compile
