// BoundExpr: a GQL expression bound to the stage's binding slots, as the
// plan's expression table keeps it and the evaluator walks it. Variables
// are slots, a property read names its slot, an aggregate is a fold over a
// list (ListAggregate) or a read of the slot the stage's Aggregate fills
// (AggregateSlot), and EXISTS is a read of its apply's hidden slot. An
// owned tree: copying copies every node and shares only the literals'
// large payloads. Equality is structural. Depth is bounded by the parser's
// nesting limit, so the walks recurse.
//
// Kind tags: 0..12 a Literal (its value's own kind), 13 Parameter, 14 Slot,
// 15 NodeProperty, 16 EdgeProperty, 17 Compare, 18 Not, 19 And, 20 Or,
// 21 Negate, 22 Arith, 23 Concat, 24 IsNull, 25 InList, 26 InExpr, 27 Case,
// 28 Cast, 29 Coalesce, 30 NullIf, 31 ScalarCall, 32 ElementCall,
// 33 ListLiteral, 34 HostCall, 35 ListAggregate, 36 AggregateSlot,
// 37 FoldedElement (the element a ListAggregate folds, read like a slot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/query/gql/gql_value.h"
#include "lang/box.h"
#include "lang/gql/expr.h"
#include "lang/gql/functions.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/rank_expr.h"

namespace dravino::lang::gql {

using engine::query::gql::GqlValue;

struct BoundHostForm;
struct BoundCaseArm;

struct BoundExpr {
  struct Literal {
    GqlValue value;
    bool operator==(const Literal& other) const;
  };
  struct Parameter {
    uint64_t index = 0;  // $1 is 0
    bool operator==(const Parameter&) const = default;
  };
  struct Slot {
    uint16_t slot = 0;
    bool operator==(const Slot&) const = default;
  };
  struct NodeProperty {
    uint16_t slot = 0;
    std::string property;
    bool operator==(const NodeProperty&) const = default;
  };
  struct EdgeProperty {
    uint16_t slot = 0;
    std::string property;
    bool operator==(const EdgeProperty&) const = default;
  };
  struct Compare {
    sql::CompareOp op;
    Box<BoundExpr> left;
    Box<BoundExpr> right;
    bool operator==(const Compare&) const = default;
  };
  struct Not {
    Box<BoundExpr> expr;
    bool operator==(const Not&) const = default;
  };
  struct And {
    Box<BoundExpr> left;
    Box<BoundExpr> right;
    bool operator==(const And&) const = default;
  };
  struct Or {
    Box<BoundExpr> left;
    Box<BoundExpr> right;
    bool operator==(const Or&) const = default;
  };
  struct Negate {
    Box<BoundExpr> expr;
    bool operator==(const Negate&) const = default;
  };
  struct Arith {
    GqlArithOp op;
    Box<BoundExpr> left;
    Box<BoundExpr> right;
    bool operator==(const Arith&) const = default;
  };
  struct Concat {
    Box<BoundExpr> left;
    Box<BoundExpr> right;
    bool operator==(const Concat&) const = default;
  };
  // IS NULL; IS NOT NULL binds as Not around it, and so does NOT IN.
  struct IsNull {
    Box<BoundExpr> expr;
    bool operator==(const IsNull&) const = default;
  };
  struct InList {
    Box<BoundExpr> expr;
    std::vector<BoundExpr> items;
    bool operator==(const InList&) const = default;
  };
  struct InExpr {
    Box<BoundExpr> expr;
    Box<BoundExpr> list;
    bool operator==(const InExpr&) const = default;
  };
  struct Case {
    std::optional<Box<BoundExpr>> operand;
    std::vector<BoundCaseArm> arms;
    std::optional<Box<BoundExpr>> otherwise;
    bool operator==(const Case&) const = default;
  };
  struct Cast {
    GqlCastType target;
    Box<BoundExpr> expr;
    bool operator==(const Cast&) const = default;
  };
  struct Coalesce {
    std::vector<BoundExpr> args;
    bool operator==(const Coalesce&) const = default;
  };
  struct NullIf {
    Box<BoundExpr> a;
    Box<BoundExpr> b;
    bool operator==(const NullIf&) const = default;
  };
  struct ScalarCall {
    GqlScalarFn function;
    std::vector<BoundExpr> args;
    bool operator==(const ScalarCall&) const = default;
  };
  struct ElementCall {
    GqlElementFn function;
    Box<BoundExpr> arg;
    bool operator==(const ElementCall&) const = default;
  };
  struct ListLiteral {
    std::vector<BoundExpr> items;
    bool operator==(const ListLiteral&) const = default;
  };
  struct HostCall {
    Box<BoundHostForm> form;
    bool operator==(const HostCall&) const = default;
  };
  // A horizontal aggregate: `function` over `arg` for each element of the
  // list in `slot`; inside `arg` the element is a FoldedElement.
  struct ListAggregate {
    Box<BoundExpr> arg;
    uint16_t slot = 0;
    GqlAggregate function;
    bool distinct = false;
    bool operator==(const ListAggregate&) const = default;
  };
  struct AggregateSlot {
    uint16_t slot = 0;
    bool operator==(const AggregateSlot&) const = default;
  };
  struct FoldedElement {
    uint16_t slot = 0;  // the folded list's slot
    bool operator==(const FoldedElement&) const = default;
  };

