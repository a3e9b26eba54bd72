// Transaction: one write guard kept open across several calls, so that their
// puts, deletes, links and statements commit or roll back as one. It holds
// the writer lock from begin to its end (in single mode the store lock, so
// every other call on the handle waits; in service mode only other writes
// wait, and reads answer from the last published commit). A failed write
// leaves it open with what it wrote before; a write whose failure left the
// Database refusing work makes the commit fail, which undoes the whole.
//
// It may pass between threads, one at a time: the writer lock is released
// by whichever thread ends it. finish ends it once; afterwards (and while a
// finish runs) every call fails "this transaction has already been
// committed or rolled back".
#pragma once

#include <memory>
#include <string_view>

#include "capi/api/edges.h"
#include "capi/api/writer_guard.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

class Transaction {
 public:
  // Waits for the writer lock; a handle left failed by an earlier call
  // recovers first, and a failure of that recovery fails the begin.
  static FfiResult<std::unique_ptr<Transaction>> begin(Db& db);

  // The open guard, for the statements of the transaction.
  FfiResult<WriterGuard*> guard();

  // As the document and edge calls, inside the transaction: a put into a
  // collection that is not in the catalog fails "collection `{}` is not in
  // the catalog"; a delete from one answers false; a link names its two
  // documents as resolve_edge_endpoints does and carries no properties.
  FfiResult<void> put(std::string_view collection, std::string_view key, JsonValue document);
  FfiResult<bool> remove(std::string_view collection, std::string_view key);
  FfiResult<void> link(const DocumentAddress& from, std::string_view edge_type, const DocumentAddress& to);

  // Commits or rolls back, releases the writer lock and then, when the
  // transaction may have changed the catalog, empties the plan cache. The
  // failure of the commit or of the rollback is the result.
  FfiResult<void> finish(bool commit);

 private:
  explicit Transaction(std::unique_ptr<WriterGuard> guard) : guard_(std::move(guard)) {}

  std::unique_ptr<WriterGuard> guard_;  // none once a finish has taken it
};

}  // namespace dravino::capi::api
