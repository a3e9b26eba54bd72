/*
 * Deduces parameter types at plan time and converts bound values at run time.
 * collect_parameter_uses and host_uses call each other to walk an expression and append pairs of
 * parameter index and use, and record_parameter_type merges one such use into the planner's table.
 * Later gql_param_from_json checks each bound value against the type found for its index. Indexes
 * are 0-based here, while messages and host operands count from $1.
 */
#include "lang/gql/parameters.h"

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "lang/gql/eval_expr.h"
#include "lang/gql/sql_text.h"
#include "lang/gql/typing.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;
using B = BoundExpr;
using Uses = std::vector<std::pair<uint64_t, ParameterUse>>;
using value::ParamValue;

ParameterUse typed_use(std::string site, GqlType type) {
  return ParameterUse{ParameterUse::Typed{std::move(site), std::move(type)}};
}

// A host form's constant operand $n (1-based), typed by its place.
void host_operand_use(const sql::Operand& operand, const std::string& site, Tag tag, Uses& out) {
  if (const auto* param = std::get_if<sql::Operand::Param>(&operand.value)) {
    // Operand numbers start at 1, so $3 is recorded under index 2 and a number of 0 is skipped.
    if (param->number > 0) out.emplace_back(param->number - 1, typed_use(site, GqlType::of(tag)));
  }
}

void geometry_uses(const sql::GeoArg& geometry, const std::string& site, Uses& out) {
  // All operands of one geometry share a tag: Text for the GeoJSON and encoded forms, Float for
  // the rest.
  const bool text = std::holds_alternative<sql::GeoArg::GeoJson>(geometry.value) ||
                    std::holds_alternative<sql::GeoArg::Encoded>(geometry.value);
  for (const sql::Operand* operand : geometry.operands()) {
    host_operand_use(*operand, site, text ? Tag::Text : Tag::Float, out);
  }
}

// The text of the expression a use comes from, written with the planner's slot names. The type
// conflict message quotes it for both uses.
std::string site_text(const GqlPlanner& planner, const BoundExpr& expr) {
  const auto names = planner.schema.slot_names();
  return expr_sql_text(expr, names);
}

LangResult<void> host_uses(GqlPlanner& planner, const BoundExpr& expr, const BoundHostForm& form, Uses& out) {
  const std::string site = site_text(planner, expr);
  std::visit(Overloaded{
                 [&](const BoundHostForm::Fulltext& t) { host_operand_use(t.query.source, site, Tag::Text, out); },
                 [&](const BoundHostForm::Spatial& s) {
                   geometry_uses(s.geometry, site, out);
                   if (s.distance) host_operand_use(*s.distance, site, Tag::Float, out);
                 },
                 [&](const BoundHostForm::GeoDistance& d) { geometry_uses(d.geometry, site, out); },
                 [&](const BoundHostForm::VectorDistance& v) {
                   for (const BoundExpr* side : {&v.left, &v.right}) {
                     if (const auto* p = side->as<B::Parameter>()) {
                       out.emplace_back(p->index, typed_use(site, GqlType::vector(std::nullopt)));
                     }
                   }
                 },
                 [](const BoundHostForm::EfSearchSet&) {},
             },
             form.value);
  // The children are walked as well, since they may hold parameters deeper down. A child that is
  // itself a parameter typed above only adds an untyped use, which the merge ignores.
  for (const BoundExpr* child : form.children()) LANG_TRY_VOID(collect_parameter_uses(planner, *child, out));
  return {};
}

LangError parameter_mismatch(size_t index, std::string_view expected, const ParamValue& value) {
  std::string debug;
  fmt_debug(value, debug);
  return LangError::parameter(
      fmt::format("${} is {}, from where the statement uses it, not {}", index + 1, expected, debug));
}

// A number that json_as_i64 can read becomes an integer and any other a float, so [1, 2.5] yields
// one of each. Nested arrays and objects stay JSON values.
engine::query::gql::GqlValue json_element(const json::JsonValue& item) {
  using engine::query::gql::GqlValue;
  if (item.is_null()) return GqlValue();
  if (item.is_boolean()) return GqlValue::boolean(item.get<bool>());
  if (item.is_number()) {
    if (auto whole = json::json_as_i64(item)) return GqlValue::integer(*whole);
    return GqlValue::floating(*json::json_as_f64(item));
  }
  if (item.is_string()) return GqlValue::text(item.get<std::string>());
  return GqlValue::json(item);
}

