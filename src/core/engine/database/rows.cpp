// Reads of stored rows: the external-key mapping and the lookup that follows
// it to the stored entity, checking every link on the way; an entity's row
// decoded by the layout it names; whether an entity has a row at all.
#include <cstring>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/database/mapping_key.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::database {

// The key is a tag byte, the encoded collection number, then the external key's raw bytes. The
// assertion keeps 10 bytes beyond INLINE_KEY_BYTES for the head, which is always written inline
// first because its length is known only once the number is encoded.
MappingKey::MappingKey(uint32_t collection, std::string_view key) {
  static_assert(INLINE_KEY_BYTES + 10 <= std::tuple_size_v<decltype(inline_)>);
  inline_[0] = catalog::tag::EXTERNAL_KEY;
  const size_t head = 1 + store::write_integer_key(inline_.data() + 1, collection);
  size_ = head + key.size();
  uint8_t* out = inline_.data();
  // The test is on the key's length alone, so a key of exactly INLINE_KEY_BYTES still stays
  // inline. A longer one moves to the heap buffer, and the head already written has to be copied
  // across with it.
  if (key.size() > INLINE_KEY_BYTES) {
    spilled_.resize(size_);
    std::memcpy(spilled_.data(), inline_.data(), head);
    out = spilled_.data();
  }
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!key.empty()) std::memcpy(out + head, key.data(), key.size());
  // For a short key this points into the object itself, so the bytes hold only while the object
  // lives and stays in place.
  data_ = out;
}

// Copies the bytes into a vector the caller owns, since the local MappingKey ends with the call.
std::vector<uint8_t> external_key_mapping_key(uint32_t collection, std::string_view key) {
  const MappingKey mapping(collection, key);
  return {mapping.bytes().begin(), mapping.bytes().end()};
}

namespace {

// The layout a stored row names in its header.
Result<std::shared_ptr<const store::Layout>> layout_of_row(Database& db, std::span<const uint8_t> row) {
  // Rows stored before an ALTER still name their earlier layout, so the id is taken from the row
  // and not from the collection's current descriptor.
  auto layout_id = store::read_row_header(row);
  if (!layout_id) return std::unexpected(std::move(layout_id.error()));
  return db.layout(*layout_id);
}

}  // namespace

// The decoder yields the key apart from the document, and the key is then added under KEY_COLUMN
// so that the document is complete. `sidecars` may be null when the caller does not want them.
Result<DecodedRow> Database::decode_stored_row(store::EntityId id, std::span<const uint8_t> row, bool vectors_as_values,
                                               std::vector<store::VectorSidecar>* sidecars) {
  auto row_layout = layout_of_row(*this, row);
  if (!row_layout) return std::unexpected(std::move(row_layout.error()));
  auto decoded = decode_dense_row_json(*store_, **row_layout, id, row, vectors_as_values, sidecars);
  if (!decoded) return decoded;
  // Copied and not moved, because stored_entity_of still takes decoded->key afterwards.
  decoded->document[catalog::KEY_COLUMN] = decoded->key;
  return decoded;
}

// An absent row is an empty optional and not an error; the caller decides whether that is
// corruption, as mapped_row does. No check is made here that the collection is live, so callers
// that need one make it first.
Result<std::optional<ExistingEntity>> Database::read_stored_entity(store::EntityId id, bool vectors_as_values,
                                                                   bool with_sidecars) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto row = store::lift(store_->get(catalog::row_key(id.collection.value, id.sequence)));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  return stored_entity_of(id, **row, vectors_as_values, with_sidecars);
}

Result<std::optional<ExistingEntity>> Database::read_stored_key(store::EntityId id) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto row = store::lift(store_->get(catalog::row_key(id.collection.value, id.sequence)));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  return stored_key_of(id, **row);
}

// Decodes the key and the sidecars but not the other columns: the document stays an empty object
// and must not be taken for the row's content.
Result<ExistingEntity> Database::stored_key_of(store::EntityId id, std::span<const uint8_t> row) {
  auto row_layout = layout_of_row(*this, row);
  if (!row_layout) return std::unexpected(std::move(row_layout.error()));
  ExistingEntity entity{{}, JsonValue::object(), id, {}};
  auto key = decode_dense_row_key(*store_, **row_layout, id, row, &entity.sidecars);
  if (!key) return std::unexpected(std::move(key.error()));
  entity.key = std::move(*key);
  return entity;
}

