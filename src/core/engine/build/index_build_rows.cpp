// The row-at-a-time build: the vector families (a Vamana graph when its
// build resumes or outgrows the kept nodes), and a text index whose earlier
// build left single documents behind. Each step reads up to `batch`
// rows after the descriptor's cursor, prepares one item per row and hands
// them to apply_build_batch, which writes them and moves the cursor (or
// marks the index ready once the scan reached the end). Steps run in
// cycles, each ending in one commit; a cycle's length follows the log bytes
// the last one cost, aiming at a quarter of the allowance per commit. A
// cycle the store refuses for a resource limit is rolled back and run again
// with half the steps, resuming after the last committed cursor.
#include <algorithm>

#include "core/engine/build/index_build.h"
#include "core/engine/build/index_build_batch.h"
#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/text/text_build.h"
#include "core/engine/index/vector/exact_upkeep.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/quantized_upkeep.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::build {

namespace {

using store::pagewal::Walk;

constexpr uint64_t FIRST_CYCLE_STEPS = 16;
constexpr uint64_t MAX_CYCLE_STEPS = 1024;

Result<IndexBuildItem> prepare_item(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                    uint64_t sequence, std::span<const uint8_t> row) {
  IndexBuildItem item{sequence, std::nullopt, std::nullopt};
  switch (descriptor.family) {
    case catalog::IndexFamily::Text: {
      auto text = index::text::TextBuild::row_text(db, descriptor.field, row);
      if (!text) return std::unexpected(std::move(text.error()));
      item.text = std::move(*text);
      return item;
    }
    case catalog::IndexFamily::ExactVector: {
      auto locator = index::vector::build_exact_vector_entries(db, descriptor, sequence, descriptor.collection, row);
      if (!locator) return std::unexpected(std::move(locator.error()));
      if (*locator) item.entry.emplace((*locator)->begin(), (*locator)->end());
      return item;
    }
    case catalog::IndexFamily::QuantizedVector:
    case catalog::IndexFamily::VamanaGraph: {
      const auto build = descriptor.family == catalog::IndexFamily::QuantizedVector
                             ? index::vector::build_quantized_entries
                             : index::vector::build_vamana_nodes;
      auto entry = build(db, descriptor, sequence, descriptor.collection, row);
      if (!entry) return std::unexpected(std::move(entry.error()));
      item.entry = std::move(*entry);
      return item;
    }
    default: return std::unexpected(Error::corrupt("row-at-a-time index family"));
  }
}

class RowBuild {
 public:
  RowBuild(database::Database& db, uint64_t index, uint64_t batch) : db_(db), index_(index), batch_(batch) {}

  Result<uint64_t> run() {
    if (db_.poisoned()) return std::unexpected(Error::failed());
    const uint64_t allowance = std::max<uint64_t>(1, build_wal_bytes(db_.store()) / 4);
    uint64_t steps = FIRST_CYCLE_STEPS;
    uint64_t most = MAX_CYCLE_STEPS;
    uint64_t total = 0;
    while (true) {
      const uint64_t before = log_bytes();
      uint64_t taken = 0;
      bool ready = false;
      auto cycle = [&]() -> Result<void> {
        while (taken < steps && !ready) {
          ++taken;
          auto stepped = step();
          if (!stepped) return std::unexpected(std::move(stepped.error()));
          ready = *stepped;
        }
        return db_.commit();
      }();
      if (!cycle) {
        if (!is_resource_limit(cycle.error()) || steps <= 1) return std::unexpected(std::move(cycle.error()));
        if (auto r = db_.rollback(); !r) return std::unexpected(std::move(r.error()));
        steps = most = steps / 2;
        if (db_.poisoned()) return std::unexpected(Error::failed());
        continue;
      }
      total += taken;
      if (ready) return total;
      const uint64_t cost = std::max<uint64_t>(1, log_bytes() - before);
      steps = std::max<uint64_t>(1, std::min({most, 8 * steps, taken * allowance / cost}));
    }
  }

 private:
  uint64_t log_bytes() const { return db_.store().shared()->counters.bytes_appended; }

  // One batch; true when the index was found ready.
  Result<bool> step() {
    if (auto r = check_build_writer(db_); !r) return std::unexpected(std::move(r.error()));
    auto descriptor = building_descriptor(db_, index_);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    if (!*descriptor) return true;
    IndexBuildBatch batch{{}, std::move(**descriptor), false, 0};
    const catalog::IndexDescriptor& d = batch.descriptor;
    const auto prefix = catalog::keyspace_prefix(catalog::tag::ROW, d.collection);
    const uint64_t after = d.lifecycle.cursor;
    const auto start = after == 0 ? prefix : catalog::row_key(d.collection, after);
    batch.scan_finished = true;
    auto walked =
        store::pagewal::walk_prefix(db_.store(), prefix, start, [&](const kernel::EntryView& entry) -> Result<Walk> {
          auto id = store::decode_entity_sequence(entry.key, prefix.size(), {d.collection});
          if (!id) return std::unexpected(std::move(id.error()));
          if (id->sequence <= after) return Walk::Continue;
          auto item = prepare_item(db_, d, id->sequence, entry.value);
          if (!item) return std::unexpected(std::move(item.error()));
          batch.items.push_back(std::move(*item));
          batch.last_sequence = id->sequence;
          if (batch.items.size() < batch_) return Walk::Continue;
          batch.scan_finished = false;
          return Walk::Stop;
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
    auto written = db_.apply_build_batch(std::move(batch));
    if (!written) {
      db_.poison();
      return std::unexpected(std::move(written.error()));
    }
    return false;
  }

  database::Database& db_;
  uint64_t index_;
  uint64_t batch_;
};

}  // namespace

Result<uint64_t> build_index_rows(database::Database& db, uint64_t index, uint64_t batch) {
  return RowBuild(db, index, batch).run();
}

}  // namespace dravino::engine::build
