// StageSchema: the binding slots of the GQL stage being planned, numbered
// from 0 in binding order (a u16 BindingSlot, at most 65,535), with the
// scope records that name lookups need: names an earlier stage's RETURN
// dropped, slots local to an EXISTS or CALL body, EXISTS tests already
// planned, and the expression each slot is known to carry (its lineage).
// Binding only appends, so a slot keeps its number for the whole stage.
// An owned value: a copy shares nothing with its source, so the plan keeps
// each finished schema as it stood.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/query/gql/gql_type.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/expr.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

using engine::query::gql::GqlType;

// Where a slot is bound. A pattern element carries its pattern (from 0) and
// its position; every other kind carries the stage number in `number`.
struct BindingSite {
  enum class Kind : uint16_t { Pattern = 0, Return = 1, Let = 2, For = 3, Grouping = 4, Exists = 5, Call = 6 };
  Kind kind = Kind::Pattern;
  uint16_t number = 0;
  uint16_t position = 0;
  bool operator==(const BindingSite&) const = default;
};

struct SlotEntry {
  GqlType type;
  std::optional<std::string> name;  // none: an anonymous element or another unnamed slot
  BindingSite site;
  bool nullable = false;
  bool operator==(const SlotEntry&) const = default;
};

// A variable of an earlier stage that the RETURN of `stage` did not carry
// through NEXT.
struct DroppedName {
  std::string name;
  uint16_t stage = 0;
  bool operator==(const DroppedName&) const = default;
};

// An EXISTS of this stage, as parsed, and the slot its planned test fills.
struct ExistsResult {
  ParsedExpr expr;
  uint16_t slot = 0;
  bool operator==(const ExistsResult&) const = default;
};

// What a slot is known to equal, and the id of the Seed it traces back to;
// an index seed can serve a predicate on the slot rewritten onto `expr`.
struct Lineage {
  BoundExpr expr;
  uint64_t seed = 0;
  bool operator==(const Lineage&) const = default;
};

struct LineageEntry {
  uint16_t slot = 0;
  Lineage lineage;
  bool operator==(const LineageEntry&) const = default;
};

// The lineage `records` hold for `slot`, none when they hold none.
const Lineage* find_lineage(std::span<const LineageEntry> records, uint16_t slot);

struct StageSchema {
  std::vector<SlotEntry> slots;  // an entry's position is its slot
  std::vector<DroppedName> dropped_names;
  // Slots no name lookup sees any longer: locals of EXISTS and CALL bodies.
  std::vector<uint16_t> exists_local;
  // Those of `exists_local` that a CALL body bound itself (not an EXISTS
  // inside it): EXPLAIN tells the two apart.
  std::vector<uint16_t> call_local;
  std::vector<ExistsResult> exists_results;
  std::vector<LineageEntry> lineage;  // at most one entry per slot

  // Appends `entry` and answers its slot. A name that a visible slot
  // already holds is 42712; a stage that holds 65,535 slots refuses more
  // (the name test first). Nothing changes on failure.
  LangResult<uint16_t> bind(SlotEntry entry);

  // Whether name lookups see the slot.
  bool visible(uint16_t slot) const;
  // The slot's lineage, none when it has none.
  const Lineage* lineage_of(uint16_t slot) const { return find_lineage(lineage, slot); }
  // One entry per slot, its name or none: the slot table the SQL text of
  // expressions names slots by.
  std::vector<std::optional<std::string>> slot_names() const;
  // The nullable flag of each slot of [first, end), in slot order.
  std::vector<bool> slot_nullability(uint16_t first, uint16_t end) const;

  bool operator==(const StageSchema&) const = default;
};

// Gives `slot` this lineage in place of any it had; the entry goes last.
void forget_slot(StageSchema& schema, uint16_t slot, Lineage lineage);

// Records that the RETURN of `stage` did not carry `name` through NEXT,
// unless a visible slot holds the name or it is recorded already (the first
// stage recorded stays).
void note_free_variable(StageSchema& schema, std::string name, uint16_t stage);

}  // namespace dravino::lang::gql
