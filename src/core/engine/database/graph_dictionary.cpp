// The graph name dictionary: edge type and graph context names of 1..128
// bytes mapped to ids 1, 2, 3, ... per kind, append-only. A name is three
// descriptor copies (07 kind copy I(id)) and a lookup entry (12 kind name:
// I(id)); the graph header (06 copy) counts them and holds the next ids. The
// name's records are always written before the header that counts them. The
// graph header is read through a cache that every rollback empties.
#include <fmt/format.h>

#include "core/engine/catalog/graph_catalog.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::database {

using catalog::EdgeTypeId;
using catalog::GraphContextId;
using catalog::GraphHeader;
using catalog::GraphNameKind;
using catalog::MAX_GRAPH_NAME_BYTES;
using catalog::MAX_GRAPH_NAMES;

namespace {

// Length is counted in bytes, not characters: 65 two-byte characters make 130 bytes and are
// refused. Whether the bytes are valid UTF-8 is not looked at here. `what` opens the message, so
// one check serves edge types, contexts and the dictionary's own writes.
Result<void> check_name_length(std::string_view what, std::string_view name) {
  if (name.empty() || name.size() > MAX_GRAPH_NAME_BYTES) {
    return std::unexpected(Error::invalid_input_owned(fmt::format("{} requires 1..128 UTF-8 bytes", what)));
  }
  return {};
}

// The read-only resolution of a name of `kind`: none when it is unknown.
template <typename Id>
Result<std::optional<Id>> resolve_graph_name(Database& db, GraphNameKind kind, std::string_view what,
                                             std::string_view name) {
  if (auto r = check_name_length(what, name); !r) return std::unexpected(std::move(r.error()));
  // Only the refusal matters here, the header itself is dropped: without the graph feature or with
  // an unreadable header the caller gets an error, not the "unknown name" answer.
  if (auto header = db.graph_header(); !header) return std::unexpected(std::move(header.error()));
  auto id = db.lookup_graph_name(kind, name);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::nullopt;
  return Id{**id};
}

}  // namespace

// Makes the graph usable for the write that has just started. The first graph write sets the
// feature bit and stores an empty graph header; later ones only confirm that the header can be
// read.
Result<void> Database::begin_graph_write() {
  if (auto r = start_write(); !r) return r;
  if (has_feature(catalog::FEATURE_GRAPH)) {
    auto header = graph_header();
    if (!header) return std::unexpected(std::move(header.error()));
    return {};
  }
  // The collection header is rewritten below for the sake of one feature bit, so its two counters
  // are read first and put back unchanged.
  auto counters = read_collection_header();
  if (!counters) return std::unexpected(std::move(counters.error()));
  catalog::IndexFields fields = index_fields_.value_or(catalog::IndexFields{});
  fields.features |= catalog::FEATURE_GRAPH;
  // The bit goes into the member before the write, which is passed only the counters. From here on
  // memory is ahead of the store, which is why a failed write poisons the database instead of just
  // returning its error.
  index_fields_ = fields;
  if (auto r = write_collection_header(counters->next_collection, counters->next_layout); !r) {
    return poison_with<void>(std::move(r.error()));
  }
  // The open-time check loads a graph header whenever the feature bit is set, so the bit must not
  // be stored without one.
  if (auto r = write_graph_header(GraphHeader{}); !r) return poison_with<void>(std::move(r.error()));
  return {};
}

Result<std::optional<EdgeTypeId>> Database::edge_type_id(std::string_view name) {
  return resolve_graph_name<EdgeTypeId>(*this, GraphNameKind::EdgeType, "edge type name", name);
}

Result<std::optional<GraphContextId>> Database::graph_context_id(std::string_view name) {
  // The empty name is the base graph.
  if (name.empty()) {
    // The base graph still needs the graph feature and a readable header. Its id 0 cannot clash
    // with a named context, because a lookup entry holding 0 is refused as corrupt.
    if (auto header = graph_header(); !header) return std::unexpected(std::move(header.error()));
    return GraphContextId{0};
  }
  return resolve_graph_name<GraphContextId>(*this, GraphNameKind::Context, "graph context name", name);
}

// Finds the id of a name, none when it has no lookup entry. An id read from the store is cached
// only after its descriptor has confirmed the name, so a cache hit needs no second check.
Result<std::optional<uint64_t>> Database::lookup_graph_name(GraphNameKind kind, std::string_view name) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto& known = graph_names_[static_cast<size_t>(kind)];
  if (const auto cached = known.find(name); cached != known.end()) return cached->second;
  auto value = store::lift(store_->get(catalog::graph_name_lookup_key(kind, name)));
  if (!value) return std::unexpected(std::move(value.error()));
  // A miss is not cached, so a name declared later is found by the next lookup.
  if (!*value) return std::nullopt;
  size_t position = 0;
  auto id = store::decode_integer_key(**value, position);
  if (!id) return std::unexpected(std::move(id.error()));
  // The value must be one nonzero integer with nothing after it; trailing bytes leave `position`
  // short of the size.
  if (*id == 0 || position != (*value)->size()) return std::unexpected(Error::corrupt("graph name lookup value"));
  auto stored = graph_name_descriptor(kind, *id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored != name) return std::unexpected(Error::corrupt("graph name lookup descriptor mismatch"));
  known.emplace(name, *id);
  return *id;
}

