// Seeded random layouts and the entities that fit them, for the dense row
// property tests: the key column first, every kind of column, Absent, Null
// and present fields, undeclared members, vectors of exact f32 lanes and
// geometries inside the WGS84 ranges. Real fields are always doubles and
// present Json fields never JSON null, so a decoded row equals its entity
// less `__zq_key`.
#pragma once

#include <cstdint>
#include <random>

#include "core/engine/store/layout.h"
#include "core/json/json_value.h"
#include "support/random_shape.h"

namespace dravino::testing {

class RandomRows {
 public:
  explicit RandomRows(uint64_t seed) : shapes_(seed) {}

  // `__zq_key` Text and up to `max_columns` more, named c1, c2, ...
  engine::store::Layout layout(size_t max_columns = 12);
  JsonValue entity(const engine::store::Layout& layout);

  std::mt19937_64& rng() { return shapes_.rng(); }

 private:
  JsonValue value_of(const engine::store::Kind& kind);

  RandomShapes shapes_;
};

}  // namespace dravino::testing
