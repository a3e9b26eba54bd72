/*
 * Makes random layouts and entities to match them. The key column comes first in a layout, and
 * entity() relies on that: it sets the key itself and starts its column loop at 1.
 */
#include "support/random_row.h"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "core/engine/store/geojson_field.h"
#include "support/random_json.h"

namespace dravino::testing {

using engine::store::Column;
using engine::store::Kind;
using engine::store::Layout;
namespace geometry = engine::geometry;

Layout RandomRows::layout(size_t max_columns) {
  static const Kind kKinds[] = {Kind::Text, Kind::Int, Kind::Real, Kind::Bool, Kind::Json, Kind::Geo, Kind::Point};
  Layout layout;
  // The remainder stays below UINT32_MAX, so adding 1 gives an id from 1 to UINT32_MAX.
  layout.id = 1 + rng()() % UINT32_MAX;
  layout.columns.push_back({"__zq_key", Kind::Text});
  const size_t n = rng()() % (max_columns + 1);
  for (size_t i = 1; i <= n; ++i) {
    const size_t pick = rng()() % 8;
    // Vector stands outside the table because it needs a dimension, here 1 to 8.
    const Kind kind = pick < 7 ? kKinds[pick] : Kind::vector(1 + rng()() % 8);
    layout.columns.push_back({fmt::format("c{}", i), kind});
  }
  return layout;
}

JsonValue RandomRows::value_of(const Kind& kind) {
  auto& r = rng();
  switch (kind.tag()) {
    case Kind::Tag::Text: return random_utf8(r, 10);
    case Kind::Tag::Int: {
      const auto v = static_cast<int64_t>(r()) >> (r() % 64);
      return v < 0 ? JsonValue(v) : JsonValue(static_cast<uint64_t>(v));
    }
    case Kind::Tag::Real:
      for (;;) {
        const double d = r() % 2 ? std::bit_cast<double>(r()) : static_cast<double>(static_cast<int32_t>(r()));
        if (std::isfinite(d)) return d;
      }
    case Kind::Tag::Bool: return r() % 2 == 0;
    case Kind::Tag::Json:
      for (;;) {
        JsonValue v = random_json(r, 3);
        // Null is drawn again, as entity() hands out nulls as a case of its own.
        if (!v.is_null()) return v;
      }
    case Kind::Tag::Geo: return engine::store::shape_to_geojson(shapes_.readable());
    case Kind::Tag::Point: {
      // The box is used unchecked, so the shape drawn must have one.
      const auto box = shapes_.readable().bounding_box();
      return engine::store::shape_to_geojson(geometry::Point{{box->minlon, box->maxlat}});
    }
    case Kind::Tag::Vector: {
      JsonValue lanes = JsonValue::array();
      for (uint64_t i = 0; i < kind.dimension(); ++i) {
        // Dividing by a power of two is exact here, so every lane is a float value that widens to
        // double without loss.
        lanes.push_back(static_cast<double>(static_cast<float>(static_cast<int32_t>(r())) / 1024.0f));
      }
      return lanes;
    }
  }
  return nullptr;
}

JsonValue RandomRows::entity(const Layout& layout) {
  auto& r = rng();
  JsonValue entity = JsonValue::object();
  entity["__zq_key"] = random_utf8(r, 8);
  for (size_t i = 1; i < layout.columns.size(); ++i) {
    const Column& c = layout.columns[i];
    // About a quarter of the columns are left out, a quarter are null and half get a value.
    switch (r() % 4) {
      case 0: break;
      case 1: entity[c.name] = nullptr; break;
      default: entity[c.name] = value_of(c.kind);
    }
  }
  for (size_t n = r() % 4; n > 0; --n) {
    std::string name = random_utf8(r, 4);
    // A drawn name can match a column, and storing it would overwrite that column with a value of
    // another kind.
    const bool declared = std::ranges::any_of(layout.columns, [&](const Column& c) { return c.name == name; });
    if (!declared) entity[name] = random_json(r, 3);
  }
  return entity;
}

}  // namespace dravino::testing
