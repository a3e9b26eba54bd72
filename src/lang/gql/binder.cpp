/*
 * Binds parsed GQL expressions to the slots of the current stage's schema and refuses those that
 * break its scope, aggregate or identity rules. check_expression_scope sets up a BinderContext,
 * binds the tree and then has the result typed. bind_expr does the recursive work; bind_value and
 * bind_condition wrap it to refuse a bare node or edge where a value or a condition is wanted. The
 * context is shared down the recursion: bind_aggregate changes its position, folded slot and
 * element slots while its argument is bound, then puts them back. Parameters are reported to the
 * planner as they are met, and the first error ends the binding.
 */
#include "lang/gql/binder.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/gql/expr_walks.h"
#include "lang/gql/host.h"
#include "lang/gql/render.h"
#include "lang/gql/typing.h"
#include "lang/names.h"
#include "lang/overloaded.h"
#include "lang/tree_node.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using Tag = GqlType::Tag;
using E = ParsedExpr;

// Integer literals at or beyond this magnitude bind as floats.
constexpr uint64_t kIntegralLiteralLimit = 9'200'000'000'000'000'000ULL;

bool holds(std::span<const uint16_t> slots, uint16_t slot) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

// Both the type and the origin count: a list of nodes or edges whose binding site is not a pattern
// is an ordinary list, which may be named anywhere.
bool is_group_variable(const SlotEntry& entry) {
  if (entry.type.tag() != Tag::List || entry.site.kind != BindingSite::Kind::Pattern) return false;
  const Tag elem = entry.type.element().tag();
  return elem == Tag::Node || elem == Tag::Edge;
}

// The first visible slot with this name.
std::optional<uint16_t> find_visible(const StageSchema& schema, std::string_view name) {
  for (size_t slot = 0; slot < schema.slots.size(); ++slot) {
    const SlotEntry& entry = schema.slots[slot];
    // Unnamed slots never match, and a hidden slot is passed over so that a later visible slot of
    // the same name can still be found.
    if (entry.name && *entry.name == name && schema.visible(static_cast<uint16_t>(slot))) {
      return static_cast<uint16_t>(slot);
    }
  }
  return std::nullopt;
}

std::string_view kind_words(ElementKind kind) { return kind == ElementKind::Node ? "a node" : "an edge"; }

LangError type_error(std::string message) { return LangError::sql(std::move(message), "42804"); }

// $n as a host form or a count writes it: 0 is refused, else it is counted.
LangResult<void> record_parameter_number(BinderContext& context, uint64_t number) {
  // Refusing 0 here also protects the caller that turns $n into the zero-based index n - 1, which
  // would wrap around.
  if (number == 0) return std::unexpected(LangError::parameter("parameters are numbered from $1"));
  return context.planner.read_parameter(number);
}

LangResult<void> record_operand_parameter(BinderContext& context, const sql::Operand& operand) {
  // An operand of any other form has no parameter to count and succeeds.
  if (const auto* param = std::get_if<sql::Operand::Param>(&operand.value)) {
    return record_parameter_number(context, param->number);
  }
  return {};
}

// The negated IS NULL and IN forms have no bound node of their own; they become a Not around the
// positive one.
BoundExpr negated_if(bool negated, BoundExpr e) {
  return negated ? BoundExpr{BoundExpr::Not{boxed(std::move(e))}} : std::move(e);
}

LangResult<BoundExpr> bind_literal(const GqlLiteral& literal) {
  return std::visit(
      Overloaded{
          [](const GqlLiteral::Null&) { return bound_literal(GqlValue()); },
          [](const GqlLiteral::Bool& b) { return bound_literal(GqlValue::boolean(b.value)); },
          [](const GqlLiteral::Num& n) {
            // The limit lies below the int64 maximum, so neither the cast nor the negation can
            // overflow. For example, 9199999999999999999 stays an integer, while
            // 9200000000000000000 takes the floating branch, with either sign.
            if (n.integer && !n.exact.beyond && n.exact.magnitude < kIntegralLiteralLimit) {
              const auto magnitude = static_cast<int64_t>(n.exact.magnitude);
              return bound_literal(GqlValue::integer(n.exact.negative ? -magnitude : magnitude));
            }
            return bound_literal(GqlValue::floating(n.value));
          },
          [](const GqlLiteral::Text& t) { return bound_literal(GqlValue::text(t.text)); },
      },
      literal.value);
}

