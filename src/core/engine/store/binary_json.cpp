/*
 * Writes a JsonValue to bytes and reads it back. Both directions are recursive and mirror each
 * other: a tag selects the body, containers write a count and then call the same function one
 * level deeper for each child. The first failure ends the whole recursion and is returned
 * unchanged. A change to a tag or body on one side needs the same change on the other, and rows
 * already stored depend on both.
 */
#include "core/engine/store/binary_json.h"

#include <cmath>

#include "core/kernel/fault.h"

namespace dravino::engine::store {
namespace {

enum Tag : uint8_t {
  kNull = 0x00,
  kFalse = 0x01,
  kTrue = 0x02,
  kInt = 0x03,
  kBigUnsigned = 0x04,
  kDouble = 0x05,
  kString = 0x06,
  kArray = 0x07,
  kObject = 0x08,
};

constexpr uint64_t kSignBit = uint64_t{1} << 63;

// The width is known only after the integer is written, so a zero holds its place and is
// overwritten. For 128 the buffer grows 03, 00, then 00 80; the returned width 2 replaces the
// placeholder, giving 03 02 00 80.
void put_int(std::vector<uint8_t>& out, int64_t v) {
  out.push_back(kInt);
  const size_t width_at = out.size();
  out.push_back(0);
  const size_t width = write_shortest_int(out, v);
  out[width_at] = static_cast<uint8_t>(width);
}

}  // namespace

RecordResult<void> encode_binary_json(std::vector<uint8_t>& out, const JsonValue& value, uint32_t depth) {
  // The check runs for scalars too: an array at depth 64 may be empty, but any element would be at
  // depth 65 and fail.
  if (depth > kBinaryJsonMaxDepth) return record_fail("nesting limit");
  using Type = JsonValue::value_t;
  switch (value.type()) {
    case Type::null: out.push_back(kNull); return {};
    case Type::boolean: out.push_back(value.get<bool>() ? kTrue : kFalse); return {};
    case Type::number_integer: put_int(out, value.get<int64_t>()); return {};
    case Type::number_unsigned: {
      const auto v = value.get<uint64_t>();
      // Unsigned values that fit a signed integer share its form, so 5 gives the same bytes
      // whether held as signed or unsigned. 2^63 is the first to take the varint form.
      if (v < kSignBit) {
        put_int(out, static_cast<int64_t>(v));
      } else {
        out.push_back(kBigUnsigned);
        write_varint(out, v);
      }
      return {};
    }
    case Type::number_float: {
      const auto d = value.get<double>();
      if (!std::isfinite(d)) return record_fail("nonfinite float");
      out.push_back(kDouble);
      write_f64(out, d);
      return {};
    }
    case Type::string:
      out.push_back(kString);
      return write_text(out, value.get_ref<const std::string&>());
    case Type::array:
      out.push_back(kArray);
      write_varint(out, value.size());
      for (const auto& element : value) {
        if (auto r = encode_binary_json(out, element, depth + 1); !r) return r;
      }
      return {};
    case Type::object:
      out.push_back(kObject);
      write_varint(out, value.size());
      // Members iterate in ascending byte order of their keys.
      for (const auto& [key, member] : value.items()) {
        if (auto r = write_text(out, key); !r) return r;
        if (auto r = encode_binary_json(out, member, depth + 1); !r) return r;
      }
      return {};
    case Type::binary:
    case Type::discarded: break;
  }
  kernel::fault("a JSON value holds a byte string or a discarded value");
}

RecordResult<JsonValue> RecordReader::read_json(uint32_t depth) {
  if (depth > kBinaryJsonMaxDepth) return record_fail("nesting limit");
  auto tag = read_u8();
  if (!tag) return std::unexpected(std::move(tag.error()));
  switch (*tag) {
    case kNull: return JsonValue(nullptr);
    case kFalse: return JsonValue(false);
    case kTrue: return JsonValue(true);
    case kInt: {
      auto v = read_int();
      if (!v) return std::unexpected(std::move(v.error()));
      // Zero and above come back as unsigned, so a value encoded from a signed 5 is read as an
      // unsigned 5.
      if (*v < 0) return JsonValue(*v);
      return JsonValue(static_cast<uint64_t>(*v));
    }
    case kBigUnsigned: {
      auto v = read_varint();
      if (!v) return std::unexpected(std::move(v.error()));
      return JsonValue(*v);
    }
    case kDouble: {
      auto v = read_f64();
      if (!v) return std::unexpected(std::move(v.error()));
      return JsonValue(*v);
    }
    case kString: {
      auto s = read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return JsonValue(std::move(*s));
    }
    case kArray: {
      auto count = read_element_count();
      if (!count) return std::unexpected(std::move(count.error()));
      JsonValue array = JsonValue::array();
      auto& elements = array.get_ref<JsonValue::array_t&>();
      for (uint64_t i = 0; i < *count; ++i) {
        auto element = read_json(depth + 1);
        if (!element) return element;
        elements.push_back(std::move(*element));
      }
      return array;
    }
    case kObject: {
      auto count = read_element_count();
      if (!count) return std::unexpected(std::move(count.error()));
      JsonValue object = JsonValue::object();
      auto& members = object.get_ref<JsonValue::object_t&>();
      for (uint64_t i = 0; i < *count; ++i) {
        auto key = read_string();
        if (!key) return std::unexpected(std::move(key.error()));
        // The last member has the greatest key so far, so a key not above it is out of order or
        // repeated: after "a" and "b", another "a" fails here. This also makes the end the right
        // insertion hint below.
        if (!members.empty() && !(members.rbegin()->first < *key)) {
          return record_fail("unordered/duplicate object key");
        }
        auto member = read_json(depth + 1);
        if (!member) return member;
        members.emplace_hint(members.end(), std::move(*key), std::move(*member));
      }
      return object;
    }
    default: return record_fail("unknown binary JSON tag");
  }
}

}  // namespace dravino::engine::store
