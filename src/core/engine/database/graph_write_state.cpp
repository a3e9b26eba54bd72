#include "core/engine/database/graph_write_state.h"

#include <algorithm>

namespace dravino::engine::database {

void FreshEntities::record_created(uint32_t collection, uint64_t sequence) {
  auto entry = entries_.try_emplace(collection, Entry{sequence, sequence, {}}).first;
  entry->second.end = std::max(entry->second.end, sequence + 1);
}

void FreshEntities::note_deleted_row(uint64_t sequence, uint32_t collection) {
  const auto entry = entries_.find(collection);
  if (entry == entries_.end() || sequence < entry->second.first || sequence >= entry->second.end) return;
  Entry& e = entry->second;
  if (sequence != e.first) {
    e.deleted.insert(sequence);
    return;
  }
  // A deleted run at the front of the range leaves it: the set holds only
  // the deletions behind a live fresh entity, so a handle that deletes what
  // it created in creation order keeps nothing.
  ++e.first;
  while (!e.deleted.empty() && *e.deleted.begin() == e.first) {
    e.deleted.erase(e.deleted.begin());
    ++e.first;
  }
}

bool FreshEntities::is_fresh(const store::EntityId& entity) const {
  const auto entry = entries_.find(entity.collection.value);
  if (entry == entries_.end()) return false;
  const Entry& e = entry->second;
  return entity.sequence >= e.first && entity.sequence < e.end && !e.deleted.contains(entity.sequence);
}

}  // namespace dravino::engine::database
