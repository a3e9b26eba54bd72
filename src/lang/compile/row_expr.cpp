/*
 * Turns a parsed row expression into a CompiledRowExpr tree by recursive descent, ready to be
 * evaluated per row without the catalog. Compiler::compile() dispatches on the parsed node, and
 * each helper compiles its operands through compile() again before boxing them into the new node.
 * Two things are shared across the walk: the scope, which answers for columns, constants and the
 * clock, and the caller's column list, whose positions become slots. Expressions compiled against
 * the same list therefore share slots. An error from a child returns at once through LANG_TRY.
 */
#include "lang/compile/row_expr.h"

#include <algorithm>

#include <fmt/format.h>

#include "lang/compile/constant.h"
#include "lang/overloaded.h"
#include "lang/try.h"
#include "lang/value/calendar.h"
#include "lang/value/row_value_convert.h"
#include "lang/value/saturating.h"

namespace dravino::lang::compile {
namespace {

using Parsed = sql::ParsedRowExpr;
using Expr = CompiledRowExpr;

// The scope drops an equal note, so a statement that reads the clock several times still carries
// this text once.
constexpr std::string_view kClockNote = "now()/current_date is folded at prepare, and a rebind takes a NEW clock";

class Compiler {
 public:
  Compiler(RowExprScope& scope, std::vector<std::string>& columns) : scope_(scope), columns_(columns) {}

  LangResult<Expr> compile(const Parsed& expr) {
    return std::visit(Overloaded{
                          [&](const Parsed::Column& c) { return column(c.name); },
                          [&](const Parsed::Lit& l) { return literal(l.value); },
                          [&](const Parsed::Now&) -> LangResult<Expr> { return micros(clock()); },
                          [&](const Parsed::CurrentDate&) -> LangResult<Expr> {
                            // Floors rather than truncates, so a clock before 1970 still lands on
                            // the start of its own day: -1 microsecond gives day -1, where plain
                            // division would give day 0.
                            const int64_t day = value::floor_div(clock(), value::kMicrosPerDay);
                            return micros(value::sat_mul(day, value::kMicrosPerDay));
                          },
                          [&](const Parsed::Interval& i) -> LangResult<Expr> { return micros(i.micros); },
                          [&](const Parsed::Extract& e) -> LangResult<Expr> {
                            auto arg = LANG_TRY(compile(*e.arg));
                            return Expr{Expr::Extract{e.unit, boxed(std::move(arg))}};
                          },
                          [&](const Parsed::Trunc& t) -> LangResult<Expr> {
                            auto arg = LANG_TRY(compile(*t.arg));
                            return Expr{Expr::Trunc{t.unit, boxed(std::move(arg))}};
                          },
                          [&](const Parsed::Age& a) { return age(a); },
                          [&](const Parsed::ToChar& t) -> LangResult<Expr> {
                            // A trial run on instant 0 whose text is discarded: it makes a bad
                            // template fail at compile, before the argument is looked at, instead
                            // of on the first row.
                            LANG_TRY_VOID(value::to_char(0, t.format));
                            auto arg = LANG_TRY(compile(*t.arg));
                            return Expr{Expr::ToChar{boxed(std::move(arg)), t.format}};
                          },
                          [&](const Parsed::ToTimestamp& u) { return unary<Expr::ToTimestamp>(u.arg); },
                          [&](const Parsed::ToDate& u) { return unary<Expr::ToDate>(u.arg); },
                          [&](const Parsed::CastDate& u) { return unary<Expr::CastDate>(u.arg); },
                          [&](const Parsed::CastText& u) { return cast_text(*u.arg); },
                          [&](const Parsed::Str& s) { return text_function(s); },
                          [&](const Parsed::Add& b) { return binary<Expr::Add>(b, false); },
                          [&](const Parsed::Sub& b) { return binary<Expr::Sub>(b, false); },
                          [&](const Parsed::Concat& b) { return binary<Expr::Concat>(b, true); },
                          [&](const Parsed::Geo& g) { return geometry(g); },
                      },
                      expr.node);
  }

 private:
  static Expr micros(int64_t us) { return Expr{Expr::Micros{us}}; }

  // The clock is read only through here, so no folded clock value can enter the tree without its
  // note.
  int64_t clock() {
    scope_.add_fold_note(std::string(kClockNote));
    return scope_.clock();
  }

  LangResult<Expr> column(const std::string& name) {
    // The declaration itself is not needed here; the lookup runs first so that an undeclared name
    // fails before it is appended to the list.
    LANG_TRY_VOID(scope_.column(name));
    auto at = std::ranges::find(columns_, name);
    // Takes the iterator insert() returns, because growth may invalidate the old one. With the
    // list {a, b}, reading `c` appends it and yields slot 2, while reading `a` yields slot 0 and
    // appends nothing.
    if (at == columns_.end()) at = columns_.insert(columns_.end(), name);
    return Expr{Expr::Column{static_cast<uint64_t>(at - columns_.begin())}};
  }

  LangResult<Expr> literal(const sql::Operand& operand) {
    // Needs the operand as written: after eval_constant only the value is left, with no sign that
    // it came from binding.
    scope_.note_prepare_fold(operand, "a value read into the plan");
    auto json = LANG_TRY(eval_constant(scope_.bind(), operand));
    return Expr{Expr::Lit{value::row_value_of_json(json)}};
  }

