// What a process killed inside CREATE INDEX, or inside the removal of an
// index, left in the catalog. Its registration committed before its build
// began and each build step commits, so a kill can leave an index building
// that no statement will ever run on to READY, and a query refuses a column
// whose only index is still building. Such an index is built on from its
// last commit, as its statement would have gone on; when the build fails
// (a duplicate under a unique index, a text build that cannot resume) it is
// removed, as the statement would have removed it. An index left dropping
// is removed to the end. The indexes of a collection whose drop is in
// flight are left to that drop.
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::database {

Result<void> Database::finish_unfinished_indexes() {
  if (!index_fields_) return {};
  if (auto r = check_not_poisoned(); !r) return r;
  // Every index of the database, by its owner entry 04 I(index).
  std::vector<uint64_t> ids;
  const uint8_t owners[] = {catalog::tag::INDEX_OWNER};
  auto walked = store::pagewal::walk_prefix(*store_, owners, [&](const kernel::EntryView& entry) -> Result<void> {
    size_t position = sizeof owners;
    auto id = store::decode_integer_key(entry.key, position);
    if (!id) return std::unexpected(std::move(id.error()));
    ids.push_back(*id);
    return {};
  });
  if (!walked) return walked;
  for (const uint64_t id : ids) {
    auto descriptor = index_descriptor(id);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    if (descriptor->collection == drop_in_flight_) continue;
    switch (descriptor->lifecycle.state) {
      case catalog::IndexState::Ready: continue;
      case catalog::IndexState::Building: {
        const uint64_t batch =
            descriptor->family == catalog::IndexFamily::VamanaGraph ? VAMANA_BUILD_BATCH : INDEX_BUILD_BATCH;
        // A build that fails is answered by the removal: the statement
        // that would have reported its failure is gone.
        if (build_index(id, batch) && commit()) continue;
        if (auto r = rollback(); !r) return r;
        break;
      }
      case catalog::IndexState::Dropping: break;
    }
    if (auto r = remove_index(id); !r) return r;
  }
  return {};
}

}  // namespace dravino::engine::database
