/*
 * Loads the same generated rows into the engine and then into SQLite, calling each column's value
 * function once per database. On both sides the rows go in first and the indexes are built over
 * the full table.
 */
#include "support/loaded_table.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/engine_setup.h"
#include "support/setup.h"

namespace dravino::bench {

namespace {

constexpr int64_t kRowsPerCommit = 10'000;
constexpr uint64_t kBuildBatch = 4096;

// Nine digits keep text order equal to row order up to row 999,999,999; row 42 becomes r000000042.
std::string loaded_key(int64_t row) { return fmt::format("r{:09}", row); }

}  // namespace

LoadedTable::LoadedTable(const std::string& name, int64_t rows, std::vector<LoadedColumn> columns)
    : db_(open_unsynced(dir_.path())), sqlite_("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;") {
  std::vector<engine::store::Column> declared;
  std::vector<std::string> names, marks;
  for (const LoadedColumn& column : columns) {
    declared.push_back({column.name, engine::store::Kind::Int});
    names.push_back(column.name);
    // Parameter ?1 is the key, so the first column gets ?2, the second ?3.
    marks.push_back(fmt::format("?{}", marks.size() + 2));
  }
  collection_ = must(db_->create_collection("public", name, {declared}), "create");
  for (int64_t row = 0; row < rows; ++row) {
    JsonValue doc = JsonValue::object();
    for (const LoadedColumn& column : columns) doc[column.name] = column.value(row);
    must(db_->insert(collection_, loaded_key(row), std::move(doc)), "insert");
    if ((row + 1) % kRowsPerCommit == 0) must(db_->commit(), "commit");
  }
  // Commits the rows after the last full batch: of 25,000 rows, the final 5,000.
  must(db_->commit(), "commit");
  for (const LoadedColumn& column : columns) {
    if (!column.indexed) continue;
    const uint64_t index = add_scalar_index(*db_, collection_, fmt::format("{}_{}", name, column.name), column.name);
    must(db_->commit(), "commit the index");
    must(db_->build_index(index, kBuildBatch), "build the index");
  }

  // The separator carries the type, so names a and b give "a INTEGER, b INTEGER".
  exec(sqlite(), fmt::format("CREATE TABLE {} (_key TEXT PRIMARY KEY, {} INTEGER)", name, fmt::join(names, " INTEGER, ")));
  exec(sqlite(), "BEGIN");
  {
    // The inner scope finalizes the statement before COMMIT runs.
    Statement insert(sqlite(), fmt::format("INSERT INTO {} VALUES (?1, {})", name, fmt::join(marks, ", ")).c_str());
    for (int64_t row = 0; row < rows; ++row) {
      insert.text(1, loaded_key(row));
      for (size_t c = 0; c < columns.size(); ++c) {
        sqlite3_bind_int64(insert.get(), static_cast<int>(c + 2), columns[c].value(row));
      }
      insert.run();
    }
  }
  exec(sqlite(), "COMMIT");
  for (const LoadedColumn& column : columns) {
    if (column.indexed) exec(sqlite(), fmt::format("CREATE INDEX {0}_{1} ON {0} ({1})", name, column.name));
  }
}

}  // namespace dravino::bench
