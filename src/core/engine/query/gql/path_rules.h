// What the path searches rely on in a PathAutomaton and derive from it: the
// re-check of a planned automaton before any row is read, the step rule by
// which both searches move through it, and the per-position slots a
// breadth-first state must carry.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/engine/query/gql/path_automaton.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::gql {

// InvalidInput with the first broken rule: shape, repeats, positions, edge
// links, path slot, group slots. Every slot must lie below `width`; an
// unbounded repeat under WALK needs a selector.
Result<void> check_path_automaton(const PathAutomaton& automaton, uint16_t width, bool has_selector);

// A move to `target` without crossing an edge, setting the repeat count
// (Jump), or the crossing of the edge link `target` (Cross), keeping it.
struct AutomatonStep {
  enum class Kind : uint8_t { Jump, Cross };
  Kind kind = Kind::Jump;
  uint32_t count = 0;
  size_t target = 0;
};

struct AutomatonSteps {
  std::array<AutomatonStep, 2> steps{};
  size_t size = 0;

  void push(AutomatonStep step) { steps[size++] = step; }
  const AutomatonStep* begin() const { return steps.data(); }
  const AutomatonStep* end() const { return steps.data() + size; }
};

// The steps from `position` with `count` finished iterations, in the order
// a search tries them: another iteration before leaving a repeat, entering
// a repeat before skipping it. An unbounded repeat's count saturates at its
// lower bound, so the states of one node stay finite.
AutomatonSteps next_steps(const PathAutomaton& automaton, size_t position, uint32_t count);

// The repeat a position (first <= p <= last) or a link (first <= k < last)
// lies in, or null.
const RepeatSpan* repeat_of_position(const PathAutomaton& automaton, size_t position);
const RepeatSpan* repeat_of_link(const PathAutomaton& automaton, size_t link);

// More than one repeat is variable (unbounded, or upper != lower): one path
// can then be split between them in several ways.
bool has_variable_repeats(const PathAutomaton& automaton);

// Per position, the slots a breadth-first state keeps: those first bound
// outside repeats at or before it, ascending, then inside its repeat the
// slots of the repeat's positions and edge links up to it. The start's slot
// is never carried: the whole search shares it.
std::vector<std::vector<uint16_t>> carried_slots(const PathAutomaton& automaton);

}  // namespace dravino::engine::query::gql
