/*
 * Sets up one collection with its vector indexes and lets a test drive rows and index upkeep
 * together or one step at a time. Both constructors open the database and fill the family-to-id
 * map, through create() or from the stored registry. put() and remove() go through the database's
 * document writes, while change_for() with maintain(), write_row_only() and build() each do a part
 * of that work on their own. create() ends with a commit; the other methods here call none and
 * leave it to the caller's commit().
 */
#include "support/vector_collection.h"

#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/open.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/exact_upkeep.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/quantized_upkeep.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/integer_key.h"

namespace dravino::testing {

using namespace engine::catalog;
using namespace engine::database;
using engine::Error;
using engine::Result;
using engine::store::Column;
using engine::store::Kind;
namespace vector = engine::index::vector;

namespace {

using Bytes = std::vector<uint8_t>;
using Store = engine::store::pagewal::PageWalStore;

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

}  // namespace

// path_ is initialized from dir_, so dir_ has to stay declared before it in the class.
VectorCollection::VectorCollection(size_t dimension, std::vector<Family> families)
    : dir_(std::in_place), path_(dir_->path()), dimension_(dimension) {
  db_ = must(open_database(path_, engine::store::pagewal::StoreConfig{}));
  create(families);
}

VectorCollection::VectorCollection(const std::filesystem::path& directory, size_t dimension)
    : path_(directory), dimension_(dimension) {
  db_ = must(open_database(path_, engine::store::pagewal::StoreConfig{}));
  // A next collection number of 1 means none was created yet, so this is the first use of the
  // directory. With a later number the collection is taken to be number 1, and the index ids are
  // read back from the registry instead of being created.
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
    // The collection has no rows at this point, so there is nothing to build and the index can be
    // marked ready at once.
    descriptor.lifecycle = {IndexState::Ready, 0};
    must(db_->write_index_descriptor(descriptor));
    indexes_[family] = id;
  }
  must(db_->commit());
}

IndexDescriptor VectorCollection::descriptor(Family family) { return must(db_->index_descriptor(index(family))); }

void VectorCollection::reopen() {
  // The old handle goes first; assigning straight from open_database would have two handles on one
  // directory while the new one opens.
  db_.reset();
  db_ = must(open_database(path_, engine::store::pagewal::StoreConfig{}));
}

std::shared_ptr<const engine::store::Layout> VectorCollection::current_layout() {
  return must(db_->layout(must(db_->read_collection_descriptor(collection_)).layout_id));
}

std::string VectorCollection::key_of(uint64_t sequence) { return fmt::format("k{}", sequence); }

// Follows the current layout except for given lanes: `n` is left out when there is no such column,
// and a null `v` is written only when the column exists, but lanes that are passed in are put in
// the document whatever the layout says. The key column is not set here, so callers that encode
// the document themselves add it.
JsonValue VectorCollection::document_of(const std::optional<Lanes>& v, int64_t n) {
  const auto layout = current_layout();
  JsonValue document = JsonValue::object();
  if (layout->column_index("n")) document["n"] = n;
  if (v) {
    JsonValue lanes = JsonValue::array();
    // Widening a float to double is exact, so converting back gives the same lane: 0.1f travels as
    // 0.10000000149011612.
    for (float lane : *v) lanes.push_back(double{lane});
    document["v"] = std::move(lanes);
  } else if (layout->column_index("v")) {
    document["v"] = nullptr;
  }
  return document;
}

