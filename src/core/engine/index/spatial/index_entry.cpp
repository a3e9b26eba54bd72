/*
 * Computes the difference of two entry lists by walking both in step, like the merge of a merge
 * sort. Writes come out in key order. Unsorted input could make a shared key look both removed and
 * added.
 */
#include "core/engine/index/spatial/index_entry.h"

namespace dravino::engine::index::spatial {

std::vector<EntryWrite> entry_writes(const std::vector<IndexEntry>& old_entries,
                                     const std::vector<IndexEntry>& new_entries) {
  std::vector<EntryWrite> writes;
  auto put = [&](const IndexEntry& e) { writes.push_back({e.key, e.value}); };
  auto remove = [&](const IndexEntry& e) { writes.push_back({e.key, std::nullopt}); };
  size_t i = 0, j = 0;
  while (i < old_entries.size() && j < new_entries.size()) {
    const IndexEntry& o = old_entries[i];
    const IndexEntry& n = new_entries[j];
    // Byte order, a key that is a prefix of another first.
    if (o.key < n.key) {
      remove(o);
      ++i;
    } else if (n.key < o.key) {
      put(n);
      ++j;
    } else {
      // With old keys A, B and new keys B, C, this deletes A, writes B only if its value differs,
      // and puts C.
      if (o.value != n.value) put(n);
      ++i;
      ++j;
    }
  }
  for (; i < old_entries.size(); ++i) remove(old_entries[i]);
  for (; j < new_entries.size(); ++j) put(new_entries[j]);
  return writes;
}

}  // namespace dravino::engine::index::spatial
