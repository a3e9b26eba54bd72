// GqlPlanner: the context of one GQL body's compilation. Every planning
// step works on it in place: the current stage's schema, the plan's tables
// and items as they grow, the slots the current pipeline has bound, one
// parameter table for the whole statement, and the finished stages. A
// failed compilation drops the whole planner, so nothing is rolled back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "lang/gql/plan.h"
#include "lang/gql/stage_schema.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// What one use of a parameter says about its type: nothing (Untyped), or
// a type and the SQL text of the expression it was deduced from.
struct ParameterUse {
  struct Typed {
    std::string site;
    GqlType type;
  };
  std::optional<Typed> typed;  // none: Untyped
};

// The highest parameter a GQL statement may read, as in PostgreSQL's
// protocol.
inline constexpr uint64_t kMaxGqlParameter = 65535;

// Whether `slots` holds `slot`; appending it unless it does.
bool holds_slot(std::span<const uint16_t> slots, uint16_t slot);
void add_slot_once(std::vector<uint16_t>& slots, uint16_t slot);

struct GqlPlanner {
  explicit GqlPlanner(engine::database::Database& db) : db(db) {}

  StageSchema schema;  // the current stage's
  std::vector<BoundExpr> expressions;
  std::vector<NodeSource> node_sources;
  std::vector<std::string> expression_texts;  // one per expression
  // The body's items so far; the bodies of applies and union branches are
  // moved out into their owning item.
  std::vector<PlanItem> items;
  std::vector<uint16_t> bound_slots;  // by the current pipeline; at a stage's start its carried columns
  // One entry per parameter number from $1 to the highest the statement
  // reads, absent until a use is recorded.
  std::vector<std::optional<ParameterUse>> parameters;
  std::vector<uint64_t> count_parameters;  // 0-based, used as OFFSET or LIMIT counts
  std::vector<StageRecord> stages;
  // Every collection's id, listed on first need (a node without a label
  // scans them all) and kept for the rest of the body.
  std::optional<std::vector<CollectionId>> every_collection;
  engine::database::Database& db;
  size_t pipeline_start = 0;  // the item where the body being planned begins
  int32_t next_seed_id = 0;
  bool crosses_edges = false;  // some pattern of the body crosses an edge

  // Records that the statement reads $number (from 1): the parameter table
  // grows to it, the new entries absent. A number beyond
  // kMaxGqlParameter is refused: the table would outgrow memory.
  LangResult<void> read_parameter(uint64_t number);
  // The plan's parameter types: one per $1..$n, n the highest read; the
  // type of a typed entry, none for every other.
  std::vector<std::optional<GqlType>> parameter_types() const;

  // Closes a stage: its record keeps a copy of the current schema as it
  // stands now, whatever later stages do to the planner's.
  void record_stage(StageOutput output, size_t first_item, bool outer_select);
};

}  // namespace dravino::lang::gql
