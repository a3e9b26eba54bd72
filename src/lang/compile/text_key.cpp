/*
 * Turns a text function predicate into one Scalar leaf over an index of text keys.
 * compile_text_key_predicate renders the predicate once, for errors and the plan line, and hands
 * the JSON member form to json_member_equal. For the other shapes it checks the column, picks the
 * index and builds either an equality or, through prefix_range, a range. The column and index
 * checks run before the operand is evaluated, so their errors come first. Both roads read their
 * text with eval_key_text and end in text_key_leaf.
 */
#include "lang/compile/text_key.h"

#include <fmt/format.h>

#include "core/unicode/unicode.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/constant.h"
#include "lang/compile/expr_text.h"
#include "lang/overloaded.h"
#include "lang/try.h"
#include "lang/value/text_predicates.h"

namespace dravino::lang::compile {

namespace {

using engine::catalog::IndexExpression;
using engine::query::ScalarBound;
using engine::query::ScalarFilter;
using engine::store::Kind;
using sql::TextFnShape;

constexpr std::string_view kLikeRefusal =
    "QL_CONTRACT §3: `LIKE 'abc%'` is a text-key PREFIX range and is accepted; any other pattern (`'%abc%'`, "
    "`'a_c'`, an interior `%`) needs the trigram index family (pg_trgm-compatible) under a new feature bit, which "
    "is not built. Without that index the only way to answer it is a scan, and §6 does not allow one to be taken "
    "silently.";
constexpr std::string_view kLowerIndexWhat = "an expression index `CREATE INDEX ... ON t (lower(col))`";

// Renders the operand instead of evaluating it, so the description exists before any step that can
// fail and the errors can quote it.
std::string describe_text_key(std::string_view column, const TextFnShape& shape) {
  return std::visit(
      Overloaded{
          [&](const TextFnShape::LowerEq& s) { return fmt::format("lower({}) = {}", column, render_operand(s.value)); },
          [&](const TextFnShape::JsonEq& s) {
            return fmt::format("{}->>'{}' = {}", column, s.member, render_operand(s.value));
          },
          [&](const TextFnShape::LowerPrefix& s) {
            return fmt::format("{} over lower({}), prefix {}", s.written, column, render_operand(s.value));
          },
          [&](const TextFnShape::Prefix& s) {
            return fmt::format("{} over {}, prefix {}", s.written, column, render_operand(s.value));
          },
      },
      shape.shape);
}

// The text is already folded into the condition, so the two members after it stay empty.
CompiledFilter text_key_leaf(uint64_t index, ScalarFilter condition) {
  return CompiledFilter{CompiledFilter::Scalar{index, std::move(condition), {}, {}, engine::store::Kind::Text}};
}

LangResult<CompiledFilter> json_member_equal(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                             const TextFnShape::JsonEq& eq, const std::string& description) {
  const Kind kind = LANG_TRY(find_column(ctx.database, collection, column));
  if (kind != Kind::Json) {
    return std::unexpected(LangError::unsupported(
        fmt::format("{}: `->>` extracts from a JSONB column, and `{}` is not one", description, column)));
  }
  // The index is asked for by the expression of this one member, not by the column alone, because
  // its keys are the member's text.
  const uint64_t index = LANG_TRY(
      ctx.require_index(collection, column, IndexNeed::Scalar, IndexExpression::json_member(eq.member),
                        fmt::format("an expression index `CREATE INDEX ... ON t (({}->>'{}'))`", column, eq.member)));
  // The text is compared as written: this form has no lower(), so the probe keeps its case.
  std::string text = LANG_TRY(eval_key_text(ctx, false, eq.value));
  ctx.notice(fmt::format("{} -> scalar equality on the expression index over `{}->>'{}'` (index-side)", description,
                         column, eq.member));
  return text_key_leaf(index, {ScalarFilter::Eq{std::move(text)}});
}

// The prefix range of a prefix form: the pattern read, its prefix checked,
// and its exclusive upper bound.
LangResult<ScalarFilter> prefix_range(CompileCtx& ctx, const sql::Operand& value, std::string_view written, bool lower,
                                      const std::string& description) {
  // Lower-casing comes before the pattern is read, so lower(c) LIKE 'ABC%' is cut to the prefix
  // 'abc'.
  std::string text = LANG_TRY(eval_key_text(ctx, lower, value));
  std::string prefix = std::move(text);
  // A pattern is read for LIKE alone. The text of starts_with is literal, so a `%` in it stays
  // part of the prefix.
  if (written == sql::kWrittenLike) {
    auto literal = value::like_prefix(prefix);
    if (!literal) return std::unexpected(like_refusal());
    // The new string is complete before it replaces prefix, so this holds even if literal is a
    // view into prefix.
    prefix = std::string(*literal);
  }
  // Checked after the LIKE step, so a pattern with no literal text before its `%` is caught here
  // too.
  if (prefix.empty()) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "{}: an empty prefix admits every row, which is a scan, and §6 does not allow one to be taken silently",
        description)));
  }
  if (prefix.find('\0') != std::string::npos) {
    return std::unexpected(LangError::unsupported(
        fmt::format("{}: a NUL inside a prefix has no successor in the escaped text key encoding "
                    "(`src/store/scalar_key`)",
                    description)));
  }
  // For the prefix 'abc' the bound is 'abd', giving the range from 'abc' included to 'abd'
  // excluded. Incrementing the last byte can break UTF-8: 'ÿ' is C3 BF, and C3 C0 is not a valid
  // sequence, so that prefix is refused.
  const value::PrefixBound bound = value::prefix_upper_bound(prefix);
  ScalarBound upper = ScalarBound::unbounded();
  switch (bound.kind) {
    case value::PrefixBound::Kind::Bound: upper = ScalarBound::excluded(bound.text); break;
    // No upper bound exists, so upper keeps its initial unbounded value and the range runs to the
    // end of the keys.
    case value::PrefixBound::Kind::Unbounded: break;
    case value::PrefixBound::Kind::NotUtf8:
      return std::unexpected(LangError::unsupported(fmt::format(
          "{}: this prefix's upper bound is a byte string that is not valid UTF-8 (incrementing the last byte of "
          "`{}` leaves one), and a text range bound is text. QL_CONTRACT §3: there is no byte-valued text bound in "
          "this slice, so the prefix is refused rather than answered from a wider range than the one asked for",
          description, prefix)));
  }
  // The lower end is included because a value equal to the prefix matches it as well.
  return ScalarFilter{ScalarFilter::Range{ScalarBound::included(std::move(prefix)), std::move(upper)}};
}

}  // namespace

