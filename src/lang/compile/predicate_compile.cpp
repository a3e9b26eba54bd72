// The leaves of a WHERE condition: comparisons, BETWEEN, IS NULL, IS
// MISSING, IN lists, `_key` predicates and text search. The spatial,
// semi-join, date/time and text-key forms have compilers of their own, and
// a comparison or BETWEEN of a date/time column with text goes to the
// date/time compiler.
#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/kernel/fault.h"
#include "core/unicode/unicode.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/constant.h"
#include "lang/compile/semi_join.h"
#include "lang/compile/spatial_predicate.h"
#include "lang/compile/text_key.h"
#include "lang/compile/time_range.h"
#include "lang/compile/where.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::query::KeyBound;
using engine::query::ScalarBound;
using engine::query::ScalarFilter;
using sql::CompareOp;
using sql::Predicate;

// Reason text passed to note_prepare_fold when compile_text turns a `!term` query into a
// complement. Whether the value starts with `!` decides the filter's shape, so a new value could
// call for a different tree and not just a new term.
constexpr std::string_view kComplementFold = "a `!term` tsquery, whose complement shape is decided by the value";
// Reason text for the search() case: the terms searched and the notice both follow from the value
// seen at compile time.
constexpr std::string_view kSearchFold =
    "search(), whose dictionary expansion and its truncation notice are decided by the value";

// Pairs an operand with the bound it fills, but only when the operand needs binding. A literal
// gives nullopt, so a fixed value never gets an entry in a leaf's rebind list.
std::optional<RebindEntry> rebind_entry(const sql::Operand& operand, RebindSide side) {
  if (!operand.needs_binding()) return std::nullopt;
  return RebindEntry{operand, side};
}

// Drops an absent entry, so a rebind list holds only operands that need binding, in the order they
// were kept. An empty list means that the leaf has nothing to refill.
void keep(std::vector<RebindEntry>& list, std::optional<RebindEntry> entry) {
  if (entry) list.push_back(std::move(*entry));
}

// Takes the bytes of the text as they stand, with no terminator added. An empty text gives a bound
// with zero bytes, which is still a bound of the given kind and not KeyBound::unbounded().
KeyBound key_bound(KeyBound::Kind kind, const std::string& text) {
  return KeyBound{kind, std::vector<uint8_t>(text.begin(), text.end())};
}

// A leaf over `column` of declared kind `domain`, whose operands in `rebind`
// a re-bind binds again within that domain.
CompiledFilter scalar_leaf(uint64_t index, ScalarFilter condition, std::vector<RebindEntry> rebind,
                           std::string_view column = {}, engine::store::Kind domain = engine::store::Kind::Text) {
  // The null tests leave out column and domain and get the defaults. That suits them because they
  // pass an empty rebind list, so there is no operand to bind again within a domain.
  return CompiledFilter{
      CompiledFilter::Scalar{index, std::move(condition), std::move(rebind), std::string(column), domain}};
}

// Joins the leaves of an IN list. A single leaf is returned bare, so `x IN (5)` compiles to the
// same filter as `x = 5` on a column that takes the scalar path. The leaves are moved out, so the
// caller's vector must not be read afterwards.
CompiledFilter either(std::vector<CompiledFilter> leaves) {
  if (leaves.size() == 1) return std::move(leaves.front());
  return CompiledFilter{CompiledFilter::Or{std::move(leaves)}};
}

// Comparisons, BETWEEN, IN lists and the null tests get their index here, so they share one
// requirement and one wording. An error from the lookup ends the compilation of the predicate.
LangResult<uint64_t> scalar_index(CompileCtx& ctx, uint32_t collection, std::string_view column) {
  return ctx.require_index(collection, column, IndexNeed::Scalar, std::nullopt, "a scalar index");
}

// Whether a comparison on a DATE, TIMESTAMP or TIMESTAMPTZ column is a
// date/time comparison: its value folds to text. A number compares as
// microseconds.
LangResult<bool> is_date_comparison(CompileCtx& ctx, const ColumnFacts& facts, const sql::Operand& value) {
  // Tested first so that the operand is evaluated here only for date/time columns. For other
  // columns the value is evaluated once, when the probe is bound.
  if (!facts.temporal_type) return false;
  JsonValue folded = LANG_TRY(eval_constant(ctx.bind_context(), value));
  return folded.is_string();
}

