// Row expressions: a value computed from one row's columns with text, date
// and time and geometry output functions, `+`, `-` and `||`. A computed
// select-list column holds one, and so does a computed UPDATE assignment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/tree_node.h"
#include "lang/value/time_unit.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

// The row function names (upper case): a select item that calls one is a
// row expression.
extern const std::array<std::string_view, 34> ROW_FUNCTIONS;
bool is_row_function_name(std::string_view upper_word);

enum class StrFunc : uint8_t {
  Lower, Upper, Length, Concat, Substring, Left, Right, Trim, SplitPart, Replace, Position, StartsWith,
};

enum class ByteOrder : uint8_t { Little, Big };  // 'NDR', 'XDR'

// A geometry output function; `order` belongs to AsBinary and AsEwkb,
// `digits` (0 to 15) to AsGeoJson.
struct GeoOutput {
  enum class Kind : uint8_t { AsBinary, AsEwkb, AsText, AsEwkt, AsGeoJson, X, Y, Srid };
  Kind kind = Kind::AsText;
  ByteOrder order = ByteOrder::Little;
  uint64_t digits = 0;
  bool operator==(const GeoOutput&) const = default;
};

struct ParsedRowExpr {
  struct Column {
    std::string name;
    bool operator==(const Column&) const = default;
  };
  struct Lit {  // Str, Num or Param
    Operand value;
    bool operator==(const Lit&) const = default;
  };
  struct Now {
    bool operator==(const Now&) const = default;
  };
  struct CurrentDate {
    bool operator==(const CurrentDate&) const = default;
  };
  struct Interval {
    int64_t micros = 0;
    bool operator==(const Interval&) const = default;
  };
  struct Extract {
    value::TimeUnit unit;
    Box<ParsedRowExpr> arg;
    bool operator==(const Extract&) const = default;
  };
  struct Trunc {
    value::TimeUnit unit;
    Box<ParsedRowExpr> arg;
    bool operator==(const Trunc&) const = default;
  };
  struct Age {
    Box<ParsedRowExpr> left;
    std::optional<Box<ParsedRowExpr>> right;
    bool operator==(const Age&) const = default;
  };
  struct ToChar {
    Box<ParsedRowExpr> arg;
    std::string format;  // the template as written
    bool operator==(const ToChar&) const = default;
  };
  using ToTimestamp = UnaryNode<ParsedRowExpr, 0>;
  using ToDate = UnaryNode<ParsedRowExpr, 1>;
  using CastDate = UnaryNode<ParsedRowExpr, 2>;
  using CastText = UnaryNode<ParsedRowExpr, 3>;
  struct Str {
    StrFunc func = StrFunc::Lower;
    std::vector<ParsedRowExpr> args;  // as many as written; the compiler checks the count
    bool operator==(const Str&) const = default;
  };
  using Add = BinaryNode<ParsedRowExpr, 0>;
  using Sub = BinaryNode<ParsedRowExpr, 1>;
  using Concat = BinaryNode<ParsedRowExpr, 2>;
  struct Geo {
    GeoOutput func;
    Box<ParsedRowExpr> arg;
    bool operator==(const Geo&) const = default;
  };

  std::variant<Column, Lit, Now, CurrentDate, Interval, Extract, Trunc, Age, ToChar, ToTimestamp, ToDate, CastDate,
               CastText, Str, Add, Sub, Concat, Geo>
      node;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&node);
  }
  bool operator==(const ParsedRowExpr&) const = default;
};

void fmt_debug(StrFunc func, std::string& out);
void fmt_debug(ByteOrder order, std::string& out);
void fmt_debug(const GeoOutput& func, std::string& out);
void fmt_debug(const ParsedRowExpr& expr, std::string& out);

// --- Grammar (row_expr_parse.cpp): computed select-list columns and UPDATE
// values.
LangResult<ParsedRowExpr> row_expr(front::Parser& p);
LangResult<ParsedRowExpr> row_function(front::Parser& p);  // one operand of a row expression
LangResult<Operand> row_literal(front::Parser& p);
LangResult<ParsedRowExpr> row_casts(front::Parser& p, ParsedRowExpr expr);

// Unsupported "date_trunc('{}', t): ... names year, month, day, hour, minute
// and second", with the unit as written.
LangError refuse_trunc_unit(std::string_view written);

}  // namespace dravino::lang::sql
