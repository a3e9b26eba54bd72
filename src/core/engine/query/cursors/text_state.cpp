// The Text state: one slot per term reading a posting ahead, merged in
// ascending sequence by the query's match mode. Several slots on one
// document are consumed by one candidate, so a document is yielded once,
// with the frequency of every term it holds.
#include <algorithm>

#include "core/engine/query/cursors/state_steps.h"

namespace dravino::engine::query::cursors {

using Slot = TextState::Slot;

namespace {

run::QueryResult<void> read(Slot& slot, run::BudgetMeter& meter) {
  if (slot.exhausted) return {};
  auto posting = slot.stream.next(meter);
  if (!posting) return std::unexpected(std::move(posting.error()));
  slot.head = *posting;
  slot.exhausted = !slot.head;
  return {};
}

run::QueryResult<void> drain(TextState& s, run::BudgetMeter& meter) {
  for (Slot& slot : s.streams) {
    while (!slot.exhausted) {
      if (auto r = read(slot, meter); !r) return r;
    }
  }
  return {};
}

std::optional<uint64_t> smallest_head(const TextState& s) {
  std::optional<uint64_t> least;
  for (const Slot& slot : s.streams) {
    if (slot.head && (!least || slot.head->sequence < *least)) least = slot.head->sequence;
  }
  return least;
}

// Records the frequency of every slot standing on `target` and moves it on.
run::QueryResult<void> consume(TextState& s, uint64_t target, std::array<uint32_t, 8>& tf, run::BudgetMeter& meter) {
  for (size_t i = 0; i < s.streams.size(); ++i) {
    Slot& slot = s.streams[i];
    if (!slot.head || slot.head->sequence != target) continue;
    if (i < tf.size()) tf[i] = slot.head->frequency;
    if (!s.present.empty()) s.present[i] = 1;
    if (auto r = read(slot, meter); !r) return r;
  }
  return {};
}

// The next document holding every term, or none once a term has run out.
run::QueryResult<std::optional<uint64_t>> intersect(TextState& s, run::BudgetMeter& meter) {
  for (;;) {
    if (std::ranges::any_of(s.streams, &Slot::exhausted)) {
      if (auto r = drain(s, meter); !r) return std::unexpected(std::move(r.error()));
      return std::nullopt;
    }
    uint64_t target = 0;
    bool any = false;
    for (const Slot& slot : s.streams) {
      if (slot.head) target = std::max(target, slot.head->sequence), any = true;
    }
    if (!any) return damaged("initialized text stream has no head");
    for (Slot& slot : s.streams) {
      while (!slot.exhausted && slot.head->sequence < target) {
        if (auto r = read(slot, meter); !r) return std::unexpected(std::move(r.error()));
      }
    }
    if (std::ranges::all_of(s.streams, [&](const Slot& slot) { return slot.head && slot.head->sequence == target; })) {
      return target;
    }
  }
}

bool groups_satisfied(const TextState& s) {
  return std::ranges::all_of(s.groups, [&](const std::vector<uint64_t>& group) {
    return std::ranges::any_of(group, [&](uint64_t p) { return s.present[p] != 0; });
  });
}

}  // namespace

StepResult step_text(TextState& s, run::BudgetMeter& meter) {
  if (!s.primed) {
    for (Slot& slot : s.streams) {
      if (auto r = read(slot, meter); !r) return std::unexpected(std::move(r.error()));
    }
    s.primed = true;
  }
  if (s.streams.empty()) {
    s.done = true;
    return std::nullopt;
  }
  std::array<uint32_t, 8> tf{};
  std::optional<uint64_t> target;
  if (s.match_mode == 1 || s.match_mode == 2) {
    auto found = intersect(s, meter);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      target = **found;
      if (auto r = consume(s, *target, tf, meter); !r) return std::unexpected(std::move(r.error()));
    }
  } else {
    const bool grouped = s.match_mode >= 3;
    for (;;) {
      target = smallest_head(s);
      if (!target) break;
      if (grouped) s.present.assign(s.streams.size(), 0);
      if (auto r = consume(s, *target, tf, meter); !r) return std::unexpected(std::move(r.error()));
      if (!grouped || groups_satisfied(s)) break;
      // The rejected document's postings are consumed: it is not met again.
      if (auto r = meter.charge(store::BudgetResource::TextPostings, 1); !r) {
        return std::unexpected(std::move(r.error()));
      }
      tf.fill(0);
    }
  }
  if (!target) {
    s.done = true;
    return std::nullopt;
  }
  if (s.last_emitted && *s.last_emitted >= *target) return damaged("text merge did not advance");
  s.last_emitted = *target;
  DriverCandidate candidate;
  candidate.entity = {*target, {s.collection}};
  if (s.match_mode != 2) candidate.proved_filter = s.driver_filter;
  if (s.frequencies_fit) {
    candidate.text_frequencies = TextFrequencies{s.source, tf, static_cast<uint8_t>(s.streams.size())};
  }
  return candidate;
}

}  // namespace dravino::engine::query::cursors
