/*
 * Builds and parses the keys that file collections by name. The encoder starts a qualified key
 * from the schema prefix, so a schema's marker is byte for byte the start of its collections'
 * keys. The encoders take text as it comes, while the decoder refuses a part that is empty or not
 * UTF-8, so callers must rule such names out before they write.
 */
#include "core/engine/catalog/collection_names.h"

#include <algorithm>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::catalog {

namespace {

constexpr uint8_t SEPARATOR = 0xFF;

}  // namespace

bool holds_name_separator(std::string_view text) { return text.find(static_cast<char>(SEPARATOR)) != text.npos; }

std::vector<uint8_t> encode_collection_name_key(const std::optional<std::string_view>& schema, std::string_view name) {
  std::vector<uint8_t> key;
  if (schema) {
    key = schema_name_prefix(*schema);
    key.push_back(SEPARATOR);
  } else {
    key.push_back(tag::COLLECTION_NAME);
  }
  key.insert(key.end(), name.begin(), name.end());
  return key;
}

// No separator closes the prefix, so the bytes for `ab` also begin the keys of a schema `abc`;
// only what follows them tells the two apart.
std::vector<uint8_t> schema_name_prefix(std::string_view schema) {
  std::vector<uint8_t> key{tag::COLLECTION_NAME, SEPARATOR};
  key.insert(key.end(), schema.begin(), schema.end());
  return key;
}

Result<std::string> decode_name_part(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!unicode::is_utf8(text)) return std::unexpected(Error::corrupt("collection-name encoding"));
  if (text.empty()) return std::unexpected(Error::corrupt("empty collection or schema name"));
  return std::string(text);
}

Result<CollectionNameKey> decode_collection_name_key(std::span<const uint8_t> key) {
  if (key.empty() || key[0] != tag::COLLECTION_NAME) return std::unexpected(Error::corrupt("collection-name key tag"));
  CollectionNameKey decoded;
  if (key.size() >= 2 && key[1] == SEPARATOR) {
    const auto rest = key.subspan(2);
    // For tag FF `a` FF `b`, rest is `a` FF `b`: the separator sits at index 1, the schema is the
    // 1 byte before it and the name starts at index 2.
    const auto separator = std::ranges::find(rest, SEPARATOR);
    const auto schema_end = static_cast<size_t>(separator - rest.begin());
    auto schema = decode_name_part(rest.first(schema_end));
    if (!schema) return std::unexpected(std::move(schema.error()));
    decoded.schema = std::move(*schema);
    // A key that ends with its schema is a marker. One that ends with a second separator is not:
    // its empty name is refused below.
    if (separator == rest.end()) {
      decoded.schema_marker = true;
      return decoded;
    }
    auto name = decode_name_part(rest.subspan(schema_end + 1));
    if (!name) return std::unexpected(std::move(name.error()));
    decoded.name = std::move(*name);
    return decoded;
  }
  auto name = decode_name_part(key.subspan(1));
  if (!name) return std::unexpected(std::move(name.error()));
  decoded.name = std::move(*name);
  return decoded;
}

}  // namespace dravino::engine::catalog
