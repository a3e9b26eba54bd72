// The open-time check of the index catalog: five passes over the primary
// tree that prove the global owner entries (04), the descriptor copies (03),
// the collections' registries (05), the index names (11) and the family
// keyspaces consistent with each other and with the header's features. It
// reads only, builds nothing and repairs nothing: the first inconsistency is
// the result.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/kernel/be_bytes.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::database {

namespace {

using Store = store::pagewal::PageWalStore;
using kernel::EntryView;
using store::decode_integer_key;
using store::pagewal::prefix_present;
using store::pagewal::walk_prefix;

// Three outcomes stay apart here: a failed read is an error, an absent key is an empty optional,
// and a present key gives its bytes. The passes return the first as it is and turn an unexpected
// second into a corruption error.
Result<std::optional<std::vector<uint8_t>>> get(Store& store, std::span<const uint8_t> key) {
  return store::lift(store.get(key));
}

// One row of the admission table: where applies is true, bit must be set in the header's features,
// or refusal becomes the text of the corruption error.
struct Admission {
  bool applies;
  uint64_t bit;
  const char* refusal;
};

// Every stored format a descriptor uses must have been admitted.
Result<void> check_admission(const catalog::IndexDescriptor& d, uint64_t features) {
  using ExpressionKind = catalog::IndexExpression::Kind;
  // The rows are independent and one descriptor can match several. A JsonMember expression index
  // with a tree of its own needs the expression, JSON path and per-index tree features together,
  // besides the one of its family if that has a row. A family without a row needs no feature for
  // itself.
  const Admission admissions[] = {
      {d.family == catalog::IndexFamily::ExactVector, catalog::FEATURE_EXACT_VECTOR,
       "exact vector descriptor without feature admission"},
      {d.family == catalog::IndexFamily::SpatialPoint, catalog::FEATURE_SPATIAL_POINT,
       "spatial point descriptor without feature admission"},
      {d.family == catalog::IndexFamily::Text, catalog::FEATURE_TEXT, "text descriptor without feature admission"},
      {d.family == catalog::IndexFamily::QuantizedVector, catalog::FEATURE_QUANTIZED_VECTOR,
       "quantized vector descriptor without feature admission"},
      {d.family == catalog::IndexFamily::SpatialGeometry, catalog::FEATURE_SPATIAL_GEOMETRY,
       "spatial geometry descriptor without feature admission"},
      {d.family == catalog::IndexFamily::VamanaGraph, catalog::FEATURE_VAMANA,
       "vamana graph descriptor without feature admission"},
      {d.expression.has_value(), catalog::FEATURE_EXPRESSION_INDEX,
       "expression index descriptor without feature admission"},
      {d.expression && d.expression->kind == ExpressionKind::JsonMember, catalog::FEATURE_JSON_PATH_INDEX,
       "JSON path expression index descriptor without feature admission"},
      {d.tree.has_value(), catalog::FEATURE_PER_INDEX_TREE, "per-index tree descriptor without feature admission"},
  };
  // Rows are tried in table order, so when several features are missing the earliest row decides
  // the message.
  for (const auto& a : admissions) {
    if (a.applies && (features & a.bit) == 0) return std::unexpected(Error::corrupt(a.refusal));
  }
  return {};
}

// The indexed field must still be a column of the kind the index reads.
Result<void> check_field(Store& store, const catalog::IndexDescriptor& d) {
  // The collection descriptor leads to the layout: the keys of the layout copies are built from
  // its layout_id, so it has to be read and identified first.
  auto collection = catalog::read_three_copies<catalog::CollectionDescriptor>(
      store, catalog::collection_copy_keys(d.collection), catalog::CollectionDescriptor::decode);
  if (!collection) return std::unexpected(std::move(collection.error()));
  // The copies were looked up under d.collection, so another id inside them means that the record
  // belongs to a different key.
  if (collection->id != d.collection) return std::unexpected(Error::corrupt("indexed collection identity"));
  auto layout = catalog::read_three_copies<store::Layout>(store, catalog::layout_copy_keys(collection->layout_id),
                                                          catalog::decode_stored_layout);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // For an expression index the column kind follows from the expression and not from d.kind: Lower
  // reads a Text column, the other expression a Json column. A JsonMember index on a field "doc"
  // thus passes only if "doc" is a Json column.
  store::Kind wanted = d.kind;
  if (d.expression) {
    wanted = d.expression->kind == catalog::IndexExpression::Kind::Lower ? store::Kind::Text : store::Kind::Json;
  }
  // Name and kind must match on the same column. A column that kept its name but has another kind
  // counts as not found.
  const bool found = std::ranges::any_of(layout->columns,
                                         [&](const store::Column& c) { return c.name == d.field && c.kind == wanted; });
  if (layout->id != collection->layout_id || !found) return std::unexpected(Error::corrupt("index field/layout mismatch"));
  return {};
}

// Pass 1: every owner entry names a readable, admitted descriptor whose
// registry and name entries exist and whose field its collection still has.
Result<uint32_t> check_owner_entries(Store& store, const catalog::TypedCollectionHeader& header) {
  // A header without index fields stands for a database without indexes, so a single owner entry
  // is already a contradiction. The 0 returned here makes passes 3 and 4 insist that the registry
  // and name keyspaces are empty too.
  if (!header.index_fields) {
    auto present = prefix_present(store, std::array{catalog::tag::INDEX_OWNER});
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) return std::unexpected(Error::corrupt("index registry without feature envelope"));
    return 0;
  }
  const catalog::IndexFields& fields = *header.index_fields;
  uint32_t count = 0;
  auto walked =
      walk_prefix(store, std::array{catalog::tag::INDEX_OWNER}, [&](const EntryView& entry) -> Result<void> {
        // Decoding starts behind the tag byte and moves position forward; it must end exactly at
        // the end of the key, so trailing bytes are refused.
        size_t position = 1;
        auto id = decode_integer_key(entry.key, position);
        // add_index takes the allocator's value as the new id and then raises the allocator by
        // one, so an id in use lies below it. With an allocator of 5, ids 1 to 4 pass, while 0 and
        // 5 are corrupt. The value is the collection id in four bytes.
        if (!id || position != entry.key.size() || *id == 0 || *id >= fields.allocator || entry.value.size() != 4) {
          return std::unexpected(Error::corrupt("index registry entry"));
        }
        auto descriptor = catalog::load_index_descriptor(store, *id);
        if (!descriptor) return std::unexpected(std::move(descriptor.error()));
        if (auto r = check_admission(*descriptor, fields.features); !r) return r;
        // The owner's value and the descriptor both state the collection. They are compared before
        // the registry and name keys are built from the descriptor's side.
        if (!std::ranges::equal(entry.value, kernel::be_bytes<uint32_t>(descriptor->collection)))
          return std::unexpected(Error::corrupt("index registry collection"));
        auto registry = get(store, catalog::index_registry_key(descriptor->collection, *id));
        if (!registry) return std::unexpected(std::move(registry.error()));
        const std::span<const uint8_t> name(reinterpret_cast<const uint8_t*>(descriptor->name.data()),
                                            descriptor->name.size());
        auto named = get(store, catalog::index_name_key(descriptor->collection, name));
        if (!named) return std::unexpected(std::move(named.error()));
        // Both entries are tested for presence before they are dereferenced, and that order has to
        // stay. The registry entry carries no value, as its key says everything; the name entry
        // must lead back to this same id.
        if (!*registry || !(*registry)->empty() || !*named || **named != store::encode_integer_key(*id)) {
          return std::unexpected(Error::corrupt("index catalog mapping"));
        }
        if (auto r = check_field(store, *descriptor); !r) return r;
        // Tested before the increment, so the count cannot wrap to a small number that happens to
        // equal the header's.
        if (count == UINT32_MAX) return std::unexpected(Error::corrupt("index count overflow"));
        ++count;
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // The walk sees only the entries that are there; the header's count exposes a lost one. If the
  // header says 3 and two owner entries remain, the check fails here.
  if (count != fields.count) return std::unexpected(Error::corrupt("index registry count"));
  return count;
}

// Pass 2: no descriptor copy outlives its owner entry.
Result<void> check_descriptor_copies(Store& store) {
  return walk_prefix(store, std::array{catalog::tag::INDEX_DESCRIPTOR}, [&](const EntryView& entry) -> Result<void> {
    // The key is the tag, a copy number from 0 to 2 and the index id. The length test comes first
    // because it makes reading key[1] valid and leaves at least one byte for the id.
    if (entry.key.size() < 3 || entry.key[1] > 2) return std::unexpected(Error::corrupt("index replica key"));
    size_t position = 2;
    auto id = decode_integer_key(entry.key, position);
    if (!id) return std::unexpected(std::move(id.error()));
    if (*id == 0 || position != entry.key.size()) return std::unexpected(Error::corrupt("index replica identity"));
    auto decoded = catalog::IndexDescriptor::decode(entry.value);
    // Only an Unsupported result ends the walk at this point. A copy that fails to decode in
    // another way still goes on to the owner check, which needs nothing but the id from the key.
    if (!decoded && decoded.error().kind() == Error::Kind::Unsupported) {
      return std::unexpected(std::move(decoded.error()));
    }
    // Owner keys end with the id, so this prefix is the complete key and a plain get finds the
    // entry.
    auto owner = get(store, catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, *id));
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!*owner) return std::unexpected(Error::corrupt("orphan index descriptor"));
    return {};
  });
}

