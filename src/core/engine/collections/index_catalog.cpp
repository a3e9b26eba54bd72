// The open-time check of the index catalog: five passes over the primary
// tree that prove the global owner entries (04), the descriptor copies (03),
// the collections' registries (05), the index names (11) and the family
// keyspaces consistent with each other and with the header's features. It
// reads only, builds nothing and repairs nothing: the first inconsistency is
// the result.
#include <fmt/format.h>

#include "core/engine/collections/catalog_bytes.h"
#include "core/engine/collections/catalog_scan.h"
#include "core/engine/collections/database.h"
#include "core/engine/collections/key_space.h"
#include "core/engine/collections/stored_layout.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/utf8.h"

namespace dravino::engine::collections {

namespace {

using Store = store::pagewal::PageWalStore;
using store::decode_integer_key;

Error corrupt(std::string_view text) { return Error::corrupt(text); }

// A failed read and a missing key stay apart: the outer Result carries the store's error, and the
// inner optional is empty when the key has no entry. The passes test both, since a missing entry
// is a verdict on the catalog and a failed read is not.
Result<std::optional<std::vector<uint8_t>>> get(Store& store, std::span<const uint8_t> key) {
  return lift(store.get(key));
}

// The form in which an owner entry holds its collection. Passes 1 and 3 compare whole values with
// it, so a value of another length fails as well.
std::vector<uint8_t> u32_value(uint32_t value) {
  std::vector<uint8_t> out;
  put_be(out, value);
  return out;
}

// One rule: when `applies` holds for the descriptor, `bit` must be set in the header's features,
// or `refusal` becomes the error text.
struct Admission {
  bool applies;
  uint64_t bit;
  const char* refusal;
};

// Every stored format a descriptor uses must have been admitted.
Result<void> check_admission(const IndexDescriptor& d, uint64_t features) {
  using ExpressionKind = IndexExpression::Kind;
  // The rows are independent, so one descriptor may need several bits: a JsonMember expression
  // index with its own tree needs the expression, JSON path and per-index tree bits together. The
  // scalar family has no row, so a scalar index with neither expression nor tree passes even when
  // the features are 0.
  const Admission admissions[] = {
      {d.family == IndexFamily::ExactVector, FEATURE_EXACT_VECTOR, "exact vector descriptor without feature admission"},
      {d.family == IndexFamily::SpatialPoint, FEATURE_SPATIAL_POINT,
       "spatial point descriptor without feature admission"},
      {d.family == IndexFamily::Text, FEATURE_TEXT, "text descriptor without feature admission"},
      {d.family == IndexFamily::QuantizedVector, FEATURE_QUANTIZED_VECTOR,
       "quantized vector descriptor without feature admission"},
      {d.family == IndexFamily::SpatialGeometry, FEATURE_SPATIAL_GEOMETRY,
       "spatial geometry descriptor without feature admission"},
      {d.family == IndexFamily::VamanaGraph, FEATURE_VAMANA, "vamana graph descriptor without feature admission"},
      {d.expression.has_value(), FEATURE_EXPRESSION_INDEX, "expression index descriptor without feature admission"},
      {d.expression && d.expression->kind == ExpressionKind::JsonMember, FEATURE_JSON_PATH_INDEX,
       "JSON path expression index descriptor without feature admission"},
      {d.tree.has_value(), FEATURE_PER_INDEX_TREE, "per-index tree descriptor without feature admission"},
  };
  for (const auto& a : admissions) {
    if (a.applies && (features & a.bit) == 0) return std::unexpected(corrupt(a.refusal));
  }
  return {};
}

// The indexed field must still be a column of the kind the index reads.
Result<void> check_field(Store& store, const IndexDescriptor& d) {
  auto collection = read_three_copies<CollectionDescriptor>(store, collection_copy_keys(d.collection),
                                                            CollectionDescriptor::decode);
  if (!collection) return std::unexpected(std::move(collection.error()));
  // The record must repeat the id its key was built from; otherwise the layout looked up next
  // would belong to another collection.
  if (collection->id != d.collection) return std::unexpected(corrupt("indexed collection identity"));
  auto layout = read_three_copies<store::Layout>(store, layout_copy_keys(collection->layout_id), decode_stored_layout);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // Without an expression the column must have the descriptor's own kind. With one, the expression
  // decides and `d.kind` is not consulted: Lower needs a Text column, JsonMember a Json one.
  store::Kind wanted = d.kind;
  if (d.expression) {
    wanted = d.expression->kind == IndexExpression::Kind::Lower ? store::Kind::Text : store::Kind::Json;
  }
  // Name and kind must match on the same column, so a field that was retyped counts as missing,
  // just like one that was removed.
  const bool found = std::ranges::any_of(
      layout->columns, [&](const store::Column& c) { return c.name == d.field && c.kind == wanted; });
  if (layout->id != collection->layout_id || !found) return std::unexpected(corrupt("index field/layout mismatch"));
  return {};
}

// Pass 1: every owner entry names a readable, admitted descriptor whose
// registry and name entries exist and whose field its collection still has.
Result<uint32_t> check_owner_entries(Store& store, const TypedCollectionHeader& header) {
  // Without index fields the header has no allocator, features or count to check against, so the
  // one consistent state is an empty owner keyspace. The 0 returned here then makes passes 3 and 4
  // demand empty keyspaces too.
  if (!header.index_fields) {
    auto present = tag_present(store, tag::INDEX_OWNER);
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) return std::unexpected(corrupt("index registry without feature envelope"));
    return 0;
  }
  const IndexFields& fields = *header.index_fields;
  uint32_t count = 0;
  auto walked = walk_tag(store, tag::INDEX_OWNER, [&](const kernel::TreeEntry& entry) -> Result<void> {
    // Decoding starts after the tag byte and must use up the whole key. Ids run from 1 to one
    // below the allocator: with an allocator of 5, ids 1 to 4 pass, while 0 and 5 are corrupt.
    size_t position = 1;
    auto id = decode_integer_key(entry.key, position);
    if (!id || position != entry.key.size() || *id == 0 || *id >= fields.allocator || entry.value.size() != 4) {
      return std::unexpected(corrupt("index registry entry"));
    }
    auto descriptor = load_index_descriptor(store, *id);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    if (auto r = check_admission(*descriptor, fields.features); !r) return r;
    // The collection is stored twice, in the owner entry and in the descriptor. The two must agree
    // before the descriptor's copy is used to build the registry and name keys below.
    if (entry.value != u32_value(descriptor->collection)) return std::unexpected(corrupt("index registry collection"));
    auto registry = get(store, index_registry_key(descriptor->collection, *id));
    if (!registry) return std::unexpected(std::move(registry.error()));
    const std::span<const uint8_t> name(reinterpret_cast<const uint8_t*>(descriptor->name.data()),
                                        descriptor->name.size());
    auto named = get(store, index_name_key(descriptor->collection, name));
    if (!named) return std::unexpected(std::move(named.error()));
    // A registry entry says everything in its key, so its value must be empty, while the name
    // entry must hold exactly this id. Two indexes of one collection therefore cannot share a
    // name: both would look up the same name entry, which can hold only one of their ids.
    if (!*registry || !(*registry)->empty() || !*named || **named != store::encode_integer_key(*id)) {
      return std::unexpected(corrupt("index catalog mapping"));
    }
    if (auto r = check_field(store, *descriptor); !r) return r;
    if (count == UINT32_MAX) return std::unexpected(corrupt("index count overflow"));
    ++count;
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // The header's count must equal the entries walked. The number returned is thus proved from both
  // sides before passes 3 and 4 measure their own totals against it.
  if (count != fields.count) return std::unexpected(corrupt("index registry count"));
  return count;
}

// Pass 2: no descriptor copy outlives its owner entry.
Result<void> check_descriptor_copies(Store& store) {
  return walk_tag(store, tag::INDEX_DESCRIPTOR, [&](const kernel::TreeEntry& entry) -> Result<void> {
    // A copy's key is the tag, a copy number from 0 to 2, then the index id. The length is tested
    // first, so that reading the copy number stays inside the key.
    if (entry.key.size() < 3 || entry.key[1] > 2) return std::unexpected(corrupt("index replica key"));
    size_t position = 2;
    auto id = decode_integer_key(entry.key, position);
    if (!id) return std::unexpected(std::move(id.error()));
    if (*id == 0 || position != entry.key.size()) return std::unexpected(corrupt("index replica identity"));
    // Decoding serves only to notice an Unsupported format, which must reach the caller as that
    // kind of error and not as corruption. A copy that fails to decode for another reason does not
    // end this pass; its key alone is enough for the owner lookup.
    auto decoded = IndexDescriptor::decode(entry.value);
    if (!decoded && decoded.error().kind() == Error::Kind::Unsupported) {
      return std::unexpected(std::move(decoded.error()));
    }
    auto owner = get(store, index_key_prefix(tag::INDEX_OWNER, *id));
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!*owner) return std::unexpected(corrupt("orphan index descriptor"));
    return {};
  });
}

// Pass 3: every registry entry has its owner entry, at most 64 a collection.
Result<void> check_registries(Store& store, uint32_t indexes) {
  // Pass 1 went from owners to registry entries; this pass goes the other way, and the totals must
  // then agree.
  uint32_t total = 0;
  // The collection comes right after the tag in the key, so the entries of one collection lie next
  // to each other and a single running count is enough. Collections 7, 7, 9 give runs of 1, 2, 1.
  std::optional<uint32_t> run_collection;
  size_t run = 0;
  auto walked = walk_tag(store, tag::INDEX_REGISTRY, [&](const kernel::TreeEntry& entry) -> Result<void> {
    size_t position = 1;
    auto collection = decode_key_collection(entry.key, position);
    if (!collection) return std::unexpected(std::move(collection.error()));
    auto id = decode_integer_key(entry.key, position);
    if (!id || position != entry.key.size() || !entry.value.empty()) {
      return std::unexpected(corrupt("orphan collection index mapping"));
    }
    auto owner = get(store, index_key_prefix(tag::INDEX_OWNER, *id));
    if (!owner) return std::unexpected(std::move(owner.error()));
    // An owner entry that exists is not enough: it must name the same collection as this key, or
    // an index could be listed under two collections.
    if (!*owner || **owner != u32_value(*collection)) {
      return std::unexpected(corrupt("orphan collection index mapping"));
    }
    // Before the first entry `run_collection` is empty and equals no collection, so the run starts
    // at 1. The limit is tested after counting, so a collection with exactly the maximum passes
    // and one more entry fails.
    run = run_collection == *collection ? run + 1 : 1;
    run_collection = *collection;
    if (run > MAX_INDEXES_PER_COLLECTION) return std::unexpected(corrupt("collection index count exceeds 64"));
    if (total == UINT32_MAX) return std::unexpected(corrupt("index mapping count overflow"));
    ++total;
    return {};
  });
  if (!walked) return walked;
  if (total != indexes) return std::unexpected(corrupt("collection index mapping count"));
  return {};
}

// Pass 4: every name entry names an existing index of that collection and
// name.
Result<void> check_names(Store& store, uint32_t indexes) {
  uint32_t total = 0;
  auto walked = walk_tag(store, tag::INDEX_NAME, [&](const kernel::TreeEntry& entry) -> Result<void> {
    size_t position = 1;
    auto collection = decode_key_collection(entry.key, position);
    if (!collection) return std::unexpected(std::move(collection.error()));
    // The name is whatever follows the collection in the key. It has no length of its own and only
    // borrows the entry's bytes.
    const std::string_view name(reinterpret_cast<const char*>(entry.key.data() + position),
                                entry.key.size() - position);
    if (auto utf8 = store::check_utf8(name); !utf8) return std::unexpected(std::move(utf8.error()));
    size_t at = 0;
    auto id = decode_integer_key(entry.value, at);
    if (!id || at != entry.value.size()) return std::unexpected(corrupt("orphan index name"));
    // The owner is looked up before the descriptor, so that a name left without its index is
    // reported as an orphan and not as a failed descriptor load.
    auto owner = get(store, index_key_prefix(tag::INDEX_OWNER, *id));
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!*owner) return std::unexpected(corrupt("orphan index name"));
    auto descriptor = load_index_descriptor(store, *id);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    // Both parts of the key must match the descriptor. If the entry for collection 3 and name `a`
    // leads to index 5, but descriptor 5 says `b`, the mapping is corrupt even though index 5
    // exists.
    if (descriptor->collection != *collection || descriptor->name != name) {
      return std::unexpected(corrupt("index name mapping mismatch"));
    }
    if (total == UINT32_MAX) return std::unexpected(corrupt("index name count overflow"));
    ++total;
    return {};
  });
  if (!walked) return walked;
  if (total != indexes) return std::unexpected(corrupt("index name count"));
  return {};
}

// Pass 5: a family's keyspace stays empty until its feature is admitted.
Result<void> check_family_keyspaces(Store& store, const TypedCollectionHeader& header) {
  // A header without index fields counts as having no features, so each keyspace in the table
  // below must then be empty.
  const uint64_t features = header.index_fields ? header.index_fields->features : 0;
  struct Keyspaces {
    uint64_t bit;
    // The tag arrays live as long as the local table that is initialized with them, which covers
    // the loop below. A row copied out of this function would be left pointing at dead arrays.
    std::initializer_list<uint8_t> tags;
    const char* refusal;
  };
  const Keyspaces families[] = {
      {FEATURE_EXACT_VECTOR, {tag::EXACT_VECTOR}, "exact vector entries without feature admission"},
      {FEATURE_SPATIAL_POINT, {tag::SPATIAL_POINT}, "spatial point entries without feature admission"},
      {FEATURE_TEXT,
       {tag::TEXT_POSTING, tag::TEXT_NORM, tag::TEXT_TERM_STATS, tag::TEXT_CORPUS_STATS},
       "text entries without feature admission"},
      {FEATURE_TEXT_SEGMENTS, {tag::TEXT_SEGMENT, tag::TEXT_NORM_BLOCK}, "text segments without feature admission"},
      {FEATURE_QUANTIZED_VECTOR, {tag::QUANTIZED_VECTOR}, "quantized vector entries without feature admission"},
      {FEATURE_SPATIAL_GEOMETRY, {tag::SPATIAL_GEOMETRY}, "spatial geometry entries without feature admission"},
  };
  for (const auto& family : families) {
    // An admitted keyspace is skipped, not examined. Text has two rows, so a store with
    // FEATURE_TEXT but without FEATURE_TEXT_SEGMENTS may hold postings and must still have no
    // segments or norm blocks.
    if (features & family.bit) continue;
    for (uint8_t t : family.tags) {
      auto present = tag_present(store, t);
      if (!present) return std::unexpected(std::move(present.error()));
      if (*present) return std::unexpected(corrupt(family.refusal));
    }
  }
  return {};
}

}  // namespace

// Pass 1 has to come first: passes 3 and 4 need its count, and the later passes look up the owner
// entries it has checked. Nothing is kept on success; the caller gets only the verdict.
Result<void> Database::load_index_catalog(Store& store, const TypedCollectionHeader& header) {
  auto indexes = check_owner_entries(store, header);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  if (auto r = check_descriptor_copies(store); !r) return r;
  if (auto r = check_registries(store, *indexes); !r) return r;
  if (auto r = check_names(store, *indexes); !r) return r;
  return check_family_keyspaces(store, header);
}

}  // namespace dravino::engine::collections
