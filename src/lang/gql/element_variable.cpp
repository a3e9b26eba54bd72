/*
 * Decides whether a named pattern element reuses a slot or gets a new one. The first visible slot
 * of that name settles the outcome, and a new slot is bound only when there is none.
 */
#include "lang/gql/element_variable.h"

#include <fmt/format.h>

#include "lang/gql/render.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;

std::string_view element_words(ElementKind kind) { return kind == ElementKind::Node ? "a node" : "an edge"; }

}  // namespace

LangResult<uint16_t> bind_element_variable(StageSchema& schema, std::string_view name, GqlType type,
                                           BindingSite site, ElementKind kind) {
  for (size_t i = 0; i < schema.slots.size(); ++i) {
    const auto slot = static_cast<uint16_t>(i);
    const SlotEntry& entry = schema.slots[i];
    if (entry.name != name || !schema.visible(slot)) continue;
    const std::string was = binding_site_text(entry.site);
    const std::string now = binding_site_text(site);
    const Tag held = entry.type.tag();
    // Paths and lists are tested before the general non-element case, so that each gets the
    // message naming its own rule.
    if (held == Tag::Path) {
      return std::unexpected(LangError::sql(
          fmt::format("variable `{}` names the path at {} and an element at {}: one variable is one value", name,
                      was, now),
          "42804"));
    }
    // Looks at both sides: a name first bound to a single node cannot return inside a quantifier,
    // nor the other way round.
    if (held == Tag::List || type.tag() == Tag::List) {
      return std::unexpected(LangError::sql(
          fmt::format("variable `{}` is bound at {} and again at {}, and one of them is inside a quantifier: a "
                      "group variable is bound at exactly one position (it is the list of that position's "
                      "elements)",
                      name, was, now),
          "42712"));
    }
    if (held != Tag::Node && held != Tag::Edge) {
      return std::unexpected(LangError::sql(
          fmt::format("variable `{}` is a value bound by {}, not an element: a pattern at {} binds a node or an edge",
                      name, was, now),
          "42804"));
    }
    // Only Node and Edge are left here, so this mapping is exact.
    const ElementKind bound = held == Tag::Node ? ElementKind::Node : ElementKind::Edge;
    // Returning the existing slot is what makes both positions stand for one element; the new
    // `type` and `site` are dropped.
    if (bound == kind) return slot;
    return std::unexpected(LangError::sql(fmt::format("variable `{}` is {} at {} and {} at {}: one variable is one "
                                                      "element",
                                                      name, element_words(bound), was, element_words(kind), now),
                                          "42804"));
  }
  // The final `false` marks the slot as not nullable.
  return schema.bind(SlotEntry{std::move(type), std::string(name), site, false});
}

}  // namespace dravino::lang::gql
