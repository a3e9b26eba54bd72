// Collection DDL: create, list, rename and alter. Each changing operation
// writes catalog records only, inside the caller's transaction: no row is
// read or rewritten. An alter gives the collection a new immutable layout;
// rows keep naming the layout they were written with.
#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/collection_layout.h"
#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/column_rules.h"
#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/kernel/be_bytes.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::database {

namespace {

using store::pagewal::Walk;

// The limit counts bytes, not characters: a name made of two-byte characters can have at most 127
// of them.
constexpr size_t MAX_COLLECTION_NAME_BYTES = 255;

Result<void> check_collection_name(std::string_view name) {
  // UTF-8 never holds the byte FF that separates the parts of a name key.
  if (name.empty() || name.size() > MAX_COLLECTION_NAME_BYTES || !unicode::is_utf8(name)) {
    return std::unexpected(Error::invalid_input("collection name must contain 1..255 UTF-8 bytes"));
  }
  return {};
}

// Create and alter both call this before their first write, so a refused definition returns a
// plain error and does not poison the Database.
Result<void> check_definition(const CollectionDefinition& definition) {
  for (const auto& declared : definition.declared_types) {
    if (std::ranges::find(definition.fields, declared.column, &store::Column::name) == definition.fields.end()) {
      return std::unexpected(Error::invalid_input("a declared type names a field of the collection"));
    }
  }
  return check_column_rules(definition.fields, definition.column_rules);
}

}  // namespace

// Up to the `written` block this only reads and checks, and a refusal leaves the catalog as it
// was. Inside the block a failure can leave some records written and others not, which is why it
// poisons the Database.
Result<uint32_t> Database::create_collection(std::string_view schema, std::string_view name,
                                             const CollectionDefinition& definition) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  std::optional<std::string> stored_schema;
  // `public` is stored as no schema at all, in the descriptor and in the name key alike, and its
  // existence is not looked up. collections() relies on this to tell its names from qualified
  // ones.
  if (schema != catalog::PUBLIC_SCHEMA) {
    auto found = find_schema(schema);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(Error::invalid_input_owned(fmt::format("schema `{}` does not exist", schema)));
    stored_schema = std::string(schema);
  }
  if (auto r = check_definition(definition); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_collection_name(name); !r) return std::unexpected(std::move(r.error()));
  auto existing = resolve_collection(schema, name);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) return std::unexpected(Error::already_exists());
  auto counters = read_collection_header();
  if (!counters) return std::unexpected(std::move(counters.error()));
  // Refusing at UINT32_MAX keeps the increments in the header write from wrapping to 0. The
  // highest id ever handed out is therefore 4294967294, for collections and layouts alike.
  if (counters->next_collection == UINT32_MAX) return std::unexpected(Error::invalid_input("collection IDs exhausted"));
  if (counters->next_layout == UINT32_MAX) return std::unexpected(Error::invalid_input("layout IDs exhausted"));
  // A new collection starts without managed times; alter_collection passes the descriptor's own
  // flag in this place.
  auto layout = catalog::build_collection_layout(counters->next_layout, definition.fields, false);
  if (!layout) return std::unexpected(std::move(layout.error()));

  catalog::CollectionDescriptor descriptor;
  descriptor.id = counters->next_collection;
  descriptor.layout_id = counters->next_layout;
  descriptor.name = std::string(name);
  descriptor.schema = stored_schema;
  descriptor.declared_types = definition.declared_types;
  descriptor.column_rules = definition.column_rules;

  auto written = [&]() -> Result<void> {
    // The feature is admitted ahead of the descriptor that depends on it, and only when the
    // definition makes use of it.
    if (!descriptor.declared_types.empty()) {
      if (auto r = admit_feature(catalog::FEATURE_DECLARED_TYPES); !r) return r;
    }
    if (!descriptor.column_rules.empty()) {
      if (auto r = admit_feature(catalog::FEATURE_COLUMN_RULES); !r) return r;
    }
    if (auto r = write_layout(*layout); !r) return r;
    if (auto r = write_collection_descriptor(descriptor); !r) return r;
    if (auto r = write_sequence_record(descriptor.id, 1); !r) return r;
    if (auto r = gated_put(catalog::encode_collection_name_key(stored_schema, name), kernel::be_bytes<uint32_t>(descriptor.id)); !r)
      return r;
    // The first live row count record: count 0, revision 1.
    if (auto r = admit_feature(catalog::FEATURE_LIVE_ROW_COUNTS); !r) return r;
    if (auto r = gated_put(catalog::live_row_count_key(descriptor.id), catalog::encode_live_row_count({0, 1})); !r)
      return r;
    // A count remembered under this id must not outlive the fresh record just written.
    live_row_counts_.erase(descriptor.id);
    // Both counters move on together: creating collection 7 with layout 12 leaves 8 and 13 for the
    // next caller.
    return write_collection_header(counters->next_collection + 1, counters->next_layout + 1);
  }();
  if (!written) {
    poison();
    return std::unexpected(std::move(written.error()));
  }
  return descriptor.id;
}