// Compiles `column op value` to one index leaf, negated for Ne. For example, `price >= 10` binds
// 10 with side Lower and becomes Range{included 10, unbounded}, while `price < 10` binds it with
// side Upper and becomes Range{unbounded, excluded 10}.
LangResult<CompiledFilter> compile_compare(CompileCtx& ctx, uint32_t collection, const Predicate::Compare& c) {
  ColumnFacts facts = LANG_TRY(lookup_column(ctx.database, collection, c.column));
  // This test comes before the scalar index is required, because a text value on a date/time
  // column leaves for compile_range and must not fail here for want of a scalar index. The operand
  // itself is handed on, not its folded value.
  if (LANG_TRY(is_date_comparison(ctx, facts, c.value))) {
    sql::TimeShape shape{sql::TimeShape::Clock{c.op, sql::DateOperand{sql::DateOperand::Lit{c.value}}}};
    return compile_range(ctx, collection, c.column, shape);
  }
  const uint64_t index = LANG_TRY(scalar_index(ctx, collection, c.column));
  // The side names the bound that a re-bind refills, so it must agree with the Range built in the
  // switch below: Lt and Le fill the upper bound, Gt and Ge the lower. Eq and Ne hold one value
  // that stands for both ends and keep Both.
  RebindSide side = RebindSide::Both;
  if (c.op == CompareOp::Lt || c.op == CompareOp::Le) side = RebindSide::Upper;
  if (c.op == CompareOp::Gt || c.op == CompareOp::Ge) side = RebindSide::Lower;
  auto bound = LANG_TRY(bind_scalar_probe(ctx, facts.kind, c.value, c.column, side));
  std::vector<RebindEntry> rebind;
  keep(rebind, std::move(bound.rebind));
  // A reference into `bound`, moved from in whichever single case runs. It must not be read after
  // the switch has picked its case.
  ScalarValue& v = bound.value;
  switch (c.op) {
    case CompareOp::Eq: return scalar_leaf(index, {ScalarFilter::Eq{std::move(v)}}, std::move(rebind), c.column, facts.kind);
    // Inequality is the complement of the equality leaf, so it uses the same index, value and
    // rebind entry as Eq and needs no filter kind of its own.
    case CompareOp::Ne: return negate(scalar_leaf(index, {ScalarFilter::Eq{std::move(v)}}, std::move(rebind), c.column, facts.kind));
    case CompareOp::Lt:
      return scalar_leaf(index, {ScalarFilter::Range{ScalarBound::unbounded(), ScalarBound::excluded(std::move(v))}},
                         std::move(rebind), c.column, facts.kind);
    case CompareOp::Le:
      return scalar_leaf(index, {ScalarFilter::Range{ScalarBound::unbounded(), ScalarBound::included(std::move(v))}},
                         std::move(rebind), c.column, facts.kind);
    case CompareOp::Gt:
      return scalar_leaf(index, {ScalarFilter::Range{ScalarBound::excluded(std::move(v)), ScalarBound::unbounded()}},
                         std::move(rebind), c.column, facts.kind);
    case CompareOp::Ge:
      return scalar_leaf(index, {ScalarFilter::Range{ScalarBound::included(std::move(v)), ScalarBound::unbounded()}},
                         std::move(rebind), c.column, facts.kind);
  }
  // Each case above returns, so control gets here only if `op` holds a value that is none of the
  // listed operators.
  kernel::fault("compare operator out of range");
}

