// Short forms of the values the catalog rows are made of.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "lang/value/row_value.h"

namespace dravino::lang::catalog {

inline value::RowValue text(std::string_view v) { return value::RowValue::text(std::string(v)); }
inline value::RowValue integer(std::integral auto v) { return value::RowValue::integer(static_cast<int64_t>(v)); }
inline value::RowValue boolean(bool v) { return value::RowValue::boolean(v); }
inline value::RowValue null() { return value::RowValue::null(); }

}  // namespace dravino::lang::catalog
