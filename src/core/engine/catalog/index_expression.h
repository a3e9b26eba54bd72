// IndexExpression: what an expression index indexes in place of its field's
// own value: lower(field), the field folded to lower case, or
// field->>'member', the text of one member of a JSON object field. An index
// without an expression holds no IndexExpression (std::nullopt).
#pragma once

#include <cstdint>
#include <string>

namespace dravino::engine::catalog {

struct IndexExpression {
  enum class Kind : uint8_t { Lower, JsonMember };

  static IndexExpression lower() { return {Kind::Lower, {}}; }
  static IndexExpression json_member(std::string member) { return {Kind::JsonMember, std::move(member)}; }

  Kind kind = Kind::Lower;
  std::string member;  // JsonMember only: 1 to 128 bytes
  bool operator==(const IndexExpression&) const = default;
};

}  // namespace dravino::engine::catalog
