// Operands: the value side of SQL (a literal, a parameter, a negated number,
// a scalar subquery that reads one row by key, a shape described by its
// constructor, a function call used as a value). Plain data, deep-copied.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lang/box.h"
#include "lang/front/token.h"
#include "lang/lang_error.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

struct ScalarSubquery;
struct GeoArg;
struct CallExpr;

struct Operand {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
  };
  // A number literal, possibly negated; `exact` carries an integer literal's
  // own value for the grammars that need a whole number.
  using Num = front::NumberValue;
  struct Str {
    std::string text;
    bool operator==(const Str&) const = default;
  };
  struct Param {
    uint64_t number = 1;  // n of $n, at least 1
    bool operator==(const Param&) const = default;
  };
  struct Subquery {
    Box<ScalarSubquery> query;
    bool operator==(const Subquery&) const = default;
  };
  struct Geo {
    Box<GeoArg> arg;
    bool operator==(const Geo&) const = default;
  };
  struct Call {
    Box<CallExpr> call;
    bool operator==(const Call&) const = default;
  };

  std::variant<Null, Bool, Num, Str, Param, Subquery, Geo, Call> value;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&value);
  }
  // Whether the value can only be known once the statement is bound: a
  // parameter, a scalar subquery, a call, or a shape built over one of these.
  bool needs_binding() const;
  bool operator==(const Operand&) const = default;
};

bool pair_needs_binding(const Operand& a, const Operand& b);

// (SELECT column FROM table WHERE _key = key)
struct ScalarSubquery {
  std::string column;  // last part of the name as written
  std::string table;   // stored form: bare in `public`, else schema NUL name
  Operand key;
  bool operator==(const ScalarSubquery&) const = default;
};

struct CallExpr {
  std::string name;
  std::vector<Operand> args;
  bool operator==(const CallExpr&) const = default;
};

struct PointArg {
  Operand lon;
  Operand lat;
  bool operator==(const PointArg&) const = default;
};

enum class GeoFormat : uint8_t { Wkb, Wkt };

// An unevaluated shape: the constructor that was written, with its arguments
// still operands, so that $n may stand for any of them.
struct GeoArg {
  struct Point {
    PointArg point;
    bool operator==(const Point&) const = default;
  };
  struct Envelope {
    Operand minlon, minlat, maxlon, maxlat;
    bool operator==(const Envelope&) const = default;
  };
  struct GeoJson {
    Operand source;
    bool operator==(const GeoJson&) const = default;
  };
  struct Encoded {
    Operand source;
    GeoFormat format = GeoFormat::Wkt;
    bool operator==(const Encoded&) const = default;
  };

  std::variant<Point, Envelope, GeoJson, Encoded> value;

  // The one, two or four operands, in written order.
  std::vector<const Operand*> operands() const;
  bool needs_binding() const;
  bool operator==(const GeoArg&) const = default;
};

void fmt_debug(const Operand& operand, std::string& out);
void fmt_debug(const ScalarSubquery& query, std::string& out);
void fmt_debug(const CallExpr& call, std::string& out);
void fmt_debug(const PointArg& point, std::string& out);
void fmt_debug(const GeoArg& arg, std::string& out);
void fmt_debug(GeoFormat format, std::string& out);

// --- Grammar (operand_parse.cpp).
// A literal, $n, a negated number, a scalar subquery or a pgcrypto call,
// with trailing casts; parentheses around an operand change nothing. A name
// (a column or another function) is refused: it is no value before a row
// is read.
LangResult<Operand> operand(front::Parser& p);
// Zero or more `::type` casts; each is a no-op on the value. Sets geo_cast.
LangResult<void> cast_suffix(front::Parser& p);
// Tokenizes and parses exactly one operand that must fill the whole text.
LangResult<Operand> parse_operand(std::string_view text);

}  // namespace dravino::lang::sql
