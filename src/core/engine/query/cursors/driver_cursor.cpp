// The key, set and list states of the driver cursor: Entities, Membership,
// Scalar, Keys and Graph; the frame that dispatches every state.
#include "core/engine/query/cursors/driver_cursor.h"

#include <algorithm>

#include "core/engine/query/cursors/state_steps.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/scalar_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::cursors {

using run::QueryResult;
using store::BudgetResource;

namespace {

// A bitmap walk consults the meter once per this many positions passed.
constexpr uint64_t kBitmapStride = 32'768;

// The charge comes before the peek, so the read that finds the end of the collection is paid for
// as well. The row's bytes are copied into the candidate before the cursor moves on, because the
// entry is only a view.
StepResult step_entities(EntitiesState& s, run::BudgetMeter& meter) {
  if (auto ok = charge_unit(meter, BudgetResource::PrimaryReads); !ok) return std::unexpected(std::move(ok.error()));
  auto entry = s.cursor.peek();
  if (!entry) return kernel_failure(std::move(entry.error()));
  if (!*entry || !kernel::has_prefix((*entry)->key, s.prefix)) {
    s.done = true;
    return std::nullopt;
  }
  auto sequence = trailing_sequence((*entry)->key, s.prefix.size(), "entity identity");
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  DriverCandidate candidate;
  candidate.entity = {*sequence, {s.collection}};
  if (s.keep_posting) {
    candidate.row.emplace((*entry)->value.begin(), (*entry)->value.end());
  } else if (s.hand_to_writer) {
    candidate.handed_row.emplace((*entry)->value.begin(), (*entry)->value.end());
  }
  s.cursor.advance();
  return candidate;
}

// A step only checks the meter; nothing is charged for a candidate. In a bitmap, long stretches
// without a member are charged along the way.
StepResult step_membership(MembershipState& s, run::BudgetMeter& meter) {
  if (auto ok = meter.check(); !ok) return std::unexpected(std::move(ok.error()));
  const auto yield = [&](uint64_t sequence) {
    DriverCandidate candidate;
    candidate.entity = {sequence, {s.collection}};
    candidate.proved_filter = s.proved_filter;
    return candidate;
  };
  if (const auto* list = std::get_if<membership::MembershipSet::List>(&s.set.value)) {
    if (s.position >= list->sequences->size()) {
      s.done = true;
      return std::nullopt;
    }
    // The position moves on before the candidate is returned, so the state already names the next
    // element when the caller sees this one.
    return yield((*list->sequences)[s.position++]);
  }
  if (const auto* bitmap = std::get_if<membership::MembershipSet::Bitmap>(&s.set.value)) {
    const std::vector<uint8_t>& bytes = *bitmap->bytes;
    // Saturates instead of wrapping, so a huge byte count cannot turn into a small number of bits.
    const uint64_t bits = bytes.size() > UINT64_MAX / 8 ? UINT64_MAX : bytes.size() * 8;
    const uint64_t start = std::max<uint64_t>(s.position, 1);  // sequence 0 is never a member
    // Position up to which this step has paid. It is local to the call, so only a gap of a full
    // stride inside one step is charged, not strides summed over several steps.
    uint64_t mark = start;
    for (uint64_t p = start; p <= bits;) {
      if (p - mark >= kBitmapStride) {
        // When the charge is refused, the saved position equals p: the passed positions held no
        // member and p itself is still untested.
        if (auto ok = charge_unit(meter, BudgetResource::Candidates); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        mark = p;
      }
      // Whole zero bytes are passed at once, never beyond the next charge.
      if ((p - 1) % 8 == 0) {
        // The scan stops at the next charge point or the bitmap's end, whichever comes first.
        // Starting at sequence 1 over zero bytes, reach is 32,769, so 4,096 bytes are passed and p
        // lands on 32,769, where the next stride is charged.
        const uint64_t reach = std::min(mark + kBitmapStride, bits + 1);
        const auto from = bytes.begin() + static_cast<ptrdiff_t>((p - 1) / 8);
        const auto to = bytes.begin() + static_cast<ptrdiff_t>((reach - 1) / 8);
        const uint64_t zeros = static_cast<uint64_t>(std::find_if(from, to, [](uint8_t b) { return b != 0; }) - from);
        if (zeros != 0) {
          // Lands on the first bit of a later byte. Going back to the loop's head repeats the end
          // and charge tests before any bit there is read.
          p += 8 * zeros;
          s.position = p;
          continue;
        }
      }
      s.position = p + 1;
      // Sequence p is bit (p - 1) % 8 of byte (p - 1) / 8, lowest bit first: sequence 1 is bit 0
      // of byte 0 and sequence 10 is bit 1 of byte 1.
      if ((bytes[(p - 1) / 8] >> ((p - 1) % 8)) & 1) return yield(p);
      ++p;
    }
    s.done = true;
    return std::nullopt;
  }
  s.done = true;
  return damaged("a boolean driver walked a membership set that was never built");
}

// The entry a scalar walk stands on next: a forward walk peeks, a reverse
// walk reads the largest entry not yet passed, an empty walk has none.
kernel::KResult<std::optional<kernel::EntryView>> scalar_entry(ScalarState::Forward& w) { return w.cursor.peek(); }
kernel::KResult<std::optional<kernel::EntryView>> scalar_entry(ScalarState::Reverse& w) {
  return w.cursor.current();
}
kernel::KResult<std::optional<kernel::EntryView>> scalar_entry(ScalarState::Empty&) { return std::nullopt; }

// Moves past the entry just looked at; an Empty walk has nothing to move. Call it only after
// everything needed from the entry has been copied, since a placed posting's value is a view into
// it.
void release_current(std::variant<ScalarState::Forward, ScalarState::Empty, ScalarState::Reverse>& walk) {
  if (auto* f = std::get_if<ScalarState::Forward>(&walk)) f->cursor.advance();
  if (auto* r = std::get_if<ScalarState::Reverse>(&walk)) r->cursor.advance();
}

// Where one entry lies for a scalar walk: past the range (the walk's end,
// also the tree's end or another index), short of it (passed over), or in
// it with its value and sequence, borrowed from the entry.
struct PlacedPosting {
  // Past is the default, so a value-initialized PlacedPosting means the end of the walk.
  enum class Place : uint8_t { Past, Short, In };
  Place place = Place::Past;
  std::span<const uint8_t> value;
  uint64_t sequence = 0;
};

// `in_range`: the entry is known to have the index's prefix and to lie in
// the range, which is then not compared again.
run::QueryResult<PlacedPosting> place_posting(const ScalarState& s, const std::optional<kernel::EntryView>& entry,
                                              std::strong_ordering past, bool in_range = false) {
  using Place = PlacedPosting::Place;
  if (!entry || (!in_range && !kernel::has_prefix(entry->key, s.prefix))) return PlacedPosting{};
  const std::span<const uint8_t> key = entry->key;
  const auto rest = key.subspan(s.prefix.size());
  // After the prefix the key holds the encoded value and then the sequence. The index's kind tells
  // how long the value is, and that length is checked against the remaining bytes before the value
  // is cut out.
  auto length = store::ScalarKey::encoded_length(s.index.kind, rest);
  if (!length) return engine_failure(std::move(length.error()));
  if (*length > rest.size()) return damaged("truncated scalar value key");
  const auto value = rest.first(*length);
  const auto position = in_range ? std::strong_ordering::equivalent : s.range.position(value);
  // The caller says which side ends its walk, so forward and reverse walks share this code. An
  // entry outside the range returns before its sequence is decoded, so damage in that part of it
  // is not reported.
  if (position == past) return PlacedPosting{};
  if (position != std::strong_ordering::equivalent) return PlacedPosting{Place::Short, {}, 0};
  // Decoding moves `at` past the sequence, so the test against the key's size below catches
  // trailing bytes. A posting must also have an empty value and a sequence other than zero.
  size_t at = s.prefix.size() + *length;
  auto sequence = store::decode_integer_key(key, at);
  if (!sequence) return engine_failure(std::move(sequence.error()));
  if (!entry->value.empty() || *sequence == 0 || at != key.size()) return damaged("scalar index entry");
  return PlacedPosting{Place::In, value, *sequence};
}

// Whether the entry has the index's prefix and lies in the walk's range; no
// for one that would not read.
bool lies_in_range(const ScalarState& s, const kernel::EntryView& entry) {
  if (!kernel::has_prefix(entry.key, s.prefix)) return false;
  const auto rest = entry.key.subspan(s.prefix.size());
  // A length that does not decode gives false instead of an error. The caller then compares each
  // entry itself, and place_posting reports the damage when the walk reaches that entry.
  auto length = store::ScalarKey::encoded_length(s.index.kind, rest);
  return length && *length <= rest.size() && s.range.position(rest.first(*length)) == std::strong_ordering::equivalent;
}

// The null key is outside every filter the walk proves.
bool null_key(std::span<const uint8_t> value) { return value.size() == 1 && value[0] == 0x00; }

DriverCandidate scalar_candidate(const ScalarState& s, const PlacedPosting& posting) {
  DriverCandidate candidate;
  candidate.entity = {posting.sequence, {s.index.collection}};
  // A posting under the null key goes out without a proof, even when the walk has a filter to
  // prove.
  if (!null_key(posting.value)) candidate.proved_filter = s.proved_filter;
  if (s.keep_posting) {
    candidate.posting = DriverPosting{DriverPosting::Scalar{s.index.id, Bytes(posting.value.begin(), posting.value.end())}};
  }
  return candidate;
}

// Loops over entries short of the range until one lies in it or the walk ends. Each turn is
// charged, so skipped entries cost as much as yielded ones.
StepResult step_scalar(ScalarState& s, run::BudgetMeter& meter) {
  // For a range of 10 to 20, a forward walk ends at 21 and passes over 9, while a reverse walk
  // ends at 9 and passes over 21.
  const bool reverse = std::holds_alternative<ScalarState::Reverse>(s.walk);
  // Where a key that ends the walk lies, and where a skipped one does.
  const auto past = reverse ? std::strong_ordering::less : std::strong_ordering::greater;
  for (;;) {
    if (auto ok = charge_unit(meter, BudgetResource::ScalarPostings); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto entry = std::visit([](auto& w) { return scalar_entry(w); }, s.walk);
    if (!entry) return kernel_failure(std::move(entry.error()));
    auto placed = place_posting(s, *entry, past);
    if (!placed) return std::unexpected(std::move(placed.error()));
    if (placed->place == PlacedPosting::Place::Past) {
      s.done = true;
      return std::nullopt;
    }
    if (placed->place == PlacedPosting::Place::In) {
      // The candidate is built before the cursor is released, because it copies the value out of
      // the current entry.
      DriverCandidate candidate = scalar_candidate(s, *placed);
      release_current(s.walk);
      return candidate;
    }
    release_current(s.walk);
  }
}

// The walk only runs forward, so a key above the range ends it and a key below is passed over,
// with a new charge for the entry after it.
StepResult step_keys(KeysState& s, run::BudgetMeter& meter) {
  for (;;) {
    if (auto ok = charge_unit(meter, BudgetResource::KeyPostings); !ok) return std::unexpected(std::move(ok.error()));
    auto entry = s.cursor.peek();
    if (!entry) return kernel_failure(std::move(entry.error()));
    if (!*entry || !kernel::has_prefix((*entry)->key, s.prefix)) {
      s.done = true;
      return std::nullopt;
    }
    const auto external = (*entry)->key.subspan(s.prefix.size());
    const auto position = s.range.position(external);
    if (position == std::strong_ordering::greater) {
      s.done = true;
      return std::nullopt;
    }
    if (position == std::strong_ordering::less) {
      s.cursor.advance();
      continue;
    }
    // In this mapping the external key is in the entry's key and the sequence in its value, so the
    // sequence is read from offset 0 of the value.
    auto sequence = trailing_sequence((*entry)->value, 0, "external-key mapping entry");
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    DriverCandidate candidate;
    candidate.entity = {*sequence, {s.collection}};
    candidate.proved_filter = s.proved_filter;
    if (s.keep_posting) candidate.posting = DriverPosting{DriverPosting::Key{Bytes(external.begin(), external.end())}};
    s.cursor.advance();
    return candidate;
  }
}

// Takes no meter, as the results already lie in memory. The payload is moved out, so each entry
// can be handed out once. The end is the position itself, which stays put and gives the end again
// on later steps.
StepResult step_graph(GraphState& s) {
  if (s.next == s.results.size()) return std::nullopt;
  GraphState::Entry& entry = s.results[s.next++];
  DriverCandidate candidate;
  candidate.entity = entry.entity;
  candidate.payload = std::move(entry.payload);
  return candidate;
}

// Picks the end flag at compile time: the state's own `done`, or else that of the RangeWalk inside
// spatial and geometry states. Nearest, exact vector and graph states have neither, give false
// here and must detect their end in their own step.
template <typename S>
bool ended(const S& s) {
  if constexpr (requires { s.done; }) return s.done;
  if constexpr (requires { s.walk.done; }) return s.walk.done;
  return false;
}

}  // namespace

// Gives an error in either case: the decoder's own if the integer at `at` does not decode,
// otherwise the caller's text.
run::QueryError sequence_fault(std::span<const uint8_t> key, size_t at, std::string_view text) {
  auto sequence = store::decode_integer_key(key, at);
  if (!sequence) return engine_failure(std::move(sequence.error())).error();
  return damaged(text).error();
}

// The end test comes before the dispatch, which is what keeps an ended walk from being charged
// again. The constexpr branches leave one return for each state type; a new state needs its own
// line, or the lambda would run off its end without a value.
QueryResult<std::optional<DriverCandidate>> DriverCursor::step(run::BudgetMeter& meter) {
  return std::visit(
      [&](auto& s) -> StepResult {
        using S = std::decay_t<decltype(s)>;
        if (ended(s)) return std::nullopt;
        if constexpr (std::is_same_v<S, EntitiesState>) return step_entities(s, meter);
        if constexpr (std::is_same_v<S, MembershipState>) return step_membership(s, meter);
        if constexpr (std::is_same_v<S, ScalarState>) return step_scalar(s, meter);
        if constexpr (std::is_same_v<S, SpatialState>) return step_spatial(s, meter);
        if constexpr (std::is_same_v<S, NearestState>) return step_nearest(s, meter);
        if constexpr (std::is_same_v<S, GeometryState>) return step_geometry(s, meter);
        if constexpr (std::is_same_v<S, TextState>) return step_text(s, meter);
        if constexpr (std::is_same_v<S, ExactVectorState>) return step_exact_locators(s, meter);
        if constexpr (std::is_same_v<S, VectorEntriesState>) return step_vector_entries(s, meter);
        if constexpr (std::is_same_v<S, KeysState>) return step_keys(s, meter);
        if constexpr (std::is_same_v<S, GraphState>) return step_graph(s);
      },
      state_);
}

// Counts proved postings without building a candidate for each, at most one leaf per call. A
// result with no count and no candidate does not mean the end, since a leaf may lie wholly short
// of the range; the caller has to look at `done`.
run::QueryResult<ScalarRun> pass_scalar_run(ScalarState& s, run::BudgetMeter& meter,
                                            std::vector<kernel::EntryView>& entries) {
  ScalarRun run;
  if (s.done) return run;
  auto* forward = std::get_if<ScalarState::Forward>(&s.walk);
  if (!forward) {
    auto step = step_scalar(s, meter);
    if (!step) return std::unexpected(std::move(step.error()));
    run.stepped = std::move(*step);
    return run;
  }
  // Each entry is charged before it is looked at, as step() charges it:
  // the leaf's first before it is read.
  if (auto ok = charge_unit(meter, BudgetResource::ScalarPostings); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = forward->cursor.peek_run(entries); !ok) return kernel_failure(std::move(ok.error()));
  if (entries.empty()) {
    s.done = true;
    return run;
  }
  // Keys ascend through the leaf: once a posting lies in the range, so does
  // every one up to a last that does, and only their own checks remain.
  const bool last_in = lies_in_range(s, entries.back());
  // Set once a posting of this leaf was found in range. With a range of 10 to 20 and a leaf of 8,
  // 12, 15, 19, the keys 8 and 12 are compared and 15 and 19 are not; were the last key 25, all of
  // them would be.
  bool passed_in = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      if (auto ok = charge_unit(meter, BudgetResource::ScalarPostings); !ok) {
        // Consumes the entries before this one and leaves the cursor on the one that was not paid
        // for, as single steps would have.
        forward->cursor.advance(i);
        return std::unexpected(std::move(ok.error()));
      }
    }
    auto placed = place_posting(s, entries[i], std::strong_ordering::greater, passed_in && last_in);
    if (!placed) {
      forward->cursor.advance(i);
      return std::unexpected(std::move(placed.error()));
    }
    // The cursor is left where it was, since `done` stops further reads. Postings counted earlier
    // in this leaf still go back with the run.
    if (placed->place == PlacedPosting::Place::Past) {
      s.done = true;
      return run;
    }
    // Without a filter to prove, the first posting in range ends the run, so such a walk hands out
    // its postings one per call.
    if (placed->place == PlacedPosting::Place::In && (null_key(placed->value) || !s.proved_filter)) {
      run.stepped = scalar_candidate(s, *placed);
      forward->cursor.advance(i + 1);
      return run;
    }
    if (placed->place == PlacedPosting::Place::In) {
      ++run.proved;
      passed_in = true;
    }
  }
  // The whole leaf is used up but the walk has not ended, so the next call goes on with the
  // entries after it.
  forward->cursor.advance(entries.size());
  return run;
}

}  // namespace dravino::engine::query::cursors
