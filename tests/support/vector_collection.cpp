#include "support/vector_collection.h"

#include <bit>
#include <set>

#include <fmt/format.h>

#include "core/engine/collections/catalog_bytes.h"
#include "core/engine/collections/database_open.h"
#include "core/engine/collections/index_upkeep.h"
#include "core/engine/collections/key_space.h"
#include "core/engine/collections/stored_layout.h"
#include "core/engine/collections/typed_collection_header.h"
#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/exact_upkeep.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/quantized_upkeep.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/integer_key.h"

namespace dravino::testing {

using namespace engine::collections;
using engine::Error;
using engine::Result;
using engine::store::Column;
using engine::store::JsonValue;
using engine::store::Kind;
namespace vector = engine::index::vector;

namespace {

using Bytes = std::vector<uint8_t>;
using Store = engine::store::pagewal::PageWalStore;

// Every (key, value) under `prefix`, in key order.
std::vector<std::pair<Bytes, Bytes>> entries_under(Store& store, const Bytes& prefix) {
  std::vector<std::pair<Bytes, Bytes>> out;
  auto cursor = must(lift(store.seek(prefix)));
  while (true) {
    auto entry = must(lift(cursor.next()));
    if (!entry || !has_prefix(entry->key, prefix)) break;
    out.emplace_back(std::move(entry->key), std::move(entry->value));
  }
  return out;
}

// The sequence that ends a key after `prefix`, none for another shape.
std::optional<uint64_t> trailing_sequence(const Bytes& key, const Bytes& prefix) {
  size_t position = prefix.size();
  auto sequence = engine::store::decode_integer_key(key, position);
  if (!sequence || position != key.size()) return std::nullopt;
  return *sequence;
}

uint64_t feature_of(IndexFamily family) {
  switch (family) {
    case IndexFamily::ExactVector: return FEATURE_EXACT_VECTOR;
    case IndexFamily::QuantizedVector: return FEATURE_QUANTIZED_VECTOR;
    case IndexFamily::VamanaGraph: return FEATURE_VAMANA;
    default: return 0;
  }
}

Result<void> maintain_family(Database& db, IndexDescriptor& descriptor, const RowChange& change) {
  switch (descriptor.family) {
    case IndexFamily::ExactVector: return vector::maintain_exact_vector_index(db, descriptor, change);
    case IndexFamily::QuantizedVector: return vector::maintain_quantized_vector_index(db, descriptor, change);
    case IndexFamily::VamanaGraph: return vector::maintain_vamana_index(db, descriptor, change);
    default: return std::unexpected(Error::unsupported("not a vector index"));
  }
}

// What a row holds for one vector index: its locator and the quantization
// of its sidecar, or a fault.
struct ExpectedVector {
  Bytes locator;
  Bytes quantized;
};

}  // namespace

VectorCollection::VectorCollection(size_t dimension, std::vector<Family> families)
    : path_(dir_.path()), dimension_(dimension) {
  db_ = must(open_database(path_, engine::store::pagewal::StoreConfig{}));
  create(families);
}

VectorCollection::VectorCollection(const std::filesystem::path& directory, size_t dimension)
    : path_(directory), dimension_(dimension) {
  db_ = must(open_database(path_, engine::store::pagewal::StoreConfig{}));
  if (must(db_->read_collection_header()).next_collection == 1) {
    create({Family::ExactVector, Family::QuantizedVector, Family::VamanaGraph});
    return;
  }
  collection_ = 1;
  for (const auto& d : must(db_->index_registry(collection_))) indexes_[d.family] = d.id;
}

void VectorCollection::create(const std::vector<Family>& families) {
  collection_ = must(db_->create_collection("public", "points",
                                            {.fields = {{"n", Kind::Int}, {"v", Kind::vector(dimension_)}}}));
  for (Family family : families) {
    IndexRequest request;
    request.collection = collection_;
    request.name = fmt::format("v_{}", static_cast<int>(family));
    request.field = "v";
    request.family = family;
    request.kind = Kind::vector(dimension_);
    request.features = feature_of(family);
    const uint64_t id = must(db_->add_index(request));
    auto descriptor = must(db_->index_descriptor(id));
    descriptor.lifecycle = {IndexState::Ready, 0};
    must(db_->write_index_descriptor(descriptor));
    indexes_[family] = id;
  }
  must(db_->commit());
}

IndexDescriptor VectorCollection::descriptor(Family family) { return must(db_->index_descriptor(index(family))); }

void VectorCollection::reopen() {
  db_.reset();
  db_ = must(open_database(path_, engine::store::pagewal::StoreConfig{}));
}

std::shared_ptr<const engine::store::Layout> VectorCollection::current_layout() {
  return must(db_->layout(must(db_->read_collection_descriptor(collection_)).layout_id));
}

std::string VectorCollection::key_of(uint64_t sequence) { return fmt::format("k{}", sequence); }

JsonValue VectorCollection::document_of(const std::optional<Lanes>& v, int64_t n) {
  const auto layout = current_layout();
  JsonValue document = JsonValue::object();
  if (layout->column_index("n")) document["n"] = n;
  if (v) {
    JsonValue lanes = JsonValue::array();
    for (float lane : *v) lanes.push_back(double{lane});
    document["v"] = std::move(lanes);
  } else if (layout->column_index("v")) {
    document["v"] = nullptr;
  }
  return document;
}

Result<std::unique_ptr<VectorCollection::Change>> VectorCollection::change_for(uint64_t sequence,
                                                                                const std::optional<Lanes>& v,
                                                                                int64_t n) {
  auto out = std::make_unique<Change>();
  out->layout = current_layout();
  auto stored = lift(store().get(row_key(collection_, sequence)));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    auto old_layout = db_->layout(must(engine::store::read_row_header(**stored)));
    if (!old_layout) return std::unexpected(std::move(old_layout.error()));
    auto document = engine::store::decode_row_document(**old_layout, **stored);
    if (!document) return std::unexpected(document.error().corrupt());
    out->old_document = std::move(document->document);
  }
  out->new_document = document_of(v, n);
  out->new_document[std::string(KEY_COLUMN)] = key_of(sequence);
  auto encoded = engine::store::encode_dense_row(*out->layout, out->new_document);
  if (!encoded) return std::unexpected(encoded.error().invalid_input());
  out->encoded = std::move(*encoded);

