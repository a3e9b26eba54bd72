/*
 * Opens SQLite databases, runs setup SQL and prepares statements, sending every failure through
 * one function that prints and aborts.
 */
#include "support/sqlite_peer.h"

#include <cstdio>
#include <cstdlib>

namespace dravino::bench {
namespace {

[[noreturn]] void fail(const char* what, const char* sql, const char* message) {
  std::fprintf(stderr, "benchmark setup failed: %s: %s: %s\n", what, sql, message ? message : "");
  std::abort();
}

}  // namespace

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) fail("exec", sql, error);
}

sqlite3* open_in_memory(const char* schema) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) fail("open", ":memory:", sqlite3_errmsg(db));
  exec(db, schema);
  return db;
}

SqliteFile::SqliteFile(const std::string& setup, const char* name) {
  const std::string path = (dir_ / name).string();
  // SQLite normally sets the handle even when opening fails, which lets sqlite3_errmsg explain
  // why.
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open", path.c_str(), sqlite3_errmsg(db_));
  if (!setup.empty()) exec(db_, setup);
}

// Statements must be finalized first, or sqlite3_close refuses to close. This body runs before
// dir_ is destroyed.
SqliteFile::~SqliteFile() { sqlite3_close(db_); }

Statement::Statement(sqlite3* db, const char* sql) {
  // The -1 makes SQLite read up to the terminating null.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail("prepare", sql, sqlite3_errmsg(db));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

}  // namespace dravino::bench
