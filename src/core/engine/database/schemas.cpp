// Schemas: CREATE SCHEMA writes the record 10 FF name (empty value), DROP
// SCHEMA removes it once no collection name of the schema, 10 FF name FF
// collection, is left. The first schema admits the header's schema bit.
#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::engine::database {

namespace {

// The byte FF occurs in no valid UTF-8 text, so it can end a schema name inside a key without
// being taken for part of it.
constexpr char SEPARATOR = '\xFF';

}  // namespace

// `public` exists without a record, so it is answered before the store is read. A name holding the
// separator is never looked up: `a`, FF, `b` would build the key 10 FF a FF b, which is collection
// `b` of schema `a`.
Result<bool> Database::find_schema(std::string_view name) {
  if (name.empty()) return false;
  if (name == catalog::PUBLIC_SCHEMA) return true;
  if (name.find(SEPARATOR) != name.npos) return false;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto record = store::lift(store_->get(catalog::schema_name_prefix(name)));
  if (!record) return std::unexpected(std::move(record.error()));
  return record->has_value();
}

Result<void> Database::create_schema(std::string_view name) {
  if (poisoned_) return std::unexpected(Error::failed());
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  if (auto r = catalog::validate_schema_name(name); !r) return r;
  if (name.find(SEPARATOR) != name.npos) return std::unexpected(Error::invalid_input("a schema name is UTF-8"));
  auto found = find_schema(name);
  if (!found) return std::unexpected(std::move(found.error()));
  // This also refuses `public`, which find_schema reports as present. The refusals so far come
  // before start_write, so they leave no write begun.
  if (*found) return std::unexpected(Error::already_exists());
  if (auto r = start_write(); !r) return r;
  // The feature bit and the record belong together. If either write fails the change may be half
  // made, so the Database is poisoned and not left usable.
  auto written = [&]() -> Result<void> {
    if (auto r = admit_feature(catalog::FEATURE_SCHEMAS); !r) return r;
    return gated_put(catalog::schema_name_prefix(name), {});
  }();
  if (!written) poison();
  return written;
}

Result<void> Database::drop_schema(std::string_view name) {
  if (poisoned_) return std::unexpected(Error::failed());
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  // find_schema would report `public` as present although it has no record to remove, so it is
  // refused by name first.
  if (name == catalog::PUBLIC_SCHEMA) return std::unexpected(Error::invalid_input("schema `public` cannot be dropped"));
  auto found = find_schema(name);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(Error::invalid_input_owned(fmt::format("schema `{}` does not exist", name)));

  // The probe ends with the separator, so schema `sa` does not see `sab`.
  auto members = catalog::schema_name_prefix(name);
  members.push_back(static_cast<uint8_t>(SEPARATOR));
  if (auto r = check_not_poisoned(); !r) return r;
  // The first member the walk meets refuses the drop.
  auto empty = store::pagewal::walk_prefix(*store_, members, [&](const kernel::EntryView& entry) -> Result<void> {
    // What follows the probe is the collection's name: for the key 10 FF s a FF t the probe is 5
    // bytes long and the rest is `t`. It goes through lossy_utf8 because stored bytes need not be
    // valid text.
    const std::string_view rest(reinterpret_cast<const char*>(entry.key.data()) + members.size(),
                                entry.key.size() - members.size());
    return std::unexpected(Error::invalid_input_owned(
        fmt::format("schema `{}` still holds `{}`: drop its collections first (DROP SCHEMA ... CASCADE is not built)",
                    name, unicode::lossy_utf8(rest))));
  });
  if (!empty) return empty;

  // The write starts only once the walk has found no member, so a refused drop changes nothing.
  // From here on a failed removal poisons the Database.
  if (auto r = start_write(); !r) return r;
  auto removed = gated_remove(catalog::schema_name_prefix(name));
  if (!removed) {
    poison();
    return std::unexpected(std::move(removed.error()));
  }
  return {};
}

}  // namespace dravino::engine::database