LangResult<engine::query::gql::GqlValue> list_parameter(size_t index, const ParamValue& value) {
  // NULL stays a null value and does not become an empty list.
  if (value.kind() == ParamValue::Kind::Null) return engine::query::gql::GqlValue();
  const json::JsonValue* json = value.as<json::JsonValue>();
  if (json == nullptr || !json->is_array()) {
    const std::string_view what = json != nullptr                              ? "a JSON value that is not an array"
                                  : value.kind() == ParamValue::Kind::Vector ? "a vector"
                                                                             : "a scalar";
    return std::unexpected(LangError::parameter(fmt::format(
        "${0} is read as a list (`FOR ... IN ${0}`, `... IN ${0}`): bind a JSON array, not {1}", index + 1, what)));
  }
  std::vector<engine::query::gql::GqlValue> items;
  items.reserve(json->size());
  for (const json::JsonValue& item : *json) items.push_back(json_element(item));
  // The elements alone decide the kind of the list. On failure the error holds the two types that
  // clash, which the message names.
  auto list = make_list_value(std::move(items));
  if (!list) {
    return std::unexpected(LangError::parameter(
        fmt::format("${} is a list mixing {} and {} elements: a list holds one kind", index + 1,
                    GqlType::describe(list.error().first.tag()), GqlType::describe(list.error().second.tag()))));
  }
  return std::move(*list);
}

LangResult<engine::query::gql::GqlValue> convert_parameter(size_t index, const ParamValue& value,
                                                           const GqlType& type) {
  using K = ParamValue::Kind;
  const K kind = value.kind();
  // Checks the kind but does not change it: NULL passes for every type that comes here, and an
  // accepted value is converted by its own kind. The integer 5 bound to a DOUBLE PRECISION
  // parameter is therefore handed on as the integer 5, and a text bound to a VECTOR one as text.
  auto accept = [&](bool ok, std::string_view expected) -> LangResult<engine::query::gql::GqlValue> {
    if (kind == K::Null || ok) return param_value_to_gql(value);
    return std::unexpected(parameter_mismatch(index, expected, value));
  };
  switch (type.tag()) {
    case Tag::Bool: return accept(kind == K::Bool, "BOOLEAN");
    case Tag::Int: return accept(kind == K::Int, "BIGINT");
    case Tag::Float: return accept(kind == K::Int || kind == K::Float, "DOUBLE PRECISION");
    case Tag::Text: return accept(kind == K::Text, "TEXT");
    case Tag::Vector: return accept(kind == K::Vector || kind == K::Text, "VECTOR");
    case Tag::List: return list_parameter(index, value);
    // A parameter of any remaining type can only be bound to NULL.
    default: return accept(false, type.sql_name());
  }
}

}  // namespace

// Operands other than a slot or a node property lend nothing, so in `$1 = 5` the parameter stays
// untyped and takes any kind of value.
LangResult<std::optional<GqlType>> deduction_type(GqlPlanner& planner, const BoundExpr& expr) {
  std::optional<GqlType> type;
  if (const auto* slot = expr.as<B::Slot>()) {
    type = planner.schema.slots.at(slot->slot).type;
    if (type->tag() == Tag::Text) return std::nullopt;
  } else if (const auto* property = expr.as<B::NodeProperty>()) {
    type = LANG_TRY(node_property_type(planner, property->slot, property->property));
  }
  if (!type) return std::nullopt;
  const Tag tag = type->tag();
  if (tag == Tag::Bool || tag == Tag::Int || tag == Tag::Float || tag == Tag::Text) return type;
  return std::nullopt;
}

