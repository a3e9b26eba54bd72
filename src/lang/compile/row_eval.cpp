/*
 * Computes row expressions over the values of one row. eval_row_expr wraps the row in an
 * Evaluator, whose eval visits a node, evaluates its operands by recursion and returns a RowValue
 * or the first error. Instants travel as whole numbers of microseconds and become text only in the
 * nodes that format them. Null and Missing operands generally make the result Null, with concat()
 * as the exception. String functions have their arguments evaluated first and then go to
 * eval_text_function, which checks their count and computes the result.
 */
#include "lang/compile/row_eval.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"
#include "lang/compile/geometry_output.h"
#include "lang/overloaded.h"
#include "lang/try.h"
#include "lang/value/calendar.h"
#include "lang/value/checked_int.h"
#include "lang/value/row_value_convert.h"
#include "lang/value/saturating.h"
#include "lang/value/text_functions.h"

namespace dravino::lang::compile {
namespace {

using Expr = CompiledRowExpr;
using value::row_value_text;
using value::row_value_whole_number;

// Both ends are inclusive: {2, 3} accepts two or three arguments.
struct Arity {
  size_t min, max;
};

// In StrFunc order; concat's count is never checked.
constexpr Arity kArities[] = {{1, 1}, {1, 1}, {1, 1}, {0, 0}, {2, 3}, {2, 2},
                              {2, 2}, {1, 1}, {3, 3}, {3, 3}, {2, 2}, {2, 2}};

// Holds only a view of the row, so the values must outlive the evaluation. It keeps no other
// state, and the recursion works on the same row throughout.
class Evaluator {
 public:
  explicit Evaluator(std::span<const RowValue> values) : values_(values) {}

  LangResult<RowValue> eval(const Expr& expr) {
    return std::visit(
        Overloaded{
            [&](const Expr::Column& c) -> LangResult<RowValue> {
              // A slot past the end of the row reads as Missing rather than failing, and the nodes
              // above then treat it like Null.
              return c.slot < values_.size() ? values_[c.slot] : RowValue::missing();
            },
            [&](const Expr::Lit& l) -> LangResult<RowValue> { return l.value; },
            [&](const Expr::Micros& m) -> LangResult<RowValue> { return RowValue::integer(m.micros); },
            [&](const Expr::Extract& e) -> LangResult<RowValue> {
              auto t = LANG_TRY(instant(*e.arg, "EXTRACT(... FROM t)"));
              if (!t) return RowValue::null();
              return RowValue::integer(value::extract_field(e.unit, *t));
            },
            [&](const Expr::Trunc& e) -> LangResult<RowValue> {
              auto t = LANG_TRY(instant(*e.arg, "date_trunc(u, t)"));
              if (!t) return RowValue::null();
              return RowValue::integer(LANG_TRY(value::truncate_to_unit(e.unit, *t)));
            },
            [&](const Expr::Age& a) { return arithmetic(a, "age(a, b)", saturating_sub); },
            [&](const Expr::ToChar& e) -> LangResult<RowValue> {
              auto t = LANG_TRY(instant(*e.arg, "to_char(t, f)"));
              if (!t) return RowValue::null();
              return RowValue::text(LANG_TRY(value::to_char(*t, e.format)));
            },
            [&](const Expr::ToTimestamp& e) -> LangResult<RowValue> {
              auto arg = LANG_TRY(eval(*e.arg));
              if (arg.is_null_or_missing()) return RowValue::null();
              // Text is parsed as a timestamp even if it holds only digits. Any other value is
              // read as seconds and scaled, so 2 becomes 2000000 microseconds, with a product too
              // large for 64 bits clamped.
              if (arg.kind() == RowValue::Kind::Text) return RowValue::integer(LANG_TRY(value::parse_timestamp(arg.as_text())));
              auto seconds = LANG_TRY(row_value_whole_number(arg, "to_timestamp(seconds)"));
              return RowValue::integer(value::sat_mul(seconds, value::kMicrosPerSecond));
            },
            [&](const Expr::ToDate& e) { return to_date(*e.arg); },
            [&](const Expr::CastDate& e) { return to_date(*e.arg); },
            [&](const Expr::CastText& e) -> LangResult<RowValue> {
              auto arg = LANG_TRY(eval(*e.arg));
              if (arg.is_null_or_missing()) return RowValue::null();
              return RowValue::text(LANG_TRY(row_value_text(arg, "::text")));
            },
            [&](const Expr::TemporalText& e) -> LangResult<RowValue> {
              // The stored number is unchanged; date_only only selects whether the text shows the
              // day alone or the full timestamp.
              auto t = LANG_TRY(instant(*e.arg, "a declared timestamp"));
              if (!t) return RowValue::null();
              return RowValue::text(e.date_only ? value::format_date(*t) : value::format_timestamp(*t));
            },
            [&](const Expr::Str& s) { return text_function(s); },
            [&](const Expr::Add& a) { return arithmetic(a, "date arithmetic", value::checked_add); },
            [&](const Expr::Sub& a) { return arithmetic(a, "date arithmetic", value::checked_sub); },
            [&](const Expr::Concat& c) -> LangResult<RowValue> {
              // Both sides are evaluated before the null test, so an error on the right is
              // reported even if the left is Null. Unlike concat(), a Null on either side makes
              // the whole result Null: 'a' || NULL is Null, while concat('a', NULL) is 'a'.
              auto left = LANG_TRY(eval(*c.left));
              auto right = LANG_TRY(eval(*c.right));
              if (left.is_null_or_missing() || right.is_null_or_missing()) return RowValue::null();
              auto text = LANG_TRY(row_value_text(left, "||"));
              text += LANG_TRY(row_value_text(right, "||"));
              return RowValue::text(std::move(text));
            },
            [&](const Expr::Geo& g) -> LangResult<RowValue> {
              auto arg = LANG_TRY(eval(*g.arg));
              if (arg.is_null_or_missing()) return RowValue::null();
              auto shape = LANG_TRY(row_value_geometry(arg, g.func));
              return apply_geo_func(g.func, shape);
            },
        },
        expr.node);
  }

