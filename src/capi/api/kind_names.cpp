/*
 * Turns a field kind into its name by indexing a table with the kind's tag, and finds a kind by
 * comparing the wanted name with each candidate's.
 */
#include "capi/api/kind_names.h"

#include <array>

namespace dravino::capi::api {

namespace {

using engine::store::Kind;

// By Kind tag, Text to Vector.
constexpr std::array<std::string_view, 8> KIND_NAMES = {"text", "int", "real", "bool", "json", "geo", "point", "vector"};

}  // namespace

// The table must follow the order of the tags.
std::string_view kind_name(Kind kind) { return KIND_NAMES[static_cast<size_t>(kind.tag())]; }

std::optional<Kind> scalar_kind_named(std::string_view name) {
  for (const Kind kind : {Kind::Text, Kind::Int, Kind::Real, Kind::Bool, Kind::Json, Kind::Geo, Kind::Point}) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace dravino::capi::api
