// SRIDs as the geometry readers see them: storage is WGS84 only, so a reader
// hands back the SRID it found and the caller refuses any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/engine/geometry/shape.h"

namespace dravino::engine::geometry {

inline constexpr int32_t kWgs84Srid = 4326;

// A shape as read, with the SRID its text or bytes named, if any.
struct SridShape {
  Shape shape;
  std::optional<int32_t> srid;
};

inline std::string srid_refusal(int32_t srid) {
  return fmt::format("a geometry of SRID {}: storage is WGS84 (SRID 4326); ST_Transform is Tier 2", srid);
}

}  // namespace dravino::engine::geometry
