/*
 * Hands out rows in batches, each the text of one JSON array, from one of two sources. A query
 * cursor has run its statement by the time it is open, and next only renders what is held. A scan
 * cursor keeps a queue that next refills from the database whenever it runs empty. Both share the
 * batch limit and end with an empty optional.
 */
#include "capi/api/row_cursor.h"

#include "capi/api/collections.h"
#include "capi/api/documents.h"
#include "capi/api/sql_database.h"
#include "core/engine/catalog/stored_layout.h"
#include "lang/explain/prepare_sql.h"

namespace dravino::capi::api {

namespace {

using lang::compile::CompiledKind;
using lang::compile::CompiledStatement;

// The stored key of a scanned row, which the answer shows as `_key`.
std::string scanned_key(const json::JsonValue& row) {
  auto key = row.find(engine::catalog::KEY_COLUMN);
  return key != row.end() && key->is_string() ? key->get<std::string>() : std::string();
}

}  // namespace

FfiResult<std::unique_ptr<RowCursor>> RowCursor::open_query(Db& db, std::string_view text, ParamSpan params,
                                                            uint64_t page_rows) {
  if (page_rows == 0) page_rows = kDefaultPageRows;
  const StatementLimits limits = db.statement_limits();
  if (auto started = limits.check_started(); !started) return std::unexpected(std::move(started.error()));
  const uint64_t taken_under = db.catalog_generation();
  auto cached = db.take_plan(text, taken_under);
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  const uint64_t version = db.catalog_generation();
  std::optional<lang::compile::PreparedSql> prepared;
  // The plan was looked up before the reading side was taken, and the catalog may have changed in
  // between: a plan taken under generation 7 is dropped when the generation now reads 8, and the
  // text is compiled afresh.
  if (version != taken_under) cached.reset();
  if (cached) {
    // A failed re-bind ends the open; it does not fall back to compiling the text.
    if (auto r = CompiledStatement::rebind(*cached, path->database, params); !r) {
      return std::unexpected(FfiError::lang(r.error()));
    }
    prepared = std::move(cached);
  } else {
    auto compiled = lang::explain::prepare_sql(path->database, text, params, limits.budget, &limits.interrupted);
    if (!compiled) return std::unexpected(FfiError::lang(compiled.error()));
    prepared = std::move(*compiled);
  }
  auto held = std::make_unique<QueryRows>();
  auto columns = SqlDatabase::run_paged(path->database, *prepared, page_rows, limits, held->rows);
  // The rows are all held by now, so the reading side is let go before the answer is shaped.
  path->release();
  if (!columns) return std::unexpected(FfiError::lang(columns.error()));
  held->columns = std::move(*columns);
  // The shape spans held->columns, so the names must be in their final place first. Moving the
  // unique_ptr into the cursor leaves their address as it is.
  held->shape.emplace(held->columns);
  std::unique_ptr<RowCursor> cursor(new RowCursor(nullptr, 0, page_rows));
  cursor->query_ = std::move(held);
  cursor->finished_ = true;
  // Kept under the generation read with the reading side held, and only after a run that
  // succeeded.
  db.keep_plan(text, version, std::move(*prepared));
  return cursor;
}

FfiResult<std::unique_ptr<RowCursor>> RowCursor::open_scan(Db& db, std::string_view collection, uint64_t batch_rows) {
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  auto id = resolve_collection_arg(path->database, collection);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::unique_ptr<RowCursor>(new RowCursor(&db, *id, batch_rows == 0 ? kDefaultBatchRows : batch_rows));
}

FfiResult<void> RowCursor::refill() {
  auto path = db_->read();
  if (!path) return std::unexpected(std::move(path.error()));
  auto scan = from_engine(path->database.open_collection_scan(collection_, resume_));
  if (!scan) return std::unexpected(std::move(scan.error()));
  // Room is reserved as rows arrive: a huge batch allocates nothing ahead.
  uint64_t read = 0;
  while (read < per_call_) {
    auto row = from_engine(scan->next());
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    resume_ = (*row)->id;
    // The key is copied out before the document is moved from.
    std::string key = scanned_key((*row)->document);
    queue_.push_back(row_to_json(std::move((*row)->document), key));
    ++read;
  }
  // A short batch does not end the scan, only an empty one does. With 256 rows a call and 300 in
  // the collection, the second call refills twice, reading 44 rows and then none, and the third
  // call answers none.
  if (read == 0) finished_ = true;
  return {};
}

FfiResult<std::optional<std::string>> RowCursor::next() {
  std::string answer;
  // A batch is about as long as the one before it.
  answer.reserve(last_answer_bytes_);
  answer.push_back('[');
  uint64_t taken = 0;
  if (query_) {
    for (; taken < per_call_ && query_->rows.size() > 0; ++taken) {
      if (taken > 0) answer.push_back(',');
      query_->rows.append_next(answer, *query_->shape);
    }
  }
  while (!query_ && taken < per_call_) {
    if (queue_.empty()) {
      if (finished_) break;
      if (auto filled = refill(); !filled) {
        finished_ = true;
        queue_.clear();
        return std::unexpected(std::move(filled.error()));
      }
      continue;
    }
    if (taken++ > 0) answer.push_back(',');
    json::append_json(answer, queue_.front());
    queue_.pop_front();
  }
  if (taken == 0) return std::nullopt;
  answer.push_back(']');
  last_answer_bytes_ = answer.size() + 1;
  return answer;
}

}  // namespace dravino::capi::api