  std::variant<Literal, Parameter, Slot, NodeProperty, EdgeProperty, Compare, Not, And, Or, Negate, Arith, Concat,
               IsNull, InList, InExpr, Case, Cast, Coalesce, NullIf, ScalarCall, ElementCall, ListLiteral, HostCall,
               ListAggregate, AggregateSlot, FoldedElement>
      node;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&node);
  }

  // The kind tag of the table above.
  uint8_t tag() const;

  // The direct children in the order of the parsed kind; a Fulltext host
  // form and EfSearchSet have none, a ListAggregate its argument.
  std::vector<const BoundExpr*> children() const;

  // Appends each slot the expression reads that `out` does not hold yet,
  // in the order of a depth-first, left-to-right walk. Slot reads, property
  // reads and a text host form read one slot each; literals and parameters
  // none.
  void referenced_slots(std::vector<uint16_t>& out) const;

  // The slot a Slot, AggregateSlot or FoldedElement reads, alike.
  std::optional<uint16_t> read_slot() const;

  bool operator==(const BoundExpr&) const = default;
};

struct BoundCaseArm {
  BoundExpr when;
  BoundExpr then;
  bool operator==(const BoundCaseArm&) const = default;
};

// The bound form of a host call.
struct BoundHostForm {
  // bm25(n.field, q) when `bm25`; to_tsvector('simple', n.field) @@ ... else.
  // Reads its node's slot directly, through one READY text index per label.
  struct Fulltext {
    sql::TsQuery query;
    std::string field;
    std::vector<std::pair<engine::store::CollectionId, uint64_t>> text_indexes;  // (collection, index), label order
    uint16_t slot = 0;
    bool bm25 = false;
    bool operator==(const Fulltext&) const = default;
  };
  struct Spatial {
    std::optional<sql::Operand> distance;
    sql::GeoArg geometry;
    BoundExpr operand;
    sql::SpatialOp function;
    bool operator==(const Spatial&) const = default;
  };
  struct GeoDistance {
    sql::GeoArg geometry;
    BoundExpr operand;
    bool operator==(const GeoDistance&) const = default;
  };
  struct VectorDistance {
    BoundExpr left;
    BoundExpr right;
    sql::DistanceOp op;
    bool operator==(const VectorDistance&) const = default;
  };
  // True exactly when the statement runs under SET LOCAL ef_search.
  struct EfSearchSet {
    bool operator==(const EfSearchSet&) const = default;
  };

  std::variant<Fulltext, Spatial, GeoDistance, VectorDistance, EfSearchSet> value;

  std::vector<const BoundExpr*> children() const;
  bool operator==(const BoundHostForm&) const = default;
};

BoundExpr bound_literal(GqlValue value);
BoundExpr bound_slot(uint16_t slot);
BoundExpr bound_and(BoundExpr left, BoundExpr right);

}  // namespace dravino::lang::gql
