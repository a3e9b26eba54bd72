// The dense row readers over untrusted bytes. Input: a column count byte n
// (taken mod 9), n kind bytes, then the row. The layout is `__zq_key` Text
// and columns "a", "b", ... of the kinds named by the bytes (mod 8; a
// vector's dimension from the byte's next bits), with layout id 1.
// Every read ends in a value or a message; the full check and the whole-row
// document accept the same rows, and the per-candidate read accepts every
// row the full check does and finds the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/engine/store/dense_row_reader.h"
#include "core/json/json_value.h"

using namespace dravino::engine::store;
using dravino::JsonValue;
using dravino::json::json_values_equal;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool same(const FieldValue& a, const FieldValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* v = std::get_if<JsonValue>(&a)) return json_values_equal(*v, std::get<JsonValue>(b));
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const Kind kKinds[] = {Kind::Text, Kind::Int, Kind::Real, Kind::Bool, Kind::Json, Kind::Geo, Kind::Point};
  const size_t n = data[0] % 9;
  if (size < 1 + n) return 0;
  Layout layout{{{"__zq_key", Kind::Text}}, 1};
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[1 + i];
    const Kind kind = b % 8 < 7 ? kKinds[b % 8] : Kind::vector(1 + (b >> 3) % 4);
    layout.columns.push_back({std::string(1, static_cast<char>('a' + i)), kind});
  }
  const std::span<const uint8_t> row(data + 1 + n, size - 1 - n);

  const bool document = decode_row_document(layout, row).has_value();
  for (size_t i = 0; i <= layout.columns.size(); ++i) {
    const std::string name = i < layout.columns.size() ? layout.columns[i].name : "x";
    auto full = read_row_field_full(layout, row, name);
    require(full.has_value() == document);
    auto fast = read_row_field(layout, row, name);
    if (full) require(fast && same(*fast, *full));
    auto text = read_row_text_field(layout, row, name);
    if (text && text->kind != RowText::Kind::NoTextField) require(document);
    auto vector = find_row_vector_field(layout, row, name, 1);
    if (vector) require(document);
  }
  return 0;
}
