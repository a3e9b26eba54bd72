/*
 * Spells a field kind by switching on its tag; the dimension is read only for a vector, since the
 * named constants hold 0 there.
 */
#include "core/engine/store/kind.h"

#include <fmt/format.h>

namespace dravino::engine::store {

std::string Kind::display() const {
  switch (tag_) {
    case Tag::Text: return "Text";
    case Tag::Int: return "Int";
    case Tag::Real: return "Real";
    case Tag::Bool: return "Bool";
    case Tag::Json: return "Json";
    case Tag::Geo: return "Geo";
    case Tag::Point: return "Point";
    case Tag::Vector: return fmt::format("Vector({})", dimension_);
  }
  return {};
}

}  // namespace dravino::engine::store
