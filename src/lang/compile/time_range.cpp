/*
 * Folds a date or time predicate into one interval of UTC microseconds. compile_range renders the
 * predicate, checks the column's declared type and its index, then lets TimeFold::range choose the
 * rule for the shape. That rule evaluates the operands to whole numbers or instants, finds the
 * period boundaries around them and picks the interval from the operator. Most intervals are
 * half-open, so the end of one period is exactly the start of the next. An operator or unit whose
 * matches do not form one interval ends in the same refusal.
 */
#include "lang/compile/time_range.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/constant.h"
#include "lang/compile/expr_text.h"
#include "lang/front/refusals.h"
#include "lang/overloaded.h"
#include "lang/try.h"
#include "lang/value/calendar.h"
#include "lang/value/saturating.h"

namespace dravino::lang::compile {

namespace {

using engine::query::ScalarBound;
using engine::query::ScalarFilter;
using sql::CompareOp;
using sql::TimeShape;
using value::TimeUnit;

constexpr int64_t kMaxMicros = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinMicros = std::numeric_limits<int64_t>::min();
// Far beyond the ±292,000 years i64 microseconds span, and small enough
// that the day count of 1 January cannot overflow.
constexpr int64_t kSaturatedYear = 400'000;

// Two notes, because the operands age differently: a value stays as it was read, while a clock is
// taken again at a rebind.
constexpr std::string_view kValueFold = "a value read into the plan";
constexpr std::string_view kClockFold = "now()/current_date is folded at prepare, and a rebind takes a NEW clock";

using Range = ScalarFilter::Range;

Range half_open_range(int64_t lo, int64_t hi) {
  return Range{ScalarBound::included(lo), ScalarBound::excluded(hi)};
}
// No i64 lies above the maximum, so the excluded lower bound alone admits nothing.
Range empty_range() { return Range{ScalarBound::excluded(kMaxMicros), ScalarBound::excluded(kMaxMicros)}; }
Range at_least(int64_t v) { return Range{ScalarBound::included(v), ScalarBound::unbounded()}; }
Range below(int64_t v) { return Range{ScalarBound::unbounded(), ScalarBound::excluded(v)}; }

// The fold of one predicate: its text (for the plan line and errors) and
// the column it ranges over.
struct TimeFold {
  // Held by reference: the methods are const, yet they still add fold notes to the context, which
  // must outlive the fold.
  CompileCtx& ctx;
  std::string_view column;
  std::string description;

  // Serves EXTRACT, whose right side is a count such as a year. No date text is parsed here,
  // unlike in eval_timestamp.
  LangResult<int64_t> eval_whole_number(const sql::Operand& operand) const {
    ctx.note_prepare_fold(operand, kValueFold);
    JsonValue folded = LANG_TRY(eval_constant(ctx.bind_context(), operand));
    if (auto whole = json::json_as_i64(folded)) return *whole;
    return std::unexpected(LangError::parameter(
        fmt::format("{} compares against a whole number, not {}", description, json::render_json(folded))));
  }

  // A whole number is taken as microseconds and a string is parsed as a date or time. The
  // whole-number test runs first, so a number that reaches the second test has no i64 value.
  LangResult<int64_t> eval_timestamp(const sql::Operand& operand) const {
    ctx.note_prepare_fold(operand, kValueFold);
    JsonValue folded = LANG_TRY(eval_constant(ctx.bind_context(), operand));
    if (auto whole = json::json_as_i64(folded)) return *whole;
    if (folded.is_number()) {
      return std::unexpected(LangError::parameter(fmt::format(
          "`{}` stores whole microseconds and {} is not a whole number", column, json::render_json(folded))));
    }
    if (folded.is_string()) return value::parse_timestamp(folded.get_ref<const std::string&>());
    return std::unexpected(LangError::parameter(
        fmt::format("`{}` is a declared timestamp and {} is neither a date/time literal nor a whole number of "
                    "microseconds",
                    column, json::render_json(folded))));
  }

