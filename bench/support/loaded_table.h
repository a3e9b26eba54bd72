// A large table of Int columns for the query benchmarks, in the engine and
// in SQLite alike: row r holds each column's value(r) under the key
// "r" + r (zero-padded, so both load in key order). The engine's rows are
// written in commits of 10,000 with no index, then each indexed column's
// scalar index is built over them as CREATE INDEX does, which leaves it
// ready; SQLite (WAL, synchronous off, as the engine does not sync) gets the
// same rows in one transaction, then the same indexes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "support/sqlite_peer.h"
#include "support/temp_dir.h"

namespace dravino::bench {

struct LoadedColumn {
  std::string name;
  int64_t (*value)(int64_t row);
  bool indexed = true;
};

class LoadedTable {
 public:
  // The table `name` of `rows` rows in both databases; aborts on a failure.
  LoadedTable(const std::string& name, int64_t rows, std::vector<LoadedColumn> columns);

  engine::database::Database& db() { return *db_; }
  uint32_t collection() const { return collection_; }
  sqlite3* sqlite() const { return sqlite_.db(); }

 private:
  testing::TempDir dir_;
  std::unique_ptr<engine::database::Database> db_;
  uint32_t collection_ = 0;
  SqliteFile sqlite_;
};

}  // namespace dravino::bench
