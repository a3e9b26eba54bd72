// Database: the engine's handle on one open database. It owns the page-WAL
// store and what the engine remembers between calls: the parts of the
// typed-collection header it writes back, the catalog's read caches, the
// counters written only at commit, and the two marks that decide whether a
// write may start, the poisoned mark and the access mode. One thread at a
// time uses it (the handle serialises callers); it has no lock of its own.
//
// Every store write of the engine passes the write gate, begin_store_write.
// A change made of several store writes that fails after the first one
// poisons the Database: the gate and every reader that consults the mark
// then refuse with Failed until a rollback or a reopen. Nothing is written
// when a Database ends: uncommitted counters are lost with the transaction.
//
// The class is declared here, on the floor of the catalog it keeps; its
// operations are grouped by role below, and each group names the file that
// defines it. The roles of the floors above (document writes, index builds,
// drops, the graph's edge writes and reads) are defined in their own folders,
// inside this namespace, and their request records are declared there.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/catalog/collection_names.h"
#include "core/engine/catalog/edge_tables.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/catalog/three_copies.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/clock.h"
#include "core/engine/database/collection_scan.h"
#include "core/engine/database/dense_row_json.h"
#include "core/engine/database/drop_progress.h"
#include "core/engine/database/external_keys.h"
#include "core/engine/database/graph_write_state.h"
#include "core/engine/database/index_spec.h"
#include "core/engine/database/row_change.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/kernel/resource_limits.h"

// The request records of the operations defined on floors above this one.
namespace dravino::engine::build {
struct IndexBuildBatch;  // build/index_build_batch.h
}  // namespace dravino::engine::build
namespace dravino::engine::index::graph {
struct NeighbourRequest;  // index/graph/neighbour_request.h
}  // namespace dravino::engine::index::graph
namespace dravino::engine::writes {
struct PatchEntry;  // writes/write_pass.h
struct ColumnRewrite;  // writes/column_rewrite.h
struct PassShared;
struct WritePass;
struct WritePassOutcome;
}  // namespace dravino::engine::writes

namespace dravino::engine::database {

// Writer 0, snapshot reader 1 (every write refused with ReadOnly).
enum class AccessMode : uint8_t { Writer = 0, ReadOnly = 1 };

// The entity sequence allocator of the collection that last received a new
// row, written back when another collection needs it and at commit.
struct PendingSequence {
  uint32_t collection = 0;
  uint64_t next = 0;
};

// One collection's live row count in the open transaction: the record's
// count and revision as last read, and the rows added since.
struct LiveRowCount {
  uint64_t count = 0;
  uint64_t revision = 0;
  int64_t delta = 0;
};

// The next edge id of the open transaction; dirty once an id was drawn.
struct EdgeIdCache {
  std::optional<uint64_t> next;
  bool dirty = false;
};

// A read cache a floor above keeps on the Database between calls: the
// Database owns it and drops it with itself; its keeper compares the
// generation it was filled at with store_generation() or
// graph_generation().
struct FloorReadCache {
  virtual ~FloorReadCache() = default;
};

// One collection's index registry as read at a catalog generation; stale
// once the generation moves on.
struct IndexRegistryCache {
  uint32_t collection = 0;
  uint64_t generation = 0;
  std::vector<catalog::IndexDescriptor> indexes;
};

// What CREATE INDEX asks of the catalog.
struct IndexRequest {
  uint32_t collection = 0;
  std::string name;
  std::string field;
  catalog::IndexFamily family = catalog::IndexFamily::Scalar;
  store::Kind kind = store::Kind::Text;  // of the indexed values; Text for both expression forms
  bool unique = false;
  uint64_t features = 0;  // the header bits the family needs
  bool per_index_tree = false;
  std::optional<catalog::IndexExpression> expression;
};

inline constexpr size_t MAX_INDEXES_PER_COLLECTION = 64;
inline constexpr size_t MAX_CACHED_INDEX_DESCRIPTORS = 64;

// A property graph's declaration of an edge table under a label: the table's
// descriptor (an edge table, not yet bound) and the binding it receives.
struct EdgeTypeDeclaration {
  std::string name;  // the label, the new edge type's name
  catalog::CollectionDescriptor table;
  std::string source_column;
  std::string destination_column;
  std::string property_graph;
};

// What CREATE TABLE and ALTER TABLE give for a collection: its declared
// fields in order, the type text declared for some of them, and the column
// rules.
struct CollectionDefinition {
  std::vector<store::Column> fields = {};
  std::vector<catalog::DeclaredColumnType> declared_types = {};
  std::vector<catalog::ColumnRule> column_rules = {};
};

// The bound on the edges one document delete removes with it.
inline constexpr size_t MAX_INCIDENT_EDGES = 256;

// What one batch of an entity's incident edges took: the edges removed, and
// whether the entity has none left.
struct IncidentEdgeBatch {
  size_t removed = 0;
  bool cleared = true;
};

class Database {
 public:
  // --- The core (database.cpp): construction, state, the write gate, layouts
  // and the index registry cache.
  using Store = store::pagewal::PageWalStore;
  // The store's watch groups: Vamana node and adjacency keys, the live row
  // count records, the collection-name records, and the other catalog
  // records that the Database keeps read (the header and layouts,
  // collection and index descriptors, the index owners, registry and names,
  // the graph header and name dictionary, earlier layouts).
  static constexpr size_t GRAPH_KEYS = 0;
  static constexpr size_t LIVE_COUNT_KEYS = 1;
  static constexpr size_t NAME_KEYS = 2;
  static constexpr size_t CATALOG_KEYS = 3;
  // Takes the store and the header parts its opener read; cannot fail.
  static std::unique_ptr<Database> create(std::unique_ptr<Store> store, AccessMode mode,
                                          std::optional<kernel::ResourceLimits> limits,
                                          std::optional<catalog::IndexFields> index_fields);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Store& store() { return *store_; }
  const std::filesystem::path& directory() const { return directory_; }
  AccessMode mode() const { return mode_; }
  bool poisoned() const { return poisoned_; }
  void poison() { poisoned_ = true; }
  // After work that unwound partway (an internal fault, or memory that ran
  // out, which no error reports): nothing it left in memory is trusted, so
  // the Database and its store both refuse work until a rollback has
  // replayed the log and reloaded everything, as after a failed commit.
  void poison_unwound() {
    poisoned_ = true;
    store_->poison();
  }
  // Set by every writing operation, cleared by commit.
  bool pending_writes() const { return pending_writes_; }
  void set_pending_writes() { pending_writes_ = true; }
  const Clock& clock() const { return *clock_; }
  void set_clock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }
  std::optional<uint32_t> drop_in_flight() const { return drop_in_flight_; }
  // The open BEGIN BULK scopes of SQL; a rollback closes them all.
  uint32_t bulk_depth = 0;
  // BEGIN READ ONLY of SQL: the transaction refuses writing statements
  // until COMMIT or ROLLBACK ends it; the rollback of a failed statement
  // leaves it.
  bool read_only_transaction = false;
  void set_drop_in_flight(std::optional<uint32_t> collection) { drop_in_flight_ = collection; }

