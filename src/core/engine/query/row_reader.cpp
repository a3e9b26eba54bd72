/*
 * Serves row reads either by moving one forward cursor or by a point lookup. read builds the key
 * once in the cursor's start key, which both paths then use, and picks the path from the distance
 * to the last cursor read. Once a jump or a move proves too long the mode goes off, and lookups
 * serve the rest until the owner sets it again.
 */
#include "core/engine/query/row_reader.h"

#include <algorithm>

#include "core/engine/catalog/key_space.h"

namespace dravino::engine::query {

void RowReader::set_cursor_mode(bool on) {
  cursor_mode_ = on;
  if (!on) cursor_.release();
}

Result<bool> RowReader::read(uint32_t collection, uint64_t sequence, std::vector<uint8_t>* row) {
  cursor_.start_key() = catalog::row_key(collection, sequence);
  if (cursor_mode_) {
    if (!cursor_.is_open()) {
      cursor_collection_ = collection;
      return read_through_cursor(sequence, row);
    }
    // This test also keeps the subtraction below from underflowing. With the cursor at 100, a read
    // of 100 is a lookup, 356 moves the cursor, and 357 gives it up.
    if (collection != cursor_collection_ || sequence <= cursor_.target()) return point_lookup(row);
    if (sequence - cursor_.target() <= kCursorReadGap) return read_through_cursor(sequence, row);
    set_cursor_mode(false);
  }
  return point_lookup(row);
}

Result<bool> RowReader::read_through_cursor(uint64_t sequence, std::vector<uint8_t>* row) {
  if (auto ok = cursor_.reseek(sequence); !ok) return std::unexpected(std::move(ok.error()));
  kernel::TreeCursor& cursor = cursor_.cursor();
  const std::vector<uint8_t>& key = cursor_.start_key();
  // Taken after the reseek, so only leaves crossed by skip_to count.
  const uint32_t leaves_before = cursor.leaves_visited();
  if (auto moved = cursor.skip_to(key); !moved) return std::unexpected(Error::from_kernel(std::move(moved.error())));
  auto entry = cursor.current();
  if (!entry) return std::unexpected(Error::from_kernel(std::move(entry.error())));
  // The cursor may stop on another key or at the end, so only an equal key counts as found.
  const bool found = entry->has_value() && std::ranges::equal((*entry)->key, key);
  if (found && row != nullptr) row->assign((*entry)->value.begin(), (*entry)->value.end());
  // Comes after the copy above, because dropping the cursor releases its leaf pin.
  if (cursor.leaves_visited() - leaves_before >= kCursorLeafCrossings) set_cursor_mode(false);
  return found;
}

Result<bool> RowReader::point_lookup(std::vector<uint8_t>* row) {
  if (db_->poisoned()) return std::unexpected(Error::failed());
  auto stored = db_->store().get(cursor_.start_key());
  if (!stored) return std::unexpected(Error::from_kernel(std::move(stored.error())));
  if (!stored->has_value()) return false;
  if (row != nullptr) *row = std::move(**stored);
  return true;
}

Result<std::optional<std::vector<uint8_t>>> read_entity_row(RowReader& reader, uint64_t sequence,
                                                            uint32_t collection) {
  std::vector<uint8_t> row;
  auto found = reader.read(collection, sequence, &row);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::nullopt;
  return row;
}

Result<bool> row_exists(RowReader& reader, uint64_t sequence, uint32_t collection) {
  return reader.read(collection, sequence, nullptr);
}

}  // namespace dravino::engine::query