LangResult<BoundExpr> bind_property(BinderContext& context, const E::Property& p) {
  const uint16_t slot = LANG_TRY(resolve_variable(context, p.variable));
  // The type as read at this place, not the stored one: inside its quantifier or its aggregate, a
  // list of edges counts as one edge, so `e.cost` binds as an edge property.
  const GqlType& type = slot_type_here(context, slot);
  // resolve_variable has already refused a group variable used outside its quantifier, so this
  // message is for other lists, such as one that no pattern bound.
  if (type.tag() == Tag::List) {
    return std::unexpected(type_error(fmt::format(
        "`{0}` is a list: `{0}.{1}` reads each element's property only inside a horizontal aggregate over `{0}` in "
        "a LET, a FILTER or a MATCH's WHERE, such as `ARRAY_AGG({0}.{1})`",
        p.variable, p.property)));
  }
  if (type.tag() == Tag::Path) {
    return std::unexpected(type_error(fmt::format(
        "`{0}` is a path, which has no properties; read them from `NODES({0})` or `EDGES({0})`", p.variable)));
  }
  // Only an edge is told apart here; whatever type is left takes the node form without a check of
  // its tag.
  if (type.tag() == Tag::Edge) return BoundExpr{BoundExpr::EdgeProperty{slot, p.property}};
  return BoundExpr{BoundExpr::NodeProperty{slot, p.property}};
}

// Binds a horizontal aggregate, which folds one list per row. An aggregate that matches a group
// substitution never gets here, because bind_expr replaces it with its slot first.
LangResult<BoundExpr> bind_aggregate(BinderContext& context, const ParsedExpr& expr, const E::Aggregate& a) {
  const std::string written = gql_expr_text(expr);
  // The position is Inside while an aggregate's argument is being bound, so this test also refuses
  // an aggregate nested in another.
  if (context.position != AggregatePosition::Horizontal) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "{}: an aggregate folds the rows of the working table in a RETURN item or the RETURN's ORDER BY "
        "(vertical), or, in a LET, a FILTER or a MATCH's WHERE, the list one list variable holds, per row "
        "(horizontal: `LET total = SUM(e.cost)`); it stands nowhere else -- not in an inline element predicate, "
        "a COST, a FOR list, a GROUP BY key or inside another aggregate",
        written)));
  }
  if (!a.arg) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "{} counts rows, a vertical aggregate that stands in a RETURN; a horizontal COUNT names the list it "
        "counts, `COUNT(e)`",
        written)));
  }
  const ParsedExpr& arg = **a.arg;
  // The list to fold is found from the names in the argument. The stored type decides, so a group
  // variable counts as a list, and a list named twice, as in `SUM(e.a * e.b)`, is one candidate.
  // Names that are not visible are passed over here and fail when the argument is bound.
  std::vector<uint16_t> candidates;
  for (const std::string& name : variable_names(arg)) {
    const std::optional<uint16_t> slot = find_visible(context.schema(), name);
    if (slot && context.schema().slots[*slot].type.tag() == Tag::List && !holds(candidates, *slot)) {
      candidates.push_back(*slot);
    }
  }
  if (candidates.empty()) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "{} stands in a LET, a FILTER or a MATCH's WHERE, where an aggregate is horizontal: it folds the list one "
        "list variable of its argument holds, and `{}` names no list variable. A vertical aggregate over the "
        "working table's rows stands in a RETURN",
        written, gql_expr_text(arg))));
  }
  // Both names can be dereferenced, since find_visible returns only slots that have one.
  if (candidates.size() > 1) {
    return std::unexpected(LangError::unsupported(
        fmt::format("{}: a horizontal aggregate folds one list, and `{}` names the lists `{}` and `{}`; fold each in "
                    "its own aggregate",
                    written, gql_expr_text(arg), *context.schema().slots[candidates[0]].name,
                    *context.schema().slots[candidates[1]].name)));
  }
  const uint16_t folded = candidates[0];
  // Saved because the argument is bound in the same context. While the three changes below hold,
  // resolve_variable accepts the folded list, slot_type_here gives its element type, and a bare
  // mention of it becomes a FoldedElement.
  const uint16_t outer_folded = context.folded_slot;
  context.position = AggregatePosition::Inside;
  context.folded_slot = folded;
  context.element_slots.push_back(folded);
  // The result is kept rather than returned at once on failure, so that the context is restored on
  // the error path as well.
  LangResult<BoundExpr> bound = bind_expr(context, arg);
  context.element_slots.pop_back();
  context.folded_slot = outer_folded;
  // The literal value is enough as a restore, since only a Horizontal position passes the check at
  // the top.
  context.position = AggregatePosition::Horizontal;
  if (!bound) return bound;
  return BoundExpr{BoundExpr::ListAggregate{boxed(std::move(*bound)), folded, a.function, a.distinct}};
}

