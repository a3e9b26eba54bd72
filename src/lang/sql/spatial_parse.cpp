// Shapes where the dialect takes one (spatial constructors, or a bare literal
// or parameter read as GeoJSON), and the index-side spatial predicates with
// the rules that keep their answers equal to PostGIS's: distances and
// intersections are measured on the spheroid, so they need a geography form;
// containment is planar, so it needs SRID 4326 and has no geography form.
// Storage is WGS84 lon/lat only: any SRID argument but 4326 is refused.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/sql/operand.h"
#include "lang/sql/spatial.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using front::upper_ascii;

namespace {

// The refusal for a relation that spatial_predicate_name does not map to an operation.
constexpr std::string_view kCoversCrosses =
    "QL_CONTRACT §4.4: ST_Covers and ST_Crosses are Tier 1 as ROW functions; as index-side predicates the filter "
    "atomics are Intersects, Within, Contains and DWithin.";

// Groups the constructor names by the arguments they take. Encoded accepts an optional SRID
// argument; ExtendedEncoded takes one argument and counts as having its SRID. SetSrid wraps
// another shape and adds no node of its own.
enum class Constructor { Point, Envelope, SetSrid, GeoJson, Encoded, ExtendedEncoded };

struct ConstructorName {
  std::string_view word;
  Constructor kind;
  // Read just for Encoded and ExtendedEncoded; in the other rows the value has no effect.
  GeoFormat format;
};

constexpr std::array<ConstructorName, 12> kConstructors = {{
    {"ST_POINT", Constructor::Point, GeoFormat::Wkt},
    {"ST_MAKEPOINT", Constructor::Point, GeoFormat::Wkt},
    {"ST_MAKEENVELOPE", Constructor::Envelope, GeoFormat::Wkt},
    {"ST_SETSRID", Constructor::SetSrid, GeoFormat::Wkt},
    {"ST_GEOMFROMGEOJSON", Constructor::GeoJson, GeoFormat::Wkt},
    {"ST_GEOMFROMTEXT", Constructor::Encoded, GeoFormat::Wkt},
    {"ST_GEOMETRYFROMTEXT", Constructor::Encoded, GeoFormat::Wkt},
    {"ST_WKTTOSQL", Constructor::Encoded, GeoFormat::Wkt},
    {"ST_GEOMFROMWKB", Constructor::Encoded, GeoFormat::Wkb},
    {"ST_WKBTOSQL", Constructor::Encoded, GeoFormat::Wkb},
    {"ST_GEOMFROMEWKT", Constructor::ExtendedEncoded, GeoFormat::Wkt},
    {"ST_GEOMFROMEWKB", Constructor::ExtendedEncoded, GeoFormat::Wkb},
}};

// Looks without consuming. The pointer refers to the constant table, so it stays valid while the
// caller advances the parser; null means the cursor is not on a known constructor.
const ConstructorName* constructor_at(const Parser& p) {
  auto word = p.peek_keyword();
  if (!word) return nullptr;
  for (const ConstructorName& c : kConstructors) {
    if (*word == c.word) return &c;
  }
  return nullptr;
}

// Takes the SRID argument, one token: none when it is a number equal to
// 4326 (a parameter is not taken), else the token for the refusal.
std::optional<Token> non_wgs84_srid(Parser& p) {
  Token srid = p.advance();
  if (srid.kind == TokenKind::Number && srid.number().value == 4326) return std::nullopt;
  return srid;
}

// The arguments of a constructor between its parentheses; sets srid_given.
LangResult<GeoArg> constructor_arguments(Parser& p, const ConstructorName& c) {
  switch (c.kind) {
    // Leaves srid_given false, as spatial_constructor set it. A bare point therefore fails the
    // containment check later unless ST_SetSRID wraps it.
    case Constructor::Point: {
      Operand lon = LANG_TRY(operand(p));
      LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
      Operand lat = LANG_TRY(operand(p));
      return GeoArg{GeoArg::Point{PointArg{std::move(lon), std::move(lat)}}};
    }
    case Constructor::Envelope: {
      GeoArg::Envelope box;
      box.minlon = LANG_TRY(operand(p));
      LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
      box.minlat = LANG_TRY(operand(p));
      LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
      box.maxlon = LANG_TRY(operand(p));
      LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
      box.maxlat = LANG_TRY(operand(p));
      // The fifth argument is optional. Without it the box parses, but srid_given stays false and
      // ST_Within or ST_Contains will refuse the shape.
      if (p.eat(TokenKind::Comma)) {
        if (auto srid = non_wgs84_srid(p)) {
          return std::unexpected(LangError::unsupported(
              fmt::format("ST_MakeEnvelope(..., {}): storage is WGS84", describe_token(*srid))));
        }
        p.srid_given = true;
      }
      return GeoArg{std::move(box)};
    }
    case Constructor::SetSrid: {
      // Re-enters spatial_constructor, so the inner shape may be any constructor, a literal or a
      // parameter, with its own cast.
      GeoArg inner = LANG_TRY(spatial_constructor(p));
      LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
      if (auto srid = non_wgs84_srid(p)) {
        return std::unexpected(LangError::unsupported(
            fmt::format("ST_SetSRID(..., {}): storage is WGS84; ST_Transform is Tier 2", describe_token(*srid))));
      }
      // Must follow the inner call, which clears the flag on entry. For
      // `ST_SetSRID(ST_MakePoint(1, 2), 4326)` the inner call leaves it false and this line makes
      // it true.
      p.srid_given = true;
      return inner;
    }
    // GeoJSON text counts as carrying its SRID, so no separate argument is asked for; the bare
    // literal form in spatial_constructor is treated the same way.
    case Constructor::GeoJson:
      p.srid_given = true;
      return GeoArg{GeoArg::GeoJson{LANG_TRY(operand(p))}};
    case Constructor::Encoded: {
      GeoArg::Encoded encoded{LANG_TRY(operand(p)), c.format};
      // When the SRID is left out, the shape is still accepted here with srid_given false, and the
      // relation decides later whether that matters.
      if (p.eat(TokenKind::Comma)) {
        if (auto srid = non_wgs84_srid(p)) {
          return std::unexpected(LangError::unsupported(fmt::format(
              "{}(..., {}): storage is WGS84; ST_Transform is Tier 2", c.word, describe_token(*srid))));
        }
        p.srid_given = true;
      }
      return GeoArg{std::move(encoded)};
    }
    case Constructor::ExtendedEncoded:
      p.srid_given = true;
      return GeoArg{GeoArg::Encoded{LANG_TRY(operand(p)), c.format}};
  }
  // All the enumerators return above; a new one needs its own case, since reaching this point is
  // undefined behaviour.
  std::unreachable();
}

}  // namespace

