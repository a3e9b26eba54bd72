#include "core/engine/index/scalar/scalar_postings.h"

#include <cstring>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/scalar/json_member_value.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/scalar_key.h"
#include "core/unicode/unicode.h"

namespace dravino::engine::index::scalar {

namespace {

// The tag, the index id and the scalar key, then the sequence when there is
// one, written over `out` in one resize: the two integers are encoded in
// rooms of their own first, since growing the key a part at a time costs
// a call per part, and a DELETE keys every posting of every row it removes.
void write_posting(std::vector<uint8_t>& out, uint64_t index, std::span<const uint8_t> scalar_key,
                   std::optional<uint64_t> sequence) {
  uint8_t head[1 + 9];
  head[0] = catalog::tag::SCALAR_INDEX;
  const size_t head_size = 1 + store::write_integer_key(head + 1, index);
  uint8_t tail[9];
  const size_t tail_size = sequence ? store::write_integer_key(tail, *sequence) : 0;
  out.resize(head_size + scalar_key.size() + tail_size);
  uint8_t* at = out.data();
  std::memcpy(at, head, head_size);
  if (!scalar_key.empty()) std::memcpy(at + head_size, scalar_key.data(), scalar_key.size());
  if (tail_size != 0) std::memcpy(at + head_size + scalar_key.size(), tail, tail_size);
}

}  // namespace

std::vector<uint8_t> scalar_posting_prefix(uint64_t index, std::span<const uint8_t> scalar_key) {
  // Room for the whole posting key, so that a sequence pushed after it
  // does not grow it again.
  std::vector<uint8_t> key;
  key.reserve(1 + 9 + scalar_key.size() + 9);
  write_posting(key, index, scalar_key, std::nullopt);
  return key;
}

std::vector<uint8_t> scalar_posting_key(uint64_t index, std::span<const uint8_t> scalar_key, uint64_t sequence) {
  std::vector<uint8_t> key;
  write_posting(key, index, scalar_key, sequence);
  return key;
}

void write_scalar_posting_key(std::vector<uint8_t>& out, uint64_t index, std::span<const uint8_t> scalar_key,
                              uint64_t sequence) {
  write_posting(out, index, scalar_key, sequence);
}

Result<std::vector<uint8_t>> scalar_index_value(const catalog::IndexDescriptor& descriptor, const JsonValue& document) {
  const JsonValue* value = nullptr;
  if (document.is_object()) {
    const auto member = document.find(descriptor.field);
    if (member != document.end()) value = &*member;
  }
  if (!descriptor.expression) return store::ScalarKey::encode_value(descriptor.kind, value);
  const auto derived = json_member_value(*descriptor.expression, value);
  return store::ScalarKey::encode_value(descriptor.kind, derived ? &*derived : nullptr);
}

Result<void> scalar_member_key(const catalog::IndexDescriptor& descriptor, const JsonValue* value,
                               std::vector<uint8_t>& out) {
  if (!descriptor.expression) return store::ScalarKey::encode(descriptor.kind, value, out);
  const auto derived = json_member_value(*descriptor.expression, value);
  return store::ScalarKey::encode(descriptor.kind, derived ? &*derived : nullptr, out);
}

Result<void> scalar_field_key(const catalog::IndexDescriptor& descriptor, const store::Kind& column_kind,
                              const store::ScalarField& field, std::vector<uint8_t>& out) {
  // Another kind reads through JSON's conversions (an Int index takes a
  // whole Real), which the field's own type does not make.
  if (!descriptor.expression && column_kind == descriptor.kind) {
    return store::ScalarKey::encode_field(descriptor.kind, field, out);
  }
  // lower of a text is a text, which every kind keys (or refuses) alike
  // from its JSON string and from its field.
  const auto* text = std::get_if<std::string_view>(&field);
  if (descriptor.expression && descriptor.expression->kind == catalog::IndexExpression::Kind::Lower && text) {
    const std::string lowered = unicode::lower_text(*text, true);
    return store::ScalarKey::encode_field(descriptor.kind, std::string_view(lowered), out);
  }
  std::optional<JsonValue> value;
  if (!std::holds_alternative<store::MissingField>(field)) value = store::scalar_json(field);
  return scalar_member_key(descriptor, value ? &*value : nullptr, out);
}

Error unique_violation(const catalog::IndexDescriptor& descriptor) {
  return Error::constraint(
      "23505", fmt::format("duplicate key value violates unique constraint `{}`: Key ({}) already exists",
                           descriptor.name, descriptor.field));
}

}  // namespace dravino::engine::index::scalar
