// Kind: the field kind of a column, one of eight in a fixed order (Text,
// Int, Real, Bool, Json, Geo, Point, Vector); a vector kind carries its
// dimension. Displayed as its name, a vector as "Vector(3)".
#pragma once

#include <cstdint>
#include <string>

namespace dravino::engine::store {

class Kind {
 public:
  enum class Tag : uint8_t { Text, Int, Real, Bool, Json, Geo, Point, Vector };

  static const Kind Text, Int, Real, Bool, Json, Geo, Point;
  static constexpr Kind vector(uint64_t dimension) { return Kind(Tag::Vector, dimension); }

  constexpr Tag tag() const { return tag_; }
  // The vector dimension; 0 for every other kind.
  constexpr uint64_t dimension() const { return dimension_; }
  constexpr bool is_vector() const { return tag_ == Tag::Vector; }
  constexpr bool operator==(const Kind&) const = default;

  std::string display() const;

 private:
  constexpr Kind(Tag tag, uint64_t dimension) : tag_(tag), dimension_(dimension) {}

  Tag tag_;
  uint64_t dimension_;
};

inline constexpr Kind Kind::Text{Tag::Text, 0};
inline constexpr Kind Kind::Int{Tag::Int, 0};
inline constexpr Kind Kind::Real{Tag::Real, 0};
inline constexpr Kind Kind::Bool{Tag::Bool, 0};
inline constexpr Kind Kind::Json{Tag::Json, 0};
inline constexpr Kind Kind::Geo{Tag::Geo, 0};
inline constexpr Kind Kind::Point{Tag::Point, 0};

}  // namespace dravino::engine::store
