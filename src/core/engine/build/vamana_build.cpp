// A Vamana graph built over a collection's rows in memory. Linked row by
// row, each insert would rewrite some fifty scattered adjacency records, and
// a build that commits to stay consistent would log nearly every adjacency
// page again every few dozen rows. Instead the build from the first row
// links every node among the Database's kept nodes, in row order with the
// same inserts as the row-at-a-time build (so the same links), then writes
// each record once, in key order, committing as the written bytes reach the
// entry threshold; only the last commit marks the index ready. A commit the
// store refuses for a resource limit is rolled back and the writes go on
// from the last commit at half the threshold.
//
// Until that last commit the index stays building at cursor 0, which the
// graph's upkeep leaves alone, and a build starting at cursor 0 clears
// whatever graph records an interrupted build left behind. When the kept
// nodes cannot hold the whole graph, nothing has been written and the build
// runs row by row instead.
#include <algorithm>
#include <span>
#include <vector>

#include "core/engine/build/index_build.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/graph_node_cache.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::build {

namespace {

namespace vector = index::vector;
using store::pagewal::Walk;

// The keys an interrupted build left under the graph's prefixes go in
// groups of this many, a commit after each.
constexpr size_t kClearedPerCommit = 4096;

// How many records ahead the write-out fetches the kept node it reads.
constexpr size_t kWrittenAhead = 4;

// Deletes every record of the graph, committing as it goes.
Result<void> clear_graph(database::Database& db, uint64_t index) {
  for (const auto& prefix : {vector::vamana_node_prefix(index), vector::vamana_adjacency_prefix(index)}) {
    while (true) {
      std::vector<std::vector<uint8_t>> keys;
      auto walked = store::pagewal::walk_prefix(db.store(), prefix, [&](const kernel::EntryView& entry) -> Result<Walk> {
        keys.emplace_back(entry.key.begin(), entry.key.end());
        return keys.size() < kClearedPerCommit ? Walk::Continue : Walk::Stop;
      });
      if (!walked) return std::unexpected(std::move(walked.error()));
      if (keys.empty()) break;
      for (const auto& key : keys) {
        if (auto r = vector::delete_store_key(db, key); !r) {
          db.poison();
          return r;
        }
      }
      if (auto r = db.commit(); !r) return r;
    }
  }
  return {};
}

class MemoryBuild {
 public:
  MemoryBuild(database::Database& db, catalog::IndexDescriptor descriptor, uint64_t batch)
      : db_(db), descriptor_(std::move(descriptor)), batch_(batch), kept_(vector::KeptVamanaNodes::of(db, descriptor_.id)) {}
  // Nodes linked but never written must not outlive the build as kept ones:
  // the kept nodes go whole, which takes no memory, as a destructor's work
  // must not.
  ~MemoryBuild() { db_.vector_read_cache().reset(); }

  // The steps the row-at-a-time build would have counted; none when the
  // kept nodes could not hold the graph.
  Result<std::optional<uint64_t>> run() {
    auto linked = link_rows();
    if (!linked) return std::unexpected(std::move(linked.error()));
    if (!*linked) return std::nullopt;
    if (auto r = write_out(); !r) return std::unexpected(std::move(r.error()));
    return rows_ / batch_ + 1;
  }

