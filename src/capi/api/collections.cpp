/*
 * Finds, creates, drops, lists and counts the collections of schema `public`, passing engine
 * errors on as FfiResult. Creation and drop run as callbacks of write_transaction, whereas listing
 * and counting work on the database of a path from Db::read. Names are resolved inside the same
 * callback or read path that then uses the id. A missing name is an error for the counts but a
 * plain false for a drop.
 */
#include "capi/api/collections.h"

#include "capi/api/writer_guard.h"

namespace dravino::capi::api {

namespace {

using engine::catalog::DropMode;

// Rows a scan yields before it is closed and reopened after the last one,
// so that a count never keeps one cursor over a whole collection.
constexpr uint64_t SCAN_STRETCH = 256;

// Creation and drop invalidate the plans however they end.
constexpr bool kChangesCatalog = true;

// Counts in stretches, each resuming after the last id seen. Only an empty stretch ends the count,
// not a short one: 600 rows give 256, 256 and 88, then a fourth scan finds nothing and 600 is
// returned.
FfiResult<uint64_t> count_rows_by_scan(Database& database, uint32_t collection) {
  uint64_t count = 0;
  std::optional<engine::store::EntityId> after;
  while (true) {
    auto scan = from_engine(database.open_collection_scan(collection, after));
    if (!scan) return std::unexpected(std::move(scan.error()));
    uint64_t seen = 0;
    while (seen < SCAN_STRETCH) {
      auto row = from_engine(scan->next());
      if (!row) return std::unexpected(std::move(row.error()));
      // An empty optional is the end of this scan; a failure was already returned above.
      if (!*row) break;
      after = (*row)->id;
      ++seen;
    }
    if (seen == 0) return count;
    count += seen;
  }
}

}  // namespace

// Two levels to check: the result tells whether the lookup failed, the optional inside it whether
// the name exists.
FfiResult<std::optional<uint32_t>> find_collection(Database& database, std::string_view name) {
  return from_engine(database.resolve_collection("public", name));
}

FfiResult<uint32_t> resolve_collection_arg(Database& database, std::string_view name) {
  auto found = find_collection(database, name);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(FfiError::unknown_collection(name));
  return **found;
}

FfiResult<bool> create_collection(Db& db, std::string_view name, std::vector<engine::store::Column> fields) {
  return write_transaction(db, [&](Database& database) -> FfiResult<bool> {
    // Looked up inside the transaction, so the check and the creation work on the same Database.
    auto found = find_collection(database, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return false;
    engine::database::CollectionDefinition definition{std::move(fields)};
    auto id = from_engine(database.create_collection("public", name, definition));
    if (!id) return std::unexpected(std::move(id.error()));
    return true;
  }, &kChangesCatalog);
}

FfiResult<bool> drop_collection(Db& db, std::string_view name) {
  return write_transaction(db, [&](Database& database) -> FfiResult<bool> {
    // The collection in flight answers every resolution with its DROPPING
    // refusal: its drop is finished instead.
    auto dropping = from_engine(database.dropping_collection(engine::catalog::PUBLIC_SCHEMA, name));
    if (!dropping) return std::unexpected(std::move(dropping.error()));
    if (*dropping) {
      // The begin step is skipped because this drop has already begun; finishing it counts as a
      // drop for the caller.
      auto finished = from_engine(database.drop_collection(**dropping));
      if (!finished) return std::unexpected(std::move(finished.error()));
      return true;
    }
    auto found = find_collection(database, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return false;
    // Dropping takes two steps. If the second fails once this one has taken effect, a later call
    // with the same name finds the collection through dropping_collection and finishes it.
    if (auto r = from_engine(database.begin_drop_collection(**found, DropMode::Cascade)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto finished = from_engine(database.drop_collection(**found));
    if (!finished) return std::unexpected(std::move(finished.error()));
    return true;
  }, &kChangesCatalog);
}

FfiResult<std::vector<std::string>> collection_names(Db& db) {
  // The path must outlive every use of its database: it owns the store lock in single mode, the
  // reader and its lock in service mode.
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  return from_engine(path->database.collections());
}

FfiResult<uint64_t> count_rows(Db& db, std::string_view name) {
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  auto collection = resolve_collection_arg(path->database, name);
  if (!collection) return std::unexpected(std::move(collection.error()));
  auto kept = from_engine(path->database.live_row_count(*collection));
  if (!kept) return std::unexpected(std::move(kept.error()));
  // The test is on the optional, not the number, so a kept count of 0 is returned without a scan.
  if (*kept) return **kept;
  return count_rows_by_scan(path->database, *collection);
}

FfiResult<uint64_t> scan_count_rows(Db& db, std::string_view name) {
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  auto collection = resolve_collection_arg(path->database, name);
  if (!collection) return std::unexpected(std::move(collection.error()));
  // The path is held for the whole scan, so in single mode other calls that need the store lock
  // wait until the count ends.
  return count_rows_by_scan(path->database, *collection);
}

}  // namespace dravino::capi::api
