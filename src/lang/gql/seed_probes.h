// The recognisers that decide which predicate on a node an index answers:
// a comparison of one of its properties with a value the pipeline already
// has, a text match or a spatial test on one of its fields. Each reads the
// catalog records the caller has fetched; none writes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/catalog/index_descriptor.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/node_source.h"
#include "lang/gql/plan.h"
#include "lang/gql/planner.h"

namespace dravino::lang::gql {

// `property op value` with the property standing left.
struct SeedComparison {
  std::string property;
  sql::CompareOp op = sql::CompareOp::Eq;
  const BoundExpr* value = nullptr;  // inside the conjunct
};

// A comparison of a property of `node_slot` with an expression that reads
// only `bound` slots, its sides swapped (and the operator mirrored) when the
// property stands right; `<>` and every other conjunct give none.
std::optional<SeedComparison> match_seed_comparison(std::span<const uint16_t> bound, uint16_t node_slot,
                                                    const BoundExpr& conjunct);

// The first READY index of `family` over the plain field `field`, in list
// order; none when there is none.
const engine::catalog::IndexDescriptor* lookup_index(std::span<const engine::catalog::IndexDescriptor> indexes,
                                                     std::string_view field, engine::catalog::IndexFamily family);

// A probe, the name of the index it reads and the resources it charges.
struct FoundProbe {
  SeedProbe probe;
  std::string index_name;
  std::string access_names;
};

// The probe a host call on `node_slot` asks of an index of `collection`:
// a non-ranked text match through the text index its form names for the
// collection, or a spatial test on a Geo field (geometry index) or a Point
// field (point index, ST_DWITHIN of a point or ST_WITHIN of an envelope).
// `fields` are the collection's, none when not read.
std::optional<FoundProbe> host_call_seed(uint16_t node_slot, CollectionId collection,
                                         std::span<const engine::catalog::IndexDescriptor> indexes,
                                         const std::vector<engine::store::Column>* fields, const BoundExpr& conjunct);

// The left-deep AND of `conjuncts` as one Filter item of `origin` at the
// end of the items; nothing for none.
void push_leftover_filter(GqlPlanner& planner, std::vector<BoundExpr> conjuncts, FilterOrigin origin);

}  // namespace dravino::lang::gql
