// The refusal registry: the constructs the dialect knows and does not build,
// each with the tier it is refused at and the sentence that says why and what
// to write instead. TIER_TABLE holds SQL constructs (words upper-case,
// operators as written); GQL_TABLE holds the constructs of a GQL body. The
// distance operators have rows for their one refused position, a filter: as
// an ORDER BY they are Tier 1.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::front {

struct RefusalRow {
  std::string_view construct;
  Tier tier;
  std::string_view message;
};

extern const std::array<RefusalRow, 85> TIER_TABLE;
extern const std::array<RefusalRow, 23> GQL_TABLE;

// The TIER_TABLE row of `construct` once its ASCII letters are upper-cased.
std::optional<RefusalRow> tier_table_lookup(std::string_view construct);

// Always a refusal: construct upper-cased; tier and message from the row, or
// Tier 3 with the default message when the construct has no row.
LangError refuse_sql(std::string_view construct);

// The refusal of the GQL_TABLE row named exactly `name` (case-sensitive).
std::optional<LangError> gql_refusal_lookup(std::string_view name);

// As gql_refusal_lookup for a name the caller knows has a row; a name
// without one is a defect of the caller and faults.
LangError refuse_gql(std::string_view name);

// Tier 2 for a date or clock rewrite whose pre-image is a set of index
// ranges; the construct is kept as given.
LangError refuse_range_set_rewrite(std::string_view construct);

}  // namespace dravino::lang::front