  // The write gate: Failed when poisoned, then ReadOnly for a reader;
  // empties the index-descriptor read cache and moves the store generation
  // on.
  Result<Store*> begin_store_write();
  // Moves on at every write gate passed and every rollback: what was read
  // at one generation reads the same while it lasts.
  uint64_t store_generation() const { return store_generation_; }
  // Moves on at every write of a Vamana graph's node or adjacency record
  // and every rollback (the store counts the writes of their keyspaces):
  // graph nodes decoded at one generation read the same while it lasts.
  uint64_t graph_generation() const { return store_->watched_writes(GRAPH_KEYS); }
  // The vector indexes' decoded-node cache (index/vector/graph_node_cache.h).
  std::unique_ptr<FloorReadCache>& vector_read_cache() { return vector_read_cache_; }
  // The vector scans' kept copies of their entries
  // (index/vector/kept_scan_copies.h).
  std::unique_ptr<FloorReadCache>& vector_scan_cache() { return vector_scan_cache_; }
  // Whether the primary tree holds a key that begins with `prefix`: one seek.
  // Failed when poisoned; the store's failures as engine errors.
  Result<bool> prefix_has_keys(std::span<const uint8_t> prefix);

  // Layouts: three copies of the layout descriptor under 00 F0.
  Result<std::shared_ptr<const store::Layout>> layout(uint32_t layout_id);
  Result<void> write_layout(const store::Layout& layout);

  // Moves the catalog generation on and empties the registry cache.
  void invalidate_index_cache();
  uint64_t catalog_generation() const { return catalog_generation_; }
  // The registry cache is taken for the length of one row change and put
  // back; a list taken before an invalidation carries the old generation.
  std::optional<IndexRegistryCache> take_index_registry_cache();
  void put_index_registry_cache(IndexRegistryCache cache);

 private:
  // Refuses a poisoned Database.
  Result<void> check_not_poisoned() const;
  // The same bytes under the three keys, each after the write gate.
  Result<void> put_copies(const catalog::CopyKeys& keys, std::span<const uint8_t> bytes);
  // One put through the write gate.
  Result<void> gated_put(std::span<const uint8_t> key, std::span<const uint8_t> value);
  // The writer check of every write operation: Failed when poisoned, then
  // ReadOnly for a reader; marks the transaction as holding writes.
  Result<void> start_write();
  // `e`, after poisoning.
  template <typename T>
  Result<T> poison_with(Error e) {
    poisoned_ = true;
    return std::unexpected(std::move(e));
  }

 public:
  // One delete through the write gate: whether the key was there.
  Result<bool> gated_remove(std::span<const uint8_t> key);
  // The deletes of several keys through one pass of the write gate, in
  // order, stopping at the first failure.
  Result<void> gated_remove_each(std::span<const std::span<const uint8_t>> keys);

  // --- The typed-collection header (typed_header.cpp). The counters are always
  // read from the stored copies; the index fields and limits are kept as last
  // written.
  const std::optional<catalog::IndexFields>& index_fields() const { return index_fields_; }
  const std::optional<kernel::ResourceLimits>& resource_limits() const { return limits_; }
  bool has_feature(uint64_t bit) const { return index_fields_ && (index_fields_->features & bit) != 0; }
  Result<catalog::HeaderCounters> read_collection_header();
  Result<void> write_collection_header(uint32_t next_collection, uint32_t next_layout);
  // Sets one feature bit in the stored header; nothing when it is set.
  Result<void> admit_feature(uint64_t bit);