  LangResult<int64_t> eval_clock_value(const sql::DateOperand& operand) const {
    if (const auto* lit = std::get_if<sql::DateOperand::Lit>(&operand.value)) return eval_timestamp(lit->value);
    const auto& clock = std::get<sql::Clock>(operand.value);
    ctx.add_fold_note(std::string(kClockFold));
    // Read from the context and not from the system, so both ends of a BETWEEN see the same
    // instant. The floor division below matters before 1970: a clock of -1 belongs to day -1, 31
    // December 1969, where a truncating division would give day 0.
    int64_t base = ctx.clock;
    // Midnight UTC of the clock's day: the statement has no time zone.
    if (clock.date_only) base = value::floor_div(base, value::kMicrosPerDay) * value::kMicrosPerDay;
    // The offset is added after the cut to midnight, so current_date minus one hour is 23:00 of
    // the previous day. Overflow is an error here, not a clamp as in extract_range.
    int64_t sum = 0;
    if (__builtin_add_overflow(base, clock.offset, &sum)) {
      return std::unexpected(LangError::unsupported("the folded clock arithmetic overflows i64 microseconds"));
    }
    return sum;
  }

  LangError refusal() const { return front::refuse_range_set_rewrite(description); }

  // [lo, hi) of the instants whose EXTRACT(unit) is v.
  LangResult<std::pair<int64_t, int64_t>> extract_range(TimeUnit unit, int64_t v) const {
    // Gives the first microsecond of a year, clamped to the ends of i64. Year 2024 is day 19,723,
    // which is 1,704,067,200,000,000; a year such as 300,000 passes both tests and is clamped by
    // the multiplication.
    auto year_start = [](int64_t year) {
      if (year > kSaturatedYear) return kMaxMicros;
      if (year < -kSaturatedYear) return kMinMicros;
      return value::sat_mul(value::days_from_civil(year, 1, 1), value::kMicrosPerDay);
    };
    // A year is one unbroken interval. A unit such as the month is not: March recurs in each year,
    // so its matches are a set of ranges and the default refuses it.
    switch (unit) {
      // The saturating add keeps v + 1 from overflowing at the i64 maximum; both ends then clamp
      // to the same value and the interval is empty.
      case TimeUnit::Year: return std::pair{year_start(v), year_start(value::sat_add(v, 1))};
      case TimeUnit::Epoch:
        return std::pair{value::sat_mul(v, value::kMicrosPerSecond),
                         value::sat_mul(value::sat_add(v, 1), value::kMicrosPerSecond)};
      default: return std::unexpected(refusal());
    }
  }

  // `f(c) op v` where v is a boundary of f's periods and n the next one.
  LangResult<Range> trunc_aligned_range(CompareOp op, int64_t v, int64_t n) const {
    // For a year compared with 2024, v is the start of 2024 and n the start of 2025. Le must keep
    // all of 2024 and so ends at n, and Gt must skip all of it and so begins at n. Ne would need
    // two ranges and is refused.
    switch (op) {
      case CompareOp::Eq: return half_open_range(v, n);
      case CompareOp::Lt: return below(v);
      case CompareOp::Le: return below(n);
      case CompareOp::Gt: return at_least(n);
      case CompareOp::Ge: return at_least(v);
      case CompareOp::Ne: break;
    }
    return std::unexpected(refusal());
  }

  // `f(c) op v` where v lies inside a period and n starts the next one: no
  // value of f equals v.
  LangResult<Range> trunc_unaligned_range(CompareOp op, int64_t n) const {
    // Take date_trunc('day', c) against noon on 2 May, where n is midnight on 3 May. Rows of 2 May
    // truncate to midnight, which is below noon, so Lt and Le both admit the whole day, and Gt and
    // Ge both begin at n.
    switch (op) {
      case CompareOp::Eq: return empty_range();
      case CompareOp::Lt:
      case CompareOp::Le: return below(n);
      case CompareOp::Gt:
      case CompareOp::Ge: return at_least(n);
      case CompareOp::Ne: break;
    }
    return std::unexpected(refusal());
  }

