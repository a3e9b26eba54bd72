// How an index build over existing rows paces its commits. W is the store's
// log allowance, at most 16 MiB. A sorted build bulk-loads at most
// step_pages(W) full leaves' worth of entries (3650 bytes each, counted as
// key + value + 8) per commit, and writes the rest entry by entry, committing
// once the bytes written reach that budget scaled by the build's fraction
// (64ths, halved after each retry). A row-at-a-time build sizes its cycles
// against a quarter of W.
#pragma once

#include <cstdint>

#include "core/engine/store/pagewal/page_wal_store.h"

namespace dravino::engine::collections {

inline constexpr uint64_t MAX_BUILD_WAL_BYTES = uint64_t{16} << 20;
inline constexpr uint64_t FULL_BUILD_FRACTION = 64;

// W: the store's log allowance, capped at 16 MiB.
uint64_t build_wal_bytes(const store::pagewal::PageWalStore& store);

// P = max(1, 3/4 of W / 16576 less 4): W / 16576 is a quarter of the whole
// 4144-byte log frames W holds.
uint64_t sorted_build_step_pages(uint64_t wal_bytes);

// The bytes one bulk-load step takes: P full leaves.
uint64_t sorted_build_step_budget(uint64_t wal_bytes);

// T: the bytes written entry by entry between two commits at `fraction`.
uint64_t entry_write_threshold(uint64_t wal_bytes, uint64_t fraction);

}  // namespace dravino::engine::collections