  // --- Collections and their names (collections.cpp).
  Result<catalog::CollectionDescriptor> read_collection_descriptor(uint32_t collection);
  // The same as kept in the one-entry cache: shared, so that a reader of one
  // collection after another copies nothing.
  Result<std::shared_ptr<const catalog::CollectionDescriptor>> cached_collection_descriptor(uint32_t collection);
  Result<void> write_collection_descriptor(const catalog::CollectionDescriptor& descriptor);
  // The descriptor of a collection that is not being dropped; every reader
  // and writer of a collection passes this gate.
  Result<catalog::CollectionDescriptor> live_collection(uint32_t collection);
  // The same gate, the descriptor shared with the cache.
  Result<std::shared_ptr<const catalog::CollectionDescriptor>> shared_live_collection(uint32_t collection);
  // The live collection's edge-table part; none when it has none.
  Result<std::optional<catalog::EdgeTableBinding>> live_edge_table_part(uint32_t collection);
  Result<std::vector<catalog::IndexDescriptor>> live_collection_indexes(uint32_t collection);
  Result<catalog::CollectionInfo> collection_info(uint32_t collection);
  void forget_collection_descriptor() { descriptor_cache_.reset(); }
  Result<std::vector<catalog::CollectionNameEntry>> collection_names();
  // The live collection of that name, none when no such name is recorded;
  // `public` is the default schema.
  Result<std::optional<uint32_t>> resolve_collection(std::string_view schema, std::string_view name);
  // The collection whose drop is in flight, when it holds that name: the one
  // name resolve_collection answers with the DROPPING refusal. None while no
  // drop is in flight.
  Result<std::optional<uint32_t>> dropping_collection(std::string_view schema, std::string_view name);

  // --- Schemas (schemas.cpp). `public` always exists and is never stored;
  // another schema exists while its record 10 FF name does.
  Result<bool> find_schema(std::string_view name);
  Result<void> create_schema(std::string_view name);
  // RESTRICT only: refused while the schema holds a collection.
  Result<void> drop_schema(std::string_view name);

  // --- Collection DDL (collection_ddl.cpp). Each writes the catalog inside the
  // open transaction; a failure after its first write poisons.
  // The new collection's id; it starts with next sequence 1 and a live row
  // count of 0.
  Result<uint32_t> create_collection(std::string_view schema, std::string_view name,
                                     const CollectionDefinition& definition);
  // The names of schema `public`, in byte order.
  Result<std::vector<std::string>> collections();
  Result<void> rename_collection(uint32_t collection, std::string_view name);
  // Repoints the collection at a new layout, whose id is the result; stored
  // rows keep the layout they were written with.
  Result<uint32_t> alter_collection(uint32_t collection, const CollectionDefinition& definition);

  // --- Indexes in the catalog (indexes.cpp).
  Result<catalog::IndexDescriptor> index_descriptor(uint64_t index);
  // The same through the read cache, which every write gate empties. The
  // cache holds at most MAX_CACHED_INDEX_DESCRIPTORS: a miss that finds it
  // full empties it first. A failed read leaves it as it was.
  Result<catalog::IndexDescriptor> cached_index_descriptor(uint64_t index);
  size_t cached_index_descriptor_count() const { return index_descriptor_cache_.size(); }
  Result<void> write_index_descriptor(const catalog::IndexDescriptor& descriptor);
  // The collection's indexes in id order (at most 64).
  Result<std::vector<catalog::IndexDescriptor>> index_registry(uint32_t collection);
  // Writes the header with `fields` and `counters`, the descriptor and the
  // owner, registry and name entries. A failure may leave the index half
  // registered: the caller poisons.
  Result<uint64_t> register_index(const catalog::IndexFields& fields, const catalog::HeaderCounters& counters,
                                  const catalog::IndexDescriptor& descriptor);
  // CREATE INDEX admission and registration in state Building; the new id.
  Result<uint64_t> add_index(const IndexRequest& request);

  // --- Index entries (index_entries.cpp; the unique check in
  // index/scalar/scalar_upkeep.cpp).
  // Inserts or replaces one entry. An entry that creates the per-index tree
  // or moves its root records the root in `descriptor` and its catalog copies.
  Result<void> put_index_entry(catalog::IndexDescriptor& descriptor, std::span<const uint8_t> key,
                               std::span<const uint8_t> value);
  // Whether an entry was removed; a moved root is recorded as by put.
  Result<bool> delete_index_entry(catalog::IndexDescriptor& descriptor, std::span<const uint8_t> key);
  // delete_index_entry(from) then put_index_entry(to, value), in one look at
  // the leaf where the tree allows it (kernel::BTree::try_move).
  Result<void> move_index_entry(catalog::IndexDescriptor& descriptor, std::span<const uint8_t> from,
                                std::span<const uint8_t> to, std::span<const uint8_t> value);
  // Constraint 23505 when another row holds the non-NULL scalar key in a
  // unique index.
  Result<void> check_unique_entry(const catalog::IndexDescriptor& descriptor, std::span<const uint8_t> scalar_key,
                                  uint64_t sequence);
  Result<std::optional<std::vector<uint8_t>>> index_get(const catalog::IndexDescriptor& descriptor,
                                                        std::span<const uint8_t> key);
  // A reverse cursor whose first entry is the last one at or below `key`;
  // none while the per-index tree has no page. It pins its leaf: it must go
  // before the next write or commit.
  Result<std::optional<kernel::ReverseTreeCursor>> index_range(const catalog::IndexDescriptor& descriptor,
                                                               std::span<const uint8_t> key);

 private:
  // Records a per-index tree's root after a write moved it, in the
  // descriptor and its catalog copies.
  Result<void> record_tree_root(catalog::IndexDescriptor& descriptor, uint32_t root);

 public:
  // --- The graph header and name dictionary (graph_dictionary.cpp):
  // append-only, at most 4096 names a kind.
  Result<catalog::GraphHeader> graph_header();
  Result<std::string> graph_name_descriptor(catalog::GraphNameKind kind, uint64_t id);
  // Before the first edge write: turns the graph feature on with an empty
  // dictionary, or reads the graph header when it is on.
  Result<void> begin_graph_write();
  // None for an unknown name; InvalidInput for a name outside 1..128 bytes
  // or without the graph feature.
  Result<std::optional<catalog::EdgeTypeId>> edge_type_id(std::string_view name);
  // The same for a graph context; the empty name is the base graph, 0.
  Result<std::optional<catalog::GraphContextId>> graph_context_id(std::string_view name);
  Result<std::optional<uint64_t>> lookup_graph_name(catalog::GraphNameKind kind, std::string_view name);
  // A new edge type for an unused label, bound to the declared edge table.
  // Refusals come before the first write; a failed write poisons.
  Result<catalog::EdgeTypeId> declare_edge_type(const EdgeTypeDeclaration& declaration);
  // The name's records, then `header`, which counts it. The caller poisons
  // on failure: the dictionary may be half written.
  Result<uint64_t> add_graph_name(catalog::GraphNameKind kind, uint64_t id, std::string_view name,
                                  const catalog::GraphHeader& header);
  Result<void> write_graph_name(catalog::GraphNameKind kind, uint64_t id, std::string_view name);
  Result<void> write_graph_header(const catalog::GraphHeader& header);

