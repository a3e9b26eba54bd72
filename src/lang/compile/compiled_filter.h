// CompiledFilter: one WHERE conjunct compiled against the catalog, a tree of
// the parsed condition's shape whose every leaf names what answers it: a
// ready index, the external-key mapping, or a set of entities built while
// the statement compiled. Values are bound at prepare; a leaf keeps a copy of
// each operand that can change at a re-bind (a parameter, a scalar
// subquery, a call) with the bound it refills. The tree owns all it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/index/spatial/geometry_predicate.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "lang/box.h"
#include "lang/compile/bind.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::compile {

// Which bound of a leaf a re-bound operand refills: both for an equality.
enum class RebindSide : uint8_t { Both, Lower, Upper };

struct RebindEntry {
  sql::Operand operand;
  RebindSide side = RebindSide::Both;
  bool operator==(const RebindEntry&) const = default;
};

// The operands of a spatial predicate, kept when any of them needs binding.
// The relation says how a re-bind reads them: on a point column Within
// re-binds a rectangle, Overlaps the box of a shape, DWithin a centre and
// radius; on a geometry column the relation's shape (and distance).
struct SpatialRecipe {
  sql::SpatialOp relation = sql::SpatialOp::DWithin;
  sql::GeoArg argument;
  std::optional<sql::Operand> metres;
  bool operator==(const SpatialRecipe&) const = default;
};

// The predicate on one scalar index: Eq, Range, IsNull or IsMissing over
// values inside the index's declared domain.
using ScalarCondition = engine::query::ScalarFilter;

struct CompiledFilter {
  // `column` and `domain` are what a re-bind needs to keep a new value
  // inside the index's declared domain; read only when `rebind` is not empty.
  struct Scalar {
    uint64_t index = 0;
    ScalarCondition condition;
    std::vector<RebindEntry> rebind;
    std::string column;
    engine::store::Kind domain = engine::store::Kind::Text;
  };
  struct Point {
    uint64_t index = 0;
    engine::index::spatial::PointFilter filter;
    std::optional<SpatialRecipe> rebind;
  };
  struct Geometry {
    uint64_t index = 0;
    engine::index::spatial::GeometryPredicate predicate;
    std::optional<SpatialRecipe> rebind;
  };
  struct Text {
    uint64_t index = 0;
    BoundTextQuery query;
    std::optional<sql::TsQuery> rebind;  // the source and its two flags
  };
  // A span of external keys (their raw UTF-8 bytes).
  struct Key {
    engine::query::KeyBound lower;
    engine::query::KeyBound upper;
    std::vector<RebindEntry> rebind;
  };
  struct Or {
    std::vector<CompiledFilter> children;
  };
  struct Not {
    Box<CompiledFilter> child;
  };
  struct And {
    std::vector<CompiledFilter> children;
  };
  // Entities of the queried collection, ascending, no two alike.
  struct Semi {
    std::vector<engine::store::EntityId> entities;
  };

  std::variant<Scalar, Point, Geometry, Text, Key, Or, Not, And, Semi> value;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&value);
  }
  bool is_connective() const {
    return std::holds_alternative<Or>(value) || std::holds_alternative<Not>(value) ||
           std::holds_alternative<And>(value);
  }
};

CompiledFilter negate(CompiledFilter child);

// One line: `Scalar(3, Range(Excluded(Int(1)), Unbounded), [$1 lower])`,
// `Key(Included("a"), Unbounded, [])`, `Text(4, Any "cat", rebind)`,
// `Not(..)`, `Or[..]`, `And[..]`, `Semi[1:2, ...]`; point and geometry leaves
// by their index alone. For tests and diagnostics.
void fmt_debug(const CompiledFilter& filter, std::string& out);

}  // namespace dravino::lang::compile