Result<ExistingEntity> Database::stored_entity_of(store::EntityId id, std::span<const uint8_t> row,
                                                  bool vectors_as_values, bool with_sidecars) {
  ExistingEntity entity;
  // Without with_sidecars the decoder gets null and the entity's sidecar list stays empty.
  auto decoded = decode_stored_row(id, row, vectors_as_values, with_sidecars ? &entity.sidecars : nullptr);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  entity.key = std::move(decoded->key);
  entity.document = std::move(decoded->document);
  entity.id = id;
  return entity;
}

// Follows only the first link, from key to entity id, and does not look at the row. An unmapped
// key gives an empty optional once the collection has passed the live check.
Result<std::optional<store::EntityId>> Database::mapped_entity(uint32_t collection, std::string_view key,
                                                               bool for_write) {
  if (auto descriptor = shared_live_collection(collection); !descriptor) {
    return std::unexpected(std::move(descriptor.error()));
  }
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto mapping = store::lift(store_->get(MappingKey(collection, key).bytes(), for_write));
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  if (!*mapping) return std::nullopt;
  size_t position = 0;
  auto sequence = store::decode_integer_key(**mapping, position);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  // The mapping must be one nonzero integer and nothing else. If the integer takes 2 bytes of a
  // 3-byte value, position is 2, the size is 3, and the mapping is reported as corrupt.
  if (*sequence == 0 || position != (*mapping)->size()) return std::unexpected(Error::corrupt("external-key mapping"));
  return store::EntityId{*sequence, {collection}};
}

namespace {

// The entity a mapping named, which must have a row that names the key.
Result<std::optional<ExistingEntity>> mapped_row(Result<std::optional<ExistingEntity>> entity, std::string_view key) {
  if (!entity) return entity;
  // A missing row is an error here, unlike in read_stored_entity: the mapping exists, so the two
  // records disagree. The key comparison below likewise catches a mapping that leads to another
  // key's row.
  if (!*entity) return std::unexpected(Error::corrupt("external key points to missing entity"));
  if ((*entity)->key != key) return std::unexpected(Error::corrupt("external-key identity mismatch"));
  return entity;
}

}  // namespace

// An empty result means that the key has no mapping; once a mapping is found, a missing row comes
// back from mapped_row as corruption.
Result<std::optional<ExistingEntity>> Database::external_key_lookup(uint32_t collection, std::string_view key,
                                                                    bool with_sidecars, bool vectors_as_values,
                                                                    bool for_write) {
  auto id = mapped_entity(collection, key, for_write);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::nullopt;
  return mapped_row(read_stored_entity(**id, vectors_as_values, with_sidecars), key);
}

// The same walk as external_key_lookup, but through read_stored_key, so the result has the id, key
// and sidecars with an empty document.
Result<std::optional<ExistingEntity>> Database::external_key_row(uint32_t collection, std::string_view key) {
  auto id = mapped_entity(collection, key, false);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::nullopt;
  return mapped_row(read_stored_key(**id), key);
}

Result<std::optional<ExistingEntity>> Database::entity_by_external_key(uint32_t collection, std::string_view key) {
  return external_key_lookup(collection, key, false, true);
}

// Only the presence of the row is tested. Its header is not read, so true does not promise that
// the row can be decoded.
Result<bool> Database::has_row(store::EntityId entity) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto row = store::lift(store_->get(catalog::row_key(entity.collection.value, entity.sequence)));
  if (!row) return std::unexpected(std::move(row.error()));
  return row->has_value();
}

Result<std::optional<JsonValue>> Database::get_entity_row(store::EntityId entity) {
  // read_stored_entity does not check the collection, so a row of one that is not live has to be
  // refused here.
  if (auto descriptor = shared_live_collection(entity.collection.value); !descriptor) {
    return std::unexpected(std::move(descriptor.error()));
  }
  auto stored = read_stored_entity(entity, true, false);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  return std::move((*stored)->document);
}

}  // namespace dravino::engine::database
