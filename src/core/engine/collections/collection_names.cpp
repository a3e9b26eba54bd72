/*
 * Maps collection names to ids through keys that carry the name itself, and reads those keys back.
 * Lookup and listing share one key format: the encoder builds the key `resolve_collection`
 * fetches, and the decoder takes apart the keys `collection_names` scans. The public schema is
 * stored as no schema at all, so both translate between the two forms. A lookup returns an id only
 * after the collection's own descriptor agrees with the name.
 */
#include "core/engine/collections/collection_names.h"

#include <algorithm>

#include "core/engine/collections/catalog_bytes.h"
#include "core/engine/collections/database.h"
#include "core/engine/collections/key_space.h"
#include "core/engine/store/utf8.h"

namespace dravino::engine::collections {

namespace {

// 0xFF occurs in no valid UTF-8, so it cannot be part of a name or schema that decodes.
constexpr uint8_t SEPARATOR = 0xFF;

bool holds_separator(std::string_view text) { return text.find(static_cast<char>(SEPARATOR)) != text.npos; }

}  // namespace

// With schema `s`, name `t` becomes tag FF s FF t; without one it is tag t. An FF right after the
// tag therefore marks a qualified key.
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

// Ends without a separator, so it is also the whole key of a schema's marker, and as a scan prefix
// `ab` matches schema `abc` too.
std::vector<uint8_t> schema_name_prefix(std::string_view schema) {
  std::vector<uint8_t> key{tag::COLLECTION_NAME, SEPARATOR};
  key.insert(key.end(), schema.begin(), schema.end());
  return key;
}

Result<std::string> decode_name_part(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!store::is_utf8(text)) return std::unexpected(Error::corrupt("collection-name encoding"));
  if (text.empty()) return std::unexpected(Error::corrupt("empty collection or schema name"));
  return std::string(text);
}

Result<CollectionNameKey> decode_collection_name_key(std::span<const uint8_t> key) {
  if (key.empty() || key[0] != tag::COLLECTION_NAME) return std::unexpected(Error::corrupt("collection-name key tag"));
  CollectionNameKey decoded;
  if (key.size() >= 2 && key[1] == SEPARATOR) {
    const auto rest = key.subspan(2);
    const auto separator = std::ranges::find(rest, SEPARATOR);
    const auto schema_end = static_cast<size_t>(separator - rest.begin());
    auto schema = decode_name_part(rest.first(schema_end));
    if (!schema) return std::unexpected(std::move(schema.error()));
    decoded.schema = std::move(*schema);
    if (separator == rest.end()) {
      decoded.schema_marker = true;
      return decoded;
    }
    // A further 0xFF stays in the name part and fails its UTF-8 check.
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

Result<std::vector<CollectionNameEntry>> Database::collection_names() {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  const uint8_t start[] = {tag::COLLECTION_NAME};
  auto cursor = lift(store_->seek(start));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  std::vector<CollectionNameEntry> entries;
  while (true) {
    auto entry = lift(cursor->next());
    if (!entry) return std::unexpected(std::move(entry.error()));
    // The seek sets no upper bound, so the first key under another tag ends the scan, as does
    // running out of entries.
    if (!*entry || (*entry)->key.empty() || (*entry)->key[0] != tag::COLLECTION_NAME) return entries;
    auto key = decode_collection_name_key((*entry)->key);
    if (!key) return std::unexpected(std::move(key.error()));
    if (key->schema_marker) continue;
    entries.push_back(CollectionNameEntry{key->schema.value_or(std::string(PUBLIC_SCHEMA)), std::move(key->name)});
  }
}

Result<std::optional<uint32_t>> Database::resolve_collection(std::string_view schema, std::string_view name) {
  std::optional<std::string_view> qualified;
  if (schema != PUBLIC_SCHEMA) qualified = schema;
  // Without this, the unqualified name FF s FF t would encode to the key of `t` in schema `s`. No
  // name that decodes holds the byte, so the answer is "not found".
  if ((qualified && holds_separator(*qualified)) || holds_separator(name)) return std::nullopt;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto value = lift(store_->get(encode_collection_name_key(qualified, name)));
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::nullopt;
  if ((*value)->size() != 4) return std::unexpected(Error::corrupt("collection-name mapping"));
  const uint32_t id = load_be<uint32_t>((*value)->data());
  // A collection being dropped fails here with an error; it is not reported as absent.
  auto descriptor = live_collection(id);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  const bool same_schema = qualified ? descriptor->schema == *qualified : !descriptor->schema.has_value();
  if (descriptor->name != name || !same_schema) return std::unexpected(Error::corrupt("collection-name identity"));
  return id;
}

}  // namespace dravino::engine::collections
