// CollectionScan: the stored rows of one live collection in ascending
// sequence, each decoded by the layout it was written with into a JSON
// object with its key column `__zq_key` and its vectors as arrays. A scan
// may resume after a row. It borrows the Database and never writes; the
// caller writes nothing through that Database while the scan lives. A
// failed step ends the scan: every later call gives the end.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/store/error.h"
#include "core/json/json_value.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::database {

class Database;

struct ScannedRow {
  store::EntityId id;
  JsonValue document;
};

class CollectionScan {
 public:
  CollectionScan(Database& db, kernel::TreeCursor cursor, uint32_t collection, std::optional<store::EntityId> after);

  // The next row, or none at the end.
  Result<std::optional<ScannedRow>> next();

 private:
  Database* db_;
  kernel::TreeCursor cursor_;
  std::vector<uint8_t> prefix_;
  uint32_t collection_;
  std::optional<store::EntityId> after_;
  bool done_ = false;
};

}  // namespace dravino::engine::database