// Reads the stored row for the old document, encodes the new one under the current layout, and
// ties both into a RowChange. A row that is not stored gives a change without an old document, as
// for an insert.
Result<std::unique_ptr<VectorCollection::Change>> VectorCollection::change_for(uint64_t sequence,
                                                                                const std::optional<Lanes>& v,
                                                                                int64_t n) {
  auto out = std::make_unique<Change>();
  out->layout = current_layout();
  auto stored = engine::store::lift(store().get(row_key(collection_, sequence)));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    // The old row is decoded under the layout its own header names, which may be older than the
    // current one after alter() or force_layout().
    auto old_layout = db_->layout(must(engine::store::read_row_header(**stored)));
    if (!old_layout) return std::unexpected(std::move(old_layout.error()));
    auto document = engine::store::decode_row_document(**old_layout, **stored);
    // Stored bytes that do not decode are reported as corruption, while a new document that does
    // not encode is reported below as invalid input.
    if (!document) return std::unexpected(document.error().corrupt());
    out->old_document = std::move(document->document);
  }
  out->new_document = document_of(v, n);
  out->new_document[std::string(KEY_COLUMN)] = key_of(sequence);
  auto encoded = engine::store::encode_dense_row(*out->layout, out->new_document);
  if (!encoded) return std::unexpected(encoded.error().invalid_input());
  out->encoded = std::move(*encoded);

  out->change.entity = {sequence, {collection_}};
  // The change points into the Change that holds it. That is why the object is allocated first and
  // handed out by unique_ptr: moving the pointer leaves these addresses valid. The caller must
  // keep the Change alive as long as it uses `change`, and copying the struct would leave the copy
  // pointing at the original.
  out->change.old_document = out->old_document ? &*out->old_document : nullptr;
  out->change.new_document = &out->new_document;
  out->change.layout = out->layout.get();
  out->change.sidecars = out->encoded.sidecars;
  return out;
}

// Loads the descriptor afresh for each call, and the upkeep works on that local copy. Throws from
// index() if the collection was made without this family.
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
  // Wraps the encoding error in a Result so that must() handles it like the other failures here.
  if (!encoded) must(Result<void>(std::unexpected(encoded.error().invalid_input())));
  must(write_row(sequence, *encoded));
}

Result<void> VectorCollection::write_row(uint64_t sequence, const engine::store::EncodedRow& row) {
  auto writer = db_->begin_store_write();
  if (!writer) return std::unexpected(std::move(writer.error()));
  Store& s = **writer;
  // Old sidecars are removed before the new ones are put, because the new row may have vectors at
  // other ordinals. If a row had sidecars at ordinals 1 and 2 and the new one has only 2, the put
  // alone would leave the one at 1 behind.
  Bytes sidecars = keyspace_prefix(tag::VECTOR_SIDECAR, collection_);
  engine::store::push_integer_key(sidecars, sequence);
  // stored_entries returns copies gathered beforehand, so removing keys does not disturb the walk
  // that found them.
  for (const auto& [key, value] : stored_entries(s, sidecars)) {
    if (auto r = engine::store::lift(s.remove(key)); !r) return std::unexpected(std::move(r.error()));
  }
  if (auto r = engine::store::lift(s.put(row_key(collection_, sequence), row.bytes)); !r) return r;
  for (const auto& sidecar : row.sidecars) {
    if (auto r = engine::store::lift(s.put(vector_sidecar_key(collection_, sequence, sidecar.ordinal), sidecar.lanes));
        !r)
      return r;
  }
  return {};
}

// Goes over a copy of the rows taken at the start. For the exact and quantized families the
// builder returns the entry and the put happens here; a graph node goes through
// replace_vamana_node instead. An empty result from a builder means no entry for that row, and the
// loop moves on. Returning on an error leaves the entries of earlier rows written.
Result<void> VectorCollection::build(Family family) {
  const auto d = descriptor(family);
  const Bytes prefix = keyspace_prefix(tag::ROW, collection_);
  for (const auto& [key, row] : stored_entries(store(), prefix)) {
    const uint64_t sequence = *key_sequence(key, prefix);
    if (family == Family::ExactVector) {
      auto locator = vector::build_exact_vector_entries(*db_, d, sequence, collection_, row);
      if (!locator) return std::unexpected(std::move(locator.error()));
      if (*locator) must(engine::store::lift(store().put(vector::exact_vector_key(d.id, sequence), **locator)));
    } else if (family == Family::QuantizedVector) {
      auto entry = vector::build_quantized_entries(*db_, d, sequence, collection_, row);
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (*entry) must(engine::store::lift(store().put(vector::quantized_vector_key(d.id, sequence), **entry)));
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

// Takes the next free layout number, writes the layout, points the collection at it and then
// advances the counter. With a next layout of 2, layout 2 becomes current and the counter goes to
// 3; without that last step the next layout would reuse number 2. Stored rows are not rewritten
// and keep the layout number in their headers.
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

}  // namespace dravino::testing
