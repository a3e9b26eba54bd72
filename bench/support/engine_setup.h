// Engine setup shared by the benchmark programs that link the engine: a
// database whose commits do not sync (the figures compare work, not the
// disk), scalar indexes in trees of their own, and the "docs" collection the
// document-write and write-pass programs load, with its SQLite counterpart.
// Every step aborts with a message when it fails.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/database/database.h"

namespace dravino::bench {

std::unique_ptr<engine::database::Database> open_unsynced(const std::filesystem::path& directory);

// Registers a scalar index over `field` of `collection`, in a tree of its
// own (over lower(field) with IndexExpression::lower()); its id.
uint64_t add_scalar_index(engine::database::Database& db, uint32_t collection, std::string name, std::string field,
                          engine::store::Kind kind = engine::store::Kind::Int, bool unique = false,
                          std::optional<engine::catalog::IndexExpression> expression = std::nullopt);

// Registers a vector index of `family` (its `feature` bit) named "v" and
// the family's number, over the `dimension`-lane field "v" of `collection`,
// and marks it Ready, as an index created over an empty collection is.
engine::catalog::IndexDescriptor add_ready_vector_index(engine::database::Database& db, uint32_t collection,
                                                        engine::catalog::IndexFamily family, uint64_t feature,
                                                        uint32_t dimension);

// public.docs {n Int, t Text, u Text}, with `indexes`: by_u (unique over u),
// by_lower_t (over lower(t)) and by_n (over n). Its id; not yet committed.
uint32_t create_docs(engine::database::Database& db, bool indexes);

// The same in SQLite: docs (key TEXT PRIMARY KEY, n INTEGER, t TEXT, u TEXT)
// and the same three indexes.
void create_docs(sqlite3* db, bool indexes);

}  // namespace dravino::bench