  LangResult<Range> instant_range(CompareOp op, int64_t v) const {
    // v + 1 would overflow at the i64 maximum, so Eq and Le treat that value apart: Eq becomes v
    // or later, which is v alone, and Le admits everything.
    const bool last = v == kMaxMicros;
    switch (op) {
      case CompareOp::Eq: return last ? at_least(v) : half_open_range(v, v + 1);
      case CompareOp::Lt: return below(v);
      case CompareOp::Le: return last ? Range{ScalarBound::unbounded(), ScalarBound::unbounded()} : below(v + 1);
      // An excluded bound at v needs no v + 1 and so no special case for the maximum.
      case CompareOp::Gt: return Range{ScalarBound::excluded(v), ScalarBound::unbounded()};
      case CompareOp::Ge: return at_least(v);
      case CompareOp::Ne: break;
    }
    return std::unexpected(refusal());
  }

  // Here t is the start of the period holding v and n is the start of the next. The operand is on
  // a boundary exactly when v equals t, and that decides which table applies. A ::date comparison
  // arrives here with the day as its unit.
  LangResult<Range> trunc(TimeUnit unit, CompareOp op, const sql::Operand& operand) const {
    const int64_t v = LANG_TRY(eval_timestamp(operand));
    const int64_t t = LANG_TRY(value::truncate_to_unit(unit, v));
    const int64_t n = LANG_TRY(value::truncation_period_end(unit, t));
    return v == t ? trunc_aligned_range(op, v, n) : trunc_unaligned_range(op, n);
  }