// The special shapes are tried before the general walk at the end, because that walk would reach
// the same parameter by itself and record it without a type.
LangResult<void> collect_parameter_uses(GqlPlanner& planner, const BoundExpr& expr, Uses& out) {
  if (const auto* p = expr.as<B::Parameter>()) {
    out.emplace_back(p->index, ParameterUse{});
    return {};
  }
  if (const auto* c = expr.as<B::Compare>()) {
    const B::Parameter* left = c->left->as<B::Parameter>();
    const B::Parameter* right = c->right->as<B::Parameter>();
    // True when exactly one side is a parameter. In `$1 = $2` neither side has a type to lend, so
    // both fall through to the general walk and are recorded untyped.
    if ((left == nullptr) != (right == nullptr)) {
      const B::Parameter* param = left != nullptr ? left : right;
      const BoundExpr& other = left != nullptr ? *c->right : *c->left;
      std::optional<GqlType> type = LANG_TRY(deduction_type(planner, other));
      out.emplace_back(param->index, type ? typed_use(site_text(planner, expr), std::move(*type)) : ParameterUse{});
      // Only the other side is walked, as the parameter is already recorded. For `n.age > $1` over
      // a BIGINT property, index 0 gets BIGINT and the walk goes on into `n.age`.
      return collect_parameter_uses(planner, other, out);
    }
  }
  if (const auto* in = expr.as<B::InExpr>()) {
    if (const auto* param = in->list->as<B::Parameter>()) {
      std::optional<GqlType> elem = LANG_TRY(deduction_type(planner, *in->expr));
      // Even when the left side lends no type the use is still a list, so at run time a JSON array
      // or NULL is required.
      out.emplace_back(param->index,
                       typed_use(site_text(planner, expr), GqlType::list_of(elem ? std::move(*elem) : GqlType())));
      return collect_parameter_uses(planner, *in->expr, out);
    }
  }
  if (const auto* host = expr.as<B::HostCall>()) return host_uses(planner, expr, *host->form, out);
  for (const BoundExpr* child : expr.children()) LANG_TRY_VOID(collect_parameter_uses(planner, *child, out));
  return {};
}

LangResult<void> record_parameter_type(GqlPlanner& planner, uint64_t index, ParameterUse use) {
  // Takes the 1-based number and runs first, so a parameter it refuses ends the merge before the
  // entry is looked up.
  LANG_TRY_VOID(planner.read_parameter(index + 1));
  std::optional<ParameterUse>& entry = planner.parameters[index];
  // A missing or untyped entry is simply replaced, so the first typed use sets both the type and
  // the site. An untyped use that comes after a typed one changes nothing.
  if (!entry || !entry->typed) {
    entry = std::move(use);
    return {};
  }
  if (!use.typed) return {};
  const GqlType& old_type = entry->typed->type;
  const GqlType& new_type = use.typed->type;
  // Starts out as a failure, so two lists whose elements do not unify are refused without a
  // further branch.
  std::expected<GqlType, std::pair<GqlType, GqlType>> unified = std::unexpected(std::pair{old_type, new_type});
  if (old_type.tag() == Tag::List && new_type.tag() == Tag::List) {
    auto elem = GqlType::unify(old_type.element(), new_type.element());
    if (elem) unified = GqlType::list_of(std::move(*elem));
  } else {
    unified = GqlType::unify(old_type, new_type);
  }
  if (!unified) {
    return std::unexpected(LangError::sql(
        fmt::format("inconsistent types deduced for parameter ${}: {} in `{}` versus {} in `{}`; one parameter has "
                    "one type in the whole statement, the outer SELECT and every stage alike",
                    index + 1, old_type.sql_name(), entry->typed->site, new_type.sql_name(), use.typed->site),
        "42P08"));
  }
  // `old_type` refers into this entry, so the write has to follow its last use.
  entry->typed->type = std::move(*unified);
  return {};
}

// A JSON array stays a JSON value here; it becomes a GQL list only through list_parameter, when
// the parameter's type is a list.
engine::query::gql::GqlValue param_value_to_gql(const ParamValue& value) {
  using engine::query::gql::GqlValue;
  return std::visit(Overloaded{
                        [](const ParamValue::Null&) { return GqlValue(); },
                        [](bool b) { return GqlValue::boolean(b); },
                        [](int64_t i) { return GqlValue::integer(i); },
                        [](double f) { return GqlValue::floating(f); },
                        [](const std::string& t) { return GqlValue::text(t); },
                        [](const std::vector<float>& v) { return GqlValue::vector(v); },
                        [](const json::JsonValue& j) { return GqlValue::json(j); },
                    },
                    value.repr());
}

// The result has one value for each bound value, in the same order, so extra values keep their
// place too. The first value that does not fit ends the conversion.
LangResult<std::vector<engine::query::gql::GqlValue>> gql_param_from_json(
    std::span<const ParamValue> values, std::span<const std::optional<GqlType>> types) {
  std::vector<engine::query::gql::GqlValue> out;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (i < types.size() && types[i]) {
      out.push_back(LANG_TRY(convert_parameter(i, values[i], *types[i])));
    } else {
      out.push_back(param_value_to_gql(values[i]));
    }
  }
  return out;
}

}  // namespace dravino::lang::gql
