// The entity record write: one JSON document becomes the stored form of an
// entity. Steps up to the record limit change nothing; from the identity on
// every failure poisons, since the transaction may be half written.
#include <algorithm>

#include "core/engine/catalog/collection_layout.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/column_rules.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::database {

namespace {

// The per-piece overhead the record limit counts beside a row and a sidecar.
constexpr uint64_t ROW_OVERHEAD = 32;
constexpr uint64_t SIDECAR_OVERHEAD = 40;

// A managed time of the stored document: a JSON integer in the signed range.
Result<int64_t> stored_time(const JsonValue& document, std::string_view field, std::string_view damage) {
  const auto member = document.find(field);
  // A missing member and one that is no signed 64-bit integer both leave this empty and end in the
  // same corruption error.
  std::optional<int64_t> value;
  if (member != document.end()) value = json::json_as_i64(*member);
  if (!value) return std::unexpected(Error::corrupt(damage));
  return *value;
}

// Sets both managed times over whatever the caller's document holds for them. A new entity gets
// the clock's time twice; a rewritten one keeps the creation time of its stored document.
Result<void> stamp_managed_times(const Clock& clock, JsonValue& document, const ExistingEntity* existing) {
  const int64_t now = clock.now_unix_seconds();
  if (now < 0) return std::unexpected(Error::invalid_input("clock predates Unix epoch"));
  int64_t created = now;
  int64_t previous = now;
  if (existing) {
    auto c = stored_time(existing->document, catalog::CREATED_FIELD, "managed creation time");
    if (!c) return std::unexpected(std::move(c.error()));
    auto u = stored_time(existing->document, catalog::UPDATED_FIELD, "managed update time");
    if (!u) return std::unexpected(std::move(u.error()));
    created = *c;
    previous = *u;
  }
  // The update time never moves back, even when the clock does.
  document[catalog::CREATED_FIELD] = created;
  // With a stored creation time of 90, a stored update time of 120 and a clock at 100, creation
  // stays 90 and the update time stays 120.
  document[catalog::UPDATED_FIELD] = std::max({now, created, previous});
  return {};
}

// Compares the whole sidecar, where holds_ordinal below looks at the ordinal alone: the first
// tells whether a put can be skipped, the second whether an old sidecar has a successor.
bool holds_sidecar(const ExistingEntity* existing, const store::VectorSidecar& sidecar) {
  return existing && std::ranges::find(existing->sidecars, sidecar) != existing->sidecars.end();
}

bool holds_ordinal(std::span<const store::VectorSidecar> sidecars, uint64_t ordinal) {
  return std::ranges::find(sidecars, ordinal, &store::VectorSidecar::ordinal) != sidecars.end();
}

}  // namespace

// Completes its own copy of the document, encodes it, then writes index entries, sidecars and row
// under one identity. A null `existing` means a new entity, which also gets its external-key
// mapping and adds one to the live row count.
Result<store::EntityId> Database::write_entity(const catalog::CollectionDescriptor& descriptor, std::string_view key,
                                               JsonValue document, const ExistingEntity* existing) {
  if (!document.is_object()) return std::unexpected(Error::invalid_input("document/patch must be an object"));
  auto layout = this->layout(descriptor.layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (descriptor.managed_times) {
    if (auto r = stamp_managed_times(*clock_, document, existing); !r) return std::unexpected(std::move(r.error()));
  }
  // The rules run after the managed times are stamped and before the encoding, so what they fill
  // in reaches both the row and the indexes.
  if (!descriptor.column_rules.empty()) {
    if (auto r = apply_column_rules(*clock_, descriptor.column_rules, document); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // Set last, so that neither the caller's document nor a column rule can leave a key in the row
  // that differs from the one its mapping is filed under.
  document[catalog::KEY_COLUMN] = std::string(key);
  auto encoded = store::encode_dense_row(**layout, document);
  if (!encoded) return std::unexpected(encoded.error().invalid_input());
  if (limits_) {
    const uint64_t limit = limits_->wal_reserve;
    // Each piece is measured alone, not their sum. With a limit of 1000, a row of 968 bytes passes
    // and one of 969 is refused; a sidecar may have up to 960 bytes of lanes.
    const bool too_large = encoded->bytes.size() + ROW_OVERHEAD > limit ||
                           std::ranges::any_of(encoded->sidecars, [&](const store::VectorSidecar& s) {
                             return s.lanes.size() + SIDECAR_OVERHEAD > limit;
                           });
    if (too_large) return std::unexpected(Error::invalid_input("encoded entity exceeds a configured record limit"));
  }

  const uint32_t collection = descriptor.id;
  store::EntityId id;
  if (existing) {
    // Keeping the identity means the row and sidecar keys stay the same, so the puts below replace
    // the stored values in place.
    id = existing->id;
  } else {
    // The allocation poisons on its own failure.
    auto sequence = allocate_entity_sequence(collection);
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    id = store::EntityId{*sequence, {collection}};
    fresh_entities_.record_created(collection, *sequence);
  }
  auto written = [&]() -> Result<void> {
    const RowChange change{id, existing ? &existing->document : nullptr, &document, layout->get(), encoded->sidecars};
    if (auto r = maintain_indexes(change); !r) return r;
    if (existing) {
      for (const auto& old : existing->sidecars) {
        // Only ordinals that the new image lacks are removed here. If the old image has 0 and 1
        // and the new one a changed 1 and a 2, this loop removes 0, and the next overwrites 1 and
        // adds 2.
        if (holds_ordinal(encoded->sidecars, old.ordinal)) continue;
        if (auto r = gated_remove(catalog::vector_sidecar_key(collection, id.sequence, old.ordinal)); !r) {
          return std::unexpected(std::move(r.error()));
        }
      }
    }
    for (const auto& sidecar : encoded->sidecars) {
      if (holds_sidecar(existing, sidecar)) continue;
      if (auto r = gated_put(catalog::vector_sidecar_key(collection, id.sequence, sidecar.ordinal), sidecar.lanes); !r)
        return r;
    }
    if (auto r = gated_put(catalog::row_key(collection, id.sequence), encoded->bytes); !r) return r;
    // A rewrite ends here, since its mapping and its place in the live count date from its
    // creation. `key` must therefore be the entity's present key: nothing in this function moves a
    // mapping.
    if (existing) return {};
    if (auto r = gated_put(external_key_mapping_key(collection, key), store::encode_integer_key(id.sequence)); !r) {
      return r;
    }
    return add_live_row_delta(collection, +1);
  }();
  if (!written) {
    poison();
    return std::unexpected(std::move(written.error()));
  }
  return id;
}

}  // namespace dravino::engine::database
