/*
 * Turns a front-door answer into what one kind of call may hand back, or into a refusal made of
 * the call's name, the start of the statement and a reason. The query check passes rows through
 * and the execute check a count. query_write_refusal gets the same wording without running
 * anything, by checking an answer it makes up.
 */
#include "capi/api/statement_checks.h"

#include <fmt/format.h>

#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::capi::api {

namespace {

FfiError refuse(std::string_view call, std::string_view text, std::string_view reason) {
  return FfiError::refused(fmt::format("{} on `{}`", call, first_three_words(text)), reason);
}

}  // namespace

std::string first_three_words(std::string_view text) {
  std::string words;
  int count = 0;
  bool in_word = false;
  // `SELECT  a,b FROM t` gives `SELECT a,b FROM`: the comma splits nothing, the second blank
  // changes nothing because `in_word` is already false, and `t` would open a fourth word, so the
  // loop ends there.
  for (size_t pos = 0; pos < text.size();) {
    const unicode::DecodedChar c = unicode::decode_char(text, pos);
    // Bytes that do not decode are never blank, so they stay in their word and reach the message
    // as they came.
    const bool blank = c.valid && unicode::is_white_space(c.cp);
    if (!blank && !in_word) {
      if (count == 3) break;
      if (count > 0) words += ' ';
      ++count;
    }
    if (!blank) words.append(text.substr(pos, c.size));
    in_word = !blank;
    pos += c.size;
  }
  return words;
}

FfiResult<SqlAnswer::Rows> check_query_statement(SqlAnswer answer, std::string_view text, std::string_view call) {
  if (auto* rows = std::get_if<SqlAnswer::Rows>(&answer.value)) return std::move(*rows);
  if (std::holds_alternative<SqlAnswer::RowsAffected>(answer.value)) {
    return std::unexpected(
        refuse(call, text, "the statement writes rows rather than returning them: use dravino_execute"));
  }
  if (std::holds_alternative<SqlAnswer::Text>(answer.value)) {
    return std::unexpected(refuse(call, text, "an EXPLAIN returns a plan and not rows: use dravino_explain"));
  }
  // Rows, a count and a text are ruled out above, so a notice is left; std::get would throw on
  // anything else.
  return std::unexpected(refuse(
      call, text, fmt::format("the statement returns no rows: {}", std::get<SqlAnswer::Notice>(answer.value).text)));
}

FfiResult<uint64_t> check_execute_statement(SqlAnswer answer, std::string_view text, std::string_view call) {
  if (auto* count = std::get_if<SqlAnswer::RowsAffected>(&answer.value)) return count->count;
  if (std::holds_alternative<SqlAnswer::Notice>(answer.value)) return 0;
  if (std::holds_alternative<SqlAnswer::Text>(answer.value)) {
    return std::unexpected(refuse(call, text, "an EXPLAIN returns a plan: use dravino_explain"));
  }
  return std::unexpected(refuse(call, text, "the statement returns rows: use dravino_query or dravino_query_open"));
}

FfiError query_write_refusal(const lang::compile::CompiledStatement& compiled, std::string_view text,
                             std::string_view call) {
  const auto* write = std::get_if<lang::compile::WriteStatement>(&compiled.payload);
  const auto* notice = write ? std::get_if<lang::compile::WriteStatement::Notice>(&write->value) : nullptr;
  // The made-up count stays at its default, as the refusal looks only at which alternative is
  // held. Neither branch makes Rows, so the check always fails and taking error() is valid.
  SqlAnswer as_run = notice ? SqlAnswer{SqlAnswer::Notice{notice->text}} : SqlAnswer{SqlAnswer::RowsAffected{}};
  return check_query_statement(std::move(as_run), text, call).error();
}

std::vector<lang::value::ParamValue> params_to_values(std::span<const json::JsonValue> params) {
  std::vector<lang::value::ParamValue> values;
  values.reserve(params.size());
  for (const json::JsonValue& param : params) values.push_back(lang::value::ParamValue::from_json(param));
  return values;
}

}  // namespace dravino::capi::api
