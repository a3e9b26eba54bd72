// The transaction calls: one write guard kept open across calls, ended by
// a commit or a rollback that frees the handle whatever its outcome.
#include <memory>

#include "capi/api/transaction.h"
#include "capi/api/unwind_watch.h"
#include "capi/ffi/frame.h"
#include "capi/service/service_execute.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiError;
using dravino::capi::api::FfiResult;

namespace {

// `dravino_tx` is only an opaque name for `api::Transaction`, so the cast is valid just for a
// pointer that dravino_tx_begin returned and that no commit or rollback has freed since.
api::Transaction* from_tx(dravino_tx* tx) { return reinterpret_cast<api::Transaction*>(tx); }

// NULL is the only bad handle this can tell; that the pointer is still live is the caller's duty.
FfiResult<api::Transaction*> tx_argument(dravino_tx* tx) {
  if (tx == nullptr) return std::unexpected(FfiError::invalid_argument("`tx` is NULL"));
  return from_tx(tx);
}

// The handle of a writing call: present, and not yet committed or rolled
// back, checked before any other argument is read.
FfiResult<api::Transaction*> open_transaction(dravino_tx* tx) {
  auto transaction = tx_argument(tx);
  if (!transaction) return transaction;
  // Only the error of guard() is used here; the writing calls then work through the transaction
  // itself.
  if (auto open = (*transaction)->guard(); !open) return std::unexpected(std::move(open.error()));
  return transaction;
}

// Commit or rollback; the handle is freed however it ends, and a guard a
// failure leaves unfinished rolls back as it goes.
int32_t finish_transaction(dravino_tx* tx, bool commit) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    // This takes tx_argument and not open_transaction: a handle whose guard is no longer open must
    // still reach the owner below, and an early return for it would leak the Transaction.
    auto transaction = tx_argument(tx);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    const std::unique_ptr<api::Transaction> owned(*transaction);
    // The result is built before `owned` is destroyed at the end of the scope, so finish still
    // runs on a live transaction.
    return success(owned->finish(commit));
  });
}

}  // namespace

extern "C" {

DRAVINO_API dravino_tx* dravino_tx_begin(dravino_db* db) {
  return framed<dravino_tx*>(nullptr, [&]() -> FfiResult<dravino_tx*> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    auto transaction = api::Transaction::begin(**handle);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Ownership leaves C++ here. From now on only finish_transaction deletes the object, so each
    // handle needs exactly one dravino_tx_commit or dravino_tx_rollback.
    return reinterpret_cast<dravino_tx*>(transaction->release());
  });
}

// Arguments are checked in the order handle, collection, key, document; the first bad one gives
// the error, and put is reached only when all four passed.
DRAVINO_API int32_t dravino_tx_put(dravino_tx* tx, const char* collection, const char* key, const char* document) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto transaction = open_transaction(tx);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto name = text_argument(collection, "collection");
    if (!name) return std::unexpected(std::move(name.error()));
    auto text = text_argument(key, "key");
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = json_argument(document, "document");
    if (!value) return std::unexpected(std::move(value.error()));
    return success((*transaction)->put(*name, *text, std::move(*value)));
  });
}

DRAVINO_API int32_t dravino_tx_delete(dravino_tx* tx, const char* collection, const char* key) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto transaction = open_transaction(tx);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto name = text_argument(collection, "collection");
    if (!name) return std::unexpected(std::move(name.error()));
    auto text = text_argument(key, "key");
    if (!text) return std::unexpected(std::move(text.error()));
    // The answer goes through yes_no, where put and link use success, so the return values of
    // these calls are not to be read alike.
    return yes_no((*transaction)->remove(*name, *text));
  });
}

DRAVINO_API int32_t dravino_tx_link(dravino_tx* tx, const char* from_collection, const char* from_key,
                                    const char* edge_type, const char* to_collection, const char* to_key) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto transaction = open_transaction(tx);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // edge_texts checks the five strings in one step and groups them into two ends and a type, so
    // a bad one returns before link is called.
    auto edge = edge_texts(from_collection, from_key, edge_type, to_collection, to_key);
    if (!edge) return std::unexpected(std::move(edge.error()));
    return success((*transaction)->link(edge->from, edge->edge_type, edge->to));
  });
}

DRAVINO_API int64_t dravino_tx_execute(dravino_tx* tx, const char* sql, const char* params) {
  return framed<int64_t>(-1, [&]() -> FfiResult<int64_t> {
    // The two checks of open_transaction are spelled out because service_execute needs the guard
    // itself; they still come before `sql` and `params` are read.
    auto transaction = tx_argument(tx);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto guard = (*transaction)->guard();
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto text = text_argument(sql, "sql");
    if (!text) return std::unexpected(std::move(text.error()));
    auto values = parse_params(params);
    if (!values) return std::unexpected(std::move(values.error()));
    // A failed statement leaves the transaction open, holding what the
    // statement wrote before it failed.
    const api::UnwindWatch watch((*guard)->database());
    // TransactionHandle makes the barrier hold in single mode too. With the default owner, a
    // COMMIT sent there would pass the first-word check and could end the transaction under the
    // handle.
    auto affected = service::service_execute(**guard, *text, *values, service::GuardOwner::TransactionHandle);
    if (!affected) return std::unexpected(affected.error().to_ffi());
    return static_cast<int64_t>(*affected);
  });
}

// A failed commit cannot be retried: a non-NULL handle is already freed when this returns, with an
// error or without.
DRAVINO_API int32_t dravino_tx_commit(dravino_tx* tx) { return finish_transaction(tx, true); }

DRAVINO_API int32_t dravino_tx_rollback(dravino_tx* tx) { return finish_transaction(tx, false); }

}  // extern "C"