// Compiles BETWEEN to one closed range on a single index. `x BETWEEN 3 AND 7` becomes
// Range{included 3, included 7}. The ends are not compared or swapped here, so `BETWEEN 7 AND 3`
// keeps 7 as its lower bound and 3 as its upper.
LangResult<CompiledFilter> compile_between(CompileCtx& ctx, uint32_t collection, const Predicate::Between& b) {
  ColumnFacts facts = LANG_TRY(lookup_column(ctx.database, collection, b.column));
  // One text end is enough to send both ends to the date/time compiler. Only when neither end
  // folds to text, as with two numbers of microseconds, does the column go on to the scalar path.
  if (LANG_TRY(is_date_comparison(ctx, facts, b.lower)) || LANG_TRY(is_date_comparison(ctx, facts, b.upper))) {
    sql::TimeShape shape{sql::TimeShape::ClockBetween{sql::DateOperand{sql::DateOperand::Lit{b.lower}},
                                                      sql::DateOperand{sql::DateOperand::Lit{b.upper}}}};
    return compile_range(ctx, collection, b.column, shape);
  }
  const uint64_t index = LANG_TRY(scalar_index(ctx, collection, b.column));
  auto lower = LANG_TRY(bind_scalar_probe(ctx, facts.kind, b.lower, b.column, RebindSide::Lower));
  auto upper = LANG_TRY(bind_scalar_probe(ctx, facts.kind, b.upper, b.column, RebindSide::Upper));
  // Each end adds its own entry, so `BETWEEN 3 AND $1` keeps just the Upper one, and a re-bind
  // leaves the 3 alone.
  std::vector<RebindEntry> rebind;
  keep(rebind, std::move(lower.rebind));
  keep(rebind, std::move(upper.rebind));
  return scalar_leaf(
      index, {ScalarFilter::Range{ScalarBound::included(std::move(lower.value)), ScalarBound::included(std::move(upper.value))}},
      std::move(rebind), b.column, facts.kind);
}

// Builds one equality leaf per listed value, all over the same index, which is looked up once
// before the loop. Duplicates are not removed: `x IN (1, 1, 2)` gives three leaves. The first
// value that fails to bind ends the whole list with its error.
LangResult<CompiledFilter> compile_in_list(CompileCtx& ctx, uint32_t collection, const Predicate::InList& in) {
  const engine::store::Kind kind = LANG_TRY(find_column(ctx.database, collection, in.column));
  const uint64_t index = LANG_TRY(scalar_index(ctx, collection, in.column));
  std::vector<CompiledFilter> leaves;
  leaves.reserve(in.values.size());
  for (const auto& value : in.values) {
    auto bound = LANG_TRY(bind_scalar_probe(ctx, kind, value, in.column, RebindSide::Both));
    // The list is made afresh for each value, so a parameter in the list refills its own leaf and
    // not its neighbours.
    std::vector<RebindEntry> rebind;
    keep(rebind, std::move(bound.rebind));
    leaves.push_back(scalar_leaf(index, {ScalarFilter::Eq{std::move(bound.value)}}, std::move(rebind), in.column, kind));
  }
  return either(std::move(leaves));
}

// `_key = k`: both bounds hold k, so a re-bind refills both.
LangResult<CompiledFilter> key_equal(const CompileCtx& ctx, const sql::Operand& value) {
  // The value is evaluated once and its bytes are used for both bounds, which makes the range hold
  // exactly one key.
  auto bound = LANG_TRY(bind_key_text(ctx, value, RebindSide::Lower));
  std::vector<RebindEntry> rebind;
  // Binding yields the Lower entry only, so the Upper one is added by hand. Without it a re-bind
  // would move the lower bound and leave the old key as the upper one. The scalar Eq filter avoids
  // this by holding one value under side Both.
  if (bound.rebind) {
    rebind.push_back(*bound.rebind);
    rebind.push_back(RebindEntry{value, RebindSide::Upper});
  }
  return CompiledFilter{CompiledFilter::Key{key_bound(KeyBound::Kind::Included, bound.value),
                                            key_bound(KeyBound::Kind::Included, bound.value), std::move(rebind)}};
}

// Compiles `_key op value` to a key range with one open end. No index is required for it, so
// neither collection nor column is passed in. For `_key <= 'm'`, `upper` and `included` are both
// true, and the result is Key{unbounded, included "m"}.
LangResult<CompiledFilter> compile_key_compare(const CompileCtx& ctx, const Predicate::KeyCompare& k) {
  if (k.op == CompareOp::Eq) return key_equal(ctx, k.value);
  if (k.op == CompareOp::Ne) return negate(LANG_TRY(key_equal(ctx, k.value)));
  const bool upper = k.op == CompareOp::Lt || k.op == CompareOp::Le;
  const bool included = k.op == CompareOp::Le || k.op == CompareOp::Ge;
  auto bound = LANG_TRY(bind_key_text(ctx, k.value, upper ? RebindSide::Upper : RebindSide::Lower));
  std::vector<RebindEntry> rebind;
  keep(rebind, std::move(bound.rebind));
  KeyBound set = key_bound(included ? KeyBound::Kind::Included : KeyBound::Kind::Excluded, bound.value);
  // Both conditionals test `upper`, so `set` is moved into exactly one of the two bounds and the
  // other is left open.
  CompiledFilter::Key key{upper ? KeyBound::unbounded() : std::move(set), upper ? std::move(set) : KeyBound::unbounded(),
                          std::move(rebind)};
  return CompiledFilter{std::move(key)};
}

