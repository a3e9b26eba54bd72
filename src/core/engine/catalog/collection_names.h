// The collection-name keyspace (first byte 10), which maps a schema-qualified
// name to its collection and records which schemas exist. UTF-8 never holds
// the byte FF, which separates the parts:
//
//   10 name                  -> u32 collection id (schema `public`)
//   10 FF schema FF name     -> u32 collection id
//   10 FF schema             -> empty: the schema exists
//
// `public` never appears inside a key. A schema's marker and all of its
// collections share the prefix 10 FF schema.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

inline constexpr std::string_view PUBLIC_SCHEMA = "public";

struct CollectionNameKey {
  std::optional<std::string> schema;  // none: `public`
  std::string name;                   // empty for a schema marker
  bool schema_marker = false;
  bool operator==(const CollectionNameKey&) const = default;
};

struct CollectionNameEntry {
  std::string schema;  // `public` for an unqualified key
  std::string name;
  bool operator==(const CollectionNameEntry&) const = default;
};

// Whether the text holds the byte FF, which separates the parts of a key and
// so no stored name holds.
bool holds_name_separator(std::string_view text);
// The key of a collection name; no schema for `public`.
std::vector<uint8_t> encode_collection_name_key(const std::optional<std::string_view>& schema, std::string_view name);
// 10 FF schema: the schema's marker key and the prefix of its collections.
std::vector<uint8_t> schema_name_prefix(std::string_view schema);
// Corrupt "collection-name key tag", or a part's refusal.
Result<CollectionNameKey> decode_collection_name_key(std::span<const uint8_t> key);
// Corrupt "collection-name encoding" (not UTF-8) or "empty collection or
// schema name".
Result<std::string> decode_name_part(std::span<const uint8_t> bytes);

}  // namespace dravino::engine::catalog
