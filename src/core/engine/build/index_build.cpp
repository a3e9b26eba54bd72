// Database::build_index: fills an index registered in state building with
// the entries of its collection's rows and marks it ready, committing as it
// goes so that no commit outgrows the log allowance.
//
// Scalar and spatial indexes are built sorted: every row is read once, its
// entries go through the external sort (index_sort.h), and the sorted
// stream is bulk-loaded into the index's empty tree one step's budget at a
// time, the first step building the tree, each later one appending to its
// right edge. A text index whose key spaces are
// empty gets the packed build of its own folder. When the store refuses a
// commit for a resource limit, either build rolls back and starts again
// from the first row with half the work between commits (a sorted build
// then writing entry by entry); whatever a commit kept stays. A failure once
// the build has written poisons the Database: only a rollback returns it to
// the last commit. The vector families, and a text index whose earlier
// build left single documents, are built row by row (index_build_rows.cpp),
// except a Vamana graph built from its first row, which is linked in memory
// and written once (vamana_build.cpp).
#include "core/engine/build/index_build.h"

#include <algorithm>
#include <optional>

#include "core/engine/build/index_build_source.h"
#include "core/engine/build/index_sort.h"
#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/index/scalar/scalar_row_key.h"
#include "core/engine/index/spatial/geometry_upkeep.h"
#include "core/engine/index/spatial/point_upkeep.h"
#include "core/engine/index/text/text_descriptor.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/kernel/bulk.h"

namespace dravino::engine::build {

uint64_t build_wal_bytes(const store::pagewal::PageWalStore& store) {
  const auto& allowances = store.allowances();
  return allowances ? std::min(allowances->wal_bytes, MAX_BUILD_WAL_BYTES) : MAX_BUILD_WAL_BYTES;
}

uint64_t sorted_build_step_pages(uint64_t wal_bytes) {
  const uint64_t three_quarters = 3 * (wal_bytes / 16576) / 4;
  return std::max<uint64_t>(1, three_quarters > 4 ? three_quarters - 4 : 0);
}

uint64_t sorted_build_step_budget(uint64_t wal_bytes) {
  return sorted_build_step_pages(wal_bytes) * kernel::BulkLoader::kFillLimit;
}

uint64_t entry_write_threshold(uint64_t wal_bytes, uint64_t fraction) {
  return std::max<uint64_t>(1, sorted_build_step_budget(wal_bytes) * fraction / FULL_BUILD_FRACTION);
}

Result<void> check_build_writer(const database::Database& db) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  if (db.mode() != database::AccessMode::Writer) return std::unexpected(Error::read_only());
  return {};
}

bool is_resource_limit(const Error& e) {
  return e.kind() == Error::Kind::Kernel && e.kernel_error().kind() == kernel::KernelError::Kind::ResourceLimit;
}

Result<std::optional<catalog::IndexDescriptor>> building_descriptor(database::Database& db, uint64_t index) {
  auto descriptor = db.index_descriptor(index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  switch (descriptor->lifecycle.state) {
    case catalog::IndexState::Ready: return std::nullopt;
    case catalog::IndexState::Dropping: return std::unexpected(Error::invalid_input("index is dropping"));
    case catalog::IndexState::Building: break;
  }
  return std::move(*descriptor);
}

}  // namespace dravino::engine::build

namespace dravino::engine::database {

namespace {

// Runs `attempt`(fraction, wrote) at fraction 64 and, each time the store
// refuses it for a resource limit, rolls back and runs it again at half the
// fraction, down to 1. An attempt that fails after it wrote poisons.
template <typename Attempt>
Result<uint64_t> with_retries(Database& db, Attempt attempt) {
  uint64_t fraction = build::FULL_BUILD_FRACTION;
  while (true) {
    if (auto r = build::check_build_writer(db); !r) return std::unexpected(std::move(r.error()));
    bool wrote = false;
    auto done = attempt(fraction, wrote);
    if (done) return done;
    if (wrote) db.poison();
    if (!build::is_resource_limit(done.error()) || fraction < 2) return done;
    if (auto r = db.rollback(); !r) return std::unexpected(std::move(r.error()));
    fraction /= 2;
  }
}

// The entries one row gives the index, pushed into the sort.
class RowEntries {
 public:
  RowEntries(Database& db, const catalog::IndexDescriptor& descriptor)
      : db_(db),
        descriptor_(descriptor),
        scalar_(db, descriptor),
        posting_(catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, descriptor.id)),
        prefix_(posting_.size()) {}

