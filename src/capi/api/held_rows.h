// HeldRows: the rows a query cursor keeps from its open until next hands
// them out, compact: per row a varint count of values, then per value its
// kind byte and its bytes (a Bool one byte, an Int a zigzag varint, a Float
// its 8 bytes, a Text a varint length and the bytes, a JSON value its
// compact text the same way, an entity id two varints). Rows lie back to
// back in blocks of about 64 KiB; a block is let go once its rows are out.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "capi/api/query_answer.h"
#include "core/engine/query/plan/entity_rows_page.h"
#include "lang/compile/select_compile.h"
#include "lang/value/row_value.h"

namespace dravino::capi::api {

class HeldRows {
 public:
  void push(std::span<const lang::value::RowValue> row);
  // The select's row of a row read as its scalars, held as push holds the
  // row project_row makes of it.
  void push(const lang::compile::CompiledSelect& select, const engine::query::plan::ScalarRow& row);

  uint64_t size() const { return rows_ - taken_; }
  // The bytes the blocks hold.
  uint64_t held_bytes() const;

  // Appends the next row's answer object (AnswerShape::append_row of its
  // values) and lets the row go. Requires size() > 0.
  void append_next(std::string& out, const AnswerShape& shape);

 private:
  // A value as it lies in a block.
  struct Held {
    lang::value::RowValue::Kind kind;
    uint64_t bits = 0;              // Bool, Int (zigzag), Float's bits, Id's collection
    uint64_t sequence = 0;          // Id
    std::span<const uint8_t> text;  // Text and Json
  };

  // The block the next row goes to.
  std::vector<uint8_t>& open_block();

  std::deque<std::vector<uint8_t>> blocks_;
  size_t read_at_ = 0;  // in the front block
  uint64_t rows_ = 0;
  uint64_t taken_ = 0;
  std::vector<Held> values_;  // the row append_next decodes
};

}  // namespace dravino::capi::api