LangResult<GeoArg> spatial_constructor(Parser& p) {
  // Held until the function returns, so it also covers the recursion through ST_SetSRID.
  Parser::Nest held = LANG_TRY(p.nest());
  if (auto refusal = p.refuse_construct_at_cursor()) return std::unexpected(std::move(*refusal));
  // Both flags describe the latest shape, so what an earlier one left is cleared first. A caller
  // that still needs the earlier cast has to copy it before calling, as spatial_predicate_args
  // does.
  p.geo_cast.reset();
  p.srid_given = false;
  GeoArg shape;
  if (const ConstructorName* c = constructor_at(p)) {
    p.advance();
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    shape = LANG_TRY(constructor_arguments(p, *c));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  } else {
    // No constructor name at the cursor: the operand is taken as GeoJSON text, and an operand that
    // does not parse ends the call with its error.
    shape = GeoArg{GeoArg::GeoJson{LANG_TRY(operand(p))}};
    p.srid_given = true;
  }
  // A cast after the shape wins; without one, the cast read inside it stays.
  const std::optional<bool> inner_cast = p.geo_cast;
  LANG_TRY_VOID(cast_suffix(p));
  // In `ST_SetSRID(ST_MakePoint(1, 2)::geography, 4326)` the outer shape has no cast of its own,
  // so geo_cast ends as false, which is_geography reads as geography.
  if (!p.geo_cast) p.geo_cast = inner_cast;
  return shape;
}

// Takes the word at the cursor and compares it in upper case. The token is consumed even when the
// name is refused.
LangResult<SpatialOp> spatial_predicate_name(Parser& p) {
  const std::string word = upper_ascii(p.advance().text());
  if (word == "ST_DWITHIN") return SpatialOp::DWithin;
  if (word == "ST_INTERSECTS") return SpatialOp::Intersects;
  if (word == "ST_WITHIN") return SpatialOp::Within;
  if (word == "ST_CONTAINS") return SpatialOp::Contains;
  return std::unexpected(LangError::refused(word, kCoversCrosses, Tier::Two));
}