 private:
  // The operand as a whole number; none for Null or Missing.
  LangResult<std::optional<int64_t>> instant(const Expr& expr, std::string_view context) {
    // Null and Missing both become an empty optional, which is how the callers tell them from the
    // number 0.
    auto v = LANG_TRY(eval(expr));
    if (v.is_null_or_missing()) return std::nullopt;
    return LANG_TRY(row_value_whole_number(v, context));
  }

  static LangResult<int64_t> saturating_sub(int64_t a, int64_t b) { return value::sat_sub(a, b); }

  // A sum or difference overflows as PostgreSQL's bigint does: an UPDATE
  // that clamped would store a wrong value in every row without a word.
  template <typename Node>
  LangResult<RowValue> arithmetic(const Node& node, std::string_view context,
                                  LangResult<int64_t> (*op)(int64_t, int64_t)) {
    // Both operands are evaluated before either is tested for Null, and the conversion to whole
    // numbers comes after that test. The operation returns a result of its own, so an overflow in
    // a checked one comes out as an error instead of a number.
    auto left = LANG_TRY(eval(*node.left));
    auto right = LANG_TRY(eval(*node.right));
    if (left.is_null_or_missing() || right.is_null_or_missing()) return RowValue::null();
    auto a = LANG_TRY(row_value_whole_number(left, context));
    auto b = LANG_TRY(row_value_whole_number(right, context));
    return RowValue::integer(LANG_TRY(op(a, b)));
  }

  // Serves both to_date and the cast to date. A number is taken as an instant already in
  // microseconds, not as seconds as in to_timestamp. Cutting to the day drops the time: 25 hours
  // after a midnight becomes 24 hours after it.
  LangResult<RowValue> to_date(const Expr& expr) {
    auto arg = LANG_TRY(eval(expr));
    if (arg.is_null_or_missing()) return RowValue::null();
    const int64_t t = arg.kind() == RowValue::Kind::Text ? LANG_TRY(value::parse_timestamp(arg.as_text()))
                                                         : LANG_TRY(row_value_whole_number(arg, "to_date(t)"));
    return RowValue::integer(LANG_TRY(value::truncate_to_unit(value::TimeUnit::Day, t)));
  }

  LangResult<RowValue> text_function(const Expr::Str& s) {
    std::vector<RowValue> args;
    args.reserve(s.args.size());
    for (const Expr& e : s.args) {
      auto arg = LANG_TRY(eval(e));
      // The first Null or Missing argument settles the result, so the arguments after it are not
      // evaluated and cannot raise an error. Concat needs all of them, because it skips the empty
      // ones itself.
      if (arg.is_null_or_missing() && s.func != sql::StrFunc::Concat) return RowValue::null();
      args.push_back(std::move(arg));
    }
    return eval_text_function(s.func, std::move(args));
  }

