/*
 * Walks a stored binary JSON value recursively with the caller's reader, building nothing, and
 * separately widens raw vector bytes into a JSON array. Both stop at the first fault and return
 * it, so a failed walk leaves the reader partway through the value.
 */
#include "core/engine/store/stored_values.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/engine/store/binary_json.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::store {
RecordResult<void> validate_binary_json(RecordReader& reader, uint32_t depth) {
  // Tested before the tag is read, so nested input cannot recurse without bound; a value at
  // exactly the maximum depth still passes.
  if (depth > kBinaryJsonMaxDepth) return record_fail("nesting limit");
  auto tag = reader.read_u8();
  if (!tag) return record_pass(tag);
  switch (*tag) {
    case 0x00:
    case 0x01:
    case 0x02: return {};
    case 0x03: {
      auto v = reader.read_int();
      if (!v) return record_pass(v);
      return {};
    }
    case 0x04: {
      auto v = reader.read_varint();
      if (!v) return record_pass(v);
      return {};
    }
    case 0x05: {
      auto v = reader.read_f64();
      if (!v) return record_pass(v);
      return {};
    }
    case 0x06: {
      auto text = reader.read_bytes();
      if (!text) return record_pass(text);
      return check_record_utf8(*text);
    }
    case 0x07: {
      auto count = reader.read_element_count();
      if (!count) return record_pass(count);
      for (uint64_t i = 0; i < *count; ++i) {
        if (auto r = validate_binary_json(reader, depth + 1); !r) return r;
      }
      return {};
    }
    case 0x08: {
      auto count = reader.read_element_count();
      if (!count) return record_pass(count);
      std::span<const uint8_t> previous;
      for (uint64_t i = 0; i < *count; ++i) {
        auto key = reader.read_bytes();
        if (!key) return record_pass(key);
        if (auto ok = check_record_utf8(*key); !ok) return ok;
        // Keys must strictly ascend bytewise, so a duplicate fails too: "a" then "ab" passes, "a"
        // then "a" does not. The i > 0 test lets the first key be empty, which would not compare
        // greater than the empty initial span.
        if (i > 0 && !std::ranges::lexicographical_compare(previous, *key)) return record_fail("unordered object");
        previous = *key;
        if (auto r = validate_binary_json(reader, depth + 1); !r) return r;
      }
      return {};
    }
    default: return record_fail("unknown JSON tag");
  }
}

RecordResult<JsonValue> decode_stored_vector(std::span<const uint8_t> bytes, uint64_t dimension) {
  // The division comes first so that the product cannot wrap: a dimension of 2^62 times 4 is 0 in
  // 64 bits and would match empty input. Ten bytes with dimension 2 pass the first test and fail
  // the second, 8 against 10.
  if (dimension > bytes.size() / 4 || dimension * 4 != bytes.size()) return record_fail("vector byte length");
  JsonValue array = JsonValue::array();
  auto& lanes = array.get_ref<JsonValue::array_t&>();
  lanes.reserve(dimension);
  for (size_t at = 0; at < bytes.size(); at += 4) {
    const float lane = std::bit_cast<float>(kernel::load_u32(bytes.data() + at));
    if (!std::isfinite(lane)) return record_fail("nonfinite vector");
    // Every finite binary32 value is exact as a double, so widening loses nothing.
    lanes.emplace_back(static_cast<double>(lane));
  }
  return array;
}

}  // namespace dravino::engine::store