LangResult<BoundExpr> bind_exists(BinderContext& context, const ParsedExpr& expr) {
  // The EXISTS is not evaluated here: its result must already be recorded in a slot of the schema,
  // found by comparing whole expressions. The search runs backwards, so the latest of several
  // equal records wins.
  const std::vector<ExistsResult>& results = context.schema().exists_results;
  for (auto it = results.rbegin(); it != results.rend(); ++it) {
    if (it->expr == expr) return bound_slot(it->slot);
  }
  // No record matched. The grouped case is told apart only to give advice that fits it.
  if (context.group_substitutions) {
    return std::unexpected(LangError::unsupported(
        "EXISTS { ... } in a grouped RETURN: a row there is a group, and an EXISTS runs per row of the working "
        "table; compute it in a LET before the RETURN (`LET has = EXISTS { ... }`) and group by it or aggregate "
        "it"));
  }
  return std::unexpected(LangError::unsupported(
      "EXISTS { ... } runs per row of a stage's working table: write it in a MATCH's WHERE, an element's WHERE, a "
      "FILTER, a LET, a FOR or a stage's RETURN; the outer SELECT reads the relation's columns only, so compute it "
      "in the body and return it"));
}

LangResult<BoundExpr> bind_case(BinderContext& context, const E::Case& c) {
  BoundExpr::Case out;
  // Bound with bind_expr and not bind_value, so that a node or an edge may be the operand and be
  // matched against others by identity.
  if (c.operand) out.operand = boxed(LANG_TRY(bind_expr(context, **c.operand)));
  for (const GqlCaseArm& arm : c.arms) {
    BoundExpr when;
    // With an operand each WHEN is a thing to compare, checked as if `operand = when` had been
    // written; without one each WHEN is a condition of its own.
    if (out.operand) {
      when = LANG_TRY(bind_expr(context, arm.when));
      LANG_TRY_VOID(check_identity_comparison(context, sql::CompareOp::Eq, **out.operand, when));
    } else {
      when = LANG_TRY(bind_condition(context, arm.when));
    }
    // A result must be a value: `THEN n` with a node n is refused, while `THEN n.age` passes. The
    // same holds for ELSE, and a missing ELSE leaves `otherwise` unset.
    BoundExpr then = LANG_TRY(bind_value(context, arm.then));
    out.arms.push_back(BoundCaseArm{std::move(when), std::move(then)});
  }
  if (c.otherwise) out.otherwise = boxed(LANG_TRY(bind_value(context, **c.otherwise)));
  return BoundExpr{std::move(out)};
}

