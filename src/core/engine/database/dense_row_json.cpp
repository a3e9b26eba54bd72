/*
 * Turns stored dense rows into JSON documents, external keys or a chosen set of column values. Two
 * of the paths read a whole row and check the sidecar of each vector it holds, one building the
 * document and the other yielding just the key. The column reads work from a slot plan that
 * column_slots makes once per layout and selection, and take a shorter scalar path when the plan
 * allows it. They never touch the store: a row holding a vector value makes them return false.
 */
#include "core/engine/database/dense_row_json.h"

#include <algorithm>
#include <optional>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/stored_values.h"

namespace dravino::engine::database {

namespace {

// Reads the sidecar of the Vector column `ordinal` and checks it; hands the
// vector to the document when asked and the sidecar to `sidecars`.
Result<void> read_sidecar(store::pagewal::PageWalStore& store, const store::Layout& layout, store::EntityId id,
                          uint64_t ordinal, JsonValue* document, std::vector<store::VectorSidecar>* sidecars) {
  // `ordinal` indexes the columns unchecked, so it must be one that the row decoder reported for
  // this same layout.
  const store::Column& column = layout.columns[ordinal];
  auto stored = store::lift(store.get(catalog::vector_sidecar_key(id.collection.value, id.sequence, ordinal)));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(Error::corrupt("missing vector sidecar"));
  // The vector is decoded even when no document wants it, since this is what checks the bytes
  // against the column's dimension.
  auto vector = store::decode_stored_vector(**stored, column.kind.dimension());
  if (!vector) return std::unexpected(vector.error().corrupt());
  if (document != nullptr) (*document)[column.name] = std::move(*vector);
  if (sidecars != nullptr) sidecars->push_back({ordinal, std::move(**stored)});
  return {};
}

// The full check of the row, its fields in `slots` of `fields`.
Result<void> read_key_and_columns(const store::Layout& layout, std::span<const uint8_t> row, const ColumnSlots& slots,
                                  std::vector<store::FieldValue>& fields) {
  // Every slot is reset first, so a reused buffer cannot pass off the last row's value as this
  // one's.
  fields.assign(slots.count, store::MissingField{});
  if (auto ok = store::read_row_fields(layout, row, {slots.columns, slots.extras}, fields); !ok) {
    return std::unexpected(ok.error().corrupt());
  }
  return {};
}

bool is_scalar(const store::Kind& kind) {
  return kind == store::Kind::Bool || kind == store::Kind::Int || kind == store::Kind::Real ||
         kind == store::Kind::Text;
}

// Found before assigned: a lookup by operator[] builds a member, only to
// throw it away when the name is there already.
void assign_member(JsonValue& document, const std::string& name, JsonValue&& value) {
  const auto member = document.find(name);
  if (member != document.end()) {
    *member = std::move(value);
  } else {
    document.emplace(name, std::move(value));
  }
}

// The member `name` of `document` set to `field` as read_row_field's JSON
// would give it; a text is copied into the member's string when it holds
// one already, and an integer overwrites one of the same form in place.
void assign_scalar(JsonValue& document, const std::string& name, const store::ScalarField& field) {
  // The members themselves: the document's own iterators cost more than
  // the lookup.
  auto& members = document.get_ref<JsonValue::object_t&>();
  // The document may still hold the previous row's members, so a field this row lacks must be
  // erased, not skipped.
  if (std::holds_alternative<store::MissingField>(field)) {
    members.erase(name);
    return;
  }
  auto found = members.find(name);
  // A new member starts as null, matches none of the in-place forms below and so takes its value
  // from scalar_json.
  if (found == members.end()) found = members.emplace(name, nullptr).first;
  JsonValue* member = &found->second;
  const auto* text = std::get_if<std::string_view>(&field);
  const auto* integer = std::get_if<int64_t>(&field);
  // The forms scalar_json gives: unsigned from zero up, signed below.
  if (text != nullptr && member->is_string()) {
    member->get_ref<std::string&>().assign(*text);
  } else if (integer != nullptr && *integer >= 0 && member->is_number_unsigned()) {
    // With 7 stored, a field of 9 is written over it here; a field of -9 changes the form and goes
    // through scalar_json instead.
    member->get_ref<uint64_t&>() = static_cast<uint64_t>(*integer);
  } else if (integer != nullptr && *integer < 0 && member->type() == JsonValue::value_t::number_integer) {
    // The exact type is compared because is_number_integer also holds for unsigned members.
    member->get_ref<int64_t&>() = *integer;
  } else {
    *member = store::scalar_json(field);
  }
}

Result<std::string> key_of(std::span<store::FieldValue> fields) {
  auto* key = std::get_if<JsonValue>(&fields[0]);
  if (key == nullptr || !key->is_string()) return std::unexpected(Error::corrupt("missing external key"));
  return std::move(key->get_ref<std::string&>());
}

}  // namespace

// Lays out the slots: 0 for the external key, then one for each wanted column in the caller's
// order, then one for each vector column. With columns key, a, v (vector), b and `wanted` {3, 1},
// b gets slot 1, a slot 2 and v slot 3. The second loop runs last on purpose: a wanted key column
// falls back to slot 0, and a wanted vector moves to the vector slots.
ColumnSlots column_slots(const store::Layout& layout, std::span<const size_t> wanted) {
  ColumnSlots slots;
  slots.wanted.assign(wanted.begin(), wanted.end());
  slots.columns.resize(layout.columns.size());
  for (const size_t c : wanted) slots.columns[c] = slots.count++;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (layout.columns[i].name == catalog::KEY_COLUMN) {
      slots.columns[i] = 0;
    } else if (layout.columns[i].kind.is_vector()) {
      slots.columns[i] = slots.count++;
    }
  }
  // Without a key column in the layout, the key is looked for among the row's extra fields, still
  // into slot 0.
  if (!layout.column_index(catalog::KEY_COLUMN)) slots.extras.emplace_back(catalog::KEY_COLUMN, 0);
  const auto scalar = [&](std::optional<size_t> c) { return c && is_scalar(layout.columns[*c].kind); };
  // The scalar plan needs a scalar key column in the layout and no wanted column of another kind;
  // an empty `wanted` qualifies.
  if (scalar(layout.column_index(catalog::KEY_COLUMN)) && std::ranges::all_of(wanted, scalar)) {
    auto& scalars = slots.scalars.emplace(layout.columns.size());
    for (size_t i = 0; i < layout.columns.size(); ++i) {
      // Vector columns get no slot here, as their slots lie past the 1 + wanted fields that the
      // scalar read provides.
      if (!layout.columns[i].kind.is_vector()) scalars[i] = slots.columns[i];
    }
  }
  return slots;
}

