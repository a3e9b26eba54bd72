// The calls that take SQL text: query, execute and explain of one text,
// and prepared statements run again with new parameters.
#include "capi/api/query_answer.h"
#include "capi/api/statement_checks.h"
#include "capi/api/statements.h"
#include "capi/ffi/frame.h"
#include "capi/service/prepared_execute.h"
#include "capi/service/service_execute.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::JsonValue;
using dravino::capi::api::FfiError;
using dravino::capi::api::FfiResult;

namespace {

struct StatementArguments {
  api::Db* db;
  // A view into the caller's buffer, valid only during the call.
  std::string_view sql;
  // Parsed values owned by the struct, independent of the caller's text.
  std::vector<JsonValue> params;
};

// Query, execute and explain read their arguments here, in the order handle, SQL, parameters. The
// parameters are parsed only once the other two are good, so a NULL `sql` hides a fault in
// `params`.
FfiResult<StatementArguments> statement_arguments(dravino_db* db, const char* sql, const char* params) {
  auto named = named_arguments(db, sql, "sql");
  if (!named) return std::unexpected(std::move(named.error()));
  auto values = parse_params(params);
  if (!values) return std::unexpected(std::move(values.error()));
  return StatementArguments{named->db, named->text, std::move(*values)};
}

// Undoes the cast made in dravino_prepare; the two must name the same type.
api::PreparedStatement* from_stmt(dravino_stmt* stmt) { return reinterpret_cast<api::PreparedStatement*>(stmt); }

FfiResult<api::PreparedStatement*> stmt_argument(dravino_stmt* stmt) {
  if (stmt == nullptr) return std::unexpected(FfiError::invalid_argument("`stmt` is NULL"));
  return from_stmt(stmt);
}

// The rows are already rendered as text by rows_answer_text, so this goes to text_c_string and not
// through `answer`, which would build a JSON value first.
FfiResult<char*> rows_answer(FfiResult<api::SqlAnswer::Rows> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  return text_c_string(api::rows_answer_text(*rows));
}

}  // namespace

extern "C" {

DRAVINO_API char* dravino_query(dravino_db* db, const char* sql, const char* params) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto args = statement_arguments(db, sql, params);
    if (!args) return std::unexpected(std::move(args.error()));
    return rows_answer(api::query_sql(*args->db, args->sql, api::params_to_values(args->params)));
  });
}

// Returns the affected count, where 0 is a success, or -1 on failure.
DRAVINO_API int64_t dravino_execute(dravino_db* db, const char* sql, const char* params) {
  return framed<int64_t>(-1, [&]() -> FfiResult<int64_t> {
    auto args = statement_arguments(db, sql, params);
    if (!args) return std::unexpected(std::move(args.error()));
    // The arguments were read before this point, so malformed ones fail without entering a
    // transaction. The lambda spells out its return type because its two returns have different
    // types.
    return count_answer(api::guarded_transaction(*args->db, [&](api::WriterGuard& guard) -> FfiResult<uint64_t> {
      auto affected = service::service_execute(guard, args->sql, args->params);
      // service_execute has an error type of its own, which must be converted before the frame can
      // report it.
      if (!affected) return std::unexpected(affected.error().to_ffi());
      return *affected;
    }));
  });
}

DRAVINO_API char* dravino_explain(dravino_db* db, const char* sql, const char* params) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto args = statement_arguments(db, sql, params);
    if (!args) return std::unexpected(std::move(args.error()));
    auto text = api::explain_text(*args->db, args->sql, api::params_to_values(args->params));
    if (!text) return std::unexpected(std::move(text.error()));
    // The plan goes out as plain text, without the quotes and escapes of a JSON string.
    return text_c_string(*text);
  });
}

DRAVINO_API dravino_stmt* dravino_prepare(dravino_db* db, const char* sql) {
  return framed<dravino_stmt*>(nullptr, [&]() -> FfiResult<dravino_stmt*> {
    auto args = named_arguments(db, sql, "sql");
    if (!args) return std::unexpected(std::move(args.error()));
    auto statement = api::prepare_statement(*args->db, args->text);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // Ownership passes to the caller, who gives it back through dravino_stmt_free. The run calls
    // take no database handle because the statement carries its own.
    return reinterpret_cast<dravino_stmt*>(statement->release());
  });
}

DRAVINO_API char* dravino_stmt_query(dravino_stmt* stmt, const char* params) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto statement = stmt_argument(stmt);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // The parameters are parsed afresh on each run and follow the same rules as in dravino_query,
    // so a statement keeps none from the run before.
    auto values = parse_params(params);
    if (!values) return std::unexpected(std::move(values.error()));
    return rows_answer(api::query_prepared(**statement, api::params_to_values(*values)));
  });
}

DRAVINO_API int64_t dravino_stmt_execute(dravino_stmt* stmt, const char* params) {
  return framed<int64_t>(-1, [&]() -> FfiResult<int64_t> {
    auto statement = stmt_argument(stmt);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto values = parse_params(params);
    if (!values) return std::unexpected(std::move(values.error()));
    // The flag lives outside the lambda because both sides need it: execute_prepared is given it
    // inside the transaction, and guarded_transaction holds its address. It starts as false, so a
    // run that leaves it alone reports no change.
    bool catalog_changed = false;
    return count_answer(api::guarded_transaction(
        (*statement)->db,
        [&](api::WriterGuard& guard) {
          // The result is passed on as it is, with no error conversion like the one in
          // dravino_execute.
          return service::execute_prepared(guard, **statement, *values, catalog_changed);
        },
        &catalog_changed));
  });
}

DRAVINO_API int32_t dravino_stmt_rebindable(dravino_stmt* stmt) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto statement = stmt_argument(stmt);
    if (!statement) return std::unexpected(std::move(statement.error()));
    // The answer converts straight to the integer, so a true becomes 1 and a false 0, and -1 is
    // left for a NULL statement.
    return (*statement)->rebindable();
  });
}

DRAVINO_API void dravino_stmt_free(dravino_stmt* stmt) {
  // NULL is accepted and does nothing. The last error is kept, so the message of a failed run can
  // still be read after the statement is freed. A statement may be freed only once and not used
  // afterwards.
  release_framed([&] { delete from_stmt(stmt); });
}

}
