// EdgeSelect: the compiled SELECT over an edge table. It holds no edges:
// each run reads the current edges of the one end its selector names, so a
// prepared statement sees every write committed before the run, while its
// EXPLAIN text is fixed when it compiles and reads nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_value.h"

namespace dravino::lang::compile {

// How a column's stored whole number is shown.
enum class TimeForm : uint8_t { Timestamp, Date, Plain };

enum class EdgeOrder : uint8_t { Ascending, Descending, Unordered };

struct EdgeSelectColumn {
  std::string name;
  TimeForm form = TimeForm::Plain;
  bool operator==(const EdgeSelectColumn&) const = default;
};

struct EdgeSelect {
  std::optional<uint64_t> limit;
  std::string table;                       // display form
  std::vector<EdgeSelectColumn> columns;   // every declared column, in order
  std::vector<uint64_t> outputs;           // positions into `columns`
  std::vector<std::string> output_names;
  uint64_t order_column = 0;               // read only when ordered
  EdgeOrder order = EdgeOrder::Unordered;
  json::JsonValue selector;                // column name to bound value
  uint32_t collection = 0;
  bool operator==(const EdgeSelect&) const = default;
};

// "statement: ...", "driver: ...", "filter: ...", "columns: ...", each line
// ended by a line feed.
std::string explain_edge_table_select(const EdgeSelect& select);

}  // namespace dravino::lang::compile
