/*
 * Folds a constant operand into one JSON value or an error. eval_constant picks a folder by the
 * kind of operand, and the folders for subqueries, calls and geometry come back to it for their
 * inner operands, so constants can nest. Everything outside the operand is read through the
 * BindContext: the parameters, the database a subquery looks in and the budget a pgcrypto call is
 * checked against. An inner failure ends the whole fold.
 */
#include "lang/compile/constant.h"

#include <fmt/format.h>

#include <cmath>

#include "core/engine/database/database.h"
#include "core/engine/store/geojson_field.h"
#include "lang/compile/geometry_constant.h"
#include "lang/compile/relations.h"
#include "lang/overloaded.h"
#include "lang/pgcrypto/pgcrypto.h"
#include "lang/try.h"
#include "lang/value/row_value_convert.h"

namespace dravino::lang::compile {
namespace {

using value::ParamValue;
using value::RowValue;

// Whole numbers stay unsigned when non-negative and signed when negative. A negative one whose
// magnitude passes 2^63 falls through to the double held beside it.
JsonValue fold_number(const sql::Operand::Num& num) {
  if (num.integer && !num.exact.beyond) {
    const auto& exact = num.exact;
    if (!exact.negative || exact.magnitude == 0) return JsonValue(exact.magnitude);
    if (exact.magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
      // The unsigned subtraction wraps to the two's complement bits: magnitude 5 gives 2^64-5,
      // which casts to -5, and magnitude 2^63 gives INT64_MIN without a signed negation that would
      // overflow.
      return JsonValue(static_cast<int64_t>(0 - exact.magnitude));
    }
  }
  if (!std::isfinite(num.value)) return JsonValue(nullptr);
  return JsonValue(num.value);
}

// JSON has no NaN or infinity, so both become null.
JsonValue finite_or_null(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr); }

// A non-negative int64 is stored unsigned, as fold_number does, so the literal 5 and a parameter
// holding 5 fold to the same kind of number.
JsonValue fold_param(const ParamValue& param) {
  return std::visit(Overloaded{
                        [](const ParamValue::Null&) { return JsonValue(nullptr); },
                        [](bool v) { return JsonValue(v); },
                        [](int64_t v) { return v < 0 ? JsonValue(v) : JsonValue(static_cast<uint64_t>(v)); },
                        [](double v) { return finite_or_null(v); },
                        [](const std::string& v) { return JsonValue(v); },
                        [](const std::vector<float>& lanes) {
                          // Starting from an explicit array makes an empty vector fold to []. A
                          // non-finite lane becomes null in its place, so the length is kept.
                          JsonValue array = JsonValue::array();
                          for (float lane : lanes) array.push_back(finite_or_null(lane));
                          return array;
                        },
                        [](const JsonValue& v) { return v; },
                    },
                    param.repr());
}

LangResult<JsonValue> fold_subquery(const BindContext& ctx, const sql::ScalarSubquery& query) {
  uint32_t collection = LANG_TRY(resolve_collection(ctx.database, query.table));
  // The key is itself a constant operand, so it may be a literal, a parameter or another subquery,
  // but it must fold to text.
  std::string key = LANG_TRY(eval_text_constant(ctx, query.key));
  auto row = ctx.database.entity_by_external_key(collection, key);
  if (!row) return std::unexpected(LangError::from_engine(std::move(row.error())));
  if (!*row) {
    return std::unexpected(LangError::engine(
        fmt::format("scalar subquery: `{}` has no row at key `{}`", display_relation_name(query.table), key)));
  }
  if (query.column == "_key") return JsonValue(std::move((*row)->key));
  auto& document = (*row)->document;
  // A row that lacks the member gives null, whereas a key with no row was already refused above.
  auto member = document.find(query.column);
  if (member == document.end()) return JsonValue(nullptr);
  return std::move(*member);
}

LangResult<JsonValue> fold_call(const BindContext& ctx, const sql::CallExpr& call) {
  std::vector<RowValue> args;
  args.reserve(call.args.size());
  for (size_t i = 0; i < call.args.size(); ++i) {
    JsonValue folded = LANG_TRY(eval_constant(ctx, call.args[i]));
    // A nested call's bytes reach a bytes argument as the bytes themselves,
    // as a bytea does: encode(gen_random_bytes(16), 'hex') is 32 digits.
    const auto* inner = call.args[i].as<sql::Operand::Call>();
    if (inner && folded.is_string() && pgcrypto::answers_bytes(inner->call->name) &&
        pgcrypto::takes_bytes(call.name, i)) {
      // The prefix marks the text as hex digits, so "0aff" is passed on as "\x0aff". A plain
      // string literal in the same position has no inner call and is passed as written.
      folded = JsonValue("\\x" + folded.get_ref<const std::string&>());
    }
    args.push_back(value::row_value_of_json(std::move(folded)));
  }
  // A bcrypt hash runs for up to seconds and cannot be stopped inside, so
  // each call first meets the statement's deadline and interrupt.
  if (ctx.budget) {
    engine::run::BudgetMeter meter(*ctx.budget, ctx.interruption);
    // The arguments are folded by now, so a nested call has passed its own check before the outer
    // call reaches this one.
    if (auto bounded = meter.check(); !bounded) {
      return std::unexpected(LangError::from_query(std::move(bounded.error())));
    }
  }
  RowValue result = LANG_TRY(pgcrypto::call_pgcrypto(call.name, std::move(args)));
  switch (result.kind()) {
    case RowValue::Kind::Text:
      return JsonValue(std::move(result).into_text());
    case RowValue::Kind::Int:
      return result.as_int() < 0 ? JsonValue(result.as_int()) : JsonValue(static_cast<uint64_t>(result.as_int()));
    case RowValue::Kind::Bool:
      return JsonValue(result.as_bool());
    default:
      return JsonValue(nullptr);
  }
}

}  // namespace

