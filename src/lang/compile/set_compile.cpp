/*
 * Turns SET statements into WriteStatements. compile_set_knob yields a SetLocal holding either a
 * positive shortlist bound or none, which clears it, while compile_set_text yields a Notice and
 * changes nothing whatever name it is given.
 */
#include <fmt/format.h>

#include "lang/compile/bind.h"
#include "lang/compile/relations.h"
#include "lang/compile/write_compile.h"
#include "lang/try.h"

namespace dravino::lang::compile {

LangResult<WriteStatement> compile_set_knob(CompileCtx& ctx, const front::Statement::SetKnob& set) {
  // Only a text operand spelled exactly `default`, in lower case, clears the bound. Other text
  // goes on to bind_whole_number like any operand.
  const auto* word = set.value->as<sql::Operand::Str>();
  if (word && word->text == "default") {
    return WriteStatement{WriteStatement::SetLocal{
        std::nullopt,
        fmt::format("SET LOCAL {} = DEFAULT: the approximate shortlist bound is cleared, so a vector order takes the "
                    "exact family when the column has one",
                    set.name)}};
  }
  // Noted before binding, so the call is made even when the value then fails to bind or is out of
  // range.
  ctx.note_prepare_fold(*set.value, "a whole number read into the plan");
  const int64_t bound = LANG_TRY(bind_whole_number(ctx.bind_context(), *set.value));
  // Zero is refused along with negatives, and the unsigned cast below relies on it: -1 would
  // otherwise become 18446744073709551615.
  if (bound <= 0) {
    return std::unexpected(LangError::unsupported(
        fmt::format("SET LOCAL {} = {}: an approximate shortlist has a positive width", set.name, bound)));
  }
  return WriteStatement{WriteStatement::SetLocal{
      static_cast<uint64_t>(bound),
      fmt::format("SET LOCAL {} = {}: read as `ef`, the approximate shortlist bound of QueryOrder::ApproximateVector "
                  "(QL_CONTRACT §4.5; the two knobs are not the same algorithm -- virodu50d deviation 12)",
                  set.name, bound)}};
}

WriteStatement compile_set_text(const front::Statement::SetText& set) {
  // A name with a fixed value is answered with that value, so the client learns that its own was
  // not taken.
  if (auto value = client_setting_value(set.name)) {
    return WriteStatement{WriteStatement::Notice{fmt::format(
        "SET {0} = {1}: accepted and not stored. A connection is a process here and there is no session settings "
        "table, so this engine's {0} is and stays `{2}`; `SHOW {0}` reports it",
        set.name, set.value, *value)}};
  }
  return WriteStatement{WriteStatement::Notice{fmt::format(
      "SET {0} = {1}: accepted and not stored. `{0}` is not a knob this engine has, and nothing was changed", set.name,
      set.value)}};
}

}  // namespace dravino::lang::compile
