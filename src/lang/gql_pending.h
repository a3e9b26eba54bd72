// PENDING: stands in for the SELECT grammar's types until that branch lands.
#pragma once
#include "lang/operand.h"
namespace dravino::lang {
enum class SpatialOp : uint8_t { DWithin, Intersects, Within, Contains, Overlaps };
struct TsQuery {
  Operand source;
  bool tsquery_syntax = false;
  bool fuzzy = false;
  bool operator==(const TsQuery&) const = default;
};
}  // namespace dravino::lang