// Both ends are included and are taken in the order written, with no check that the lower key
// sorts first. Each end that needs binding keeps an entry for its own side.
LangResult<CompiledFilter> compile_key_between(const CompileCtx& ctx, const Predicate::KeyBetween& k) {
  auto lower = LANG_TRY(bind_key_text(ctx, k.lower, RebindSide::Lower));
  auto upper = LANG_TRY(bind_key_text(ctx, k.upper, RebindSide::Upper));
  std::vector<RebindEntry> rebind;
  keep(rebind, std::move(lower.rebind));
  keep(rebind, std::move(upper.rebind));
  return CompiledFilter{CompiledFilter::Key{key_bound(KeyBound::Kind::Included, lower.value),
                                            key_bound(KeyBound::Kind::Included, upper.value), std::move(rebind)}};
}

// Each key becomes a one-key range through key_equal, so each parameter in the list carries its
// own Lower and Upper entries.
LangResult<CompiledFilter> compile_key_in_list(const CompileCtx& ctx, const Predicate::KeyInList& in) {
  std::vector<CompiledFilter> leaves;
  leaves.reserve(in.values.size());
  for (const auto& value : in.values) leaves.push_back(LANG_TRY(key_equal(ctx, value)));
  return either(std::move(leaves));
}

// `!term` alone, the one tsquery negation: NOT over the text set of term.
std::optional<std::string_view> complement_term(std::string_view trimmed) {
  if (!trimmed.starts_with('!')) return std::nullopt;
  std::string_view rest = trimmed.substr(1);
  // A further operator after the leading `!` rules out the simple complement: `!a & b` and `!!a`
  // give nullopt and go through the ordinary tsquery binding. `! cat` gives `cat`. The result is a
  // view into the caller's text, which must outlive it.
  if (rest.find_first_of("!|&") != std::string_view::npos) return std::nullopt;
  return unicode::trim_white_space(rest);
}

// Compiles a text predicate to a leaf over the column's text index, or to the complement of such a
// leaf. A tsquery is evaluated before the index is required, since its text decides between the
// two; for other queries a missing index is reported before an error in the value.
LangResult<CompiledFilter> compile_text(CompileCtx& ctx, uint32_t collection, const Predicate::Text& t) {
  const sql::TsQuery& query = t.query;
  std::optional<std::string> text;
  if (query.tsquery_syntax) {
    text = LANG_TRY(eval_text_constant(ctx.bind_context(), query.source));
    if (auto term = complement_term(unicode::trim_white_space(*text))) {
      // The term is fixed now: the complement keeps no recipe.
      ctx.note_prepare_fold(query.source, kComplementFold);
      Predicate::Text positive{t.column, sql::TsQuery{sql::Operand{sql::Operand::Str{std::string(*term)}}, true, false}};
      // The recursion goes one level deep at most, because complement_term accepts only a term
      // with no further `!` in it. `!cat` thus becomes the negation of the leaf for `cat`.
      return negate(LANG_TRY(compile_text(ctx, collection, positive)));
    }
  }
  const uint64_t index = LANG_TRY(ctx.require_index(collection, t.column, IndexNeed::Text, std::nullopt, "a text index"));
  // Tsquery text was already evaluated above, so this fills in only the other forms, and no source
  // is evaluated twice here.
  if (!text) text = LANG_TRY(eval_text_constant(ctx.bind_context(), query.source));
  BoundTextQuery bound = LANG_TRY(bind_text_query(std::move(*text), query.tsquery_syntax, query.fuzzy));
  // The recipe is the whole query, not just its source operand, since binding it again also takes
  // the syntax and fuzzy flags.
  std::optional<sql::TsQuery> recipe;
  if (query.source.needs_binding()) recipe = query;
  if (bound.mode == TextMatch::Search) {
    // The expansion and its notice are decided now; planning expands the
    // same text again, so the leaf keeps the text itself.
    ctx.note_prepare_fold(query.source, kSearchFold);
    recipe.reset();
    SearchContext search = ctx.search_context();
    // Nothing from the expansion is stored in the leaf; the call matters for its notice and for an
    // error, which stops the compilation here.
    LANG_TRY_VOID(search_expand_terms(search, index, bound.text));
  }
  return CompiledFilter{CompiledFilter::Text{index, std::move(bound), std::move(recipe)}};
}