  // --- Rows (rows.cpp; collection scans in collection_scan.cpp).
  // The stored entity of `key`, none when the key is not stored. With
  // `vectors_as_values` the document carries its vectors as arrays, with
  // `with_sidecars` the entity lists their stored lanes. A lookup `for_write`
  // keeps the mapping's leaf in the store's range cache for the write of the
  // mapping that follows it.
  Result<std::optional<ExistingEntity>> external_key_lookup(uint32_t collection, std::string_view key,
                                                            bool with_sidecars, bool vectors_as_values,
                                                            bool for_write = false);
  // As external_key_lookup, with the document left an empty object: the
  // row's key and sidecars only, after the same checks.
  Result<std::optional<ExistingEntity>> external_key_row(uint32_t collection, std::string_view key);
  // The lookup with vectors as values and without sidecars.
  Result<std::optional<ExistingEntity>> entity_by_external_key(uint32_t collection, std::string_view key);
  // The entity's stored row decoded (with its sidecars when asked for); none
  // without a row.
  Result<std::optional<ExistingEntity>> read_stored_entity(store::EntityId id, bool vectors_as_values,
                                                           bool with_sidecars);
  // The entity's key and sidecars, with the document left an empty object,
  // after the same checks of the row as read_stored_entity; none without a
  // row.
  Result<std::optional<ExistingEntity>> read_stored_key(store::EntityId id);
  // As read_stored_key, from row bytes the caller already read.
  Result<ExistingEntity> stored_key_of(store::EntityId id, std::span<const uint8_t> row);
  // As read_stored_entity, from row bytes the caller already read.
  Result<ExistingEntity> stored_entity_of(store::EntityId id, std::span<const uint8_t> row, bool vectors_as_values,
                                          bool with_sidecars);
  // A stored row decoded by the layout it names, with `__zq_key`.
  Result<DecodedRow> decode_stored_row(store::EntityId id, std::span<const uint8_t> row, bool vectors_as_values,
                                       std::vector<store::VectorSidecar>* sidecars);
  // Whether the entity has a row: one point read.
  Result<bool> has_row(store::EntityId entity);
  // The row of an entity as a JSON object with `__zq_key`; none without a row.
  Result<std::optional<JsonValue>> get_entity_row(store::EntityId entity);
  // The rows after `after` (all rows without it), which must name this
  // collection.
  Result<CollectionScan> open_collection_scan(uint32_t collection, std::optional<store::EntityId> after);

  // --- Counters written at commit, and the commit (commit.cpp).
  // The next sequence of a collection: the pending allocator's when it holds
  // the collection, else the stored record's.
  Result<uint64_t> read_sequence_record(uint32_t collection);
  Result<void> write_sequence_record(uint32_t collection, uint64_t next);
  // Hands out the next entity sequence of a collection through the pending
  // allocator; a failure poisons.
  Result<uint64_t> allocate_entity_sequence(uint32_t collection);
  // Whether the collection's live row count is kept (the header admits the
  // records and one exists); loads it into the cache.
  Result<bool> stored_live_row_count(uint32_t collection);
  // Adds +1 or -1 rows to a kept count; nothing for a count not kept.
  Result<void> add_live_row_delta(uint32_t collection, int64_t delta);
  // The kept count with the open transaction's rows added; none when the
  // collection keeps no count.
  Result<std::optional<uint64_t>> live_row_count(uint32_t collection);
  EdgeIdCache& edge_id_cache() { return edge_ids_; }
  // Writes the pending sequence, the live row counts and the edge-id
  // allocator, then commits the store; a failure after the refusals poisons.
  Result<void> commit();

 private:
  Result<void> flush_live_row_counts();
  Result<void> flush_edge_id_allocator();

 public:
  // --- The catalog checks of open and rollback, on the store alone (open.cpp;
  // their parts in index_catalog_check.cpp and graph_catalog_check.cpp).
  // The catalog check a database must pass to open: the header, then the
  // index catalog, then the graph catalog; the header read.
  static Result<catalog::TypedCollectionHeader> open_catalog(Store& store);
  // The DROPPING collection of smallest id when the header declares a drop
  // in flight; Corrupt when it declares one and none is DROPPING.
  static Result<std::optional<uint32_t>> find_dropping_collection(Store& store,
                                                                  const catalog::TypedCollectionHeader& header);
  // The whole index catalog's consistency, on the store alone (open and
  // rollback); reads only.
  static Result<void> load_index_catalog(Store& store, const catalog::TypedCollectionHeader& header);
  // The whole graph catalog's consistency with itself and with the header's
  // graph, endpoint-set and edge-identity features, on the store alone
  // (open and rollback); reads only.
  static Result<void> load_graph_catalog(Store& store, const catalog::TypedCollectionHeader& header);

  // --- Rollback (rollback.cpp).
  // Abandons the open transaction: the store returns to its last commit,
  // every cache and uncommitted counter is dropped and the catalog is checked
  // again as at open. Success clears the poisoned mark; a failure leaves it.
  Result<void> rollback();

