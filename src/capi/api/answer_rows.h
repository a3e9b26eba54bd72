// AnswerRows: the rows of one statement's answer, held against the
// statement's ceiling on the bytes an answer may hold. A row counts what it
// holds: its list and each value's own size, and beside them the bytes of a
// text or the JSON text of a JSON value. The row that would pass the
// ceiling is refused with BudgetExceeded { OutputBytes, ceiling, the bytes
// with it }, so an answer never holds more than its statement allows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lang/lang_error.h"
#include "lang/value/row_value.h"

namespace dravino::capi::api {

using AnswerRow = std::vector<lang::value::RowValue>;

uint64_t answer_row_bytes(std::span<const lang::value::RowValue> row);
// The same for a row of `values` values whose texts hold `text_bytes`.
uint64_t answer_row_bytes(size_t values, uint64_t text_bytes);

class AnswerRows {
 public:
  explicit AnswerRows(uint64_t ceiling) : ceiling_(ceiling) {}

  lang::LangResult<void> add(AnswerRow row);
  // Counts a row against the ceiling as add() does, for a caller that holds
  // its rows in a form of its own.
  lang::LangResult<void> charge(std::span<const lang::value::RowValue> row);
  lang::LangResult<void> charge_bytes(uint64_t row_bytes);
  // Each row in turn, up to the first the ceiling refuses.
  lang::LangResult<void> add_all(std::vector<AnswerRow> rows);

  std::vector<AnswerRow> take() && { return std::move(rows_); }

 private:
  uint64_t ceiling_;
  uint64_t held_ = 0;
  std::vector<AnswerRow> rows_;
};

}  // namespace dravino::capi::api