// Lists the names of the `public` schema only, in key order. A key that fails to decode fails the
// whole call, so a partial list is never returned.
Result<std::vector<std::string>> Database::collections() {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  const uint8_t prefix[] = {catalog::tag::COLLECTION_NAME};
  std::vector<std::string> names;
  auto walked = store::pagewal::walk_prefix(*store_, prefix, [&](const kernel::EntryView& entry) -> Result<Walk> {
    // Schema-qualified names (10 FF ...) sort after every name of `public`.
    if (entry.key.size() > 1 && entry.key[1] == 0xFF) return Walk::Stop;
    auto name = catalog::decode_name_part(entry.key.subspan(1));
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
    return Walk::Continue;
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return names;
}

Result<void> Database::rename_collection(uint32_t collection, std::string_view name) {
  if (auto r = start_write(); !r) return r;
  if (auto r = check_collection_name(name); !r) return r;
  auto descriptor = live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // This must come before the lookup below, which would find the collection itself under its
  // unchanged name and report that it already exists.
  if (descriptor->name == name) return {};
  const std::string_view schema = descriptor->schema ? std::string_view(*descriptor->schema) : catalog::PUBLIC_SCHEMA;
  auto existing = resolve_collection(schema, name);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) return std::unexpected(Error::already_exists());

  // The old key has to be built before the name is overwritten. Built afterwards, it would equal
  // the new key, and the removal would delete the entry just put.
  const auto old_key = catalog::encode_collection_name_key(descriptor->schema, descriptor->name);
  descriptor->name = std::string(name);
  auto written = [&]() -> Result<void> {
    if (auto r = write_collection_descriptor(*descriptor); !r) return r;
    if (auto r = gated_put(catalog::encode_collection_name_key(descriptor->schema, name), kernel::be_bytes<uint32_t>(collection)); !r)
      return r;
    if (auto r = gated_remove(old_key); !r) return std::unexpected(std::move(r.error()));
    return {};
  }();
  if (!written) poison();
  return written;
}

// The definition replaces the fields, declared types and column rules as a whole: whatever it
// leaves out is gone from the new layout and descriptor. The collection keeps its id, and the new
// layout's id is returned.
Result<uint32_t> Database::alter_collection(uint32_t collection, const CollectionDefinition& definition) {
  // The pending-writes flag is set here like every other writer's: the drop
  // and index-build guards rely on it.
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  auto descriptor = live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (auto r = check_definition(definition); !r) return std::unexpected(std::move(r.error()));
  descriptor->declared_types = definition.declared_types;
  descriptor->column_rules = definition.column_rules;
  auto counters = read_collection_header();
  if (!counters) return std::unexpected(std::move(counters.error()));
  // The layout exists only in memory at this point, so the index check below can test the new
  // columns and still refuse without having written anything.
  auto layout = catalog::build_collection_layout(counters->next_layout, definition.fields, descriptor->managed_times);
  if (!layout) return std::unexpected(std::move(layout.error()));

  // Every index, whatever its state, must still find its field with the kind
  // it reads.
  auto indexes = index_registry(collection);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  for (const auto& index : *indexes) {
    // An index with an expression ignores its own kind here. A Lower index on `email`, for
    // example, needs `email` to stay a Text column; dropping the field or making it Json is
    // refused until that index is gone.
    store::Kind needed = index.kind;
    if (index.expression) {
      needed = index.expression->kind == catalog::IndexExpression::Kind::Lower ? store::Kind::Text : store::Kind::Json;
    }
    const auto column = layout->column_index(index.field);
    if (!column || layout->columns[*column].kind != needed) {
      return std::unexpected(
          Error::invalid_input("drop indexed field's indexes completely before removing/retyping it"));
    }
  }
  if (counters->next_layout == UINT32_MAX) return std::unexpected(Error::invalid_input("layout IDs exhausted"));
  // Kept before the descriptor moves to the new id, because the earlier-layout record needs the
  // old one. With layout 12 in use and 20 next, the record names 12, the descriptor 20, and the
  // header moves on to 21.
  const uint32_t earlier = descriptor->layout_id;
  descriptor->layout_id = counters->next_layout;

  auto written = [&]() -> Result<void> {
    if (!descriptor->declared_types.empty()) {
      if (auto r = admit_feature(catalog::FEATURE_DECLARED_TYPES); !r) return r;
    }
    if (!descriptor->column_rules.empty()) {
      if (auto r = admit_feature(catalog::FEATURE_COLUMN_RULES); !r) return r;
    }
    if (auto r = write_layout(*layout); !r) return r;
    // The earlier layout stays for the rows that name it; the record ties it
    // to the collection, whose drop removes it.
    if (auto r = gated_put(catalog::earlier_layout_key(collection, earlier), {}); !r) return r;
    if (auto r = write_collection_descriptor(*descriptor); !r) return r;
    // Only the layout counter advances; the collection counter is written back as it was read.
    return write_collection_header(counters->next_collection, counters->next_layout + 1);
  }();
  if (!written) {
    poison();
    return std::unexpected(std::move(written.error()));
  }
  return descriptor->layout_id;
}

}  // namespace dravino::engine::database