// A text form's field, its node's slot and labels, and the READY text index
// of each label.
LangResult<BoundHostForm::Fulltext> bind_text_form(BinderContext& context, const HostForm::Text& t) {
  // Only a direct property read will do, because its name is what the index search below compares;
  // a computed text has no such field.
  const E::Property* field = t.field.as<E::Property>();
  if (field == nullptr) {
    return std::unexpected(LangError::unsupported(
        "a text form reads a node's field: `to_tsvector('simple', n.field) @@ ...` or `bm25(n.field, ...)`"));
  }
  const uint16_t slot = LANG_TRY(resolve_variable(context, field->variable));
  // This takes the stored type and not slot_type_here, so a group variable is a list here even
  // inside its own quantifier, and is refused.
  const GqlType& type = context.schema().slots[slot].type;
  if (type.tag() != Tag::Node) {
    return std::unexpected(type_error(
        fmt::format("`{}` is not a node: a text form reads a node's field through its text index", field->variable)));
  }
  if (type.labels().empty()) {
    return std::unexpected(LangError::unsupported(
        fmt::format("`{0}` has no label: a text index belongs to one collection, so a text form reads a labelled "
                    "node, `({0} IS <label>)`",
                    field->variable)));
  }
  BoundHostForm::Fulltext out{t.query, field->property, {}, slot, t.scored};
  // Each label needs an index of its own: a node that may carry two labels is refused if just one
  // of the two collections has a fitting index.
  for (const engine::store::CollectionId label : type.labels()) {
    auto collection = context.planner.db.live_collection(label.value);
    if (!collection) return std::unexpected(LangError::from_engine(std::move(collection.error())));
    auto registry = context.planner.db.index_registry(label.value);
    if (!registry) return std::unexpected(LangError::from_engine(std::move(registry.error())));
    // An index over an expression does not count, even if its field matches, and neither does one
    // that is still in a state other than Ready.
    const auto index = std::find_if(registry->begin(), registry->end(), [&](const auto& d) {
      return d.family == engine::catalog::IndexFamily::Text && d.field == field->property && !d.expression &&
             d.lifecycle.state == engine::catalog::IndexState::Ready;
    });
    if (index == registry->end()) {
      const auto [schema, name] = split_qualified_name(collection->name);
      // The default schema is left out of the shown name, so a table in public appears bare in the
      // message and in the suggested CREATE INDEX.
      const std::string shown = display_qualified_name(schema == "public" ? "" : schema, name);
      return std::unexpected(LangError::unsupported(fmt::format(
          "{} of `{}.{}` needs a READY text index on {}.{}: CREATE INDEX ON {} USING gin (to_tsvector('simple', "
          "{})). There is no analyzer outside a text index, so the row is never re-tokenized to answer it (GQL "
          "profile Q27)",
          t.scored ? "bm25" : "a text match", field->variable, field->property, shown, field->property, shown,
          field->property)));
    }
    out.text_indexes.emplace_back(label, index->id);
  }
  // The query's parameter is counted only once the form has passed its checks.
  LANG_TRY_VOID(record_operand_parameter(context, t.query.source));
  return out;
}

LangResult<void> record_geometry_parameters(BinderContext& context, const sql::GeoArg& geometry) {
  // The coordinates of a geometry may themselves be parameters; they are counted in the order in
  // which operands() gives them.
  for (const sql::Operand* operand : geometry.operands()) LANG_TRY_VOID(record_operand_parameter(context, *operand));
  return {};
}

}  // namespace

// The order of the checks picks the error. A visible slot wins, then a name lost at an earlier
// NEXT, then the grouping rule, and last the plain unbound name.
LangResult<uint16_t> resolve_variable(const BinderContext& context, std::string_view name) {
  const StageSchema& schema = context.schema();
  if (const std::optional<uint16_t> slot = find_visible(schema, name)) {
    const SlotEntry& entry = schema.slots[*slot];
    // element_slots lists the slots that stand for one element at this point; bind_aggregate adds
    // the list it folds, which is why `SUM(e.cost)` passes and a bare `e.cost` beside it does not.
    if (is_group_variable(entry) && !holds(context.element_slots, *slot)) {
      return std::unexpected(type_error(fmt::format(
          "variable `{0}` is a group variable: bound inside the quantifier at {1}, it is one element only in the "
          "inline predicates and the COST written inside that quantifier, and the list of every iteration's element "
          "everywhere else, never its last element. Fold the list per path with a horizontal aggregate in a LET, a "
          "FILTER or the MATCH's WHERE (`LET total = SUM({0}.cost)`); a RETURN aggregate folds rows, so compute the "
          "per-path value in a LET first",
          name, binding_site_text(entry.site))));
    }
    return *slot;
  }
  // Looked at only when no visible slot has the name, so a variable bound again after the NEXT
  // hides the dropped one.
  for (const DroppedName& dropped : schema.dropped_names) {
    if (dropped.name == name) {
      return std::unexpected(LangError::sql(
          fmt::format("variable `{}` is out of scope: the RETURN of stage {} did not carry it through NEXT; return "
                      "it there to use it here",
                      name, dropped.stage),
          "42703"));
    }
  }
  // Keys and aggregates were already replaced as whole expressions in bind_expr, so a name that
  // gets this far in a grouped RETURN was covered by neither.
  if (context.group_substitutions) {
    return std::unexpected(LangError::sql(
        fmt::format("variable `{}` must appear in GROUP BY or be used inside an aggregate: a grouped RETURN reads "
                    "only its keys and its aggregates",
                    name),
        "42803"));
  }
  return std::unexpected(LangError::sql(
      fmt::format("variable `{}` is not bound in this stage: a GQL expression names a variable a MATCH, LET or FOR "
                  "before it binds",
                  name),
      "42703"));
}

