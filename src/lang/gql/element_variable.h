// How a named node or edge of a path pattern takes its slot: a variable
// seen again as the same kind of element joins the two positions; any
// other reuse of the name is refused with the rule it breaks.
#pragma once

#include <cstdint>
#include <string_view>

#include "lang/gql/kind_checks.h"
#include "lang/gql/stage_schema.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// The slot for `name` bound as `type` (a node, an edge, or a list of one
// inside a quantifier) at `site`: the first visible slot of that name when
// it holds the same kind of single element, else a new slot. A path, a
// value, a group variable on either side, or the other kind of element is
// refused (42804, or 42712 for a group variable).
LangResult<uint16_t> bind_element_variable(StageSchema& schema, std::string_view name, GqlType type,
                                           BindingSite site, ElementKind kind);

}  // namespace dravino::lang::gql