  // --- Following the writer (follow.cpp).
  // A reader over the writer's own commits (Store::open_follower) moves to
  // commit `sequence`: what it read before is forgotten, the catalog's
  // caches too when a catalog record moved, and then the header's parts
  // and the drop in flight are read again. A failure poisons the reader.
  Result<void> follow_commit(uint64_t sequence);

 private:
  // Every cache and uncommitted counter back to its state in a new Database:
  // the counters and what was read of rows, then the catalog's caches.
  void forget_transaction();
  void forget_reads();
  void forget_catalog();

 public:
  // --- Document writes (writes/document_writes.cpp). Each checks the writer,
  // then the collection and its arguments, and keeps every secondary index
  // current; a failure after the first store write poisons.
  // Inserts a new entity or replaces the document of a stored key; the
  // entity's identity, new or kept.
  Result<store::EntityId> put(uint32_t collection, std::string_view key, JsonValue document);
  // As put, but a stored key is a primary key violation (23505).
  Result<store::EntityId> insert(uint32_t collection, std::string_view key, JsonValue document);
  // Sets the patch's top-level members (null included) in the stored
  // document; NotFound "entity" when the key is not stored.
  Result<store::EntityId> merge_patch(uint32_t collection, std::string_view key, const JsonValue& patch);
  // As merge_patch, with the key looked up once, before the write's checks:
  // false, and nothing written or checked, when the key is not stored.
  Result<bool> merge_patch_if_stored(uint32_t collection, std::string_view key, const JsonValue& patch);
  // Removes the entity with its edges, index entries, sidecars and key;
  // false when the key is not stored.
  Result<bool> remove(uint32_t collection, std::string_view key);
  // Stamps, applies the column rules, encodes and writes one entity, new
  // when `existing` is null. A rewrite by `patch` (not empty) changed only
  // the patch's columns of the stored document, so the indexes over other
  // fields are left alone; given `existing`'s stored bytes too, the patched
  // columns are spliced into them where that writes the same bytes. A row
  // the caller spliced already (`spliced`) is written as it is, and then
  // `document` need hold only the members the moved indexes read.
  Result<store::EntityId> write_entity(const catalog::CollectionDescriptor& descriptor, std::string_view key,
                                       JsonValue document, const ExistingEntity* existing,
                                       std::span<const writes::PatchEntry> patch = {},
                                       std::span<const uint8_t> stored_row = {}, store::EncodedRow* spliced = nullptr);

 private:
  struct DocumentWrite {
    std::shared_ptr<const catalog::CollectionDescriptor> descriptor;
    std::optional<ExistingEntity> existing;
  };
  // The entity the external-key mapping of `key` names, after the
  // collection's gate; none when the key is not stored.
  Result<std::optional<store::EntityId>> mapped_entity(uint32_t collection, std::string_view key, bool for_write);
  // The writer check, the collection's gate and the document's checks of
  // put, insert and merge_patch.
  Result<std::shared_ptr<const catalog::CollectionDescriptor>> admit_document_write(uint32_t collection,
                                                                                    std::string_view key,
                                                                                    const JsonValue& document);
  // admit_document_write, then the lookup of the stored entity.
  Result<DocumentWrite> begin_document_write(uint32_t collection, std::string_view key,
                                             const JsonValue& document, bool vectors_as_values);
  // The patch's members set in the stored document, written back.
  Result<store::EntityId> write_merged(const catalog::CollectionDescriptor& descriptor, std::string_view key,
                                       const JsonValue& patch, const ExistingEntity& existing);
  // A stored entity's removal after its row was found: the incident-edge
  // cascade, index entries, sidecars, row, key and live count. Poisons on
  // failure.
  Result<void> remove_stored_entity(const ExistingEntity& entity);

 public:
  // --- Index upkeep (writes/index_upkeep.cpp).
  // Brings every index of the change's collection that is not being
  // dropped up to date with one row change, in index-id order.
  Result<void> maintain_indexes(const RowChange& change);

  // --- The UPDATE and DELETE pass (writes/write_pass.cpp). Writes every
  // candidate of the pass's query, a page at a time, until the walk ends
  // (Complete) or the budget's rows_written is reached (BudgetReached); never
  // commits. A failure after rows were written says so in an InvalidInput,
  // Corrupt or Unsupported message: those rows stay in the transaction.
  Result<writes::WritePassOutcome> update(const writes::WritePass& pass);
  // The stored row of a candidate, none when it no longer exists; InvalidInput
  // "write candidate belongs to another collection" for another collection's.
  // Without `document` only the key and the sidecars are read (a removal
  // that no index watches), the document left empty.
  Result<std::optional<ExistingEntity>> load_write_candidate(uint32_t target, store::EntityId candidate,
                                                             bool vectors_as_values, bool document = true);

 private:
  // One candidate of the pass; false when its row is gone. `row`, when
  // given, holds the candidate's stored bytes as its walk read them.
  // What the pass's candidates share, found at the first one after its
  // writer checks (which it makes too, so that their refusal comes first).
  Result<writes::PassShared> share_pass(const writes::WritePass& pass);
  Result<bool> update_candidate(uint32_t target, store::EntityId candidate, const std::vector<uint8_t>* row,
                                std::span<const writes::PatchEntry> patch, const writes::PassShared& shared);
  // Writes a spliced row over entity `id`'s stored one when it moves no
  // index: the record limit's refusal, then the row's put (which poisons on
  // failure), all that write_entity does for such a row.
  Result<void> write_spliced_row(store::EntityId id, const store::EncodedRow& row);
  Result<bool> delete_candidate(uint32_t target, store::EntityId candidate, const std::vector<uint8_t>* row,
                                bool cascade, const writes::PassShared& shared);

