// ColumnRule: a collection's rule on one declared field, an optional DEFAULT
// generator and an optional NOT NULL, kept in the collection descriptor.
// One stored entry:
//
//   1 byte name length n (1..255), n bytes field name
//   1 byte flags: bit 0 NOT NULL, bit 1 a generator follows (0 is invalid)
//   generator code 1 now(), 2 uuid4(), 3 uuid5(namespace, name), 4 ulid()
//   uuid5 only: 16 namespace bytes, 1 byte name length m (0..255), m bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/uuid_namespace.h"
#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

struct ColumnGenerator {
  struct Now {
    bool operator==(const Now&) const = default;
  };
  struct Uuid4 {
    bool operator==(const Uuid4&) const = default;
  };
  struct Uuid5 {
    UuidBytes uuid_namespace{};
    std::string name;
    bool operator==(const Uuid5&) const = default;
  };
  struct Ulid {
    bool operator==(const Ulid&) const = default;
  };

  std::variant<Now, Uuid4, Uuid5, Ulid> value;
  bool operator==(const ColumnGenerator&) const = default;
};

struct ColumnRule {
  std::string field;
  std::optional<ColumnGenerator> generator;
  bool not_null = false;
  bool operator==(const ColumnRule&) const = default;
};

// Appends one entry; InvalidInput "a column rule names a field of 1..255
// bytes", "the column rule for `{}` sets neither a DEFAULT nor NOT NULL" or
// "a uuid5 name is at most 255 bytes".
Result<void> encode_column_rule(const ColumnRule& rule, std::vector<uint8_t>& out);
// Reads one entry; Corrupt "catalog tail", "catalog column rule entry",
// "catalog column rule generator", "catalog column rule decides nothing".
Result<ColumnRule> decode_column_rule(CatalogTail& tail);

}  // namespace dravino::engine::catalog
