// The row cursors: a query's rows, or a collection's live rows, handed over
// a batch at a time. Both forms are read and closed by the same calls.
#include "capi/api/row_cursor.h"
#include "capi/api/statement_checks.h"
#include "capi/ffi/frame.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiError;
using dravino::capi::api::FfiResult;

namespace {

// Ownership leaves the unique_ptr here: the caller holds the RowCursor's own address under an
// opaque type, and only cursor_close frees it.
dravino_cursor* to_cursor(std::unique_ptr<api::RowCursor> cursor) {
  return reinterpret_cast<dravino_cursor*>(cursor.release());
}

char* cursor_next(dravino_cursor* cursor) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    // A query cursor gets this text too, `scan` included, as both next calls end up here.
    if (cursor == nullptr) return std::unexpected(FfiError::invalid_argument("`scan` is NULL"));
    auto rows = reinterpret_cast<api::RowCursor*>(cursor)->next();
    if (!rows) return std::unexpected(std::move(rows.error()));
    // rows is a result around an optional. An empty optional means there is no batch to hand over
    // and returns null, the same pointer as a failure.
    if (!*rows) return nullptr;
    return text_c_string(**rows);
  });
}

void cursor_close(dravino_cursor* cursor) {
  // Deleting a null pointer does nothing, so closing NULL is harmless; closing the same cursor
  // twice would free it twice.
  release_framed([&] { delete reinterpret_cast<api::RowCursor*>(cursor); });
}

}  // namespace

extern "C" {

// The parameters are parsed before the query is opened, so a fault in them leaves no cursor to
// close. page_rows is passed on unchecked, 0 included.
DRAVINO_API dravino_cursor* dravino_query_open(dravino_db* db, const char* sql, const char* params,
                                               uint64_t page_rows) {
  return framed<dravino_cursor*>(nullptr, [&]() -> FfiResult<dravino_cursor*> {
    auto args = named_arguments(db, sql, "sql");
    if (!args) return std::unexpected(std::move(args.error()));
    auto values = parse_params(params);
    if (!values) return std::unexpected(std::move(values.error()));
    auto cursor = api::RowCursor::open_query(*args->db, args->text, api::params_to_values(*values), page_rows);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    return to_cursor(std::move(*cursor));
  });
}

// batch_rows goes to open_scan as given, like page_rows above.
DRAVINO_API dravino_cursor* dravino_scan_open(dravino_db* db, const char* collection, uint64_t batch_rows) {
  return framed<dravino_cursor*>(nullptr, [&]() -> FfiResult<dravino_cursor*> {
    auto args = named_arguments(db, collection, "collection");
    if (!args) return std::unexpected(std::move(args.error()));
    auto cursor = api::RowCursor::open_scan(*args->db, args->text, batch_rows);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    return to_cursor(std::move(*cursor));
  });
}

// The query and scan names share one implementation, which casts to RowCursor; both open calls
// must therefore keep handing out that class.
DRAVINO_API char* dravino_query_next(dravino_cursor* cursor) { return cursor_next(cursor); }
DRAVINO_API char* dravino_scan_next(dravino_cursor* cursor) { return cursor_next(cursor); }
DRAVINO_API void dravino_query_close(dravino_cursor* cursor) { cursor_close(cursor); }
DRAVINO_API void dravino_scan_close(dravino_cursor* cursor) { cursor_close(cursor); }

}
