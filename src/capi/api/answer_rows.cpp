/*
 * Works out the bytes an answer row holds and adds them to a running total that may not pass a
 * ceiling. add_all feeds add, which charges a row through charge and charge_bytes before storing
 * it; a caller that only charges draws on the same total.
 */
#include "capi/api/answer_rows.h"

#include <limits>

#include "core/engine/run/query_error.h"

namespace dravino::capi::api {

namespace {

using lang::value::RowValue;

uint64_t held_beside(const RowValue& value) {
  switch (value.kind()) {
    case RowValue::Kind::Text: return value.as_text().size();
    case RowValue::Kind::Json: return json::json_text_len(value.as_json(), 0);
    default: return 0;
  }
}

}  // namespace

uint64_t answer_row_bytes(std::span<const RowValue> row) {
  uint64_t beside = 0;
  for (const RowValue& value : row) {
    // A sum too large for 64 bits becomes the maximum instead of wrapping to a small number that
    // would slip under the ceiling.
    if (__builtin_add_overflow(beside, held_beside(value), &beside)) return std::numeric_limits<uint64_t>::max();
  }
  return answer_row_bytes(row.size(), beside);
}

uint64_t answer_row_bytes(size_t values, uint64_t text_bytes) {
  uint64_t bytes = sizeof(AnswerRow) + values * sizeof(RowValue);
  if (__builtin_add_overflow(bytes, text_bytes, &bytes)) return std::numeric_limits<uint64_t>::max();
  return bytes;
}

lang::LangResult<void> AnswerRows::charge(std::span<const RowValue> row) { return charge_bytes(answer_row_bytes(row)); }

lang::LangResult<void> AnswerRows::charge_bytes(uint64_t row_bytes) {
  uint64_t held;
  if (__builtin_add_overflow(held_, row_bytes, &held)) held = std::numeric_limits<uint64_t>::max();
  // Reaching the ceiling exactly is allowed. With a ceiling of 100 and 60 held, a row of 40 fits;
  // one of 41 is refused, reporting 101, and held_ stays 60.
  if (held > ceiling_) {
    return std::unexpected(lang::LangError::from_query(
        engine::run::QueryError::budget_exceeded(engine::store::BudgetResource::OutputBytes, ceiling_, held)));
  }
  held_ = held;
  return {};
}

lang::LangResult<void> AnswerRows::add(AnswerRow row) {
  if (auto charged = charge(row); !charged) return charged;
  rows_.push_back(std::move(row));
  return {};
}

lang::LangResult<void> AnswerRows::add_all(std::vector<AnswerRow> rows) {
  rows_.reserve(rows_.size() + rows.size());
  for (AnswerRow& row : rows) {
    // Rows added before a refusal stay stored and charged.
    if (auto added = add(std::move(row)); !added) return added;
  }
  return {};
}

}  // namespace dravino::capi::api
