// The SQL text of the constant operands a GQL host form keeps as written:
// a value operand and a geometry constructor, as the plan's expression
// texts and EXPLAIN show them. Display forms; they never fail.
#pragma once

#include <string>
#include <string_view>

#include "lang/sql/operand.h"
#include "lang/value/sql_literal.h"

namespace dravino::lang::sql {

using value::sql_string_literal;

// NULL, TRUE, FALSE; a number in its shortest plain digits (an integral
// one without a fraction); text in single quotes with each quote doubled;
// $n as written; a subquery, a geometry or a call in its debug form.
std::string value_sql_text(const Operand& operand);

// ST_MAKEPOINT(lon, lat), ST_MAKEENVELOPE(.., 4326), ST_GEOMFROMGEOJSON(..),
// ST_GEOMFROMTEXT(..) or ST_GEOMFROMWKB(..), the operands by value_sql_text.
std::string geometry_sql_text(const GeoArg& arg);

}  // namespace dravino::lang::sql
