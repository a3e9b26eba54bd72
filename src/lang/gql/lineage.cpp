/*
 * Traces expressions over a row's slots back to the expressions recorded for those slots. Each
 * record gives a slot a lineage, which is an expression and its seed. Both entry points follow a
 * bare slot or a node property and give none where the trace fails; lineage_rewrite also holds its
 * results to one seed through `origin`.
 */
#include "lang/gql/lineage.h"

#include <algorithm>

namespace dravino::lang::gql {

namespace {

// Searches the whole tree. A full-text host form counts as a read whatever its children are, while
// other host calls are judged by their children.
bool reads_a_slot(const BoundExpr& expr) {
  if (expr.read_slot() || expr.as<BoundExpr::NodeProperty>() || expr.as<BoundExpr::EdgeProperty>() ||
      expr.as<BoundExpr::ListAggregate>()) {
    return true;
  }
  if (const auto* host = expr.as<BoundExpr::HostCall>();
      host && std::holds_alternative<BoundHostForm::Fulltext>(host->form->value)) {
    return true;
  }
  const auto children = expr.children();
  return std::any_of(children.begin(), children.end(), [](const BoundExpr* child) { return reads_a_slot(*child); });
}

// The slot a lineage reads when it is a plain slot read.
std::optional<uint16_t> plain_slot(const Lineage& lineage) {
  if (const auto* s = lineage.expr.as<BoundExpr::Slot>()) return s->slot;
  return std::nullopt;
}

// The first seed seen becomes the origin: from none, seed 7 sets it and passes, and a later seed 9
// fails and leaves 7 in place.
bool same_origin(std::optional<uint64_t>& origin, uint64_t seed) {
  if (!origin) origin = seed;
  return *origin == seed;
}

}  // namespace

std::optional<Lineage> column_lineage(std::span<const LineageEntry> records, const BoundExpr& column) {
  if (const auto* s = column.as<BoundExpr::Slot>()) {
    if (const Lineage* lineage = find_lineage(records, s->slot)) return *lineage;
    return std::nullopt;
  }
  if (const auto* p = column.as<BoundExpr::NodeProperty>()) {
    const Lineage* lineage = find_lineage(records, p->slot);
    // A property can move only onto a plain slot: if slot 5 has the lineage slot 2, a property of
    // 5 becomes the same property of 2.
    if (!lineage || !plain_slot(*lineage)) return std::nullopt;
    return Lineage{BoundExpr{BoundExpr::NodeProperty{*plain_slot(*lineage), p->property}}, lineage->seed};
  }
  return std::nullopt;
}

std::optional<BoundExpr> lineage_rewrite(std::span<const LineageEntry> records, const BoundExpr& expr,
                                         std::optional<uint64_t>& origin) {
  if (const auto* s = expr.as<BoundExpr::Slot>()) {
    const Lineage* lineage = find_lineage(records, s->slot);
    if (!lineage || !same_origin(origin, lineage->seed)) return std::nullopt;
    return lineage->expr;
  }
  if (const auto* p = expr.as<BoundExpr::NodeProperty>()) {
    const Lineage* lineage = find_lineage(records, p->slot);
    // same_origin comes last because it may set `origin`, which must not happen for a property
    // that cannot be traced.
    if (!lineage || !plain_slot(*lineage) || !same_origin(origin, lineage->seed)) return std::nullopt;
    return BoundExpr{BoundExpr::NodeProperty{*plain_slot(*lineage), p->property}};
  }
  // An expression that reads no slot is valid anywhere and leaves `origin` alone. A compound one
  // that reads a slot is refused, even if its parts could be traced.
  if (!reads_a_slot(expr)) return expr;
  return std::nullopt;
}

}  // namespace dravino::lang::gql
