// OutputRow: one row of a result page as page assembly builds it, and the
// bytes it counts against the OutputBytes budget.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/query/projection.h"
#include "core/engine/query/rank/scalar_order.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::rank {

struct OutputRow {
  // The value the row was ranked by, one variant per page order: the
  // EntityId and Driver orders carry none, a Scalar order its decoded
  // value, the vector and point orders a distance, the Bm25 and Score
  // orders their score, an exact vector page Unscored for a row without a
  // vector, the Edge order its optional number.
  struct Entity {};
  struct Driver {};
  struct Distance {
    double value = 0;
  };
  struct Bm25 {
    double value = 0;
  };
  struct Score {
    double value = 0;
  };
  struct Unscored {};
  struct Edge {
    std::optional<double> value;
  };
  using RowRank = std::variant<Entity, ScalarOrderValue, Distance, Bm25, Driver, Score, Edge, Unscored>;

  store::EntityId entity;
  std::vector<ProjectedField> fields;  // in output order
  RowRank rank;
  // The row's external key (empty when its key column holds no text) where
  // the query asked for it and assembly read the row; not counted in the
  // row's bytes.
  std::optional<std::string> key = std::nullopt;
};

// The row's bytes: a fixed part by its rank (13 Entity and Driver; a scalar
// 14, plus 1 boolean, 8 number, or the text's length; 22 a distance or
// score; 14 Unscored; 14 or 22 an edge value), then per field its name's
// length, 1 and its value's JSON text length (none for Missing and Null).
// InvalidInput "query output size overflow" past 2^64 - 1.
Result<uint64_t> output_row_bytes(const OutputRow& row);

}  // namespace dravino::engine::query::rank