// The element type applies only to slots listed in element_slots; elsewhere the same slot keeps
// its list type. A slot number outside the schema throws, through at().
const GqlType& slot_type_here(const BinderContext& context, uint16_t slot) {
  const GqlType& type = context.schema().slots.at(slot).type;
  if (type.tag() == Tag::List && holds(context.element_slots, slot)) return type.element();
  return type;
}

// Gives a phrase for messages and the kind when the expression is a bare node or edge, and nothing
// for any other expression. The callers use the empty result as the sign that no element is
// involved.
std::optional<std::pair<std::string, ElementKind>> describe_element(const BinderContext& context,
                                                                    const BoundExpr& expr) {
  if (const std::optional<uint16_t> slot = expr.read_slot()) {
    const GqlType& type = slot_type_here(context, *slot);
    std::optional<ElementKind> kind;
    if (type.tag() == Tag::Node) kind = ElementKind::Node;
    if (type.tag() == Tag::Edge) kind = ElementKind::Edge;
    if (!kind) return std::nullopt;
    const std::optional<std::string>& name = context.schema().slots[*slot].name;
    return std::pair{name ? fmt::format("`{}`", *name) : std::string("an anonymous element"), *kind};
  }
  if (const auto* call = expr.as<BoundExpr::ElementCall>()) {
    // Of the element functions, only the first and the last of a path are treated as nodes here.
    if (call->function.code != GqlElementFn::PathFirst && call->function.code != GqlElementFn::PathLast) {
      return std::nullopt;
    }
    std::string argument = "a path";
    // Only an argument that is a plain named slot can be quoted; for any other, the message says
    // `a path`.
    if (const auto* arg = call->arg->as<BoundExpr::Slot>()) {
      if (const std::optional<std::string>& name = context.schema().slots.at(arg->slot).name) argument = *name;
    }
    return std::pair{fmt::format("{}({})", call->function.name(), argument), ElementKind::Node};
  }
  return std::nullopt;
}

// The role completes the sentence: for a node n and the role `a value` it reads "`n` is a node,
// not a value".
LangResult<void> refuse_element_operand(const BinderContext& context, const BoundExpr& expr, std::string_view role) {
  if (auto element = describe_element(context, expr)) {
    return std::unexpected(type_error(
        fmt::format("{} is {}, not {}; compare it by identity (`=`, `<>`) or use one of its properties",
                    element->first, kind_words(element->second), role)));
  }
  return {};
}

