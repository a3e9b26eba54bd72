// How an index build over existing rows paces its commits. W is the store's
// log allowance, at most 16 MiB. A sorted build bulk-loads at most
// step_pages(W) full leaves' worth of entries (3650 bytes each, counted as
// key + value + 8) per commit, and writes the rest entry by entry, committing
// once the bytes written reach that budget scaled by the build's fraction
// (64ths, halved after each retry). A row-at-a-time build sizes its cycles
// against a quarter of W.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"

namespace dravino::engine::build {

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

// The steps of the builds (index_build.cpp, index_build_rows.cpp).

// Failed for a poisoned Database, then ReadOnly for a reader.
Result<void> check_build_writer(const database::Database& db);
// Whether `e` is the kernel's ResourceLimit, which a build answers by
// rolling back and trying again with less work.
bool is_resource_limit(const Error& e);
// The descriptor of an index still building; none when it is ready;
// InvalidInput "index is dropping" when it is being dropped.
Result<std::optional<catalog::IndexDescriptor>> building_descriptor(database::Database& db, uint64_t index);
// The row-at-a-time build: rows read `batch` at a time after the
// descriptor's cursor, in cycles of steps that each end in a commit; the
// number of steps run.
Result<uint64_t> build_index_rows(database::Database& db, uint64_t index, uint64_t batch);
// A Vamana graph's build: from the first row, linked in memory and written
// once (vamana_build.cpp); resumed, or too large for the kept nodes, row
// by row. The steps the row-at-a-time build counts either way.
Result<uint64_t> build_vamana_index(database::Database& db, uint64_t index, uint64_t batch);

}  // namespace dravino::engine::build