 private:
  // Every row's node linked in memory; false when the kept nodes ran out.
  Result<bool> link_rows() {
    const uint32_t collection = descriptor_.collection;
    const auto prefix = catalog::keyspace_prefix(catalog::tag::ROW, collection);
    bool held = true;
    auto walked = store::pagewal::walk_prefix(db_.store(), prefix, [&](const kernel::EntryView& entry) -> Result<Walk> {
      auto id = store::decode_entity_sequence(entry.key, prefix.size(), {collection});
      if (!id) return std::unexpected(std::move(id.error()));
      ++rows_;
      auto record = vector::build_vamana_nodes(db_, descriptor_, id->sequence, collection, entry.value);
      if (!record) return std::unexpected(std::move(record.error()));
      if (!*record) return Walk::Continue;
      auto inserted = vector::vamana_insert_in_memory(db_, descriptor_, id->sequence, std::move(**record), graph_);
      if (!inserted) return std::unexpected(std::move(inserted.error()));
      held = *inserted;
      return held ? Walk::Continue : Walk::Stop;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return held;
  }

  // Record `at` of the graph in key order: the header, the node records,
  // then the adjacency records.
  Result<uint64_t> write(size_t at) {
    const uint64_t index = descriptor_.id;
    const size_t nodes = graph_.sequences.size();
    if (at == 0) {
      if (auto r = vector::write_vamana_header(db_, index, graph_.header); !r) return std::unexpected(r.error());
      return vector::kVamanaHeaderSize;
    }
    const uint64_t sequence = graph_.sequences[(at - 1) % nodes];
    const vector::ReadVamanaNode* node = kept_.find(sequence);
    if (node == nullptr) return std::unexpected(Error::corrupt("vamana graph neighbour record is missing"));
    if (at <= nodes) {
      if (auto r = vector::write_vamana_node(db_, index, sequence, node->record()); !r) {
        return std::unexpected(r.error());
      }
      return node->record().size();
    }
    const auto links = node->links();
    const auto distances = node->distances();
    links_.clear();
    for (size_t i = 0; i < links.size(); ++i) links_.push_back({links[i], distances[i]});
    const std::span<const vector::VamanaNeighbour> all(links_);
    if (auto r = vector::write_vamana_adjacency(db_, index, sequence, all.first(node->pruned()),
                                                all.subspan(node->pruned()));
        !r) {
      return std::unexpected(r.error());
    }
    return 4 + vector::kVamanaNeighbourSize * links.size();
  }

  // Starts the fetch of the kept node that record `at` is written from:
  // the nodes lie wherever the links left them, and each is read once.
  void prefetch(size_t at) const {
    const size_t nodes = graph_.sequences.size();
    if (at == 0 || at > 2 * nodes) return;
    const uint64_t sequence = graph_.sequences[(at - 1) % nodes];
    kept_.prefetch_node(sequence, at <= nodes ? node_bytes_ : adjacency_bytes_);
  }

  Result<void> write_out() {
    const uint64_t wal_bytes = build_wal_bytes(db_.store());
    const size_t records = graph_.sequences.empty() ? 0 : 1 + 2 * graph_.sequences.size();
    uint64_t fraction = FULL_BUILD_FRACTION;
    size_t committed = 0;
    if (!graph_.sequences.empty()) {
      if (const vector::ReadVamanaNode* first = kept_.find(graph_.sequences.front())) {
        node_bytes_ = vector::ReadVamanaNode::examined_bytes(first->record().size() - vector::kQuantizedHeaderSize);
        adjacency_bytes_ = vector::ReadVamanaNode::size(first->record().size(), vector::kVamanaDegree);
      }
    }
    while (true) {
      const uint64_t threshold = entry_write_threshold(wal_bytes, fraction);
      uint64_t bytes = 0;
      size_t at = committed;
      Result<void> done = {};
      for (size_t i = at; i < std::min(records, at + kWrittenAhead); ++i) prefetch(i);
      for (; at < records; ++at) {
        if (auto r = check_build_writer(db_); !r) return r;
        prefetch(at + kWrittenAhead);
        auto written = write(at);
        if (!written) {
          db_.poison();
          return std::unexpected(std::move(written.error()));
        }
        // The value, and at most its key's and slot's bytes.
        bytes += *written + 32;
        if (bytes < threshold) continue;
        done = db_.commit();
        if (!done) break;
        committed = at + 1;
        bytes = 0;
      }
      if (done && at == records) {
        catalog::IndexDescriptor ready = descriptor_;
        ready.lifecycle = catalog::IndexLifecycle{catalog::IndexState::Ready, 0};
        if (auto r = db_.write_index_descriptor(ready); !r) {
          db_.poison();
          return r;
        }
        done = db_.commit();
        if (done) return {};
      }
      if (!is_resource_limit(done.error()) || fraction < 2) return done;
      if (auto r = db_.rollback(); !r) return r;
      fraction /= 2;
    }
  }

  database::Database& db_;
  const catalog::IndexDescriptor descriptor_;
  const uint64_t batch_;
  vector::KeptVamanaNodes& kept_;
  vector::MemoryVamanaGraph graph_;
  uint64_t rows_ = 0;
  // The bytes of a kept node that writing its node record, and its
  // adjacency record, reads (most nodes' links fit the latter).
  size_t node_bytes_ = 0;
  size_t adjacency_bytes_ = 0;
  // Scratch for one adjacency record's links.
  std::vector<vector::VamanaNeighbour> links_;
};

}  // namespace

Result<uint64_t> build_vamana_index(database::Database& db, uint64_t index, uint64_t batch) {
  if (auto r = check_build_writer(db); !r) return std::unexpected(std::move(r.error()));
  auto descriptor = building_descriptor(db, index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (!*descriptor) return 0;
  if ((*descriptor)->lifecycle.cursor == 0) {
    if (auto r = clear_graph(db, index); !r) return std::unexpected(std::move(r.error()));
    auto built = MemoryBuild(db, std::move(**descriptor), batch).run();
    if (!built || *built) return built ? Result<uint64_t>(**built) : std::unexpected(std::move(built.error()));
  }
  return build_index_rows(db, index, batch);
}

}  // namespace dravino::engine::build
