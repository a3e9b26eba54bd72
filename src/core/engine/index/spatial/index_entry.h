// The entries a spatial index keeps for one row, and the writes that turn a
// row's old entries into its new ones. Upkeep computes both lists from the
// old and the new row and hands the difference to the store; nothing here
// touches storage.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace dravino::engine::index::spatial {

// Both spatial families store 16-byte values: two binary64 coordinates for
// a point posting, four binary32 box edges for a geometry cell entry.
using EntryValue = std::array<uint8_t, 16>;

struct IndexEntry {
  std::vector<uint8_t> key;
  EntryValue value{};
  bool operator==(const IndexEntry&) const = default;
};

// One write of upkeep: a put when `value` is present, else a delete.
struct EntryWrite {
  std::vector<uint8_t> key;
  std::optional<EntryValue> value;
  bool operator==(const EntryWrite&) const = default;
};

// The writes that replace `old_entries` by `new_entries`, both sorted by key
// bytes: a put for each new key, or each kept key whose value changed, and a
// delete for each old key the new list lacks. Nothing when the lists are
// equal.
std::vector<EntryWrite> entry_writes(const std::vector<IndexEntry>& old_entries,
                                     const std::vector<IndexEntry>& new_entries);

}  // namespace dravino::engine::index::spatial