// Pass 3: every registry entry has its owner entry, at most 64 a collection.
Result<void> check_registries(Store& store, uint32_t indexes) {
  uint32_t total = 0;
  std::optional<uint32_t> run_collection;
  size_t run = 0;
  auto walked =
      walk_prefix(store, std::array{catalog::tag::INDEX_REGISTRY}, [&](const EntryView& entry) -> Result<void> {
        size_t position = 1;
        auto collection = catalog::decode_key_collection(entry.key, position);
        if (!collection) return std::unexpected(std::move(collection.error()));
        auto id = decode_integer_key(entry.key, position);
        if (!id || position != entry.key.size() || !entry.value.empty()) {
          return std::unexpected(Error::corrupt("orphan collection index mapping"));
        }
        auto owner = get(store, catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, *id));
        if (!owner) return std::unexpected(std::move(owner.error()));
        // The owner must exist and name the same collection, as four big-endian bytes: collection
        // 258 is 00 00 01 02. An index listed under a second collection therefore fails here.
        if (!*owner || **owner != kernel::be_bytes<uint32_t>(*collection)) {
          return std::unexpected(Error::corrupt("orphan collection index mapping"));
        }
        // Keys arrive in order with the collection ahead of the id, so the entries of one
        // collection are adjacent and one counter is enough. Collections 7, 7, 9 give runs of 1,
        // 2, 1. The first entry starts at 1 because an empty optional equals no collection.
        run = run_collection == *collection ? run + 1 : 1;
        run_collection = *collection;
        if (run > MAX_INDEXES_PER_COLLECTION) return std::unexpected(Error::corrupt("collection index count exceeds 64"));
        if (total == UINT32_MAX) return std::unexpected(Error::corrupt("index mapping count overflow"));
        ++total;
        return {};
      });
  if (!walked) return walked;
  // Pass 1 went from owners to registry entries and this walk went the other way; equal totals
  // close the match.
  if (total != indexes) return std::unexpected(Error::corrupt("collection index mapping count"));
  return {};
}