// Expects the cursor on the comma after the first argument, with geo_cast still holding that
// argument's cast. The arguments are read in full first; the relation's rules are then applied to
// the flags collected on the way.
LangResult<SpatialArgs> spatial_predicate_args(Parser& p, SpatialOp op) {
  // Copied now because spatial_constructor resets geo_cast for the second argument.
  const std::optional<bool> first_cast = p.geo_cast;
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  SpatialArgs args{LANG_TRY(spatial_constructor(p)), std::nullopt};
  // A geography cast on either argument is enough. Both this and the SRID flag are taken before
  // the radius is parsed, so they describe the shape.
  const bool geography = is_geography(first_cast) || is_geography(p.geo_cast);
  const bool srid = p.srid_given;
  bool use_spheroid = false;
  if (op == SpatialOp::DWithin) {
    LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
    args.radius = LANG_TRY(operand(p));
    // Optional argument after the radius. TRUE is an alternative to the cast: `ST_DWithin(geom,
    // shape, 5000, true)` passes the check below without any geography.
    if (p.eat(TokenKind::Comma)) {
      if (p.at_keyword("FALSE")) {
        return std::unexpected(LangError::unsupported(
            "ST_DWithin(..., false): use_spheroid = false measures on a SPHERE; dravino measures on the WGS84 "
            "spheroid only, so the two answers would differ near the radius. Drop the fourth argument or pass "
            "true."));
      }
      if (!p.eat_keyword("TRUE")) return std::unexpected(p.syntax_here("ST_DWithin's fourth argument is use_spheroid"));
      use_spheroid = true;
    }
  }
  // Checked before the relation's rules, so a malformed call reports its syntax error instead of a
  // geography or SRID refusal.
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  switch (op) {
    case SpatialOp::DWithin:
      if (geography || use_spheroid) return args;
      return std::unexpected(LangError::unsupported(
          "ST_DWithin needs geography here. PostGIS measures a geometry radius in the SRID's units, which for 4326 "
          "is DEGREES: `ST_DWithin(geom, point, 5000)` matches every row on Earth there. dravino measures metres "
          "only, so it accepts the forms PostGIS also reads as metres: `ST_DWithin(geom, ST_MakePoint(lon, "
          "lat)::geography, metres)` or `ST_DWithin(geom, point, metres, true)`."));
    case SpatialOp::Intersects:
      if (geography) return args;
      return std::unexpected(LangError::unsupported(
          "ST_Intersects needs geography here. PostGIS answers geometry ST_Intersects on the flat lon/lat plane, and "
          "dravino's intersection filter follows the Earth's curve, so the two can disagree near long edges. Write "
          "`ST_Intersects(geom, <shape>::geography)`, which PostGIS also answers on the curve."));
    // Within and Contains share the planar rules. The cast is tested before the SRID, so a shape
    // with a geography cast and no SRID is told about the cast. `ST_Within(geom,
    // ST_MakeEnvelope(0, 0, 1, 1, 4326))` passes both tests; without the 4326 it reaches the last
    // refusal.
    default: {
      const std::string_view name = op == SpatialOp::Within ? "ST_Within" : "ST_Contains";
      if (geography) {
        return std::unexpected(LangError::unsupported(fmt::format(
            "{0} has no geography form in PostGIS, which refuses `{0}(geography, ...)` as a missing function. Drop "
            "the ::geography cast: both engines answer {0} on the flat lon/lat plane.",
            name)));
      }
      if (srid) return args;
      return std::unexpected(LangError::unsupported(
          "this shape has no SRID. The column is SRID 4326 and a bare ST_MakePoint or ST_MakeEnvelope is SRID 0, "
          "which PostGIS refuses as mixed SRID geometries. Give it the SRID: `ST_SetSRID(ST_MakePoint(lon, lat), "
          "4326)` or `ST_MakeEnvelope(xmin, ymin, xmax, ymax, 4326)`."));
    }
  }
}

}  // namespace dravino::lang::sql
