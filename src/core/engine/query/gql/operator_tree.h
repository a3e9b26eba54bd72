// build_operator_tree: checks the shape of a lowered GQL plan and turns it
// into a tree of pull operators with the width of the rows it gives. The
// operators borrow lists from the plan description, which must outlive the
// tree. Every refusal is InvalidInput with its fixed text, and nothing of a
// refused tree survives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/query/gql/gql_operator.h"
#include "core/engine/query/gql/operator_spec.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::gql {

// Where a spec node is built: the part of a plan before any NEXT, the inner
// side of an apply, or a branch of the Union under a Buffered.
struct PlanPosition {
  enum class Context : uint8_t { FirstPart, ApplyInner, BufferedBranch };
  enum class Apply : uint8_t { Optional, Exists, Call };
  Context context = Context::FirstPart;
  Apply apply = Apply::Optional;  // ApplyInner only
  uint16_t incoming_width = 0;    // the apply's outer rows, or the rows a Buffered holds
};

struct BuiltOperator {
  OperatorBox op;
  uint16_t width = 0;
};

Result<BuiltOperator> build_operator_tree(const OperatorSpec& spec, std::span<const GqlValue> parameters,
                                          PlanPosition position = {});

// InvalidInput "slot {slot} is outside a row of {width} slots" unless
// slot < width.
Result<void> check_slot(uint16_t width, uint16_t slot);
// InvalidInput "a label or edge type is named twice".
Result<void> check_distinct_ids(std::span<const uint32_t> ids);
Result<void> check_distinct_ids(std::span<const uint64_t> ids);

// An OFFSET or LIMIT count: a literal, or the parameter it names, that is
// an Int from 0 to 2^63 - 1; InvalidInput "OFFSET and LIMIT take an
// integer from 0 to 9223372036854775807" otherwise (an absent operand too:
// the caller decides what absence means).
Result<uint64_t> resolve_offset_limit(const PageOperand& operand, std::span<const GqlValue> parameters);

// One pass of an edge walk: the direction code (0 from the edge's source,
// 1 from its destination) and the edge type, none for every type.
struct WalkEntry {
  uint8_t direction = 0;
  std::optional<catalog::EdgeTypeId> edge_type;
  bool operator==(const WalkEntry&) const = default;
};

// The passes of a pattern: per direction code (outgoing before incoming),
// one per listed type in list order, or one for every type without a list.
// An empty type list gives none.
std::vector<WalkEntry> edge_walk_list(EdgeDirection direction,
                                      const std::optional<std::vector<catalog::EdgeTypeId>>& types);

// The inner side of an ExistsApply or a CallApply, built anew for every
// outer row, with the memory its operators held measured so that closing
// it can give that memory back.
class InnerSide {
 public:
  static Result<InnerSide> build(const OperatorSpec& inner, std::span<const GqlValue> parameters,
                                 PlanPosition::Apply apply, uint16_t outer_width);

  uint16_t width() const { return width_; }
  // Builds the inner tree when absent, zeroes the held amounts for this
  // page and lends a copy of `outer` as the context's argument.
  Result<void> open(const BindingRow& outer, GqlRunContext& ctx);
  // One pull of the inner tree, its growth in the four held resources
  // added to the held amounts.
  RowResult pull(GqlRunContext& ctx);
  // Destroys the inner tree, releases the lent row and gives back what was
  // measured in this page.
  void close(GqlRunContext& ctx);

 private:
  InnerSide(const OperatorSpec& inner, PlanPosition position, BuiltOperator built)
      : inner_(&inner), position_(position), op_(std::move(built.op)), width_(built.width) {}

  const OperatorSpec* inner_;
  PlanPosition position_;
  OperatorBox op_;
  uint16_t width_;
  HeldCharge held_;  // groups unused; charged_page is the page measured
};

}  // namespace dravino::engine::query::gql