  LangResult<Range> range(const TimeShape& shape) const {
    return std::visit(
        Overloaded{
            [&](const TimeShape::Extract& e) -> LangResult<Range> {
              // A whole number always names a full period, so its range is aligned by construction
              // and the unaligned table is not needed.
              const int64_t v = LANG_TRY(eval_whole_number(e.value));
              auto [lo, hi] = LANG_TRY(extract_range(e.unit, v));
              return trunc_aligned_range(e.op, lo, hi);
            },
            [&](const TimeShape::ExtractBetween& e) -> LangResult<Range> {
              const int64_t a = LANG_TRY(eval_whole_number(e.lower));
              const int64_t b = LANG_TRY(eval_whole_number(e.upper));
              // Both ranges are worked out before the order of the bounds is tested, so a unit
              // that must be refused is refused even when the bounds are reversed.
              const auto lower = LANG_TRY(extract_range(e.unit, a));
              const auto upper = LANG_TRY(extract_range(e.unit, b));
              if (b < a) return empty_range();
              // BETWEEN 2020 AND 2022 runs from the start of 2020 up to the start of 2023, since
              // the upper year is included whole.
              return half_open_range(lower.first, upper.second);
            },
            [&](const TimeShape::Trunc& t) { return trunc(t.unit, t.op, t.value); },
            [&](const TimeShape::TruncBetween& t) -> LangResult<Range> {
              const int64_t a = LANG_TRY(eval_timestamp(t.lower));
              const int64_t b = LANG_TRY(eval_timestamp(t.upper));
              const int64_t a_start = LANG_TRY(value::truncate_to_unit(t.unit, a));
              // If a lies inside a period, that period truncates to a value below a and fails the
              // test, so the range begins with the next one.
              const int64_t lo = a_start == a ? a : LANG_TRY(value::truncation_period_end(t.unit, a_start));
              const int64_t b_start = LANG_TRY(value::truncate_to_unit(t.unit, b));
              // The period holding b is included whether or not b is its start, because its
              // truncated value is at most b.
              const int64_t hi = LANG_TRY(value::truncation_period_end(t.unit, b_start));
              // Catches reversed bounds and also two bounds inside one period: 06:00 and 18:00 on
              // 2 May by day give midnight on 3 May for both ends, and no midnight lies between
              // them.
              if (lo >= hi) return empty_range();
              return half_open_range(lo, hi);
            },
            [&](const TimeShape::CastDate& c) { return trunc(TimeUnit::Day, c.op, c.value); },
            [&](const TimeShape::Clock& c) -> LangResult<Range> {
              return instant_range(c.op, LANG_TRY(eval_clock_value(c.value)));
            },
            [&](const TimeShape::ClockBetween& c) -> LangResult<Range> {
              const int64_t a = LANG_TRY(eval_clock_value(c.lower));
              const int64_t b = LANG_TRY(eval_clock_value(c.upper));
              if (b < a) return empty_range();
              // BETWEEN includes b, which the half-open form writes as b + 1; at the i64 maximum
              // that would overflow, so the range is left open above.
              if (b == kMaxMicros) return at_least(a);
              return half_open_range(a, b + 1);
            },
        },
        shape.shape);
  }
};

std::string describe(std::string_view column, const TimeShape& shape) {
  auto op = [](CompareOp o) { return sql::compare_op_symbol(o); };
  return std::visit(
      Overloaded{
          [&](const TimeShape::Extract& e) {
            return fmt::format("EXTRACT({} FROM {}) {} {}", e.unit.name(), column, op(e.op), render_operand(e.value));
          },
          [&](const TimeShape::ExtractBetween& e) {
            return fmt::format("EXTRACT({} FROM {}) BETWEEN {} AND {}", e.unit.name(), column,
                               render_operand(e.lower), render_operand(e.upper));
          },
          [&](const TimeShape::Trunc& t) {
            return fmt::format("date_trunc('{}', {}) {} {}", t.unit.name(), column, op(t.op), render_operand(t.value));
          },
          [&](const TimeShape::TruncBetween& t) {
            return fmt::format("date_trunc('{}', {}) BETWEEN {} AND {}", t.unit.name(), column,
                               render_operand(t.lower), render_operand(t.upper));
          },
          [&](const TimeShape::CastDate& c) {
            return fmt::format("{}::date {} {}", column, op(c.op), render_operand(c.value));
          },
          [&](const TimeShape::Clock& c) { return fmt::format("{} {} {}", column, op(c.op), render_clock(c.value)); },
          [&](const TimeShape::ClockBetween& c) {
            return fmt::format("{} BETWEEN {} AND {}", column, render_clock(c.lower), render_clock(c.upper));
          },
      },
      shape.shape);
}

}  // namespace

LangResult<CompiledFilter> compile_range(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                         const sql::TimeShape& shape) {
  // Built before the column lookup so that the type error below can quote the predicate.
  TimeFold fold{ctx, column, describe(column, shape)};
  const ColumnFacts facts = LANG_TRY(lookup_column(ctx.database, collection, column));
  if (!facts.temporal_type) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "{}: `{}` is not a declared TIMESTAMPTZ or DATE. QL_CONTRACT §4.2 folds a date/time function over a column "
        "whose declared type says it holds UTC microseconds; over an untyped Int there is nothing to fold",
        fold.description, column)));
  }
  // Required before the operands are evaluated, so a missing index is reported ahead of a bad
  // value.
  const uint64_t index = LANG_TRY(ctx.require_index(collection, column, IndexNeed::Scalar, std::nullopt, "a scalar index"));
  Range range = LANG_TRY(fold.range(shape));
  ctx.notice(fmt::format(
      "{} -> scalar range on `{}` (index-side; the function is folded at prepare and never evaluated per candidate)",
      fold.description, column));
  return CompiledFilter{CompiledFilter::Scalar{index, ScalarFilter{std::move(range)}, {}, {}, engine::store::Kind::Text}};
}

}  // namespace dravino::lang::compile
