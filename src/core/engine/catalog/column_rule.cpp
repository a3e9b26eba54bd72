/*
 * Writes and reads one column rule as an entry of the collection descriptor. The encoder makes its
 * checks before the first append, so a refused rule leaves the buffer as it was. The decoder takes
 * the parts from the shared tail in the order they were written, which leaves the tail at the byte
 * after the entry for whoever reads next.
 */
#include "core/engine/catalog/column_rule.h"

#include <fmt/format.h>

namespace dravino::engine::catalog {

namespace {

constexpr uint8_t NOT_NULL = 0x1;
constexpr uint8_t HAS_GENERATOR = 0x2;

// These values are stored, and the encoder derives them from the variant's index, so the order of
// the alternatives in ColumnGenerator is part of the format. Uuid5 has index 2 and is written as 1
// + 2 = 3.
enum GeneratorCode : uint8_t { NOW = 1, UUID4 = 2, UUID5 = 3, ULID = 4 };

}  // namespace

Result<void> encode_column_rule(const ColumnRule& rule, std::vector<uint8_t>& out) {
  if (rule.field.empty() || rule.field.size() > UINT8_MAX) {
    return std::unexpected(Error::invalid_input("a column rule names a field of 1..255 bytes"));
  }
  if (!rule.generator && !rule.not_null) {
    return std::unexpected(Error::invalid_input_owned(
        fmt::format("the column rule for `{}` sets neither a DEFAULT nor NOT NULL", rule.field)));
  }
  // Stays null for a rule without a generator or with one of another kind; both the length check
  // and the payload below depend on it.
  const auto* uuid5 = rule.generator ? std::get_if<ColumnGenerator::Uuid5>(&rule.generator->value) : nullptr;
  if (uuid5 && uuid5->name.size() > UINT8_MAX) {
    return std::unexpected(Error::invalid_input("a uuid5 name is at most 255 bytes"));
  }
  put_short_text(out, rule.field);
  out.push_back(static_cast<uint8_t>((rule.not_null ? NOT_NULL : 0) | (rule.generator ? HAS_GENERATOR : 0)));
  if (rule.generator) {
    out.push_back(static_cast<uint8_t>(NOW + rule.generator->value.index()));
    if (uuid5) {
      out.insert(out.end(), uuid5->uuid_namespace.begin(), uuid5->uuid_namespace.end());
      put_short_text(out, uuid5->name);
    }
  }
  return {};
}

Result<ColumnRule> decode_column_rule(CatalogTail& tail) {
  ColumnRule rule;
  auto field = tail.short_text();
  if (!field) return std::unexpected(std::move(field.error()));
  rule.field = std::move(*field);
  auto flags = tail.read<uint8_t>();
  if (!flags) return std::unexpected(std::move(flags.error()));
  // The two known bits add up to 3, so a larger value carries a bit this reader does not know and
  // could not skip.
  if (*flags > (NOT_NULL | HAS_GENERATOR) || rule.field.empty()) {
    return std::unexpected(Error::corrupt("catalog column rule entry"));
  }
  if (*flags & HAS_GENERATOR) {
    auto code = tail.read<uint8_t>();
    if (!code) return std::unexpected(std::move(code.error()));
    switch (*code) {
      case NOW: rule.generator = ColumnGenerator{ColumnGenerator::Now{}}; break;
      case UUID4: rule.generator = ColumnGenerator{ColumnGenerator::Uuid4{}}; break;
      case ULID: rule.generator = ColumnGenerator{ColumnGenerator::Ulid{}}; break;
      case UUID5: {
        ColumnGenerator::Uuid5 uuid5;
        // The namespace has no length byte: its size is fixed by the array, and the name's length
        // byte follows directly.
        auto space = tail.take(uuid5.uuid_namespace.size());
        if (!space) return std::unexpected(std::move(space.error()));
        std::copy(space->begin(), space->end(), uuid5.uuid_namespace.begin());
        auto name = tail.short_text();
        if (!name) return std::unexpected(std::move(name.error()));
        uuid5.name = std::move(*name);
        rule.generator = ColumnGenerator{std::move(uuid5)};
        break;
      }
      default: return std::unexpected(Error::corrupt("catalog column rule generator"));
    }
  }
  // A zero flag byte skips the generator branch, so it arrives here with nothing read after it.
  // The encoder refuses the same rule.
  if (*flags == 0) return std::unexpected(Error::corrupt("catalog column rule decides nothing"));
  rule.not_null = (*flags & NOT_NULL) != 0;
  return rule;
}

}  // namespace dravino::engine::catalog