// Pass 4: every name entry names an existing index of that collection and
// name.
Result<void> check_names(Store& store, uint32_t indexes) {
  uint32_t total = 0;
  auto walked = walk_prefix(store, std::array{catalog::tag::INDEX_NAME}, [&](const EntryView& entry) -> Result<void> {
    size_t position = 1;
    auto collection = catalog::decode_key_collection(entry.key, position);
    if (!collection) return std::unexpected(std::move(collection.error()));
    // The name has no length or terminator of its own: it is whatever follows the collection in
    // the key.
    const std::string_view name(reinterpret_cast<const char*>(entry.key.data() + position),
                                entry.key.size() - position);
    if (auto utf8 = store::check_utf8(name); !utf8) return std::unexpected(std::move(utf8.error()));
    size_t at = 0;
    auto id = decode_integer_key(entry.value, at);
    if (!id || at != entry.value.size()) return std::unexpected(Error::corrupt("orphan index name"));
    // The owner is looked up before the descriptor is loaded, so a name left without its index is
    // reported as an orphan name.
    auto owner = get(store, catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, *id));
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!*owner) return std::unexpected(Error::corrupt("orphan index name"));
    auto descriptor = catalog::load_index_descriptor(store, *id);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    // An index has one name in one collection, so a second name entry with the same id fails this
    // comparison even though the id exists.
    if (descriptor->collection != *collection || descriptor->name != name) {
      return std::unexpected(Error::corrupt("index name mapping mismatch"));
    }
    if (total == UINT32_MAX) return std::unexpected(Error::corrupt("index name count overflow"));
    ++total;
    return {};
  });
  if (!walked) return walked;
  if (total != indexes) return std::unexpected(Error::corrupt("index name count"));
  return {};
}

