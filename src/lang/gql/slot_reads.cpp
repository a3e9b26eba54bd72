/*
 * Walks a plan item and gathers the binding slots it reads, both those it names directly and those
 * its expressions refer to by index. The visit picks the parts to read by item type, and
 * append_reads adds each expression's slots to one shared output list. Nothing is removed from
 * that list, so a caller that needs a set has to reduce it itself.
 */
#include "lang/gql/slot_reads.h"

#include "lang/overloaded.h"

namespace dravino::lang::gql {

namespace {

// The slots are gathered in a fresh vector and then appended whole, so what `out` already holds
// has no effect: two expressions that both read slot 3 leave it there twice.
void append_reads(const BoundExpr& expr, std::vector<uint16_t>& out) {
  std::vector<uint16_t> own;
  expr.referenced_slots(own);
  out.insert(out.end(), own.begin(), own.end());
}

// Only a scalar probe carries an expression that is walked here; the other kinds of probe add
// nothing.
void append_probe_reads(const SeedProbe& probe, std::vector<uint16_t>& out) {
  if (const auto* scalar = std::get_if<SeedProbe::Scalar>(&probe.probe)) append_reads(scalar->value, out);
}

}  // namespace

std::vector<uint16_t> expression_slot_reads(std::span<const BoundExpr> expressions, uint32_t index) {
  std::vector<uint16_t> out;
  expressions[index].referenced_slots(out);
  return out;
}

std::vector<uint16_t> collect_slot_reads(const PlanItem& item, std::span<const BoundExpr> expressions,
                                         std::span<const NodeSource> node_sources) {
  std::vector<uint16_t> out;
  auto expr = [&](uint32_t index) { append_reads(expressions[index], out); };
  // The last arm accepts item types not named above it and reports no reads. A new item type that
  // reads slots therefore needs its own arm, as the compiler will not ask for one.
  std::visit(
      Overloaded{
          [&](const SeedItem& s) {
            // `index` changes meaning with the kind: an expression for Key, a node source for
            // NodeSource. Bound carries its slot in `operand` instead.
            switch (s.kind) {
              case runtime::SeedKind::Key: expr(s.index); break;
              case runtime::SeedKind::Bound: out.push_back(s.operand); break;
              case runtime::SeedKind::NodeSource: {
                const NodeSource& source = node_sources[s.index];
                for (const SeedProbe& probe : source.probes) append_probe_reads(probe, out);
                if (source.vector_order) append_reads(source.vector_order->query, out);
                break;
              }
              case runtime::SeedKind::Scan: break;
            }
          },
          [&](const ExpandItem& e) {
            out.push_back(e.near_slot);
            // The far slot counts as read only when `into` is set.
            if (e.into) out.push_back(e.far_slot);
            if (e.edge_filter) expr(*e.edge_filter);
            if (e.far_filter) expr(*e.far_filter);
          },
          [&](const FilterItem& f) { expr(f.condition); },
          [&](const ProjectItem& p) {
            for (uint32_t index : p.expressions) expr(index);
          },
          [&](const PathSearchItem& p) {
            out.push_back(p.start_slot);
            for (const auto& position : p.automaton.positions) {
              if (position.predicate) expr(*position.predicate);
            }
            for (const auto& link : p.automaton.links) {
              if (link.kind == runtime::AutomatonLink::Kind::EdgeWithPredicate) expr(link.predicate);
            }
            const std::vector<uint16_t> own = pattern_slots(p.automaton);
            out.insert(out.end(), own.begin(), own.end());
            // The cost expression counts only under the cheapest-path selector; with another
            // selector it is passed over even if present.
            if (p.selector == runtime::PathSelector::AnyCheapest && p.cost) expr(*p.cost);
          },
          [&](const ReachItem& r) {
            out.push_back(r.start_slot);
            if (r.end_predicate) expr(*r.end_predicate);
          },
          [&](const LetItem& l) {
            for (const auto& [slot, index] : l.bindings) expr(index);
          },
          [&](const UnnestItem& u) { expr(u.list); },
          [&](const AggregateItem& a) {
            for (uint32_t index : a.keys) expr(index);
            for (const runtime::AggregateSpec& spec : a.aggregates) {
              // COUNT(*) has no argument, so its `argument` must not be used as an expression
              // index.
              if (spec.function != runtime::AggregateSpec::Function::CountStar) expr(spec.argument);
            }
          },
          [&](const SortItem& s) {
            for (const runtime::SortKey& key : s.keys) expr(key.expression);
          },
          [&](const CallApplyItem& c) {
            for (const PlanItem& inner : c.inner) {
              const std::vector<uint16_t> own = collect_slot_reads(inner, expressions, node_sources);
              out.insert(out.end(), own.begin(), own.end());
            }
          },
          [](const auto&) {},
      },
      item.item);
  return out;
}

}  // namespace dravino::lang::gql
