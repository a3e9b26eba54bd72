// The kind rules that typing, the planner and the result output share: what
// an aggregate yields and its refusal of whole elements, and the refusal of
// a node, edge or path where SQL receives a value.
#pragma once

#include <string>
#include <string_view>

#include "core/engine/query/gql/gql_type.h"
#include "lang/gql/expr.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

using engine::query::gql::GqlType;

enum class ElementKind : uint8_t { Node = 0, Edge = 1, Path = 2 };

// The result type of `function` over `arg`: COUNT Int; SUM Int over Int,
// else Float; AVG Float; MIN and MAX the argument's type; ARRAY_AGG a list
// of it. SUM, AVG, MIN and MAX over a node, edge or path fail (42804);
// `arg_text` is the argument as messages quote it.
LangResult<GqlType> refuse_element_aggregate(GqlAggregate function, const GqlType& arg, std::string_view arg_text);

// The 42804 refusal of an element where SQL receives a value: `verb` is "is"
// for a column that is one, "holds" for a list column that holds one.
LangError refuse_element_column(ElementKind kind, std::string_view name, std::string_view verb);

}  // namespace dravino::lang::gql