  LangResult<Expr> age(const Parsed::Age& a) {
    if (a.right) {
      auto left = LANG_TRY(compile(*a.left));
      auto right = LANG_TRY(compile(**a.right));
      return Expr{Expr::Age{boxed(std::move(left)), boxed(std::move(right))}};
    }
    // One-argument age(x) becomes now - x, so the clock takes the left side. It is the full
    // instant, not midnight of the current day.
    Expr now = micros(clock());
    auto arg = LANG_TRY(compile(*a.left));
    return Expr{Expr::Age{boxed(std::move(now)), boxed(std::move(arg))}};
  }

  template <typename Node>
  LangResult<Expr> unary(const Box<Parsed>& parsed) {
    auto arg = LANG_TRY(compile(*parsed));
    return Expr{Node{boxed(std::move(arg))}};
  }

  // A bare column declared DATE, TIMESTAMP or TIMESTAMPTZ is formatted on
  // its way to text; every other expression reaches text as it is.
  LangResult<Expr> to_text(const Parsed& parsed, Expr compiled) {
    // Looks at the parsed form because a compiled Column holds only a slot, and the scope is asked
    // by name. Callers must pass the parsed and compiled forms of the same expression.
    const auto* column = parsed.as<Parsed::Column>();
    if (!column) return compiled;
    auto declared = LANG_TRY(scope_.column(column->name));
    if (declared.temporal == RowColumn::Temporal::None) return compiled;
    return Expr{Expr::TemporalText{declared.temporal == RowColumn::Temporal::Date, boxed(std::move(compiled))}};
  }

  LangResult<Expr> cast_text(const Parsed& parsed) {
    auto arg = LANG_TRY(compile(parsed));
    auto text = LANG_TRY(to_text(parsed, std::move(arg)));
    // TemporalText already yields text, so a CastText around it would be redundant.
    if (std::holds_alternative<Expr::TemporalText>(text.node)) return text;
    return Expr{Expr::CastText{boxed(std::move(text))}};
  }

  LangResult<Expr> text_function(const Parsed::Str& s) {
    std::vector<Expr> args;
    args.reserve(s.args.size());
    for (const Parsed& parsed : s.args) {
      auto arg = LANG_TRY(compile(parsed));
      args.push_back(std::move(arg));
    }
    // Pairs args[i] with s.args[i], so both vectors must keep the same order and length. The
    // argument count is not checked against the function here.
    for (size_t i = 0; i < args.size(); ++i) {
      auto text = LANG_TRY(to_text(s.args[i], std::move(args[i])));
      args[i] = std::move(text);
    }
    return Expr{Expr::Str{s.func, std::move(args)}};
  }

  template <typename Node, typename ParsedNode>
  LangResult<Expr> binary(const ParsedNode& b, bool text_sides) {
    auto left = LANG_TRY(compile(*b.left));
    auto right = LANG_TRY(compile(*b.right));
    // Set for Concat only. Add and Sub must see a temporal column's raw microseconds, since
    // formatted text would leave them nothing to compute with.
    if (text_sides) {
      auto left_text = LANG_TRY(to_text(*b.left, std::move(left)));
      auto right_text = LANG_TRY(to_text(*b.right, std::move(right)));
      return Expr{Node{boxed(std::move(left_text)), boxed(std::move(right_text))}};
    }
    return Expr{Node{boxed(std::move(left)), boxed(std::move(right))}};
  }

  LangResult<Expr> geometry(const Parsed::Geo& g) {
    // Only a bare column has a declared kind to check before any row is read; for another argument
    // form this step is skipped and the argument is simply compiled.
    if (const auto* column = g.arg->as<Parsed::Column>()) {
      auto declared = LANG_TRY(scope_.column(column->name));
      const auto tag = declared.kind.tag();
      if (tag != engine::store::Kind::Tag::Geo && tag != engine::store::Kind::Tag::Point) {
        return std::unexpected(LangError::unsupported(fmt::format("{}({}): `{}` is declared {}, not a geometry",
                                                                  geo_func_name(g.func), column->name, column->name,
                                                                  declared.kind.display())));
      }
    }
    auto arg = LANG_TRY(compile(*g.arg));
    return Expr{Expr::Geo{g.func, boxed(std::move(arg))}};
  }

  // Both are borrowed and must outlive the compiler. The column list is only ever appended to,
  // which keeps slots handed out earlier valid.
  RowExprScope& scope_;
  std::vector<std::string>& columns_;
};

}  // namespace

LangResult<CompiledRowExpr> compile_row_expr(RowExprScope& scope, const sql::ParsedRowExpr& expr,
                                             std::vector<std::string>& columns) {
  return Compiler(scope, columns).compile(expr);
}

std::string_view str_func_name(sql::StrFunc func) {
  // Indexed by the enum's numeric value, so the names must stay in the declaration order of
  // sql::StrFunc, and a new function needs its entry at the matching position.
  constexpr std::string_view kNames[] = {"lower", "upper", "length",     "concat",  "substring", "left",
                                         "right", "trim",  "split_part", "replace", "position",  "starts_with"};
  return kNames[static_cast<size_t>(func)];
}

std::string_view geo_func_name(const sql::GeoOutput& func) {
  using K = sql::GeoOutput::Kind;
  switch (func.kind) {
    case K::AsBinary: return "st_asbinary";
    case K::AsEwkb: return "st_asewkb";
    case K::AsText: return "st_astext";
    case K::AsEwkt: return "st_asewkt";
    case K::AsGeoJson: return "st_asgeojson";
    case K::X: return "st_x";
    case K::Y: return "st_y";
    case K::Srid: return "st_srid";
  }
  // Reached only by a kind outside the enumerators above; the result is then an empty view.
  return {};
}

}  // namespace dravino::lang::compile
