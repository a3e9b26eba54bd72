// The orders a page ranks by, as the ranked executor keys them, and how the
// driver's walk relates to the page's order.
#pragma once

#include <cstdint>
#include <variant>

#include "core/engine/catalog/index_descriptor.h"

namespace dravino::engine::query::rank {

// The posting key a Driver order's walk yields; each but Entity and Key
// names the index walked. EXPLAIN prints it "driver walk key {}".
struct RankKeyKind {
  struct Entity {};
  struct Scalar {
    uint64_t index = 0;
  };
  struct Cell {
    uint64_t index = 0;
  };
  struct GeomCell {
    uint64_t index = 0;
  };
  struct Key {};

  std::variant<Entity, Scalar, Cell, GeomCell, Key> value;
};

struct RankOrder {
  // Ascending EntityId.
  struct EntityId {};
  // The value the index holds for each candidate: nulls first ascending,
  // last descending.
  struct Scalar {
    catalog::IndexDescriptor index;
    bool descending = false;
  };
  // The driver's own walk order, ascending.
  struct Driver {
    RankKeyKind key_kind;
  };

  std::variant<EntityId, Scalar, Driver> value;

  // The page's direction.
  bool descending() const;
};

// How the driver's walk relates to the page's order: Unordered walks to
// its end; InOrder gives keys in page order, ties included, and stops at
// the `want`-th winner; InOrderTiesReversed gives values in page order but
// ties by descending EntityId, and stops at the first strictly worse value.
enum class WalkRelation : uint8_t { Unordered = 0, InOrder = 1, InOrderTiesReversed = 2 };

}  // namespace dravino::engine::query::rank
