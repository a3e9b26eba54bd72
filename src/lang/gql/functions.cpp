/*
 * Turns function names into one-byte codes and back. A code is the name's index in its table, so
 * each table must keep the order of its Code enum: LN stands at index 4, as Ln does. A failed
 * lookup gives kNoFunction, which callers must rule out before they build a function value,
 * because name() indexes the table directly.
 */
#include "lang/gql/functions.h"

#include "core/engine/query/gql/element_functions.h"

namespace dravino::lang::gql {
namespace {

constexpr std::array<std::string_view, 11> kScalarNames = {
    "ABS", "SQRT", "POWER", "EXP", "LN", "LOWER", "UPPER", "TRIM", "LENGTH", "SUBSTRING", "CONCAT",
};

// The runtime that evaluates them holds their names, in code order.
constexpr const auto& kElementNames = engine::query::gql::kElementFnNames;

// The scalar names run from two letters (LN) to nine (SUBSTRING).
constexpr size_t kShortestScalar = 2;
// A longer name added to the table needs this bound raised, or from_name turns it away unsearched.
constexpr size_t kLongestScalar = 9;

template <size_t N>
uint8_t find(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t code = 0; code < N; ++code) {
    if (names[code] == name) return static_cast<uint8_t>(code);
  }
  return kNoFunction;
}

}  // namespace

uint8_t GqlScalarFn::from_name(std::string_view name) {
  if (name.size() < kShortestScalar || name.size() > kLongestScalar) return kNoFunction;
  return find(kScalarNames, name);
}

std::string_view GqlScalarFn::name() const { return kScalarNames[code]; }

uint8_t GqlElementFn::from_name(std::string_view name) { return find(kElementNames, name); }

std::string_view GqlElementFn::name() const { return kElementNames[code]; }

std::span<const std::string_view> gql_expression_pack_names() { return kScalarNames; }

std::span<const std::string_view> gql_element_fn_names() { return kElementNames; }

}  // namespace dravino::lang::gql
