/*
 * Turns a field's value into the value an expression index sees: lowercased text for Lower, or one
 * member of a JSON object as text for JsonMember.
 */
#include "core/engine/collections/json_member_value.h"

#include "core/engine/index/text/unicode.h"

namespace dravino::engine::collections {
namespace {

store::JsonValue member_text(const store::JsonValue& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  const auto member = object.find(name);
  if (member == object.end()) return nullptr;
  if (member->is_string()) return *member;
  // Scalars become strings, so the number 5 and the string "5" give the same result.
  if (member->is_number()) return store::render_json(*member);
  if (member->is_boolean()) return member->get<bool>() ? "true" : "false";
  return nullptr;
}

}  // namespace

std::optional<store::JsonValue> json_member_value(const IndexExpression& expression, const store::JsonValue* value) {
  switch (expression.kind) {
    case IndexExpression::Kind::Lower:
      if (value == nullptr) return std::nullopt;
      if (value->is_string()) return index::text::lower_text(value->get_ref<const std::string&>(), true);
      return *value;
    case IndexExpression::Kind::JsonMember:
      // A missing value gives JSON null here, just like a missing member, whereas Lower gives no
      // value.
      if (value == nullptr) return store::JsonValue(nullptr);
      return member_text(*value, expression.member);
  }
  return std::nullopt;
}

}  // namespace dravino::engine::collections