// Gives a new edge type the next free id and binds its table to it. Every refusal of the input
// comes before the first write and returns a plain error; from add_graph_name on a failure may
// leave some records written, so it poisons the database.
Result<EdgeTypeId> Database::declare_edge_type(const EdgeTypeDeclaration& declaration) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_name_length("edge type name", declaration.name); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto header = graph_header();
  if (!header) return std::unexpected(std::move(header.error()));
  auto existing = lookup_graph_name(GraphNameKind::EdgeType, declaration.name);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (*existing) return std::unexpected(Error::already_exists());
  if (header->edge_type_count >= MAX_GRAPH_NAMES) {
    return std::unexpected(Error::invalid_input("graph name dictionary limit is 4096"));
  }
  // Taking this id would wrap the next one to 0, which is never a valid id.
  if (header->next_edge_type == UINT64_MAX) {
    return std::unexpected(Error::invalid_input("graph name identities exhausted"));
  }
  // With next_edge_type 5 and edge_type_count 4, the new type gets id 5 and the header to be
  // stored holds 6 and 5.
  const EdgeTypeId id{header->next_edge_type};
  GraphHeader next = *header;
  ++next.next_edge_type;
  ++next.edge_type_count;

  // The bound descriptor is built and encoded before anything is written: a
  // binding the descriptor cannot hold is refused without a name left behind
  // that no table carries and that a retry would find taken.
  catalog::CollectionDescriptor table = declaration.table;
  if (!table.edge_table) {
    return std::unexpected(Error::invalid_input_owned(fmt::format("`{}` is not an edge table", table.name)));
  }
  table.edge_table->binding = catalog::EdgeTypeBinding{declaration.source_column, declaration.destination_column,
                                                       declaration.property_graph, id};
  if (auto encoded = table.encode(); !encoded) return std::unexpected(std::move(encoded.error()));

  if (auto r = add_graph_name(GraphNameKind::EdgeType, id.value, declaration.name, next); !r) {
    return poison_with<EdgeTypeId>(std::move(r.error()));
  }
  if (auto r = write_collection_descriptor(table); !r) return poison_with<EdgeTypeId>(std::move(r.error()));
  // Bindings remembered from before this write do not include the new one.
  forget_edge_table_bindings();
  return id;
}

Result<uint64_t> Database::add_graph_name(GraphNameKind kind, uint64_t id, std::string_view name,
                                          const GraphHeader& header) {
  // The header is checked before the name is written, so that a refusal
  // leaves no name behind that no header counts.
  catalog::check_readable(catalog::decode_graph_header(catalog::encode_graph_header(header)), "graph header");
  if (auto r = write_graph_name(kind, id, name); !r) return std::unexpected(std::move(r.error()));
  if (auto r = write_graph_header(header); !r) return std::unexpected(std::move(r.error()));
  return id;
}

// Stores the descriptor copies first and the lookup entry last, so the entry is not written unless
// the descriptor it points to was.
Result<void> Database::write_graph_name(GraphNameKind kind, uint64_t id, std::string_view name) {
  if (auto r = check_name_length("graph name", name); !r) return r;
  const auto slot = catalog::encode_graph_name_descriptor({kind, id, std::string(name)});
  catalog::check_readable(catalog::decode_graph_name_copy(kind, id, slot), "graph name descriptor");
  const auto keys =
      catalog::copy_keys([&](uint8_t copy) { return catalog::graph_name_descriptor_key(kind, copy, id); });
  if (auto r = put_copies(keys, slot); !r) return r;
  return gated_put(catalog::graph_name_lookup_key(kind, name), store::encode_integer_key(id));
}

Result<void> Database::write_graph_header(const GraphHeader& header) {
  const auto slot = catalog::encode_graph_header(header);
  catalog::check_readable(catalog::decode_graph_header(slot), "graph header");
  // Emptied before the put, so that after a failed write the next graph_header call reads the
  // store rather than an outdated header. The new header is cached only once its copies are
  // written.
  graph_header_cache_.reset();
  if (auto r = put_copies(catalog::copy_keys(catalog::graph_header_key), slot); !r) return r;
  graph_header_cache_ = header;
  return {};
}

using catalog::GraphHeader;
using catalog::GraphNameKind;

Result<GraphHeader> Database::graph_header() {
  if (!has_feature(catalog::FEATURE_GRAPH))
    return std::unexpected(Error::invalid_input("graph feature is not enabled"));
  if (graph_header_cache_) return *graph_header_cache_;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto header = catalog::load_graph_header(*store_);
  // A failed load leaves the cache empty, so the next call tries the store again.
  if (header) graph_header_cache_ = *header;
  return header;
}

// Reads the store on every call; lookup_graph_name uses it to check that an id leads back to the
// name it was found under.
Result<std::string> Database::graph_name_descriptor(GraphNameKind kind, uint64_t id) {
  return catalog::load_graph_name(*store_, kind, id);
}

}  // namespace dravino::engine::database
