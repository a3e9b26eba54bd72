/*
 * Keeps result rows as compact bytes in a queue of blocks and writes them out one at a time as
 * JSON. Both push overloads encode a row as a column count followed by a kind byte and payload for
 * each value, appending to the last block. append_next decodes the oldest unread row from the
 * front block and hands it to an AnswerShape, dropping blocks once they are read through. Writer
 * and reader must agree on the format byte for byte, so a change to one needs the same change in
 * the other.
 */
#include "capi/api/held_rows.h"

#include <bit>

#include "core/engine/store/record.h"
#include "lang/lower/row_projection.h"
#include "lang/overloaded.h"
#include "core/kernel/fault.h"

namespace dravino::capi::api {

namespace {

using lang::value::RowValue;
using ValueKind = RowValue::Kind;

// This is a threshold for starting a new block and not a maximum size: a block just below it still
// takes one whole row, however large.
constexpr size_t kBlockBytes = 64 * 1024;

void put_text(std::vector<uint8_t>& out, std::string_view text) {
  engine::store::write_varint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

uint64_t read_varint(std::span<const uint8_t> block, size_t& at) {
  auto value = engine::store::read_leb128(block, at);
  // The bytes were produced by this code, so a varint that does not decode means broken internal
  // state and not bad input.
  kernel::check(value.has_value(), "a held row reads back as it was written");
  return *value;
}


void put_bool(std::vector<uint8_t>& out, bool value) {
  out.push_back(static_cast<uint8_t>(ValueKind::Bool));
  out.push_back(value ? 1 : 0);
}

void put_int(std::vector<uint8_t>& out, int64_t value) {
  out.push_back(static_cast<uint8_t>(ValueKind::Int));
  const auto v = static_cast<uint64_t>(value);
  // Zigzag coding keeps small negative numbers short as varints: 0, -1, 1, -2 become 0, 1, 2, 3.
  // For -1 the shift gives all ones but the lowest bit, and the XOR with all ones leaves 1.
  // Shifting the unsigned copy avoids signed overflow.
  engine::store::write_varint(out, (v << 1) ^ (value < 0 ? ~uint64_t{0} : 0));
}

void put_float(std::vector<uint8_t>& out, double value) {
  out.push_back(static_cast<uint8_t>(ValueKind::Float));
  engine::store::write_f64(out, value);
}

void put_text(std::vector<uint8_t>& out, ValueKind kind, std::string_view text) {
  out.push_back(static_cast<uint8_t>(kind));
  put_text(out, text);
}

// Collection first, then sequence; append_next reads the two back in that order.
void put_id(std::vector<uint8_t>& out, engine::store::EntityId id) {
  out.push_back(static_cast<uint8_t>(ValueKind::Id));
  engine::store::write_varint(out, id.collection.value);
  engine::store::write_varint(out, id.sequence);
}

void put_kind(std::vector<uint8_t>& out, ValueKind kind) { out.push_back(static_cast<uint8_t>(kind)); }

}  // namespace

// Called once per row, before its first byte, so a row never spans two blocks and append_next can
// decode it from one span. The reserve is 72 KiB, the threshold plus an eighth, so that a last row
// of up to 8 KiB fits without a reallocation.
std::vector<uint8_t>& HeldRows::open_block() {
  if (blocks_.empty() || blocks_.back().size() >= kBlockBytes) {
    blocks_.emplace_back().reserve(kBlockBytes + kBlockBytes / 8);
  }
  return blocks_.back();
}

void HeldRows::push(std::span<const RowValue> row) {
  std::vector<uint8_t>& out = open_block();
  engine::store::write_varint(out, row.size());
  for (const RowValue& value : row) {
    switch (value.kind()) {
      case ValueKind::Missing:
      case ValueKind::Null: put_kind(out, value.kind()); break;
      case ValueKind::Bool: put_bool(out, value.as_bool()); break;
      case ValueKind::Int: put_int(out, value.as_int()); break;
      case ValueKind::Float: put_float(out, value.as_float()); break;
      case ValueKind::Text: put_text(out, ValueKind::Text, value.as_text()); break;
      // JSON is rendered to text at this point, so append_next can copy it out as it stands,
      // without quoting or parsing.
      case ValueKind::Json: put_text(out, ValueKind::Json, json::render_json(value.as_json())); break;
      case ValueKind::Id: put_id(out, value.as_id()); break;
    }
  }
  ++rows_;
}

// Produces the same encoding as the other overload, but straight from a scalar row, without
// building RowValues in between.
void HeldRows::push(const lang::compile::CompiledSelect& select, const engine::query::plan::ScalarRow& row) {
  std::vector<uint8_t>& out = open_block();
  engine::store::write_varint(out, select.outputs.size());
  for (size_t i = 0; i < select.outputs.size(); ++i) {
    const auto field = lang::lower::scalar_output(select, row, i);
    // An output with no scalar field stands for the row itself and is stored as its entity id.
    if (!field) {
      put_id(out, row.entity);
      continue;
    }
    std::visit(lang::Overloaded{
                   [&](engine::store::MissingField) { put_kind(out, ValueKind::Missing); },
                   [&](engine::store::NullField) { put_kind(out, ValueKind::Null); },
                   [&](bool b) { put_bool(out, b); },
                   [&](int64_t v) { put_int(out, v); },
                   [&](double d) { put_float(out, d); },
                   [&](std::string_view t) { put_text(out, ValueKind::Text, t); },
               },
               *field);
  }
  ++rows_;
}

uint64_t HeldRows::held_bytes() const {
  uint64_t bytes = 0;
  // Capacity is summed and not size, so reserved space counts too: a single tiny row already holds
  // at least 73,728 bytes. The figure falls when append_next drops a block.
  for (const auto& block : blocks_) bytes += block.capacity();
  return bytes;
}

void HeldRows::append_next(std::string& out, const AnswerShape& shape) {
  kernel::check(size() > 0, "a cursor takes a row it holds");
  // A block that has been read through is dropped only when the next row is asked for. Until then
  // a push may still append to it, and reading goes on at the same offset. As every row takes at
  // least one byte for its column count, the block that follows is not empty.
  if (read_at_ == blocks_.front().size()) {
    blocks_.pop_front();
    read_at_ = 0;
  }
  const std::span<const uint8_t> block = blocks_.front();
  size_t& at = read_at_;
  // The vector is reused between rows, so an entry may still carry fields of an earlier one. Only
  // the fields set for its present kind may be read.
  values_.resize(read_varint(block, at));
  for (Held& held : values_) {
    held.kind = static_cast<ValueKind>(block[at++]);
    switch (held.kind) {
      case ValueKind::Missing:
      case ValueKind::Null: break;
      case ValueKind::Bool: held.bits = block[at++]; break;
      case ValueKind::Int: held.bits = read_varint(block, at); break;
      case ValueKind::Float:
        // write_f64's bytes, little-endian.
        held.bits = 0;
        // The first byte lands in bits 0 to 7 and the eighth in bits 56 to 63, which makes the
        // result the same on any host byte order.
        for (int i = 0; i < 8; ++i) held.bits |= uint64_t{block[at++]} << (8 * i);
        break;
      case ValueKind::Text:
      case ValueKind::Json: {
        const uint64_t length = read_varint(block, at);
        // The span points into the block and copies nothing. It holds only until that block grows
        // or is dropped, so it must be used within this call.
        held.text = block.subspan(at, length);
        at += length;
        break;
      }
      case ValueKind::Id:
        held.bits = read_varint(block, at);
        held.sequence = read_varint(block, at);
        break;
    }
  }
  // The first callback marks Missing columns as absent, and the second writes the values of the
  // others. Null is present and is written as `null`, so the two stay distinct; asking for the
  // value of a Missing column is a fault.
  shape.append_object(
      out, values_.size(), [&](size_t c) { return values_[c].kind == ValueKind::Missing; },
      [&](std::string& text, size_t c) {
        const Held& held = values_[c];
        const std::string_view bytes(reinterpret_cast<const char*>(held.text.data()), held.text.size());
        switch (held.kind) {
          case ValueKind::Bool: text += held.bits != 0 ? "true" : "false"; return;
          case ValueKind::Int: {
            // Undoes the zigzag coding of put_int: a stored 3 gives 1 from the shift and -1 from
            // the low bit, and 1 ^ -1 is -2.
            const int64_t v = static_cast<int64_t>(held.bits >> 1) ^ -static_cast<int64_t>(held.bits & 1);
            json::append_json_integer(text, v);
            return;
          }
          case ValueKind::Float: json::append_json_double(text, std::bit_cast<double>(held.bits)); return;
          case ValueKind::Text: json::append_json_string(text, bytes); return;
          case ValueKind::Json: text += bytes; return;
          case ValueKind::Id:
            append_answer_value(text, RowValue::id({held.sequence, {static_cast<uint32_t>(held.bits)}}));
            return;
          case ValueKind::Null: text += "null"; return;
          case ValueKind::Missing: kernel::fault("a Missing value has no member to write");
        }
      });
  ++taken_;
}

}  // namespace dravino::capi::api
