#include "core/engine/index/scalar/scalar_postings.h"

#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/scalar/json_member_value.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/scalar_key.h"

namespace dravino::engine::index::scalar {

std::vector<uint8_t> scalar_posting_prefix(uint64_t index, std::span<const uint8_t> scalar_key) {
  // Room for the whole posting key, so that neither builder grows it again.
  std::vector<uint8_t> key;
  key.reserve(1 + 9 + scalar_key.size() + 9);
  key.push_back(catalog::tag::SCALAR_INDEX);
  store::push_integer_key(key, index);
  key.insert(key.end(), scalar_key.begin(), scalar_key.end());
  return key;
}

std::vector<uint8_t> scalar_posting_key(uint64_t index, std::span<const uint8_t> scalar_key, uint64_t sequence) {
  auto key = scalar_posting_prefix(index, scalar_key);
  store::push_integer_key(key, sequence);
  return key;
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

Error unique_violation(const catalog::IndexDescriptor& descriptor) {
  return Error::constraint(
      "23505", fmt::format("duplicate key value violates unique constraint `{}`: Key ({}) already exists",
                           descriptor.name, descriptor.field));
}

}  // namespace dravino::engine::index::scalar
