// RowReader: reads the stored rows of entities from the primary tree for one
// pass over them (a page, a ranked run). While its owner allows it and the
// reads come in ascending order and close together, one forward cursor
// serves them; a read more than 256 sequences ahead, or one whose move
// crossed 3 or more leaves, gives the cursor up for the rest of the pass,
// and every later read is a point lookup. A read at or behind the cursor is
// a point lookup that leaves the cursor where it stands, and so is a read of
// another collection than the cursor's last: its key may lie behind the
// cursor, which never moves back.
//
// The cursor pins a leaf of the store's buffer pool: release() it before a
// write, a commit, a checkpoint or a rollback of the Database.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/database/primary_cursor.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query {

// How far ahead of the cursor's last read a read may lie and still move the
// cursor, and how many leaves one move may cross before the cursor is
// given up.
inline constexpr uint64_t kCursorReadGap = 256;
inline constexpr uint32_t kCursorLeafCrossings = 3;

class RowReader {
 public:
  // Starts with the cursor mode off and no cursor.
  explicit RowReader(database::Database& db) : db_(&db), cursor_(db) {}

  // The owner's choice: whether reads may use the cursor. Setting it on
  // does not open one; setting it off drops it.
  void set_cursor_mode(bool on);
  bool cursor_mode() const { return cursor_mode_; }
  bool has_cursor() const { return cursor_.is_open(); }
  // The sequence of the last read the cursor served; what a read ahead is
  // measured from while a cursor is open.
  uint64_t last_cursor_sequence() const { return cursor_.target(); }

  // Drops the cursor and its leaf pin, keeping the mode: the next cursor
  // read opens a fresh one.
  void release() { cursor_.release(); }

  // The row of (collection, sequence), copied when `row` is given; whether
  // it exists. Failed for a poisoned Database; kernel failures as engine
  // errors. After a failure the reader keeps its cursor.
  Result<bool> read(uint32_t collection, uint64_t sequence, std::vector<uint8_t>* row);

 private:
  Result<bool> read_through_cursor(uint64_t sequence, std::vector<uint8_t>* row);
  Result<bool> point_lookup(std::vector<uint8_t>* row);

  database::Database* db_;
  database::PrimaryCursor cursor_;  // its start key is the key of the current read
  uint32_t cursor_collection_ = 0;  // of the last read the cursor served
  bool cursor_mode_ = false;
};

// The row's bytes, or none when the entity has no stored row.
Result<std::optional<std::vector<uint8_t>>> read_entity_row(RowReader& reader, uint64_t sequence,
                                                            uint32_t collection);

// Whether the entity has a stored row: the read of read_entity_row, with
// nothing copied.
Result<bool> row_exists(RowReader& reader, uint64_t sequence, uint32_t collection);

}  // namespace dravino::engine::query