  out->change.entity = {sequence, {collection_}};
  out->change.old_document = out->old_document ? &*out->old_document : nullptr;
  out->change.new_document = &out->new_document;
  out->change.layout = out->layout.get();
  out->change.sidecars = out->encoded.sidecars;
  return out;
}

Result<void> VectorCollection::maintain(Family family, const RowChange& change) {
  auto descriptor = db_->index_descriptor(index(family));
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return maintain_family(*db_, *descriptor, change);
}

Result<engine::store::EntityId> VectorCollection::put(uint64_t key, const std::optional<Lanes>& v, int64_t n) {
  return db_->put(collection_, key_of(key), document_of(v, n));
}

Result<bool> VectorCollection::remove(uint64_t key) { return db_->remove(collection_, key_of(key)); }

void VectorCollection::write_row_only(uint64_t sequence, JsonValue document) {
  document[std::string(KEY_COLUMN)] = key_of(sequence);
  auto encoded = engine::store::encode_dense_row(*current_layout(), document);
  if (!encoded) must(Result<void>(std::unexpected(encoded.error().invalid_input())));
  must(write_row(sequence, *encoded));
}

Result<void> VectorCollection::write_row(uint64_t sequence, const engine::store::EncodedRow& row) {
  auto writer = db_->begin_store_write();
  if (!writer) return std::unexpected(std::move(writer.error()));
  Store& s = **writer;
  Bytes sidecars = collection_key_prefix(tag::VECTOR_SIDECAR, collection_);
  engine::store::push_integer_key(sidecars, sequence);
  for (const auto& [key, value] : entries_under(s, sidecars)) {
    if (auto r = lift(s.remove(key)); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = lift(s.put(row_key(collection_, sequence), row.bytes)); !r) return r;
  for (const auto& sidecar : row.sidecars) {
    if (auto r = lift(s.put(vector_sidecar_key(collection_, sequence, sidecar.ordinal), sidecar.lanes)); !r) return r;
  }
  return {};
}

Result<void> VectorCollection::build(Family family) {
  const auto d = descriptor(family);
  const Bytes prefix = collection_key_prefix(tag::ROW, collection_);
  for (const auto& [key, row] : entries_under(store(), prefix)) {
    const uint64_t sequence = *trailing_sequence(key, prefix);
    if (family == Family::ExactVector) {
      auto locator = vector::build_exact_vector_entries(*db_, d, sequence, collection_, row);
      if (!locator) return std::unexpected(std::move(locator.error()));
      if (*locator) must(lift(store().put(vector::exact_vector_key(d.id, sequence), **locator)));
    } else if (family == Family::QuantizedVector) {
      auto entry = vector::build_quantized_entries(*db_, d, sequence, collection_, row);
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (*entry) must(lift(store().put(vector::quantized_vector_key(d.id, sequence), **entry)));
    } else {
      auto node = vector::build_vamana_nodes(*db_, d, sequence, collection_, row);
      if (!node) return std::unexpected(std::move(node.error()));
      if (!*node) continue;
      if (auto r = vector::replace_vamana_node(*db_, d, sequence, std::move(**node)); !r) return r;
    }
  }
  return {};
}

void VectorCollection::alter(std::vector<Column> columns) {
  must(db_->alter_collection(collection_, {.fields = std::move(columns)}));
}

void VectorCollection::force_layout(std::vector<Column> columns) {
  auto counters = must(db_->read_collection_header());
  engine::store::Layout layout{{{std::string(KEY_COLUMN), Kind::Text}}, counters.next_layout};
  layout.columns.insert(layout.columns.end(), columns.begin(), columns.end());
  must(db_->write_layout(layout));
  auto descriptor = must(db_->read_collection_descriptor(collection_));
  descriptor.layout_id = counters.next_layout;
  must(db_->write_collection_descriptor(descriptor));
  must(db_->write_collection_header(counters.next_collection, counters.next_layout + 1));
}

std::vector<std::string> vamana_graph_faults(Database& db, const IndexDescriptor& d) {
  std::vector<std::string> faults;
  Store& store = db.store();
  const Bytes node_prefix = vector::vamana_node_prefix(d.id);
  const Bytes adjacency_prefix = vector::vamana_adjacency_prefix(d.id);
  std::map<uint64_t, Bytes> nodes;
  for (auto& [key, value] : entries_under(store, node_prefix)) {
    const auto sequence = trailing_sequence(key, node_prefix);
    if (sequence && *sequence != 0) nodes[*sequence] = value;
  }
  std::map<uint64_t, std::map<uint64_t, uint32_t>> links;
  for (const auto& [key, value] : entries_under(store, adjacency_prefix)) {
    const auto sequence = trailing_sequence(key, adjacency_prefix);
    if (!sequence || !nodes.contains(*sequence)) {
      faults.push_back(fmt::format("adjacency record without a node: {}", key.size()));
      continue;
    }
    auto adjacency = vector::decode_vamana_adjacency(value, *sequence);
    if (!adjacency) {
      faults.push_back(fmt::format("node {}: {}", *sequence, adjacency.error().display()));
      continue;
    }
    auto& mine = links[*sequence];
    for (const auto* list : {&adjacency->pruned, &adjacency->added}) {
      for (const auto& n : *list) mine[n.sequence] = std::bit_cast<uint32_t>(n.distance);
    }
  }
  for (const auto& [sequence, record] : nodes) {
    if (!links.contains(sequence)) faults.push_back(fmt::format("node {} has no adjacency record", sequence));
  }
  for (const auto& [a, neighbours] : links) {
    for (const auto& [b, bits] : neighbours) {
      if (!nodes.contains(b)) {
        faults.push_back(fmt::format("node {} links to {}, which is no node", a, b));
        continue;
      }
      const auto theirs = links.find(b);
      const auto back = theirs == links.end() ? std::nullopt : std::optional(theirs->second.find(a));
      if (!back || *back == theirs->second.end() || (*back)->second != bits) {
        faults.push_back(fmt::format("link {}-{} is not listed alike at both ends", a, b));
      }
      const auto ha = vector::view_quantized_record(nodes[a]);
      const auto hb = vector::view_quantized_record(nodes[b]);
      const auto va = vector::dequantize_lanes(ha.lanes, ha.scale);
      const float distance = static_cast<float>(vector::int8_l2_distance(hb.lanes, hb.scale, va.lanes));
      if (std::bit_cast<uint32_t>(distance) != bits) {
        faults.push_back(fmt::format("link {}-{} stores a distance other than its heads'", a, b));
      }
    }
  }
  auto header_bytes = must(lift(store.get(vector::vamana_node_key(d.id, 0))));
  vector::VamanaHeader header;
  if (header_bytes) {
    auto decoded = vector::decode_vamana_header(*header_bytes);
    if (!decoded) {
      faults.push_back("header: " + decoded.error().display());
      return faults;
    }
    header = *decoded;
  }
  if (header.node_count != nodes.size()) {
    faults.push_back(fmt::format("header counts {} nodes of {}", header.node_count, nodes.size()));
  }
  if (header.node_count > 0 && !nodes.contains(header.entry)) {
    faults.push_back(fmt::format("entry {} is no node", header.entry));
  }
  return faults;
}

std::vector<std::string> vector_index_faults(Database& db, uint32_t collection) {
  std::vector<std::string> faults;
  Store& store = db.store();
  const auto indexes = must(db.index_registry(collection));
  const auto rows = entries_under(store, collection_key_prefix(tag::ROW, collection));
  const Bytes row_prefix = collection_key_prefix(tag::ROW, collection);
  for (const IndexDescriptor& d : indexes) {
    const size_t dimension = d.kind.dimension();
    // What every row holding the field should have in the index.
    std::map<uint64_t, ExpectedVector> expected;
    for (const auto& [key, row] : rows) {
      const uint64_t sequence = *trailing_sequence(key, row_prefix);
      const uint32_t layout_id = must(engine::store::read_row_header(row));
      auto layout = must(db.layout(layout_id));
      auto ordinal = engine::store::find_row_vector_field(*layout, row, d.field, dimension);
      if (!ordinal) {
        faults.push_back(fmt::format("row {}: {}", sequence, ordinal.error().message));
        continue;
      }
      if (!*ordinal) continue;
      auto sidecar = must(lift(store.get(vector_sidecar_key(collection, sequence, **ordinal))));
      if (!sidecar) {
        faults.push_back(fmt::format("row {} has no sidecar", sequence));
        continue;
      }
      const auto locator = must(vector::exact_vector_locator(layout_id, **ordinal));
      auto quantized = vector::quantize_vector(locator, *sidecar, dimension);
      if (!quantized) {
        faults.push_back(fmt::format("row {}: {}", sequence, quantized.error().display()));
        continue;
      }
      expected[sequence] = {{locator.begin(), locator.end()}, std::move(*quantized)};
    }

    const char* name = d.family == IndexFamily::ExactVector       ? "exact"
                       : d.family == IndexFamily::QuantizedVector ? "quantized"
                                                                  : "graph";
    auto compare = [&](const Bytes& prefix, bool exact) {
      std::set<uint64_t> seen;
      for (const auto& [key, value] : entries_under(store, prefix)) {
        const auto sequence = trailing_sequence(key, prefix);
        if (!sequence || *sequence == 0) continue;
        seen.insert(*sequence);
        const auto want = expected.find(*sequence);
        if (want == expected.end()) {
          faults.push_back(fmt::format("{} entry of row {} without a vector", name, *sequence));
        } else if (value != (exact ? want->second.locator : want->second.quantized)) {
          faults.push_back(fmt::format("{} entry of row {} is stale", name, *sequence));
        }
      }
      for (const auto& [sequence, want] : expected) {
        if (!seen.contains(sequence)) faults.push_back(fmt::format("row {} lacks its {} entry", sequence, name));
      }
    };
    if (d.family == IndexFamily::ExactVector) {
      compare(vector::exact_vector_prefix(d.id), true);
      continue;
    }
    if (d.family == IndexFamily::QuantizedVector) {
      compare(vector::quantized_vector_prefix(d.id), false);
      continue;
    }
    if (d.family != IndexFamily::VamanaGraph) continue;

    compare(vector::vamana_node_prefix(d.id), false);
    for (auto& fault : vamana_graph_faults(db, d)) faults.push_back(std::move(fault));
  }
  return faults;
}

}  // namespace dravino::testing
