/*
 * Prepares the databases that the benchmark programs measure: an engine database opened with
 * syncing off, indexes added to its collections, and a docs table built alike in the engine and in
 * SQLite. Engine results are unwrapped through must, so the helpers return plain values and no
 * error codes. Nothing here calls commit on the engine database; that is left to the caller.
 */
#include "support/engine_setup.h"

#include <fmt/format.h>

#include "core/engine/database/open.h"
#include "support/setup.h"
#include "support/sqlite_peer.h"

namespace dravino::bench {

using engine::database::Database;
using engine::catalog::IndexExpression;
using engine::database::IndexRequest;
using engine::store::Kind;
using namespace engine::store::pagewal;

std::unique_ptr<Database> open_unsynced(const std::filesystem::path& directory) {
  return must(
      engine::database::open_database(directory, StoreConfig{DEFAULT_BUDGET_BYTES, IoMode::Buffered, SyncMode::Off}),
      "open");
}

// Returns the new index's id without touching its lifecycle. A caller that wants the index ready
// reads its descriptor, sets the state and writes it back, as add_ready_vector_index does for its
// own.
uint64_t add_scalar_index(Database& db, uint32_t collection, std::string name, std::string field, Kind kind,
                          bool unique, std::optional<IndexExpression> expression) {
  IndexRequest request;
  request.collection = collection;
  request.name = std::move(name);
  request.field = std::move(field);
  request.kind = kind;
  request.unique = unique;
  request.per_index_tree = true;
  // Only an index over an expression carries this flag; one over a plain field keeps the request's
  // default features.
  if (expression) request.features = engine::catalog::FEATURE_EXPRESSION_INDEX;
  request.expression = std::move(expression);
  return must(db.add_index(request), "index");
}

// The name comes from the family's number, so a family numbered 2 gives "v2", and a second index
// of that family on the same collection would ask for the same name. The indexed field is always
// "v".
engine::catalog::IndexDescriptor add_ready_vector_index(Database& db, uint32_t collection,
                                                        engine::catalog::IndexFamily family, uint64_t feature,
                                                        uint32_t dimension) {
  const IndexRequest request{.collection = collection,
                             .name = fmt::format("v{}", static_cast<int>(family)),
                             .field = "v",
                             .family = family,
                             .kind = Kind::vector(dimension),
                             .features = feature,
                             .expression = std::nullopt};
  auto index = must(db.index_descriptor(must(db.add_index(request), "index")), "descriptor");
  index.lifecycle = {engine::catalog::IndexState::Ready, 0};
  // The state was changed in a local descriptor, so it has to be written back before the database
  // can see it.
  must(db.write_index_descriptor(index), "ready");
  return index;
}

uint32_t create_docs(Database& db, bool indexes) {
  const uint32_t docs =
      must(db.create_collection("public", "docs", {{{"n", Kind::Int}, {"t", Kind::Text}, {"u", Kind::Text}}}), "create");
  if (indexes) {
    // As CREATE INDEX leaves them: built (over no rows) and ready, so a
    // write that leaves an index's field alone does not touch it.
    using engine::database::IndexSpec;
    must(db.create_index(docs, "by_u", IndexSpec{IndexSpec::Scalar{"u", true}}), "index");
    must(db.create_index(docs, "by_lower_t", IndexSpec{IndexSpec::Lower{"t"}}), "index");
    must(db.create_index(docs, "by_n", IndexSpec{IndexSpec::Scalar{"n"}}), "index");
  }
  return docs;
}

// Mirrors the engine's docs table with the same index names, and declares the key as a column of
// its own.
void create_docs(sqlite3* db, bool indexes) {
  exec(db, "CREATE TABLE docs (key TEXT PRIMARY KEY, n INTEGER, t TEXT, u TEXT)");
  if (indexes) {
    exec(db, "CREATE UNIQUE INDEX by_u ON docs(u); CREATE INDEX by_lower_t ON docs(lower(t)); "
             "CREATE INDEX by_n ON docs(n)");
  }
}

}  // namespace dravino::bench
