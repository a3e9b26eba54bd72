// Sort, Distinct and OffsetLimit: the operators that order, thin and cut a
// stage's rows. The Sort is blocking and, under a LIMIT, keeps only its
// best rows in a max-heap; the other two stream.
#include <algorithm>
#include <limits>

#include "core/engine/query/gql/operators.h"
#include "core/engine/query/gql/value_folds.h"

namespace dravino::engine::query::gql {

using store::BudgetResource;

namespace {

// One key's order: NULL after every value ascending, before every value
// descending.
std::weak_ordering compare_sort_key(const GqlValue& a, const GqlValue& b, bool descending) {
  // Here exactly one side may be NULL. Ascending, a NULL `a` gives true != false, so it is greater
  // and comes last; descending, true != true is false, so it is less and comes first.
  if (a.is_null() || b.is_null()) {
    if (a.is_null() && b.is_null()) return std::weak_ordering::equivalent;
    const bool a_last = a.is_null();
    return (a_last != descending) ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const auto order = GqlValue::total_cmp(a, b);
  // Comparing 0 with the order swaps less and greater and leaves equivalent as it is.
  return descending ? 0 <=> order : order;
}

// A row with its sort keys, evaluated once when it is read. `sequence` is its place in the input,
// and `bytes` is the amount charged for it, kept so that the same amount is released later.
struct SortEntry {
  std::vector<GqlValue> keys;
  BindingRow row;
  uint64_t sequence = 0;
  uint64_t bytes = 0;
};

// Key by key, then by input position: a total order, so any sort is stable.
std::weak_ordering compare_gql_rows(std::span<const SortKey> keys, const SortEntry& a, const SortEntry& b) {
  const size_t n = std::min({a.keys.size(), b.keys.size(), keys.size()});
  for (size_t i = 0; i < n; ++i) {
    if (auto order = compare_sort_key(a.keys[i], b.keys[i], keys[i].descending); order != 0) return order;
  }
  return a.sequence <=> b.sequence;
}

// Reads on the first call and only delivers on later ones. `input_` doubles as the state: while it
// is set, nothing has been read yet.
class SortOp final : public GqlOperator {
 public:
  // `keys_` borrows the spec's list, so the spec must outlive the operator. The order hint is
  // dropped without `keep`, since an unbounded sort needs the whole input and can never stop
  // early.
  SortOp(OperatorBox input, const SortSpec& spec, std::optional<uint64_t> keep)
      : keep_(keep), input_order_(keep ? spec.input_order : std::nullopt), keys_(spec.keys), input_(std::move(input)) {}

  RowResult next_row(GqlRunContext& ctx) override {
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    if (input_) {
      if (auto read = read_input(ctx); !read) {
        // With the entries cleared and the input gone, a call after a failure gives the end, not a
        // partly sorted result.
        entries_.clear();
        input_.reset();
        return std::unexpected(std::move(read.error()));
      }
      input_.reset();
    }
    if (next_ == entries_.size()) return std::nullopt;
    SortEntry& entry = entries_[next_++];
    // Bytes are given back row by row as the output is delivered. The entry stays in the vector as
    // an emptied shell, so `next_` remains a valid index.
    held_.release(ctx.accounting, BudgetResource::SortBytes, entry.bytes);
    entry.keys.clear();
    return std::move(entry.row);
  }

 private:
  bool less(const SortEntry& a, const SortEntry& b) const { return compare_gql_rows(keys_, a, b) < 0; }

  // Reads the whole input (or up to the first row the in-order hint proves
  // unkeepable) and leaves `entries_` sorted.
  run::QueryResult<void> read_input(GqlRunContext& ctx) {
    const auto heap_less = [this](const SortEntry& a, const SortEntry& b) { return less(a, b); };
    for (uint64_t sequence = 0;; ++sequence) {
      auto row = input_->next_row(ctx);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto env = ctx.env();
      // The hint is evaluated once, on the first row and before that row is moved into its entry.
      // Only a Bool that is true counts; NULL or another kind leaves the early stop off.
      if (sequence == 0 && input_order_) {
        auto hint = ctx.evaluator.evaluate_value(*input_order_, **row, env);
        if (!hint) return std::unexpected(std::move(hint.error()));
        fed_in_order_ = hint->kind() == GqlValue::Kind::Bool && hint->as_bool();
      }
      SortEntry entry{{}, std::move(**row), sequence, 64};
      entry.keys.reserve(keys_.size());
      for (const SortKey& key : keys_) {
        // Reads entry.row because the pulled row has been moved from by now.
        auto value = ctx.evaluator.evaluate_value(key.expression, entry.row, env);
        if (!value) return std::unexpected(std::move(value.error()));
        entry.bytes += value->bytes();
        entry.keys.push_back(std::move(*value));
      }
      entry.bytes += row_bytes(entry.row);
      // There is still room, or no bound at all. The bytes are charged before the entry is stored,
      // so a refused charge leaves no uncharged row behind. The heap order is needed only under
      // `keep_`, to have the worst kept row at the front.
      if (!keep_ || entries_.size() < *keep_) {
        if (auto held = held_.hold(ctx.accounting, BudgetResource::SortBytes, entry.bytes); !held) return held;
        entries_.push_back(std::move(entry));
        if (keep_) std::push_heap(entries_.begin(), entries_.end(), heap_less);
        continue;
      }
      if (entries_.empty()) continue;  // LIMIT 0 under an OFFSET: nothing is kept
      const SortEntry& worst = entries_.front();
      // Input ordered by the first key can bring nothing better once that key is strictly past the
      // worst kept one. Ascending with a worst key of 40, a row with 41 ends the reading; another
      // 40 does not, as it may still win on a later key.
      if (fed_in_order_ && !keys_.empty() && compare_sort_key(entry.keys[0], worst.keys[0], keys_[0].descending) > 0) break;
      // A row equal to the worst on all keys has the higher sequence and loses, so the earliest of
      // equal rows are kept.
      if (!less(entry, worst)) continue;
      // The newcomer is charged before the displaced row gives its bytes back.
      if (auto held = held_.hold(ctx.accounting, BudgetResource::SortBytes, entry.bytes); !held) return held;
      // pop_heap moves the worst row to the back, where its bytes are released before the newcomer
      // overwrites it and is sifted in. The number of entries stays at `keep_`.
      std::pop_heap(entries_.begin(), entries_.end(), heap_less);
      held_.release(ctx.accounting, BudgetResource::SortBytes, entries_.back().bytes);
      entries_.back() = std::move(entry);
      std::push_heap(entries_.begin(), entries_.end(), heap_less);
    }
    if (keep_) {
      // sort_heap relies on the heap order kept up during the reading; without a bound the vector
      // was never a heap and takes a plain sort. Both leave the first row to deliver at index 0.
      std::sort_heap(entries_.begin(), entries_.end(), heap_less);
    } else {
      std::sort(entries_.begin(), entries_.end(), heap_less);
    }
    return {};
  }

  std::optional<uint64_t> keep_;
  std::optional<uint32_t> input_order_;
  std::span<const SortKey> keys_;
  OperatorBox input_;
  std::vector<SortEntry> entries_;  // a max-heap while reading under `keep_`, then the sorted output
  size_t next_ = 0;
  HeldCharge held_;
  bool fed_in_order_ = false;
};

// Passes a row on as soon as it is seen to be new, so the first of equal rows wins and input order
// is kept. Memory grows with the number of distinct rows, not with the input.
class DistinctOp final : public GqlOperator {
 public:
  explicit DistinctOp(OperatorBox input) : input_(std::move(input)) {}

  RowResult next_row(GqlRunContext& ctx) override {
    if (auto charged = held_.recharge(ctx.accounting, ctx.page); !charged) return std::unexpected(charged.error());
    for (;;) {
      auto row = input_->next_row(ctx);
      if (!row) return row;
      if (!*row) {
        seen_ = GqlRowSet{};
        held_.give_back(ctx.accounting);
        return row;
      }
      if (seen_.contains(**row)) continue;
      // Charged before the insert, so the set never holds a row that the budget refused.
      // Duplicates are skipped above and cost nothing.
      if (auto held = held_.hold(ctx.accounting, BudgetResource::SortBytes, row_bytes(**row)); !held) {
        return std::unexpected(held.error());
      }
      seen_.insert(**row);
      return row;
    }
  }

 private:
  OperatorBox input_;
  GqlRowSet seen_;
  HeldCharge held_;
};

class OffsetLimitOp final : public GqlOperator {
 public:
  OffsetLimitOp(OperatorBox input, uint64_t offset, std::optional<uint64_t> limit)
      : limit_(limit), input_(std::move(input)), offset_(offset) {}

  RowResult next_row(GqlRunContext& ctx) override {
    // With LIMIT 0 the input is dropped without a single pull. An empty optional never equals 0,
    // so a page without a LIMIT does not end here.
    if (limit_ == 0u) input_.reset();
    if (!input_) return std::nullopt;
    // The count lives in the member, so the skipping happens once and later calls go straight past
    // the loop. With OFFSET 5 over 3 rows the fourth pull meets the end, and the page gives no
    // row.
    for (; offset_ > 0; --offset_) {
      auto row = input_->next_row(ctx);
      if (!row) return row;
      if (!*row) {
        input_.reset();
        return row;
      }
    }
    auto row = input_->next_row(ctx);
    if (!row) return row;
    if (!*row) {
      input_.reset();
      return row;
    }
    if (limit_) --*limit_;
    // The limit reached releases the input now, not at the next call.
    if (limit_ == 0u) input_.reset();
    return row;
  }

 private:
  std::optional<uint64_t> limit_;  // rows still to deliver; none without a LIMIT
  OperatorBox input_;
  uint64_t offset_;  // rows still to skip
};

}  // namespace

OperatorBox make_sort(OperatorBox input, const SortSpec& spec, std::optional<uint64_t> keep) {
  return std::make_unique<SortOp>(std::move(input), spec, keep);
}

uint64_t sort_keep(uint64_t offset, uint64_t limit) {
  uint64_t keep;
  // The builtin returns true on overflow and leaves the wrapped sum in `keep`. Using that small
  // number would make the Sort drop rows the page still needs.
  return __builtin_add_overflow(offset, limit, &keep) ? UINT64_MAX : keep;
}

OperatorBox make_distinct(OperatorBox input) { return std::make_unique<DistinctOp>(std::move(input)); }

OperatorBox make_offset_limit(OperatorBox input, uint64_t offset, std::optional<uint64_t> limit) {
  return std::make_unique<OffsetLimitOp>(std::move(input), offset, limit);
}

// Each case returns only when its count is valid; whatever else happens leaves the switch for the
// one error at the end.
Result<uint64_t> resolve_offset_limit(const PageOperand& operand, std::span<const GqlValue> parameters) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  switch (operand.kind) {
    case PageOperand::Kind::Literal:
      if (operand.value <= kMax) return operand.value;
      break;
    case PageOperand::Kind::Parameter:
      // The index is checked before the parameter is read. An Int needs no upper check, because
      // its largest value is kMax itself.
      if (operand.value < parameters.size()) {
        const GqlValue& value = parameters[operand.value];
        if (value.kind() == GqlValue::Kind::Int && value.as_int() >= 0) return static_cast<uint64_t>(value.as_int());
      }
      break;
    case PageOperand::Kind::Absent: break;
  }
  return std::unexpected(Error::invalid_input("OFFSET and LIMIT take an integer from 0 to 9223372036854775807"));
}

}  // namespace dravino::engine::query::gql
