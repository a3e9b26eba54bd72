/*
 * Turns an edge's property object into the bytes kept with its primary entry, and back. Encoding
 * writes one marker byte and then the binary JSON. Decoding checks marker and size before it reads
 * anything else, and accepts the value only if it is an object that ends exactly at the last byte.
 * The empty object goes around the binary JSON code in both directions as a fixed constant.
 */
#include "core/engine/index/graph/edge_properties.h"

#include <algorithm>

#include "core/engine/store/binary_json.h"
#include "core/engine/store/record.h"

namespace dravino::engine::index::graph {

namespace {

constexpr uint8_t ENCODING = 0x01;
constexpr uint8_t EMPTY_OBJECT[] = {ENCODING, 0x08, 0x00};

}  // namespace

Result<std::vector<uint8_t>> encode_edge_properties(const JsonValue& properties) {
  if (!properties.is_object()) return std::unexpected(Error::invalid_input("edge properties must be an object"));
  if (properties.empty()) return std::vector<uint8_t>(std::begin(EMPTY_OBJECT), std::end(EMPTY_OBJECT));
  std::vector<uint8_t> out{ENCODING};
  if (auto r = store::encode_binary_json(out, properties, 0); !r) return std::unexpected(r.error().invalid_input());
  // The marker byte is not counted: 65536 bytes in all pass, 65537 are refused.
  if (out.size() - 1 > MAX_EDGE_PROPERTY_BYTES) {
    return std::unexpected(Error::invalid_input("encoded edge properties exceed 64 KiB"));
  }
  return out;
}

Result<JsonValue> decode_edge_properties(std::span<const uint8_t> value) {
  if (value.empty() || value[0] != ENCODING || value.size() > MAX_EDGE_PROPERTY_BYTES + 1) {
    return std::unexpected(Error::corrupt("edge property encoding/size"));
  }
  if (std::ranges::equal(value, EMPTY_OBJECT)) return JsonValue::object();
  store::RecordReader reader(value, 1);
  auto decoded = reader.read_json(0);
  if (!decoded) return std::unexpected(decoded.error().corrupt());
  if (!reader.at_end()) return std::unexpected(Error::corrupt("trailing bytes"));
  if (!decoded->is_object()) return std::unexpected(Error::corrupt("edge properties are not an object"));
  return std::move(*decoded);
}

}  // namespace dravino::engine::index::graph