LangResult<void> check_identity_comparison(const BinderContext& context, sql::CompareOp op, const BoundExpr& left,
                                           const BoundExpr& right) {
  const auto l = describe_element(context, left);
  const auto r = describe_element(context, right);
  // With no element on either side this is an ordinary comparison, and the identity rules do not
  // apply.
  if (!l && !r) return {};
  // Exactly one side is an element, as in `n = 5`; the message describes that side, whichever it
  // is.
  if (!l || !r) {
    const auto& [description, kind] = l ? *l : *r;
    return std::unexpected(type_error(fmt::format(
        "{} is {} and is compared by identity with another {} only; compare one of its properties, such as its "
        "`_key`, with a value",
        description, kind_words(kind), kind_words(kind))));
  }
  if (l->second != r->second) {
    return std::unexpected(type_error(fmt::format(
        "{} and {} are a node and an edge: identity compares two elements of one kind", l->first, r->first)));
  }
  // By now both sides are of one kind, so only the operator is left to judge: `a = b` passes and
  // `a < b` is refused.
  if (op == sql::CompareOp::Eq || op == sql::CompareOp::Ne) return {};
  return std::unexpected(type_error(
      fmt::format("{} {} {}: elements are compared by identity, with `=` or `<>`; order them by a property",
                  l->first, sql::compare_op_symbol(op), r->first)));
}

LangResult<BoundExpr> bind_expr(BinderContext& context, const ParsedExpr& expr) {
  if (context.group_substitutions) {
    // Runs before the dispatch and at every level of the recursion, so a key is also found inside
    // a larger expression: with `n.age` as a key, `n.age + 1` becomes an addition over the key's
    // slot. The first equal substitution is taken.
    for (const GroupSubstitution& substitution : *context.group_substitutions) {
      if (substitution.expr == expr) return bound_slot(substitution.slot);
    }
  }
  using B = BoundExpr;
  // Left is bound before right, so when both sides are wrong the left one's error is reported.
  auto binary = [&](auto binder, const ParsedExpr& left, const ParsedExpr& right) -> LangResult<std::pair<B, B>> {
    B l = LANG_TRY(binder(context, left));
    B r = LANG_TRY(binder(context, right));
    return std::pair{std::move(l), std::move(r)};
  };
  return std::visit(
      Overloaded{
          [&](const E::Literal& l) { return bind_literal(l.value); },
          [&](const E::Param& p) -> LangResult<B> {
            LANG_TRY_VOID(record_parameter_number(context, p.number));
            // Parameters are written from $1 but bound from index 0, so $3 becomes 2.
            return B{B::Parameter{p.number - 1}};
          },
          [&](const E::Name& n) -> LangResult<B> {
            const uint16_t slot = LANG_TRY(resolve_variable(context, n.name));
            // A bare mention of the list being folded means its current element, as in `COUNT(e)`;
            // a property of it goes through bind_property instead.
            if (context.position == AggregatePosition::Inside && slot == context.folded_slot) {
              return B{B::FoldedElement{slot}};
            }
            return bound_slot(slot);
          },
          [&](const E::Property& p) { return bind_property(context, p); },
          [&](const E::Compare& c) -> LangResult<B> {
            // Both sides go through bind_expr, because two elements may be compared; the identity
            // check that follows refuses the mixed and the ordered cases.
            auto [l, r] = LANG_TRY(binary(bind_expr, *c.left, *c.right));
            LANG_TRY_VOID(check_identity_comparison(context, c.op, l, r));
            return B{B::Compare{c.op, boxed(std::move(l)), boxed(std::move(r))}};
          },
          [&](const E::Not& n) -> LangResult<B> { return B{B::Not{boxed(LANG_TRY(bind_condition(context, *n.expr)))}}; },
          [&](const E::And& a) -> LangResult<B> {
            auto [l, r] = LANG_TRY(binary(bind_condition, *a.left, *a.right));
            return B{B::And{boxed(std::move(l)), boxed(std::move(r))}};
          },
          [&](const E::Or& o) -> LangResult<B> {
            auto [l, r] = LANG_TRY(binary(bind_condition, *o.left, *o.right));
            return B{B::Or{boxed(std::move(l)), boxed(std::move(r))}};
          },
          [&](const E::Neg& n) -> LangResult<B> { return B{B::Negate{boxed(LANG_TRY(bind_value(context, *n.expr)))}}; },
          [&](const E::Arith& a) -> LangResult<B> {
            auto [l, r] = LANG_TRY(binary(bind_value, *a.left, *a.right));
            return B{B::Arith{a.op, boxed(std::move(l)), boxed(std::move(r))}};
          },
          [&](const E::Concat& c) -> LangResult<B> {
            auto [l, r] = LANG_TRY(binary(bind_value, *c.left, *c.right));
            return B{B::Concat{boxed(std::move(l)), boxed(std::move(r))}};
          },
          [&](const E::IsNull& i) -> LangResult<B> {
            // A node or an edge may be tested for null, so the operand is not held to being a
            // value.
            return negated_if(i.negated, B{B::IsNull{boxed(LANG_TRY(bind_expr(context, *i.expr)))}});
          },
          [&](const E::InList& i) -> LangResult<B> {
            B tested = LANG_TRY(bind_expr(context, *i.expr));
            std::vector<B> items;
            for (const ParsedExpr& item : i.items) {
              B bound = LANG_TRY(bind_expr(context, item));
              // Membership is equality with each item, so each pair follows the identity rules: a
              // node tested against a list with a number in it is refused at that number.
              LANG_TRY_VOID(check_identity_comparison(context, sql::CompareOp::Eq, tested, bound));
              items.push_back(std::move(bound));
            }
            return negated_if(i.negated, B{B::InList{boxed(std::move(tested)), std::move(items)}});
          },
          [&](const E::InValue& i) -> LangResult<B> {
            // The list is a single expression here and has no separate items, so no identity check
            // is made at this step.
            auto [l, r] = LANG_TRY(binary(bind_expr, *i.expr, *i.list));
            return negated_if(i.negated, B{B::InExpr{boxed(std::move(l)), boxed(std::move(r))}});
          },
          [&](const E::Case& c) { return bind_case(context, c); },
          [&](const E::Cast& c) -> LangResult<B> {
            return B{B::Cast{c.target, boxed(LANG_TRY(bind_value(context, *c.expr)))}};
          },
          [&](const E::Coalesce& c) -> LangResult<B> {
            return B{B::Coalesce{LANG_TRY(bind_value_arguments(context, c.args))}};
          },
          [&](const E::NullIf& n) -> LangResult<B> {
            auto [l, r] = LANG_TRY(binary(bind_value, *n.a, *n.b));
            return B{B::NullIf{boxed(std::move(l)), boxed(std::move(r))}};
          },
          [&](const E::Scalar& s) -> LangResult<B> {
            return B{B::ScalarCall{s.function, LANG_TRY(bind_value_arguments(context, s.args))}};
          },
          [&](const E::Aggregate& a) { return bind_aggregate(context, expr, a); },
          [&](const E::Element& e) -> LangResult<B> {
            // The argument may itself be a node or an edge, which bind_value would refuse.
            return B{B::ElementCall{e.function, boxed(LANG_TRY(bind_expr(context, *e.arg)))}};
          },
          [&](const E::List& l) -> LangResult<B> {
            std::vector<B> items;
            // Elements may stand in a list literal, so its items are bound without the value
            // check.
            for (const ParsedExpr& item : l.items) items.push_back(LANG_TRY(bind_expr(context, item)));
            return B{B::ListLiteral{std::move(items)}};
          },
          [&](const E::Host& h) { return bind_host_call(context, *h.form); },
          [&](const E::Exists&) { return bind_exists(context, expr); },
      },
      expr.node);
}

