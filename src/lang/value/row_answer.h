// RowAnswer: the rows a reading statement answers without a query plan (a
// catalog relation, an edge table): the output column names and one list of
// values per row, in output order, without row identities.
#pragma once

#include <string>
#include <vector>

#include "lang/value/row_value.h"

namespace dravino::lang::value {

struct RowAnswer {
  std::vector<std::string> columns;
  std::vector<std::vector<RowValue>> rows;
  bool operator==(const RowAnswer&) const = default;
};

}  // namespace dravino::lang::value
