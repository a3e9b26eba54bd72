// Rollback: the one way back from a failed write. The store returns to its
// last commit (the log replayed again, a new pool), every cache and
// uncommitted counter of the Database goes, and the catalog is checked again
// exactly as at open. The Database stays poisoned from the start of the
// store's rollback until the catalog has reloaded, so a rollback that fails
// anywhere leaves it refusing writes, never half usable.
#include "core/engine/database/database.h"

namespace dravino::engine::database {

// A cache or per-transaction counter added to the Database is forgotten
// here: in forget_catalog when it keeps what catalog records say (a reader
// that follows the writer keeps those while no catalog record moves), in
// forget_reads otherwise.
void Database::forget_transaction() {
  forget_reads();
  forget_catalog();
}

void Database::forget_reads() {
  pending_writes_ = false;
  bulk_depth = 0;
  pending_sequence_.reset();
  committed_sequence_.reset();
  live_row_counts_.clear();
  committed_live_counts_.clear();
  edge_ids_ = {};
  ++store_generation_;
  fresh_entities_.clear();
  endpoints_ = {};
  endpoint_proof_.reset();
}

void Database::forget_catalog() {
  descriptor_cache_.reset();
  layout_cache_.reset();
  graph_header_cache_.reset();
  graph_names_ = {};
  index_descriptor_cache_.clear();
  invalidate_index_cache();
  drop_in_flight_.reset();
  edge_table_bindings_.reset();
}

Result<void> Database::rollback() {
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  forget_transaction();
  poisoned_ = true;
  // The store reinstalls the allowances it was given at open.
  if (auto r = store_->rollback(); !r) return std::unexpected(Error::from_kernel(std::move(r.error())));
  poisoned_ = false;
  // A reload that unwinds partway (memory running out) leaves the Database
  // poisoned, as one that fails does.
  try {
    auto header = open_catalog(*store_);
    if (!header) return poison_with<void>(std::move(header.error()));
    index_fields_ = header->index_fields;
    auto dropping = find_dropping_collection(*store_, *header);
    if (!dropping) return poison_with<void>(std::move(dropping.error()));
    drop_in_flight_ = *dropping;
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return {};
}

}  // namespace dravino::engine::database