 public:
  // --- Index creation (build/index_creation.cpp).
  // CREATE INDEX: admits the declaration, registers the index and commits,
  // builds it over the collection's rows and commits again. An index whose
  // registration commit or build fails is rolled back and removed, the
  // removal committed, before that failure is returned; when the removal
  // fails too, its own failure is returned and the index stays building
  // until it is dropped.
  Result<void> create_index(uint32_t collection, std::string_view name, const IndexSpec& spec);
  // Admits and registers lower(field) (no member) or field->>'member'; the
  // new index id.
  Result<uint64_t> check_index_field(uint32_t collection, std::string_view name, std::string_view field,
                                     const std::optional<std::string>& member);

 private:
  // Rolls back, then drops `index` of `collection` to the end, committing
  // each step; nothing when the rollback left it unregistered.
  Result<void> remove_unbuilt_index(uint32_t collection, uint64_t index);

 public:
  // --- Index builds (build/index_build.cpp; the row batches in
  // build/index_build_batch.cpp).
  // Fills a building index with the entries of its collection's rows in
  // commits that fit the log allowance, retrying with less work when the
  // store refuses one, and marks it ready. The work count: 0 when the
  // index was ready already.
  Result<uint64_t> build_index(uint64_t index, uint64_t batch);
  // Writes one batch of a row-at-a-time build and its progress; whether
  // the scan had finished (the index is then ready).
  Result<bool> apply_build_batch(build::IndexBuildBatch batch);

  // --- Index drop (drop/index_drop.cpp). Neither operation commits: the caller
  // does.
  // Marks the index dropping (its build cursor is not kept); a failed write
  // poisons.
  Result<void> begin_drop_index(uint64_t index);
  // Removes at most 256 entries of a dropping index, in the order of its
  // family's keyspaces; true once the index is gone (its tree's last page
  // freed, its catalog records deleted, the header's count lowered). A
  // failure after the first deletion poisons.
  Result<bool> drop_index_step(uint64_t index);
  // Marks the index dropping and runs its steps to the end, committing
  // after each, so that no commit outgrows the log allowance and a crash
  // leaves a drop the next step resumes.
  Result<void> remove_index(uint64_t index);

  // --- Indexes a killed process left unfinished (build/unfinished_indexes.cpp).
  // Settles every index of a live collection that a process killed inside
  // CREATE INDEX left building, or inside a removal left dropping: the
  // build runs on from its last commit to READY, as the statement would
  // have; an index whose build fails, or that was dropping, is removed.
  // Each step commits. The C interface runs it when it opens a database.
  Result<void> finish_unfinished_indexes();

 private:
  // The index drop's last step: the tree's last page and the catalog records.
  Result<void> remove_dropped_index(const catalog::IndexDescriptor& descriptor);

 public:
  // --- Collection drop, one collection at a time (drop/collection_drop.cpp; its
  // steps in drop/collection_drop_steps.cpp). The refusals of
  // begin_drop_collection change nothing; once it writes, and in every step past
  // its first two refusals (no drop state, unreadable descriptor), a failure
  // poisons and the next step after a rollback redoes the work.
  // Commits the collection DROPPING: from then on only the steps reach it.
  Result<void> begin_drop_collection(uint32_t collection, catalog::DropMode mode);
  // One bounded step of the drop, recorded in the descriptor; no commit.
  Result<DropProgress> drop_collection_step(uint32_t collection);
  // Steps and commits until the collection is gone, whether its drop began
  // in this session or before a crash or a failed run; the entries removed
  // in all.
  Result<uint64_t> drop_collection(uint32_t collection);
  // The graph contexts whose edges have an end among the collection's rows.
  Result<ContextProbe> probe_edge_contexts(uint32_t collection);
  // "(base graph)" for context 0, else the context's name.
  Result<std::string> graph_context_name(uint64_t context);
  // Forgets the collection's live row count, cached and stored.
  Result<void> delete_live_row_count(uint32_t collection);

 private:
  // The parts of the collection drop.
  Result<void> publish_dropping(catalog::CollectionDescriptor descriptor);
  Result<DropProgress> record_drop_progress(catalog::CollectionDescriptor descriptor, catalog::DropPhase phase,
                                            uint64_t removed);
  Result<DropProgress> drop_indexes_step(const catalog::CollectionDescriptor& descriptor);
  Result<DropProgress> drop_keyspace_batch(const catalog::CollectionDescriptor& descriptor, uint8_t tag);
  Result<DropProgress> drop_rows_batch(const catalog::CollectionDescriptor& descriptor);
  Result<DropProgress> finish_collection_drop(const catalog::CollectionDescriptor& descriptor);
  // Removes the layouts that `records` (earlier-layout keys) name, with them.
  Result<DropProgress> drop_earlier_layouts(const catalog::CollectionDescriptor& descriptor,
                                            std::span<const std::vector<uint8_t>> records);
  Result<bool> prove_endpoint_sets_empty(const catalog::CollectionDescriptor& descriptor);
  // The graph contexts with edges under either prefix ('q' first, then
  // 'r'), one seek per (entity, context) run, at most `seeks` a direction.
  Result<ContextProbe> probe_contexts(const std::array<std::vector<uint8_t>, 2>& prefixes, size_t seeks);
  // "{n} context(s) hold such edges: `a`, `b`", and the note of a probe that
  // stopped early.
  Result<std::string> describe_edge_contexts(const ContextProbe& probe);

 public:
  // --- Edge checks (index/graph/edge_checks.cpp).
  // May the entity be an end of a new edge? NotFound "graph endpoint" or
  // the refusal of the collection whose drop is in flight.
  Result<void> check_edge_endpoint(store::EntityId entity);
  // Whether the tuple's id-less edge is stored.
  Result<bool> edge_exists(const catalog::EdgeKey& key);
  // Whether the edge is stored whole: false when neither entry is, Corrupt
  // when only one is or either is damaged.
  Result<bool> read_edge_pair(const catalog::EdgeKey& key, uint64_t edge_id);

