// The scalar filter of an index seed's probe for one value: the value
// converted to the index's key kind so that the probe keeps exactly the
// rows the same comparison keeps as a filter (numbers compare by exact
// value, NaN above every number). None when no row can match, which is an
// empty seed rather than an error: a NULL value, a fraction compared for
// equality with an Int key, an integer no double equals against a Real key,
// or a bound beyond every stored value.
#pragma once

#include <optional>
#include <string_view>

#include "core/engine/query/gql/gql_value.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/store/kind.h"
#include "lang/lang_error.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::gql {

// `op` is never `<>`. A kind the key does not take fails "`{property}` is
// indexed as {key} and is compared with {kind}" (42804).
LangResult<std::optional<engine::query::ScalarFilter>> scalar_probe_filter(std::string_view property,
                                                                           engine::store::Kind key,
                                                                           sql::CompareOp op,
                                                                           const engine::query::gql::GqlValue& value);

}  // namespace dravino::lang::gql