  std::span<const RowValue> values_;
};

// Null and Missing arguments add nothing, so a call with only such arguments gives an empty text,
// not Null. The number in the error is the argument's written position, counting from 1 and
// including skipped ones: in concat(NULL, j) with a Json j it is 2.
LangResult<RowValue> concat(const std::vector<RowValue>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    const RowValue& arg = args[i];
    if (arg.is_null_or_missing()) continue;
    if (arg.kind() == RowValue::Kind::Json || arg.kind() == RowValue::Kind::Id) {
      return std::unexpected(LangError::parameter(fmt::format("concat() argument {} is not text", i + 1)));
    }
    out += LANG_TRY(row_value_text(arg, "concat"));
  }
  return RowValue::text(std::move(out));
}

}  // namespace

LangResult<RowValue> eval_row_expr(const CompiledRowExpr& expr, std::span<const RowValue> values) {
  return Evaluator(values).eval(expr);
}

// Apart from concat, nothing here tests for Null; that rule is applied in Evaluator::text_function
// before the call. The count check must pass before the helpers run, since they index args without
// a bounds check of their own.
LangResult<RowValue> eval_text_function(sql::StrFunc func, std::vector<RowValue> args) {
  using F = sql::StrFunc;
  const Arity& spec = kArities[static_cast<size_t>(func)];
  const std::string_view name = str_func_name(func);
  // Leaves before the count check, whose {0, 0} entry for concat would refuse any call with
  // arguments.
  if (func == F::Concat) return concat(args);
  if (args.size() < spec.min || args.size() > spec.max) {
    return std::unexpected(LangError::unsupported(fmt::format("{}() takes {}..={} arguments and was given {}", name,
                                                              spec.min, spec.max, args.size())));
  }
  auto text = [&](size_t i) { return row_value_text(args[i], name); };
  auto whole = [&](size_t i) { return row_value_whole_number(args[i], name); };
  switch (func) {
    case F::Lower: return RowValue::text(unicode::lower_text(LANG_TRY(text(0)), true));
    case F::Upper: return RowValue::text(unicode::upper_text(LANG_TRY(text(0))));
    case F::Length: return RowValue::integer(static_cast<int64_t>(unicode::char_count(LANG_TRY(text(0)))));
    case F::Substring: {
      std::optional<int64_t> length;
      // The length is optional, and an absent one stays an empty optional rather than a number, so
      // substring_chars can tell it from a length of 0. It is converted first, so its error is
      // reported ahead of one in the text or the start.
      if (args.size() == 3) length = LANG_TRY(whole(2));
      const std::string s = LANG_TRY(text(0));
      const int64_t start = LANG_TRY(whole(1));
      return RowValue::text(LANG_TRY(value::substring_chars(s, start, length)));
    }
    case F::Left: {
      const std::string s = LANG_TRY(text(0));
      return RowValue::text(value::left_chars(s, LANG_TRY(whole(1))));
    }
    case F::Right: {
      const std::string s = LANG_TRY(text(0));
      return RowValue::text(value::right_chars(s, LANG_TRY(whole(1))));
    }
    case F::Trim: return RowValue::text(std::string(value::trim_spaces(LANG_TRY(text(0)))));
    case F::SplitPart: {
      // Arguments are converted one statement at a time, which fixes which error is reported if
      // several are of the wrong kind.
      const std::string s = LANG_TRY(text(0));
      const std::string d = LANG_TRY(text(1));
      return RowValue::text(LANG_TRY(value::split_part(s, d, LANG_TRY(whole(2)))));
    }
    case F::Replace: {
      const std::string s = LANG_TRY(text(0));
      const std::string from = LANG_TRY(text(1));
      const std::string to = LANG_TRY(text(2));
      return RowValue::text(value::replace_all(s, from, to));
    }
    case F::Position: {
      const std::string s = LANG_TRY(text(0));
      return RowValue::integer(value::char_position(s, LANG_TRY(text(1))));
    }
    case F::StartsWith: {
      const std::string s = LANG_TRY(text(0));
      const std::string prefix = LANG_TRY(text(1));
      // Compares bytes, so case matters: 'abc' does not start with 'AB'. An empty prefix matches
      // any text.
      return RowValue::boolean(s.starts_with(prefix));
    }
    // Concat has already returned above, so this case only names it for the switch. The Null below
    // is what a function value without a case would give.
    case F::Concat: break;
  }
  return RowValue::null();
}

}  // namespace dravino::lang::compile
