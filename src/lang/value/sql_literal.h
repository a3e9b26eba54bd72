// A text as a SQL string literal: inside single quotes, each quote inside
// doubled, so the literal reads back as the same text.
#pragma once

#include <string>
#include <string_view>

namespace dravino::lang::value {

inline std::string sql_string_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

}  // namespace dravino::lang::value