// The value changes only the word quoted in the message; `true` and `false` are refused alike.
LangError constant_refusal(bool value) {
  return LangError::unsupported(fmt::format(
      "`{}` as a whole predicate over a stored collection: a constant admits or rejects every row and there is no "
      "driver that answers that without walking the collection. The shape is accepted over the catalog views "
      "(`pg_catalog.*`, `information_schema.*`, `db_*`), whose rows are a bounded list built at prepare -- which "
      "is where a driver's `WHERE 1<>1` column probe is aimed",
      value ? "true" : "false"));
}

}  // namespace

// Gives the value bound now together with the operand to bind later. With `$1` currently 5, the
// probe holds 5 and an entry for `$1`; with a literal 5 it holds 5 and no entry. The caller picks
// `side` and must place the value in that same bound.
LangResult<BoundProbe<ScalarValue>> bind_scalar_probe(const CompileCtx& ctx, const engine::store::Kind& kind,
                                                      const sql::Operand& value, std::string_view column,
                                                      RebindSide side) {
  ScalarValue bound = LANG_TRY(bind_scalar_value(ctx.bind_context(), kind, value, column));
  return BoundProbe<ScalarValue>{std::move(bound), rebind_entry(value, side)};
}

// The `_key` counterpart of bind_scalar_probe: the operand is evaluated to text, with no column
// kind to convert to.
LangResult<BoundProbe<std::string>> bind_key_text(const CompileCtx& ctx, const sql::Operand& value,
                                                  RebindSide side) {
  std::string text = LANG_TRY(eval_text_constant(ctx.bind_context(), value));
  return BoundProbe<std::string>{std::move(text), rebind_entry(value, side)};
}

// Sends each predicate form to its compiler. The branches must all return the same type for
// std::visit, which is why those that build a filter or an error in place spell out
// LangResult<CompiledFilter>.
LangResult<CompiledFilter> compile_predicate(CompileCtx& ctx, uint32_t collection, const Predicate& predicate) {
  return std::visit(
      Overloaded{
          [&](const Predicate::Compare& c) { return compile_compare(ctx, collection, c); },
          [&](const Predicate::Between& b) { return compile_between(ctx, collection, b); },
          [&](const Predicate::IsNull& n) -> LangResult<CompiledFilter> {
            // IS NOT NULL is the negation of the same leaf, so both spellings need the same index.
            CompiledFilter leaf = scalar_leaf(LANG_TRY(scalar_index(ctx, collection, n.column)), {ScalarFilter::IsNull{}}, {});
            return n.negated ? negate(std::move(leaf)) : std::move(leaf);
          },
          [&](const Predicate::IsMissing& m) -> LangResult<CompiledFilter> {
            // Missing and null are separate filters, so this leaf is not interchangeable with the
            // IS NULL one.
            return scalar_leaf(LANG_TRY(scalar_index(ctx, collection, m.column)), {ScalarFilter::IsMissing{}}, {});
          },
          [&](const Predicate::KeyCompare& k) { return compile_key_compare(ctx, k); },
          [&](const Predicate::KeyBetween& k) { return compile_key_between(ctx, k); },
          [&](const Predicate::Text& t) { return compile_text(ctx, collection, t); },
          [&](const Predicate::Spatial& s) {
            return compile_spatial_predicate(ctx, collection, s.predicate, s.column, s.argument, s.metres);
          },
          [&](const Predicate::InList& in) { return compile_in_list(ctx, collection, in); },
          [&](const Predicate::KeyInList& in) { return compile_key_in_list(ctx, in); },
          [&](const Predicate::Semi& s) -> LangResult<CompiledFilter> {
            return CompiledFilter{CompiledFilter::Semi{LANG_TRY(compile_comparison(ctx, collection, s.table, s.column))}};
          },
          [&](const Predicate::Constant& c) -> LangResult<CompiledFilter> {
            return std::unexpected(constant_refusal(c.value));
          },
          [&](const Predicate::Time& t) { return compile_range(ctx, collection, t.column, t.shape); },
          [&](const Predicate::TextFn& t) { return compile_text_key_predicate(ctx, collection, t.column, t.shape); },
      },
      predicate.value);
}

}  // namespace dravino::lang::compile
