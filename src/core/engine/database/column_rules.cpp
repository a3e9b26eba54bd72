/*
 * Takes column rules from admission to use. check_column_rules vets a rule list against the
 * declared fields, and apply_column_rules later relies on that: it does not compare a generated
 * value with the column's kind again. generate makes one value per rule and shares the row's
 * instant through an optional owned by apply_column_rules. index_field_may_be_missing reads the
 * rules back from the catalog to answer for a whole collection.
 */
#include "core/engine/database/column_rules.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/engine/database/column_defaults.h"
#include "core/engine/database/database.h"
#include "core/kernel/random_source.h"

namespace dravino::engine::database {

namespace {

Error refuse(std::string text) { return Error::invalid_input_owned(std::move(text)); }

template <size_t N>
Result<std::array<uint8_t, N>> random_bytes() {
  std::array<uint8_t, N> bytes;
  if (auto r = store::lift(kernel::fill_random(bytes)); !r) return std::unexpected(std::move(r.error()));
  return bytes;
}

// The value one generator writes; `instant` is read at the first use.
Result<JsonValue> generate(const catalog::ColumnGenerator& generator, const Clock& clock,
                           std::optional<int64_t>& instant) {
  // The first call fills the caller's optional and later calls reuse it, so a row whose generators
  // need no time does not read the clock.
  auto row_instant = [&] {
    if (!instant) instant = clock.now_unix_micros();
    return *instant;
  };
  if (std::holds_alternative<catalog::ColumnGenerator::Now>(generator.value)) return row_instant();
  if (std::holds_alternative<catalog::ColumnGenerator::Uuid4>(generator.value)) {
    auto random = random_bytes<16>();
    if (!random) return std::unexpected(std::move(random.error()));
    return uuid4_text(*random);
  }
  if (const auto* uuid5 = std::get_if<catalog::ColumnGenerator::Uuid5>(&generator.value)) {
    return uuid5_text(uuid5->uuid_namespace, uuid5->name);
  }
  // ULID is what remains after the tests above, so a further kind of generator needs its own
  // branch before this point.
  const int64_t micros = row_instant();
  auto random = random_bytes<ULID_RANDOM_BYTES>();
  if (!random) return std::unexpected(std::move(random.error()));
  // Integer division turns 1234567 microseconds into 1234 milliseconds. An instant of zero or
  // below becomes 0, as casting a negative one to unsigned would give a huge timestamp.
  return ulid_text(micros < 1 ? 0 : static_cast<uint64_t>(micros) / 1000, *random);
}

}  // namespace

Result<void> check_column_rules(std::span<const store::Column> fields, std::span<const catalog::ColumnRule> rules) {
  for (const auto& rule : rules) {
    const auto field = std::ranges::find(fields, rule.field, &store::Column::name);
    if (field == fields.end()) {
      return std::unexpected(
          refuse(fmt::format("the column rule for `{}` names a field the collection has not got", rule.field)));
    }
    if (!rule.generator && !rule.not_null) {
      return std::unexpected(
          refuse(fmt::format("the column rule for `{}` sets neither a DEFAULT nor NOT NULL", rule.field)));
    }
    if (rule.generator) {
      const bool now = std::holds_alternative<catalog::ColumnGenerator::Now>(rule.generator->value);
      if (now && field->kind != store::Kind::Int) {
        return std::unexpected(refuse(fmt::format(
            "DEFAULT now() on `{0}`: a stored instant is Kind::Int microseconds, and `{0}` is {1}", rule.field,
            field->kind.display())));
      }
      if (!now && field->kind != store::Kind::Text) {
        return std::unexpected(refuse(fmt::format(
            "DEFAULT uuid4()/uuid5() on `{0}`: a UUID is written as text, and `{0}` is {1}", rule.field,
            field->kind.display())));
      }
    }
    // The count spans the whole list, so a repeated field is refused at its first rule, once that
    // rule has passed the tests above.
    if (std::ranges::count(rules, rule.field, &catalog::ColumnRule::field) > 1) {
      return std::unexpected(refuse(fmt::format("`{}` carries two column rules", rule.field)));
    }
  }
  return {};
}

Result<void> apply_column_rules(const Clock& clock, std::span<const catalog::ColumnRule> rules, JsonValue& row) {
  std::optional<int64_t> instant;
  for (const auto& rule : rules) {
    // A row that is not an object is skipped here and left to the NOT NULL pass.
    if (!rule.generator || !row.is_object() || row.contains(rule.field)) continue;
    auto value = generate(*rule.generator, clock, instant);
    if (!value) return std::unexpected(std::move(value.error()));
    row[rule.field] = std::move(*value);
  }
  // A second pass, after all generators have run, lets a NOT NULL column with a DEFAULT pass when
  // the row left it out, whatever the order of the rules.
  for (const auto& rule : rules) {
    if (!rule.not_null) continue;
    // For a row that is not an object, end() stands for an absent member, so any NOT NULL rule
    // refuses it as MISSING.
    const auto member = row.is_object() ? row.find(rule.field) : row.end();
    if (member == row.end()) {
      return std::unexpected(refuse(fmt::format(
          "`{}` is NOT NULL and this row does not carry it; a NOT NULL column refuses a MISSING field and a NULL one "
          "alike",
          rule.field)));
    }
    if (member->is_null()) {
      return std::unexpected(refuse(fmt::format(
          "`{}` is NOT NULL and this row writes NULL; a NOT NULL column refuses a MISSING field and a NULL one alike",
          rule.field)));
    }
  }
  return {};
}

run::QueryResult<bool> index_field_may_be_missing(Database& db, const catalog::IndexDescriptor& descriptor) {
  auto info = db.collection_info(descriptor.collection);
  if (!info) return std::unexpected(run::QueryError::from_engine(std::move(info.error())));
  for (const auto& rule : info->column_rules) {
    // A rule with only a DEFAULT does not count, because a row may still carry an explicit null
    // there.
    if (rule.field == descriptor.field && rule.not_null) return false;
  }
  return true;
}

}  // namespace dravino::engine::database
