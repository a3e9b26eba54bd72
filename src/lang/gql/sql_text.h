// The SQL text of bound GQL expressions, as the plan's expression table
// keeps it and EXPLAIN prints it: every operator application in its own
// parentheses, lists joined by ", ", slots by their variable's name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lang/gql/bound_expr.h"

namespace dravino::lang::gql {

// The stage's slot table as the renderers read it: one entry per binding
// slot, the variable's name or none for an unnamed slot.
using SlotNames = std::span<const std::optional<std::string>>;

// A named slot's name as is, an unnamed one "#" and its number. A slot
// outside the table is an internal fault.
std::string binding_name(uint16_t slot, SlotNames names);

std::string expr_sql_text(const BoundExpr& expr, SlotNames names);

}  // namespace dravino::lang::gql
