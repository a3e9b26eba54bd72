// IndexSpec: what CREATE INDEX declares, one variant per index form, each
// naming one declared field of the collection. Only Scalar may be unique;
// Lower and JsonMember are scalar indexes over an expression of the field.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace dravino::engine::database {

struct IndexSpec {
  struct Scalar {
    std::string field;
    bool unique = false;
  };
  struct Lower {  // lower(field), over a Text field
    std::string field;
  };
  struct JsonMember {  // field->>'member', over a Json field
    std::string field;
    std::string member;
  };
  struct Text {
    std::string field;
  };
  struct SpatialPoint {
    std::string field;
  };
  struct SpatialGeometry {
    std::string field;
  };
  struct ExactVector {
    std::string field;
  };
  struct QuantizedVector {
    std::string field;
  };
  struct Vamana {
    std::string field;
  };

  std::variant<Scalar, Lower, JsonMember, Text, SpatialPoint, SpatialGeometry, ExactVector, QuantizedVector, Vamana>
      value;

  const std::string& field() const {
    return std::visit([](const auto& form) -> const std::string& { return form.field; }, value);
  }
};

// Rows a row-at-a-time build reads per step, and entries a sorted build
// writes between two progress checks: 32 for a Vamana graph, else 256.
inline constexpr uint64_t VAMANA_BUILD_BATCH = 32;
inline constexpr uint64_t INDEX_BUILD_BATCH = 256;

}  // namespace dravino::engine::database
