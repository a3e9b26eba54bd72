/*
 * Converts a row of GQL values into the SQL values a statement returns. Simple scalars map
 * straight across, while bytes, JSON, geometries, vectors and lists go through a recursive JSON
 * conversion first. The static column type travels with each value, because an integer alone does
 * not show whether it is a timestamp or a date. Nodes, edges and paths have no SQL form and end
 * the conversion with an error, at the top level or inside a list.
 */
#include "lang/gql/result_row.h"

#include <cmath>

#include <fmt/format.h>

#include "core/kernel/fault.h"
#include "lang/gql/kind_checks.h"
#include "lang/value/calendar.h"
#include "lang/value/hex.h"
#include "lang/value/row_value_convert.h"

namespace dravino::lang::gql {

namespace {

using Kind = GqlValue::Kind;
using Tag = GqlType::Tag;
using value::RowValue;

// Used for list items and vector lanes alike, since JSON has no notation for NaN or infinity.
LangError non_finite_in_list(std::string_view column, double x) {
  return LangError::unsupported(fmt::format("column `{}` holds {} inside a list, which a JSON array cannot carry",
                                            column, value::float_text(x)));
}

// Callers dereference the result without testing it, so they may call this only for Node, Edge or
// Path.
std::optional<ElementKind> element_kind(Kind kind) {
  switch (kind) {
    case Kind::Node: return ElementKind::Node;
    case Kind::Edge: return ElementKind::Edge;
    case Kind::Path: return ElementKind::Path;
    default: return std::nullopt;
  }
}

// The text an Int leaves as when its static type is a timestamp or a date.
std::optional<std::string> instant_text(int64_t micros, const GqlType& type) {
  // Both types count in microseconds. Any other type yields nothing, and the caller then keeps the
  // plain integer.
  if (type.tag() == Tag::Timestamp) return value::format_timestamp(micros);
  if (type.tag() == Tag::Date) return value::format_date(micros);
  return std::nullopt;
}

}  // namespace

LangResult<JsonValue> gql_value_to_json(const GqlValue& value, const GqlType& type, std::string_view column) {
  switch (value.kind()) {
    case Kind::Null: return JsonValue(nullptr);
    case Kind::Bool: return JsonValue(value.as_bool());
    case Kind::Int: {
      if (auto text = instant_text(value.as_int(), type)) return JsonValue(std::move(*text));
      return JsonValue(value.as_int());
    }
    case Kind::Float:
      if (!std::isfinite(value.as_float())) return std::unexpected(non_finite_in_list(column, value.as_float()));
      return JsonValue(value.as_float());
    case Kind::Text: return JsonValue(value.as_text());
    case Kind::Json: return value.as_json();
    case Kind::Geo: return value.as_geo();
    case Kind::Vector: {
      JsonValue out = JsonValue::array();
      for (float lane : value.as_vector()) {
        if (!std::isfinite(lane)) return std::unexpected(non_finite_in_list(column, lane));
        // Widening keeps the lane's exact value, so a lane of 0.1 shows as 0.10000000149011612.
        out.push_back(static_cast<double>(lane));
      }
      return out;
    }
    case Kind::Bytes: {
      const std::vector<uint8_t>& bytes = value.as_bytes();
      return JsonValue(value::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    case Kind::List: {
      // The declared element type wins; if the static type is not a list, the value's own element
      // type is used. This is how timestamps inside a list still become text.
      const GqlType& elem = type.tag() == Tag::List ? type.element() : value.as_list().elem;
      JsonValue out = JsonValue::array();
      for (const GqlValue& item : value.list_items()) {
        auto converted = gql_value_to_json(item, elem, column);
        // The first item that fails ends the whole conversion, and the partly built array is
        // dropped.
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case Kind::Node:
    case Kind::Edge:
    case Kind::Path: break;
  }
  return std::unexpected(refuse_element_column(*element_kind(value.kind()), column, "holds"));
}

LangResult<std::vector<RowValue>> gql_row_to_sql(std::span<const std::string> names, std::span<const GqlType> types,
                                                std::span<const GqlValue> row) {
  // A sort key the statement does not return rides in a hidden column past
  // the returned ones, as far as the sort; it is not the statement's answer.
  kernel::check(types.size() == names.size() && row.size() >= names.size(), "a GQL row has one value per column");
  std::vector<RowValue> out;
  out.reserve(names.size());
  // Bounded by the names, not the row: with two names and three values, the third is never read.
  for (size_t i = 0; i < names.size(); ++i) {
    const GqlValue& v = row[i];
    switch (v.kind()) {
      case Kind::Null: out.push_back(RowValue::null()); break;
      case Kind::Bool: out.push_back(RowValue::boolean(v.as_bool())); break;
      case Kind::Int: {
        auto text = instant_text(v.as_int(), types[i]);
        out.push_back(text ? RowValue::text(std::move(*text)) : RowValue::integer(v.as_int()));
        break;
      }
      // No finiteness test here: NaN and infinity are refused only inside lists and vectors.
      case Kind::Float: out.push_back(RowValue::floating(v.as_float())); break;
      case Kind::Text: out.push_back(RowValue::text(v.as_text())); break;
      case Kind::Node:
      case Kind::Edge:
      // "is" marks a column that is itself an element; the JSON path says "holds" for one found
      // within a list.
      case Kind::Path: return std::unexpected(refuse_element_column(*element_kind(v.kind()), names[i], "is"));
      default: {  // Bytes, JSON, vectors, geometries and lists
        auto json = gql_value_to_json(v, types[i], names[i]);
        if (!json) return std::unexpected(std::move(json.error()));
        out.push_back(value::row_value_of_json(std::move(*json)));
      }
    }
  }
  return out;
}

}  // namespace dravino::lang::gql
