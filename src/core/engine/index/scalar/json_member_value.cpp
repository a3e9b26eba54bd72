/*
 * Derives the value an expression index files in one switch over the expression's kind, with the
 * member case handing any present field value to a helper that turns whatever has no scalar text
 * into JSON null.
 */
#include "core/engine/index/scalar/json_member_value.h"

#include "core/unicode/unicode.h"

namespace dravino::engine::index::scalar {
namespace {

JsonValue member_text(const JsonValue& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  const auto member = object.find(name);
  if (member == object.end()) return nullptr;
  // Distinct members can derive one text: the number 12 and the string "12" both give "12".
  if (member->is_string()) return *member;
  if (member->is_number()) return json::render_json(*member);
  if (member->is_boolean()) return member->get<bool>() ? "true" : "false";
  return nullptr;
}

}  // namespace

std::optional<JsonValue> json_member_value(const catalog::IndexExpression& expression, const JsonValue* value) {
  switch (expression.kind) {
    case catalog::IndexExpression::Kind::Lower:
      if (value == nullptr) return std::nullopt;
      if (value->is_string()) return unicode::lower_text(value->get_ref<const std::string&>(), true);
      return *value;
    case catalog::IndexExpression::Kind::JsonMember:
      if (value == nullptr) return JsonValue(nullptr);
      return member_text(*value, expression.member);
  }
  // Reached only by a kind that neither case names, since both cases return on every path.
  return std::nullopt;
}

}  // namespace dravino::engine::index::scalar
