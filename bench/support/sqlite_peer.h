// SQLite 3 as a benchmark peer, driven through its public API: a database in
// a temporary directory of its own, statements run or prepared once. A
// failure in setting the peer up prints SQLite's message and aborts.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace dravino::bench {

// Runs `sql` (one or more statements) to the end.
void exec(sqlite3* db, const char* sql);
inline void exec(sqlite3* db, const std::string& sql) { exec(db, sql.c_str()); }

// An in-memory database with `schema` run in it, open for the process.
sqlite3* open_in_memory(const char* schema);

// The file `name` in a fresh temporary directory, opened with the statements
// `setup` (pragmas, a schema) run first; closed and removed with the object.
class SqliteFile {
 public:
  explicit SqliteFile(const std::string& setup, const char* name = "db");
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* db() const { return db_; }

 private:
  testing::TempDir dir_;
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized with the object.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // Binds a copy of `value` to parameter `at`.
  void text(int at, const std::string& value) {
    sqlite3_bind_text(stmt_, at, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  // Steps a statement that returns no rows, then resets it for the next run.
  void run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) std::abort();
    sqlite3_reset(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace dravino::bench