// Pass 5: a family's keyspace stays empty until its feature is admitted.
Result<void> check_family_keyspaces(Store& store, const catalog::TypedCollectionHeader& header) {
  // Without index fields no feature counts as admitted, so each keyspace in the table below has to
  // be empty.
  const uint64_t features = header.index_fields ? header.index_fields->features : 0;
  struct Keyspaces {
    uint64_t bit;
    std::initializer_list<uint8_t> tags;
    const char* refusal;
  };
  // Text appears under two bits. With FEATURE_TEXT alone, postings and statistics may exist, but a
  // segment or norm block entry is still corrupt.
  const Keyspaces families[] = {
      {catalog::FEATURE_EXACT_VECTOR, {catalog::tag::EXACT_VECTOR}, "exact vector entries without feature admission"},
      {catalog::FEATURE_SPATIAL_POINT,
       {catalog::tag::SPATIAL_POINT},
       "spatial point entries without feature admission"},
      {catalog::FEATURE_TEXT,
       {catalog::tag::TEXT_POSTING, catalog::tag::TEXT_NORM, catalog::tag::TEXT_TERM_STATS,
        catalog::tag::TEXT_CORPUS_STATS},
       "text entries without feature admission"},
      {catalog::FEATURE_TEXT_SEGMENTS,
       {catalog::tag::TEXT_SEGMENT, catalog::tag::TEXT_NORM_BLOCK},
       "text segments without feature admission"},
      {catalog::FEATURE_QUANTIZED_VECTOR,
       {catalog::tag::QUANTIZED_VECTOR},
       "quantized vector entries without feature admission"},
      {catalog::FEATURE_SPATIAL_GEOMETRY,
       {catalog::tag::SPATIAL_GEOMETRY},
       "spatial geometry entries without feature admission"},
  };
  for (const auto& family : families) {
    // An admitted family is skipped entirely; its entries are not examined by this pass.
    if (features & family.bit) continue;
    for (uint8_t t : family.tags) {
      auto present = prefix_present(store, std::array{t});
      if (!present) return std::unexpected(std::move(present.error()));
      if (*present) return std::unexpected(Error::corrupt(family.refusal));
    }
  }
  return {};
}

}  // namespace

// Pass 1 has to run first: its count is what passes 3 and 4 compare their totals with, and the
// later passes look up the owner entries it has examined. Nothing is kept from the walk, so the
// caller learns only success or the first error.
Result<void> Database::load_index_catalog(Store& store, const catalog::TypedCollectionHeader& header) {
  auto indexes = check_owner_entries(store, header);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  if (auto r = check_descriptor_copies(store); !r) return r;
  if (auto r = check_registries(store, *indexes); !r) return r;
  if (auto r = check_names(store, *indexes); !r) return r;
  return check_family_keyspaces(store, header);
}

}  // namespace dravino::engine::database
