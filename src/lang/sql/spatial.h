// The spatial grammar (spatial_parse.cpp): the shapes the dialect takes and
// the index-side spatial predicates with their geography and SRID rules.
#pragma once

#include <optional>

#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

// A constructor call, or a bare literal or parameter (GeoJSON text); sets
// srid_given and geo_cast.
LangResult<GeoArg> spatial_constructor(front::Parser& p);
LangResult<SpatialOp> spatial_predicate_name(front::Parser& p);

// A cast seen last (the parser's geo_cast) that was ::geography.
inline bool is_geography(const std::optional<bool>& geo_cast) { return geo_cast == false; }

struct SpatialArgs {
  GeoArg shape;
  std::optional<Operand> radius;  // DWithin only
};
// From the `,` after the first argument to the closing `)`, with the
// geography and SRID rules of the relation.
LangResult<SpatialArgs> spatial_predicate_args(front::Parser& p, SpatialOp op);

}  // namespace dravino::lang::sql
