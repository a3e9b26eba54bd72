// SqlAnswer: what one SQL statement answers through the front door: rows
// with their column names, a count of written rows, a text (an EXPLAIN, or
// one fixed at compile time) or a notice.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lang/value/row_value.h"

namespace dravino::capi::api {

struct SqlAnswer {
  struct Rows {
    std::vector<std::string> columns;
    // One value per output column, in column order.
    std::vector<std::vector<lang::value::RowValue>> rows;
  };
  struct RowsAffected {
    uint64_t count = 0;
  };
  struct Text {
    std::string text;
  };
  struct Notice {
    std::string text;
  };
  std::variant<Rows, RowsAffected, Text, Notice> value;
};

}  // namespace dravino::capi::api