  // `id`: the row key's encoded sequence, which a posting ends in.
  Result<void> push(uint64_t sequence, std::span<const uint8_t> id, std::span<const uint8_t> row,
                    build::IndexSort& sort) {
    switch (descriptor_.family) {
      case catalog::IndexFamily::Scalar: {
        if (auto r = scalar_.encode(row, key_); !r) return r;
        posting_.resize(prefix_ + key_.size() + id.size());
        std::copy(key_.begin(), key_.end(), posting_.begin() + static_cast<ptrdiff_t>(prefix_));
        std::copy(id.begin(), id.end(), posting_.end() - static_cast<ptrdiff_t>(id.size()));
        return sort.push(posting_, {});
      }
      case catalog::IndexFamily::SpatialPoint: {
        auto posting = index::spatial::build_point_postings(db_, descriptor_, sequence, row);
        if (!posting) return std::unexpected(std::move(posting.error()));
        if (!*posting) return {};
        return sort.push((*posting)->key, (*posting)->value);
      }
      case catalog::IndexFamily::SpatialGeometry: {
        auto cover = index::spatial::geometry_entries_of_row(db_, descriptor_, sequence, row);
        if (!cover) return std::unexpected(std::move(cover.error()));
        for (const auto& entry : *cover) {
          if (auto r = sort.push(entry.key, entry.value); !r) return r;
        }
        return {};
      }
      default: return std::unexpected(Error::corrupt("sorted index family"));
    }
  }

 private:
  Database& db_;
  const catalog::IndexDescriptor& descriptor_;
  index::scalar::ScalarRowKey scalar_;
  std::vector<uint8_t> posting_;  // the scalar prefix, then one posting's rest
  size_t prefix_;
  std::vector<uint8_t> key_;
};

class SortedBuild {
 public:
  SortedBuild(Database& db, uint64_t index, uint64_t batch)
      : db_(db), index_(index), batch_(batch), wal_bytes_(build::build_wal_bytes(db.store())) {}

  Result<uint64_t> run() {
    return with_retries(db_, [&](uint64_t fraction, bool& wrote) { return attempt(fraction, wrote); });
  }

 private:
  Result<uint64_t> attempt(uint64_t fraction, bool& wrote) {
    auto descriptor = build::building_descriptor(db_, index_);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    if (!*descriptor) return 0;
    catalog::IndexDescriptor& d = **descriptor;

    auto merge = sort_rows(d);
    if (!merge) return std::unexpected(std::move(merge.error()));
    std::optional<build::UniqueKeyCheck> unique;
    if (d.unique) unique.emplace(d.id, d.kind);
    build::UniqueKeyCheck* check = unique ? &*unique : nullptr;
    wrote = true;
    auto written = d.tree && d.tree->root == 0 && fraction == build::FULL_BUILD_FRACTION
                       ? bulk_load(d, *merge, check)
                       : write_entries(d, *merge, std::nullopt, check, fraction);
    if (!written) return std::unexpected(std::move(written.error()));

    d.lifecycle = catalog::IndexLifecycle{catalog::IndexState::Ready, 0};
    if (auto r = db_.write_index_descriptor(d); !r) return std::unexpected(std::move(r.error()));
    if (auto r = db_.commit(); !r) return std::unexpected(std::move(r.error()));
    return std::max<uint64_t>(1, last_sequence_ / batch_ + (last_sequence_ % batch_ != 0));
  }

