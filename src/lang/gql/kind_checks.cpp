/*
 * Works out the type an aggregate yields and words the errors for whole graph elements. The two
 * functions are independent and keep no state; the second only builds an error, which its caller
 * must return.
 */
#include "lang/gql/kind_checks.h"

#include <fmt/format.h>

#include "lang/gql/op_names.h"

namespace dravino::lang::gql {

using Tag = GqlType::Tag;

LangResult<GqlType> refuse_element_aggregate(GqlAggregate function, const GqlType& arg, std::string_view arg_text) {
  const bool element = arg.tag() == Tag::Node || arg.tag() == Tag::Edge || arg.tag() == Tag::Path;
  // COUNT and ARRAY_AGG leave before the element test, so COUNT of a node is Int and ARRAY_AGG of
  // a node is a list of nodes.
  switch (function) {
    case GqlAggregate::Count: return GqlType::of(Tag::Int);
    case GqlAggregate::ArrayAgg: return GqlType::list_of(arg);
    default: break;
  }
  if (element) {
    return std::unexpected(LangError::sql(fmt::format("{}({}): `{}` is {}, not a value; aggregate one of its properties",
                                                      aggregate_name(function), arg_text, arg_text,
                                                      GqlType::describe(arg.tag())),
                                          "42804"));
  }
  switch (function) {
    case GqlAggregate::Sum: return GqlType::of(arg.tag() == Tag::Int ? Tag::Int : Tag::Float);
    case GqlAggregate::Avg: return GqlType::of(Tag::Float);
    // An aggregate added to the enum without a case of its own would also land here and take its
    // argument's type.
    default: return arg;  // MIN, MAX
  }
}

// For a node `n` and the verb "is" the text ends "return `n._key` or `ELEMENT_ID(n)`".
LangError refuse_element_column(ElementKind kind, std::string_view name, std::string_view verb) {
  std::string words;
  std::string suggestion;
  switch (kind) {
    case ElementKind::Node:
      words = "a node";
      suggestion = fmt::format("`{0}._key` or `ELEMENT_ID({0})`", name);
      break;
    case ElementKind::Edge:
      words = "an edge";
      suggestion = fmt::format("a property of it or `ELEMENT_ID({})`", name);
      break;
    case ElementKind::Path:
      words = "a path";
      suggestion = "values computed from it";
      break;
  }
  return LangError::sql(
      fmt::format("`{}` {} {}, which SQL cannot represent; return {}", name, verb, words, suggestion), "42804");
}

}  // namespace dravino::lang::gql
