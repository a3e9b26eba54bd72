// A writer store in a fresh temporary directory, for tests that read rows
// together with their vector sidecars.
#pragma once

#include <memory>

#include "core/engine/store/dense_row.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "support/temp_dir.h"

namespace dravino::testing {

class RowStore {
 public:
  RowStore();

  engine::store::pagewal::PageWalStore& store() { return *store_; }
  // Stores each sidecar under its vector sidecar key of `id`.
  void put_sidecars(engine::store::EntityId id, const std::vector<engine::store::VectorSidecar>& sidecars);

 private:
  TempDir dir_;
  std::unique_ptr<engine::store::pagewal::PageWalStore> store_;
};

}  // namespace dravino::testing