LangResult<BoundExpr> bind_value(BinderContext& context, const ParsedExpr& expr) {
  // Binds first and judges afterwards, since only the bound form shows whether the expression is
  // an element. bind_condition differs from this in the word its message uses; neither checks that
  // the type is boolean, for instance.
  BoundExpr bound = LANG_TRY(bind_expr(context, expr));
  LANG_TRY_VOID(refuse_element_operand(context, bound, "a value"));
  return bound;
}

LangResult<BoundExpr> bind_condition(BinderContext& context, const ParsedExpr& expr) {
  BoundExpr bound = LANG_TRY(bind_expr(context, expr));
  LANG_TRY_VOID(refuse_element_operand(context, bound, "a condition"));
  return bound;
}

LangResult<std::vector<BoundExpr>> bind_value_arguments(BinderContext& context, std::span<const ParsedExpr> args) {
  std::vector<BoundExpr> out;
  out.reserve(args.size());
  // The first argument that fails ends the call, and the bound ones before it are discarded.
  for (const ParsedExpr& arg : args) out.push_back(LANG_TRY(bind_value(context, arg)));
  return out;
}

// Host forms bind only their field or vector operands as GQL expressions. Shapes, points, radii
// and text queries keep their parsed form, so their parameters have to be counted separately.
LangResult<BoundExpr> bind_host_call(BinderContext& context, const HostForm& form) {
  using H = BoundHostForm;
  auto host_call = [](auto value) { return BoundExpr{BoundExpr::HostCall{boxed(H{std::move(value)})}}; };
  return std::visit(
      Overloaded{
          [&](const HostForm::Text& t) -> LangResult<BoundExpr> {
            return host_call(LANG_TRY(bind_text_form(context, t)));
          },
          [&](const HostForm::Spatial& s) -> LangResult<BoundExpr> {
            BoundExpr operand = LANG_TRY(bind_expr(context, s.field));
            LANG_TRY_VOID(record_geometry_parameters(context, s.shape));
            // The radius is optional, since not every spatial form has one; its parameter is
            // counted after those of the shape.
            if (s.radius) LANG_TRY_VOID(record_operand_parameter(context, *s.radius));
            return host_call(H::Spatial{s.radius, s.shape, std::move(operand), s.predicate});
          },
          [&](const HostForm::Distance& d) -> LangResult<BoundExpr> {
            BoundExpr operand = LANG_TRY(bind_expr(context, d.field));
            LANG_TRY_VOID(record_geometry_parameters(context, d.point));
            return host_call(H::GeoDistance{d.point, std::move(operand)});
          },
          [&](const HostForm::VectorDistance& v) -> LangResult<BoundExpr> {
            BoundExpr left = LANG_TRY(bind_expr(context, v.left));
            BoundExpr right = LANG_TRY(bind_expr(context, v.right));
            return host_call(H::VectorDistance{std::move(left), std::move(right), v.op});
          },
      },
      form.value);
}