  // Every row of the collection, read once, its entries sorted.
  Result<build::IndexSortMerge> sort_rows(const catalog::IndexDescriptor& d) {
    last_sequence_ = 0;
    auto sort = build::IndexSort::create(db_.directory());
    if (!sort) return std::unexpected(std::move(sort.error()));
    RowEntries entries(db_, d);
    const auto prefix = catalog::keyspace_prefix(catalog::tag::ROW, d.collection);
    if (db_.poisoned()) return std::unexpected(Error::failed());
    // A leaf's rows at a time: the views pin the leaf until the walk moves
    // on; the reads a row's entries need (its layout) pin pages of their own.
    auto walked = store::pagewal::walk_prefix_runs(
        db_.store(), prefix, [&](std::span<const kernel::EntryView> run) -> Result<void> {
          for (const kernel::EntryView& entry : run) {
            auto id = store::decode_entity_sequence(entry.key, prefix.size(), {d.collection});
            if (!id) return std::unexpected(std::move(id.error()));
            last_sequence_ = id->sequence;
            // The decode took only the shortest form, so the key's rest is
            // the sequence as a posting writes it.
            const auto encoded = entry.key.subspan(prefix.size());
            if (auto r = entries.push(id->sequence, encoded, entry.value, *sort); !r) return r;
          }
          return {};
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return std::move(*sort).finish();
  }

  // One step's budget into the empty tree, then each further step's
  // appended at the tree's right edge, a commit between steps: the sorted
  // stream only ever grows the tree at its right end. When the right edge
  // cannot take an append, the rest goes entry by entry.
  Result<void> bulk_load(catalog::IndexDescriptor& d, build::IndexSortMerge& merge, build::UniqueKeyCheck* unique) {
    auto store = db_.begin_store_write();
    if (!store) return std::unexpected(std::move(store.error()));
    build::IndexBuildSource source(merge, build::sorted_build_step_budget(wal_bytes_), unique);
    auto built =
        kernel::BulkLoader::build(**store, d.tree->tree_id, source, build::index_sort_base_dir(db_.directory()));
    if (auto r = step_outcome(d, source, built); !r) return r;
    d.tree->root = built->root;
    while (source.next_step()) {
      if (auto r = db_.write_index_descriptor(d); !r) return r;
      if (auto r = db_.commit(); !r) return r;
      store = db_.begin_store_write();
      if (!store) return std::unexpected(std::move(store.error()));
      auto appended = kernel::BulkLoader::append(**store, d.tree->tree_id, d.tree->root, source);
      if (auto r = step_outcome(d, source, appended); !r) return r;
      if (!*appended) return write_entries(d, merge, source.pending(), unique, build::FULL_BUILD_FRACTION);
      d.tree->root = (*appended)->root;
    }
    return {};
  }

  // Why a bulk step failed, if it did: the feed's own failure first, then
  // a duplicate, then the loader's.
  template <typename T>
  static Result<void> step_outcome(const catalog::IndexDescriptor& d, const build::IndexBuildSource& source,
                                   const kernel::KResult<T>& loaded) {
    if (source.error()) return std::unexpected(*source.error());
    if (source.duplicate()) return std::unexpected(index::scalar::unique_violation(d));
    if (!loaded) return std::unexpected(Error::from_kernel(loaded.error()));
    return {};
  }

  // `first`, then the rest of the merge, one put each, committing after
  // every batch of entries that brought the bytes written to the threshold.
  Result<void> write_entries(catalog::IndexDescriptor& d, build::IndexSortMerge& merge,
                             std::optional<build::SortRecord> first, build::UniqueKeyCheck* unique, uint64_t fraction) {
    if (db_.poisoned()) return std::unexpected(Error::failed());
    const uint64_t threshold = build::entry_write_threshold(wal_bytes_, fraction);
    uint64_t bytes = 0;
    uint64_t entries = 0;
    auto write = [&](build::SortRecord r) -> Result<void> {
      if (unique != nullptr) {
        auto admitted = unique->admit(r.key);
        if (!admitted) return std::unexpected(std::move(admitted.error()));
        if (!*admitted) return std::unexpected(index::scalar::unique_violation(d));
      }
      if (auto w = db_.put_index_entry(d, r.key, r.value); !w) return w;
      bytes += r.key.size() + r.value.size() + 8;
      if (++entries % batch_ == 0 && bytes >= threshold) {
        bytes = 0;
        return db_.commit();
      }
      return {};
    };
    if (first) {
      if (auto r = write(*first); !r) return r;
    }
    while (true) {
      auto record = merge.next();
      if (!record) return std::unexpected(std::move(record.error()));
      if (!*record) return {};
      if (auto r = write(**record); !r) return r;
    }
  }

  Database& db_;
  uint64_t index_;
  uint64_t batch_;
  uint64_t wal_bytes_;
  uint64_t last_sequence_ = 0;
};

// A text index: the packed build while its key spaces are empty, else row
// by row, unless an earlier packed build already published documents.
Result<uint64_t> build_text_index(Database& db, const catalog::IndexDescriptor& descriptor, uint64_t batch) {
  if (auto r = index::text::check_text_descriptor(descriptor); !r) return std::unexpected(std::move(r.error()));
  auto holds = [&](uint8_t space) { return db.prefix_has_keys(index::text::text_key_prefix(space, descriptor.id)); };
  auto norms = holds(catalog::tag::TEXT_NORM);
  if (!norms) return std::unexpected(std::move(norms.error()));
  auto blocks = holds(catalog::tag::TEXT_NORM_BLOCK);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  if (!*norms && !*blocks) {
    return with_retries(db, [&](uint64_t fraction, bool& wrote) -> Result<uint64_t> {
      auto d = build::building_descriptor(db, descriptor.id);
      if (!d) return std::unexpected(std::move(d.error()));
      if (!*d) return 0;
      wrote = true;
      return index::text::TextIndex::build_step(db, **d, batch, fraction);
    });
  }
  auto segments = holds(catalog::tag::TEXT_SEGMENT);
  if (!segments) return std::unexpected(std::move(segments.error()));
  if (*segments) {
    return std::unexpected(
        Error::invalid_input("this text index's packed build was interrupted after it published documents; cancel "
                             "it with begin_drop_index and create it again"));
  }
  return build::build_index_rows(db, descriptor.id, batch);
}

}  // namespace

Result<uint64_t> Database::build_index(uint64_t index, uint64_t batch) {
  if (pending_writes_) return std::unexpected(Error::invalid_input("commit pending writes before building an index"));
  const bool counters_dirty = pending_sequence_ || edge_ids_.dirty ||
                              std::ranges::any_of(live_row_counts_, [](const auto& c) { return c.second.delta != 0; });
  if (counters_dirty) {
    if (auto r = commit(); !r) return std::unexpected(std::move(r.error()));
  }
  auto descriptor = build::building_descriptor(*this, index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (!*descriptor) return 0;
  store_->leaf_range_cache().clear();
  batch = std::max<uint64_t>(batch, 1);
  switch ((*descriptor)->family) {
    case catalog::IndexFamily::Scalar:
    case catalog::IndexFamily::SpatialPoint:
    case catalog::IndexFamily::SpatialGeometry: return SortedBuild(*this, index, batch).run();
    case catalog::IndexFamily::Text: return build_text_index(*this, **descriptor, batch);
    case catalog::IndexFamily::ExactVector:
    case catalog::IndexFamily::QuantizedVector: return build::build_index_rows(*this, index, batch);
    case catalog::IndexFamily::VamanaGraph: return build::build_vamana_index(*this, index, batch);
  }
  return std::unexpected(Error::corrupt("index family"));
}

}  // namespace dravino::engine::database