// Numbers start at 1, so $1 is params[0]. Zero is refused first because subtracting 1 from it
// would wrap. The pointer refers into ctx.params and is good only as long as that storage is.
LangResult<const ParamValue*> parameter(const BindContext& ctx, uint64_t number) {
  if (number == 0 || number > ctx.params.size()) {
    return std::unexpected(LangError::parameter(
        fmt::format("${} is not bound; {} parameter(s) were given", number, ctx.params.size())));
  }
  return &ctx.params[number - 1];
}

LangResult<JsonValue> eval_constant(const BindContext& ctx, const sql::Operand& operand) {
  using Op = sql::Operand;
  return std::visit(
      Overloaded{
          [](const Op::Null&) -> LangResult<JsonValue> { return JsonValue(nullptr); },
          [](const Op::Bool& b) -> LangResult<JsonValue> { return JsonValue(b.value); },
          [](const Op::Num& n) -> LangResult<JsonValue> { return fold_number(n); },
          [](const Op::Str& s) -> LangResult<JsonValue> { return JsonValue(s.text); },
          [&](const Op::Param& p) -> LangResult<JsonValue> {
            const ParamValue* param = LANG_TRY(parameter(ctx, p.number));
            return fold_param(*param);
          },
          [&](const Op::Subquery& s) { return fold_subquery(ctx, *s.query); },
          [&](const Op::Geo& g) -> LangResult<JsonValue> {
            // The callback lets the geometry code fold its own arguments with this same context,
            // so they can hold parameters or subqueries.
            auto shape = LANG_TRY(eval_geometry_constant(
                *g.arg, [&ctx](const sql::Operand& inner) { return eval_constant(ctx, inner); }));
            return engine::store::shape_to_geojson(shape);
          },
          [&](const Op::Call& c) { return fold_call(ctx, *c.call); },
      },
      operand.value);
}

LangResult<std::string> eval_text_constant(const BindContext& ctx, const sql::Operand& operand) {
  JsonValue folded = LANG_TRY(eval_constant(ctx, operand));
  // Nothing is converted to text: a null or the number 5 is refused, and the message shows the
  // folded value as JSON.
  if (!folded.is_string()) {
    return std::unexpected(LangError::parameter("expected text, found " + json::render_json(folded)));
  }
  return std::move(folded.get_ref<std::string&>());
}

}  // namespace dravino::lang::compile