void split_conjuncts(BoundExpr expr, std::vector<PlacedPredicate>& out) {
  std::vector<BoundExpr> conjuncts;
  // A different overload, which fills a plain list of expressions; the rest of this function works
  // out what each one reads.
  split_conjuncts(std::move(expr), conjuncts);
  for (BoundExpr& conjunct : conjuncts) {
    PlacedPredicate placed{{}, std::move(conjunct)};
    // The slots are collected from the expression at its final place, since it was moved there
    // just above. Each conjunct gets its own read set, so one that reads only `a` is not tied to
    // the slots of its neighbours.
    placed.expr.referenced_slots(placed.reads);
    out.push_back(std::move(placed));
  }
}

LangResult<BoundExpr> check_expression_scope(GqlPlanner& planner, const ParsedExpr& expr, ScopeMode mode,
                                             std::optional<std::span<const GroupSubstitution>> group_substitutions,
                                             AggregatePosition position, std::string_view column) {
  // The empty first member means that no list stands for its element at the start, and the folded
  // slot 0 is only a filler: bind_expr compares it solely while the position is Inside.
  BinderContext context{{}, planner, group_substitutions, position, 0};
  BoundExpr bound = LANG_TRY(mode == ScopeMode::Condition ? bind_condition(context, expr) : bind_expr(context, expr));
  if (mode == ScopeMode::Column) {
    // Only a column that is a bare slot is looked at. A node, an edge or a path cannot be a
    // column, but a property of one, such as `n.name`, is not a bare slot and goes on.
    if (const auto* slot = bound.as<BoundExpr::Slot>()) {
      const Tag tag = planner.schema.slots.at(slot->slot).type.tag();
      if (tag == Tag::Node) return std::unexpected(refuse_element_column(ElementKind::Node, column, "is"));
      if (tag == Tag::Edge) return std::unexpected(refuse_element_column(ElementKind::Edge, column, "is"));
      if (tag == Tag::Path) return std::unexpected(refuse_element_column(ElementKind::Path, column, "is"));
    }
  }
  // Typing comes last because it works on the bound tree; an expression that binds can still be
  // refused here.
  LANG_TRY_VOID(type_expression(planner, bound));
  return bound;
}

}  // namespace dravino::lang::gql
