/*
 * Opens a writer store with syncing off in a temporary directory and writes vector sidecars into
 * it.
 */
#include "support/row_store.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/store/pagewal/store_open.h"

namespace dravino::testing {

namespace pagewal = engine::store::pagewal;

RowStore::RowStore() {
  auto store = pagewal::open_writer_store(
      dir_.path(), pagewal::StoreConfig{pagewal::MIN_BUDGET_BYTES, pagewal::IoMode::Buffered, pagewal::SyncMode::Off});
  // Throwing means no `RowStore` exists without the store that `store()` dereferences.
  if (!store) throw std::runtime_error(store.error().display());
  store_ = std::move(*store);
}

void RowStore::put_sidecars(engine::store::EntityId id, const std::vector<engine::store::VectorSidecar>& sidecars) {
  for (const auto& s : sidecars) {
    auto ok = store_->put(engine::catalog::vector_sidecar_key(id.collection.value, id.sequence, s.ordinal), s.lanes);
    // A failed put leaves the function at once, so later sidecars stay unwritten.
    ASSERT_TRUE(ok) << ok.error().display();
  }
}

}  // namespace dravino::testing
