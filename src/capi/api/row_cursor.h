// RowCursor: rows handed to the host a batch at a time.
//
// A query cursor runs its row SELECT to the end at open, under the lock and
// the handle's statement limits, so the host sees one answer, and keeps
// every row's values in the compact form of HeldRows, each charged against
// the answer ceiling as the answer's row; each later call renders its batch
// of rows as the query answer renders them and lets them go.
// A scan cursor walks the live rows of one collection in entity-id order,
// lazily: each refill takes the reading side, opens a collection scan after
// the last row read, reads one batch and lets the scan and the lock go
// before it returns, so no tree cursor, lock or snapshot outlives the call.
// A refill therefore sees rows as they are then: rows written later with a
// higher entity id are read, rows deleted before their refill are not.
//
// A cursor refers to its Db without owning it and is closed before the Db;
// it has no lock of its own, so one thread uses it at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/api/db.h"
#include "capi/api/held_rows.h"
#include "capi/api/query_answer.h"
#include "capi/api/statements.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

class RowCursor {
 public:
  static constexpr uint64_t kDefaultPageRows = 4096;
  static constexpr uint64_t kDefaultBatchRows = 256;

  // `page_rows` 0 means kDefaultPageRows; a row SELECT needs 1..8192.
  static FfiResult<std::unique_ptr<RowCursor>> open_query(Db& db, std::string_view text, ParamSpan params,
                                                          uint64_t page_rows);
  // `batch_rows` 0 means kDefaultBatchRows. Reads no row yet.
  static FfiResult<std::unique_ptr<RowCursor>> open_scan(Db& db, std::string_view collection, uint64_t batch_rows);

  // The next rows, at most one call's worth, as the text of a JSON array;
  // none at the end. A failed refill ends the cursor and loses this call's
  // rows.
  FfiResult<std::optional<std::string>> next();

 private:
  // A query cursor's rows and the names that shape their objects.
  struct QueryRows {
    std::vector<std::string> columns;
    std::optional<AnswerShape> shape;  // over `columns`, made once they are final
    HeldRows rows;
  };

  RowCursor(Db* db, uint32_t collection, uint64_t per_call) : db_(db), collection_(collection), per_call_(per_call) {}
  FfiResult<void> refill();

  Db* db_ = nullptr;  // the scan's; none for a query cursor
  uint32_t collection_ = 0;
  uint64_t per_call_;
  std::optional<engine::store::EntityId> resume_;
  std::deque<json::JsonValue> queue_;  // a scan's rows read and not yet handed out
  std::unique_ptr<QueryRows> query_;   // a query's rows
  bool finished_ = false;
  size_t last_answer_bytes_ = 0;
};

}  // namespace dravino::capi::api
