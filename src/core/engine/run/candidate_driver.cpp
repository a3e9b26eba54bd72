/*
 * Builds the debug text of a chosen driver. Local formatters hold the shapes that several kinds
 * share, and one switch over the kind picks the shape, so a field that the kind does not use stays
 * out of the text.
 */
#include "core/engine/run/candidate_driver.h"

#include <fmt/format.h>

namespace dravino::engine::run {

std::string index_id_display(uint64_t index) { return fmt::format("IndexId({})", index); }

std::string CandidateDriver::display() const {
  const auto tuple = [&](const char* name) { return fmt::format("{}({})", name, index_id_display(index)); };
  const auto position = [&](const char* name) { return fmt::format("{} {{ filter: {} }}", name, filter); };
  const auto cover = [&](const char* name) {
    return fmt::format("{} {{ index: {}, fallback_world: {} }}", name, index_id_display(index), fallback_world);
  };
  switch (kind) {
    case Kind::Entities: return "Entities";
    case Kind::Scalar: return tuple("Scalar");
    case Kind::Graph: return position("Graph");
    case Kind::Spatial: return cover("Spatial");
    case Kind::Nearest: return fmt::format("Nearest {{ index: {} }}", index_id_display(index));
    case Kind::Geometry: return cover("Geometry");
    case Kind::Text: return tuple("Text");
    case Kind::ExactVector: return tuple("ExactVector");
    case Kind::QuantizedVector: return tuple("QuantizedVector");
    case Kind::VamanaVector: return tuple("VamanaVector");
    case Kind::Keys: return "Keys";
    case Kind::Membership: return position("Membership");
  }
  // Reached only when kind holds a number outside its enumerators. The switch has no default, so a
  // compiler can warn about a kind added without a text.
  return {};
}

}  // namespace dravino::engine::run
