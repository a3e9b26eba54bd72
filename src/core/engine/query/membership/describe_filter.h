// The EXPLAIN words of a compiled boolean filter and of the key ranges its
// leaves walk. Key bytes never appear: a range prints as its shape only.
#pragma once

#include <string>

#include "core/engine/query/boolean_filter.h"
#include "core/engine/query/scalar_key_range.h"

namespace dravino::engine::query::membership {

// "range [value]..*", "range (value)..[value]", "empty range", "= <value>",
// "IS NULL", "IS MISSING".
std::string describe_key_range(const ScalarKeyRange& range);

// Leaves as "name.field range ...", "name.field within 250 m",
// "name.field bbox", "_key range ...", "name text Any [\"a\", \"b\"]",
// "semi-join set, 3 ids"; inner nodes as "union(...)", "intersect(...)",
// "complement(...)" with the children's texts joined by ", ".
std::string describe_boolean_filter(const BooleanNode& node);

}  // namespace dravino::engine::query::membership