 private:
  // The EdgeProperties of `properties`, refused when the encoding plus 64
  // bytes exceeds the configured record limit.
  Result<std::vector<uint8_t>> encode_edge_within_limit(const JsonValue& properties) const;
  // The prologue of a write to one stored edge: the writer check, then the
  // graph header, which must know the edge's type and context.
  Result<void> begin_edge_write(const catalog::EdgeKey& key);

 public:
  // --- Edge entries, edge ids and endpoint sets (index/graph/edge_writes.cpp).
  // Writes (or replaces) the id-less primary and reverse entries.
  Result<void> put_edge_entries(const catalog::EdgeKey& key, std::span<const uint8_t> properties);
  // An id-less edge; `existed` tells whether it was stored already.
  Result<catalog::EdgeKey> write_new_edge(const catalog::EdgeKey& key, std::span<const uint8_t> properties,
                                          bool existed);
  // Draws the next edge id and writes the edge with it.
  Result<std::pair<catalog::EdgeKey, uint64_t>> allocate_edge_id(const catalog::EdgeKey& key,
                                                                 std::span<const uint8_t> properties);
  Result<bool> endpoint_sets_enabled();
  Result<void> record_endpoints(const catalog::EdgeKey& key);
  // Removes the endpoint-set members whose last edge went with `edges`.
  Result<void> retire_endpoints(std::span<const catalog::EdgeKey> edges);

  // --- The incident-edge cascade of a deleted document
  // (index/graph/incident_edges.cpp).
  // Removes every edge of the entity, at most 256, checking all before
  // removing any; a failure after the first removal poisons.
  Result<void> cascade_incident_edges(store::EntityId entity);
  // The same without the refusal: an entity with more than `limit` edges
  // loses the first `limit` found (none when `limit` is 0).
  Result<IncidentEdgeBatch> cascade_incident_edge_batch(store::EntityId entity, size_t limit);
  FreshEntities& fresh_entities() { return fresh_entities_; }

 private:
  // The incident-edge cascade of at most `limit` edges; with `refuse_more`
  // an entity with more is refused, else its first `limit` go.
  Result<IncidentEdgeBatch> remove_incident_edges(store::EntityId entity, size_t limit, bool refuse_more);

 public:
  // --- Neighbour lists and edge counts (index/graph/neighbours.cpp): none takes
  // the writer or writes.
  // The value of an edge's primary entry (Corrupt "an edge's primary posting
  // is missing").
  Result<std::vector<uint8_t>> read_primary_edge(const catalog::EdgeKey& key, uint64_t edge_id);
  // The distinct other ends in (collection, sequence) order; InvalidInput
  // past the request's limit, NotFound "graph endpoint" for a start without
  // edges and without a row.
  Result<std::vector<store::EntityId>> neighbours(const index::graph::NeighbourRequest& request);
  // One direction of `neighbours`, appending to `list` and counting entries
  // in `work`.
  Result<void> collect_neighbours(const catalog::GraphHeader& header, const index::graph::NeighbourRequest& request,
                                  uint8_t direction, std::vector<store::EntityId>& list, uint64_t& work);
  // Every primary edge entry of every context and type.
  Result<uint64_t> count_edges();
  // Whether any edge is stored: one key read.
  Result<bool> has_edges();

  // --- The entities at one end of an edge type
  // (index/graph/endpoint_entities.cpp).
  // The entities of `collection` that are the source (direction 0) or the
  // destination (1) of an edge of `edge_type` in the base graph, ascending
  // by sequence, at most 1,048,576; charged to a meter over `budget`.
  Result<std::vector<store::EntityId>> endpoint_entities(uint32_t collection, catalog::EdgeTypeId edge_type,
                                                         uint8_t direction, const run::QueryBudget& budget,
                                                         const run::InterruptCheck* interrupt);

  // --- Link and unlink: the id-less edges of the base graph
  // (index/graph/link.cpp). Refusals come before the first write; a failed write
  // poisons.
  // Creates or rewrites the edge of (source, type, destination), the type
  // named and made on first use.
  Result<catalog::EdgeKey> link(store::EntityId source, std::string_view edge_type, store::EntityId destination,
                                const JsonValue& properties);
  // The writing half of link: the new name and the header counting it, when
  // given, then the edge.
  Result<catalog::EdgeKey> commit_link(const std::optional<catalog::GraphNameDescriptor>& new_name,
                                       const catalog::GraphHeader& header, const catalog::EdgeKey& key,
                                       std::span<const uint8_t> properties, bool existed);
  // Refuses an edge type bound to an edge table.
  Result<void> refuse_edge_table_type(catalog::EdgeTypeId edge_type);
  // Removes every edge of (source, type, destination) in the base graph;
  // false when the type is unknown or the tuple has none.
  Result<bool> unlink(store::EntityId source, std::string_view edge_type, store::EntityId destination);
  // Every edge of the tuple, id-less and with ids, at most 65,536.
  Result<bool> unlink_tuple(const catalog::EdgeKey& key);
  // Removes the listed edges of one tuple (id 0: the id-less one), then
  // retires the endpoint-set members left without an edge. The caller
  // poisons on failure.
  Result<bool> delete_edge(const catalog::EdgeKey& key, std::span<const uint64_t> edge_ids, bool retire);

