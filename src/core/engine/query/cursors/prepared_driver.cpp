/*
 * Reads the chosen driver's variant to tell which filter it proves and to reduce it to ids.
 */
#include "core/engine/query/cursors/prepared_driver.h"

namespace dravino::engine::query::cursors {

using run::CandidateDriver;
using Kind = CandidateDriver::Kind;

// Guards the cast in summary(). It checks the number of kinds, not their order, so swapping two
// alternatives would compile and report the wrong kind.
static_assert(std::variant_size_v<decltype(PreparedDriver::value)> == static_cast<size_t>(Kind::Membership) + 1);

std::optional<uint64_t> PreparedDriver::proved_filter() const {
  return std::visit(
      [](const auto& d) -> std::optional<uint64_t> {
        // Chosen by member name: a new kind with a `filter` member counts as proving that filter.
        if constexpr (requires { d.filter; }) {
          return std::optional<uint64_t>(d.filter);
        } else {
          return std::nullopt;
        }
      },
      value);
}

run::CandidateDriver PreparedDriver::summary() const {
  // The variant's alternatives are in CandidateDriver's order.
  CandidateDriver driver{static_cast<Kind>(value.index())};
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        // Text keeps its index inside the query, so the general test below would miss it.
        if constexpr (std::is_same_v<D, Text>) {
          driver.index = d.query.index.id;
        } else if constexpr (requires { d.index.id; }) {
          driver.index = d.index.id;
        }
        if constexpr (std::is_same_v<D, Graph> || std::is_same_v<D, Membership>) driver.filter = d.filter;
        if constexpr (requires { d.fallback_world; }) driver.fallback_world = d.fallback_world;
      },
      value);
  return driver;
}

}  // namespace dravino::engine::query::cursors