LangError like_refusal() { return LangError::refused("LIKE", kLikeRefusal, Tier::Two); }

LangResult<std::string> eval_key_text(CompileCtx& ctx, bool lower, const sql::Operand& operand) {
  // The fold is noted before evaluation, since the text becomes part of the plan from here on.
  ctx.note_prepare_fold(operand, "text read into the plan");
  std::string text = LANG_TRY(eval_text_constant(ctx.bind_context(), operand));
  // The mapping must agree with the one used for the stored keys; a probe lowered differently
  // would miss rows that match.
  return lower ? unicode::lower_text(text, true) : text;
}

LangResult<CompiledFilter> compile_text_key_predicate(CompileCtx& ctx, uint32_t collection, std::string_view column,
                                                      const sql::TextFnShape& shape) {
  const std::string description = describe_text_key(column, shape);
  if (const auto* eq = std::get_if<TextFnShape::JsonEq>(&shape.shape)) {
    return json_member_equal(ctx, collection, column, *eq, description);
  }
  const Kind kind = LANG_TRY(find_column(ctx.database, collection, column));
  if (kind != Kind::Text) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "{}: `{}` is not a TEXT column, and a text-key range is over text keys", description, column)));
  }
  // JsonEq has already returned, so every shape but Prefix is a lower(col) form here.
  const bool lower = !std::holds_alternative<TextFnShape::Prefix>(shape.shape);
  // The two indexes hold different keys, lowered or raw, so neither can stand in for the other.
  const uint64_t index = LANG_TRY(
      lower ? ctx.require_index(collection, column, IndexNeed::Scalar, IndexExpression::lower(), kLowerIndexWhat)
            : ctx.require_index(collection, column, IndexNeed::Scalar, std::nullopt, "a scalar index"));
  ScalarFilter condition;
  std::string_view kind_text = "text-key prefix range";
  if (const auto* eq = std::get_if<TextFnShape::LowerEq>(&shape.shape)) {
    condition = ScalarFilter{ScalarFilter::Eq{LANG_TRY(eval_key_text(ctx, true, eq->value))}};
    kind_text = "scalar equality";
  } else if (const auto* p = std::get_if<TextFnShape::LowerPrefix>(&shape.shape)) {
    condition = LANG_TRY(prefix_range(ctx, p->value, p->written, true, description));
  } else {
    // The last alternative left: JsonEq returned above, and LowerEq and LowerPrefix were just
    // tested, so this get cannot throw. A new shape would need its own branch before it.
    const auto& plain = std::get<TextFnShape::Prefix>(shape.shape);
    condition = LANG_TRY(prefix_range(ctx, plain.value, plain.written, false, description));
  }
  // Added once the condition is bound, so a refused predicate leaves no plan line.
  ctx.notice(fmt::format("{} -> {} on `{}`{} (index-side)", description, kind_text, column,
                         lower ? " through the expression index over lower(col)" : ""));
  return text_key_leaf(index, std::move(condition));
}

}  // namespace dravino::lang::compile