  // --- Edge tables: declaration and bindings
  // (index/graph/edge_table_bindings.cpp).
  // Declares an existing, empty table an edge table, not yet bound.
  Result<void> create_edge_table(uint32_t table, std::vector<catalog::EdgeTableReference> references,
                                 std::vector<std::string> key_columns);
  // Admits the edge-table feature on first use, then writes the descriptor.
  Result<void> write_edge_table_binding(const catalog::CollectionDescriptor& descriptor);
  Result<catalog::ResolvedEdgeTable> edge_table_binding(uint32_t table);
  // Through a cache that rollback and every new binding empty.
  Result<catalog::EdgeTableBindingMap> edge_table_bindings();
  void forget_edge_table_bindings() { edge_table_bindings_.reset(); }
  // The tables a property graph declared, ascending.
  Result<std::vector<uint32_t>> edge_tables_of_graph(std::string_view property_graph);

  // --- Edge tables: reads (index/graph/edge_table_reads.cpp). Reads start at
  // one end, at most 65,536 edges.
  Result<std::vector<catalog::EdgeRow>> edges_at_end(const catalog::ResolvedEdgeTable& table, store::EntityId entity,
                                                     uint8_t direction);
  // The stored edge with the new edge's primary key, if any.
  Result<std::optional<catalog::EdgeRow>> select_edges_by_end(const catalog::ResolvedEdgeTable& table,
                                                              const catalog::EdgeKey& key, const JsonValue& properties);
  // The edges a WHERE object (column = value, ANDed) selects; it names an end.
  Result<std::vector<catalog::EdgeRow>> select_edges(const catalog::ResolvedEdgeTable& table, const JsonValue& filter);

  // --- Edge tables: updates and deletes (index/graph/edge_table_edits.cpp).
  // False when the edge no longer exists; writes nothing then.
  Result<bool> update_edge(const catalog::EdgeKey& key, uint64_t edge_id, const JsonValue& properties);
  Result<void> rewrite_edge_properties(const catalog::EdgeKey& key, uint64_t edge_id,
                                       std::span<const uint8_t> properties);
  Result<std::pair<catalog::EdgeKey, uint64_t>> update_one_edge(const catalog::EdgeKey& key, uint64_t edge_id,
                                                                const JsonValue& properties);
  // Each row's edge rewritten with its properties, in order; the count.
  Result<uint64_t> update_edges(std::span<const catalog::EdgeRow> rows);
  // One edge; the caller poisons on failure.
  Result<bool> delete_edges(const catalog::EdgeKey& key, uint64_t edge_id, bool retire);

  // --- Edge tables: inserts (index/graph/edge_table_inserts.cpp).
  // The edge a row describes and its properties; writes nothing.
  Result<std::pair<catalog::EdgeKey, JsonValue>> edge_from_row(const catalog::ResolvedEdgeTable& table,
                                                               const JsonValue& row);
  // Writes the edge: id-less when the table's key is exactly its two ends,
  // else with a new edge id. The key and the id (0 for none).
  Result<std::pair<catalog::EdgeKey, uint64_t>> insert_edge(const catalog::ResolvedEdgeTable& table,
                                                            const catalog::EdgeKey& key, const JsonValue& properties);

 private:
  Database(std::unique_ptr<Store> store, AccessMode mode, std::optional<kernel::ResourceLimits> limits,
           std::optional<catalog::IndexFields> index_fields);

  std::unique_ptr<Store> store_;
  std::filesystem::path directory_;
  AccessMode mode_;
  bool poisoned_ = false;
  bool pending_writes_ = false;
  std::shared_ptr<Clock> clock_;

  std::optional<kernel::ResourceLimits> limits_;
  std::optional<catalog::IndexFields> index_fields_;

  std::shared_ptr<const catalog::CollectionDescriptor> descriptor_cache_;
  std::shared_ptr<const store::Layout> layout_cache_;
  std::vector<std::pair<uint64_t, catalog::IndexDescriptor>> index_descriptor_cache_;
  uint64_t catalog_generation_ = 0;
  uint64_t store_generation_ = 0;
  std::unique_ptr<FloorReadCache> vector_read_cache_;
  std::unique_ptr<FloorReadCache> vector_scan_cache_;
  std::optional<IndexRegistryCache> registry_cache_;
  std::optional<catalog::GraphHeader> graph_header_cache_;
  // The graph names already looked up, per kind: the dictionary only grows,
  // so an entry stays true until a rollback drops what the transaction wrote.
  std::array<std::map<std::string, uint64_t, std::less<>>, 2> graph_names_;
  std::optional<uint32_t> drop_in_flight_;

  // The name resolve_collection last found, its collection and the store's
  // count of collection-name record writes then: while that count stands
  // still, the name's record reads the same and need not be looked up.
  struct ResolvedName {
    std::string schema;
    std::string name;
    uint32_t collection = 0;
    uint64_t writes = 0;
  };
  std::optional<ResolvedName> resolved_name_;

  std::optional<PendingSequence> pending_sequence_;
  // The sequence record the last commit wrote, and the store's count of
  // primary-tree writes after it: while that count stands still, the record
  // reads the same, so the next transaction need not read its three copies.
  std::optional<PendingSequence> committed_sequence_;
  uint64_t committed_sequence_writes_ = 0;
  std::map<uint32_t, LiveRowCount> live_row_counts_;
  // The live row counts as the last commits left them (delta 0), and the
  // store's count of live-row-count record writes after the last commit:
  // while that count stands still, no record changed, and a transaction
  // takes its counts from here instead of reading the records.
  std::map<uint32_t, LiveRowCount> committed_live_counts_;
  uint64_t committed_live_counts_writes_ = 0;
  EdgeIdCache edge_ids_;
  FreshEntities fresh_entities_;
  EndpointSetState endpoints_;
  std::optional<catalog::EdgeTableBindingMap> edge_table_bindings_;
  std::optional<EndpointProofResume> endpoint_proof_;
};

}  // namespace dravino::engine::database