void assign_scalar_columns(const store::Layout& layout, const ColumnSlots& slots, const ColumnReadScratch& scratch,
                           JsonValue& document) {
  // These fields can be string views, so the bytes they point to must still be alive;
  // assign_scalar copies them.
  const std::span<const store::ScalarField> fields = scratch.scalars;
  // A document made afresh for the read starts as null.
  if (document.is_null()) document = JsonValue::object();
  if (slots.key_member) assign_scalar(document, std::string(catalog::KEY_COLUMN), fields[0]);
  for (size_t k = 0; k < slots.wanted.size(); ++k) {
    assign_scalar(document, layout.columns[slots.wanted[k]].name, fields[1 + k]);
  }
}

Result<DecodedRow> decode_dense_row_json(store::pagewal::PageWalStore& store, const store::Layout& layout,
                                         store::EntityId id, std::span<const uint8_t> row, bool include_vectors,
                                         std::vector<store::VectorSidecar>* sidecars) {
  auto decoded = store::decode_row_document(layout, row);
  if (!decoded) return std::unexpected(decoded.error().corrupt());
  JsonValue& document = decoded->document;
  for (const uint64_t ordinal : decoded->vector_columns) {
    if (auto r = read_sidecar(store, layout, id, ordinal, include_vectors ? &document : nullptr, sidecars); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  const auto key = document.find(catalog::KEY_COLUMN);
  if (key == document.end() || !key->is_string()) return std::unexpected(Error::corrupt("missing external key"));
  // The key is moved out before its member is erased, and the returned document no longer carries
  // it.
  std::string external_key = std::move(key->get_ref<std::string&>());
  document.erase(key);
  return DecodedRow{std::move(external_key), std::move(document), id};
}

Result<std::string> decode_dense_row_key(store::pagewal::PageWalStore& store, const store::Layout& layout,
                                         store::EntityId id, std::span<const uint8_t> row,
                                         std::vector<store::VectorSidecar>* sidecars) {
  if (auto ok = layout.validate(); !ok) return std::unexpected(ok.error().corrupt());
  std::vector<store::FieldValue> fields;
  if (auto r = read_key_and_columns(layout, row, column_slots(layout, {}), fields); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // With nothing wanted, the slots after 0 are just those of the vector columns; one that is null
  // or missing has no sidecar to check.
  for (size_t f = 1; f < fields.size(); ++f) {
    const auto* vector = std::get_if<store::VectorField>(&fields[f]);
    if (vector == nullptr) continue;
    if (auto r = read_sidecar(store, layout, id, vector->ordinal, nullptr, sidecars); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return key_of(fields);
}

// Needs a plan whose `scalars` is set. False means the row holds a vector value, and the fields
// are then not to be used; that answer comes before the key check, so a missing key is reported
// only for rows without vectors.
Result<bool> read_dense_row_fields(const store::Layout& layout, const ColumnSlots& slots,
                                   std::span<const uint8_t> row, ColumnReadScratch& scratch) {
  std::vector<store::ScalarField>& fields = scratch.scalars;
  fields.resize(1 + slots.wanted.size());
  auto vector_value = store::read_row_scalars(layout, row, *slots.scalars, fields, &scratch.bounds);
  if (!vector_value) return std::unexpected(vector_value.error().corrupt());
  if (*vector_value) return false;
  if (!std::holds_alternative<std::string_view>(fields[0])) {
    return std::unexpected(Error::corrupt("missing external key"));
  }
  return true;
}

Result<bool> read_dense_row_columns(const store::Layout& layout, const ColumnSlots& slots,
                                   std::span<const uint8_t> row, ColumnReadScratch& scratch, JsonValue& document) {
  if (slots.scalars) {
    auto read = read_dense_row_fields(layout, slots, row, scratch);
    // The document changes only after a full read, so an error or a false leaves it as it was.
    if (read && *read) assign_scalar_columns(layout, slots, scratch, document);
    return read;
  }
  scratch.bounds.bodies.clear();
  std::vector<store::FieldValue>& fields = scratch.fields;
  if (auto r = read_key_and_columns(layout, row, slots, fields); !r) return std::unexpected(std::move(r.error()));
  const std::span<const size_t> wanted = slots.wanted;
  // Skips the key and wanted slots, leaving the vector slots; a value in one of them ends the read
  // before the document is touched.
  const auto vectors = std::span(fields).subspan(1 + wanted.size());
  const auto holds_vector = [](const store::FieldValue& f) { return std::holds_alternative<store::VectorField>(f); };
  if (std::ranges::any_of(vectors, holds_vector)) return false;
  auto* key = std::get_if<JsonValue>(&fields[0]);
  if (key == nullptr || !key->is_string()) return std::unexpected(Error::corrupt("missing external key"));
  const auto assign = [&document](const std::string& name, JsonValue&& value) {
    assign_member(document, name, std::move(value));
  };
  if (slots.key_member) assign(std::string(catalog::KEY_COLUMN), std::move(*key));
  for (size_t k = 0; k < wanted.size(); ++k) {
    store::FieldValue& field = fields[1 + k];
    const std::string& name = layout.columns[wanted[k]].name;
    if (auto* value = std::get_if<JsonValue>(&field)) {
      assign(name, std::move(*value));
    } else if (std::holds_alternative<store::NullField>(field)) {
      // A stored null stays visible as a JSON null, unlike a missing field, whose member is
      // removed.
      assign(name, nullptr);
    } else {
      document.erase(name);
    }
  }
  return true;
}

}  // namespace dravino::engine::database
