// The scalar family's upkeep: its step for one row change and the unique
// check that Database::check_unique_entry makes before a posting is filed.
#include "core/engine/index/scalar/scalar_upkeep.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::index::scalar {

// Without the write's check, the unique check runs before this index is
// touched; the indexes before it in the list may already be written, so the
// caller poisons on any failure.
Result<void> maintain_scalar_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                   const database::RowChange& change,
                                   const std::vector<uint8_t>* checked_new_key) {
  std::optional<std::vector<uint8_t>> old_key;
  std::optional<std::vector<uint8_t>> read_new_key;
  if (change.old_document) {
    auto key = scalar_index_value(descriptor, *change.old_document);
    if (!key) return std::unexpected(std::move(key.error()));
    old_key = std::move(*key);
  }
  // The checked key is filed as it is, not copied.
  const std::vector<uint8_t>* new_key = change.new_document ? checked_new_key : nullptr;
  if (change.new_document && !checked_new_key) {
    auto key = scalar_index_value(descriptor, *change.new_document);
    if (!key) return std::unexpected(std::move(key.error()));
    new_key = &read_new_key.emplace(std::move(*key));
  }
  const uint64_t sequence = change.entity.sequence;
  // A key the write's check read was found clear of a unique clash there.
  auto check_unique = [&] {
    return checked_new_key ? Result<void>{} : db.check_unique_entry(descriptor, *new_key, sequence);
  };
  if (old_key && new_key) {
    if (std::ranges::equal(*old_key, *new_key)) return {};
    if (auto r = check_unique(); !r) return r;
    std::vector<uint8_t> from;
    std::vector<uint8_t> to;
    return move_scalar_posting(db, descriptor, sequence, *old_key, *new_key, from, to);
  }
  if (old_key) {
    auto removed = db.delete_index_entry(descriptor, scalar_posting_key(descriptor.id, *old_key, sequence));
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  }
  if (!new_key) return {};
  if (auto r = check_unique(); !r) return r;
  return db.put_index_entry(descriptor, scalar_posting_key(descriptor.id, *new_key, sequence), {});
}

namespace {

// The posting key written as write_scalar_posting_key writes it, from its
// three parts already encoded, at the front of `out`, which keeps 16 bytes
// of room past it: the head (at most 10 bytes) and the tail (at most 9) are
// each copied as one 16-byte block, two stores where a copy of their exact
// length is a call.
std::span<const uint8_t> write_posting(std::vector<uint8_t>& out, const uint8_t (&head)[16], size_t head_size,
                                       std::span<const uint8_t> scalar_key, const uint8_t (&tail)[16],
                                       size_t tail_size) {
  const size_t size = head_size + scalar_key.size() + tail_size;
  if (out.size() < size + 16) out.resize(size + 16);
  uint8_t* at = out.data();
  std::memcpy(at, head, 16);
  at += head_size;
  if (!scalar_key.empty()) std::memcpy(at, scalar_key.data(), scalar_key.size());
  std::memcpy(at + scalar_key.size(), tail, 16);
  return {out.data(), size};
}

}  // namespace

Result<void> move_scalar_posting(database::Database& db, catalog::IndexDescriptor& descriptor, uint64_t sequence,
                                 std::span<const uint8_t> old_key, std::span<const uint8_t> new_key,
                                 std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
  if (std::ranges::equal(old_key, new_key)) return {};
  // The two keys share the index's tag and id before the scalar key and the
  // sequence after it: each is encoded once for both.
  uint8_t head[16] = {};
  head[0] = catalog::tag::SCALAR_INDEX;
  const size_t head_size = 1 + store::write_integer_key(head + 1, descriptor.id);
  uint8_t tail[16] = {};
  const size_t tail_size = store::write_integer_key(tail, sequence);
  const auto moved_from = write_posting(from, head, head_size, old_key, tail, tail_size);
  const auto moved_to = write_posting(to, head, head_size, new_key, tail, tail_size);
  return db.move_index_entry(descriptor, moved_from, moved_to, {});
}

}  // namespace dravino::engine::index::scalar

namespace dravino::engine::database {

Result<void> Database::check_unique_entry(const catalog::IndexDescriptor& descriptor,
                                          std::span<const uint8_t> scalar_key, uint64_t sequence) {
  const bool null_key = scalar_key.size() == 1 && scalar_key[0] == 0x00;
  if (!descriptor.unique || null_key) return {};
  const auto prefix = index::scalar::scalar_posting_prefix(descriptor.id, scalar_key);
  auto cursor = open_tree_cursor(*this, descriptor, prefix);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  if (!*cursor) return {};
  return store::pagewal::walk_prefix(**cursor, prefix, [&](const kernel::EntryView& entry) -> Result<void> {
    size_t position = prefix.size();
    auto holder = store::decode_integer_key(entry.key, position);
    if (!holder) return std::unexpected(std::move(holder.error()));
    if (position != entry.key.size() || !entry.value.empty()) {
      return std::unexpected(Error::corrupt("unique scalar entry"));
    }
    if (*holder == sequence) return {};
    return std::unexpected(index::scalar::unique_violation(descriptor));
  });
}

}  // namespace dravino::engine::database
