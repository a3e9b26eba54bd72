// How a query error reads when the engine refused a caller's input: the
// display text the query tests compare against.
#pragma once

#include <string>
#include <string_view>

namespace dravino::testing {

inline std::string refusal(std::string_view text) {
  return "Database(InvalidInput(\"" + std::string(text) + "\"))";
}

}  // namespace dravino::testing
