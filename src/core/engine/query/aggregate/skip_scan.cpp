/*
 * Lists the distinct values of a scalar index, one page at a time, for a grouping that needs no
 * accumulators. For each value it opens a cursor, reads the first posting, then jumps to the first
 * key past that value, so the other rows sharing it are never visited. The last value of a full
 * page becomes the resume point, from which the next call starts just beyond it.
 */
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/aggregate/group_inputs.h"
#include "core/engine/query/aggregate/strategies.h"
#include "core/engine/query/rank/scalar_order.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::aggregate {

using run::QueryResult;
using store::BudgetResource;

namespace {

// The no-accumulator set size: a Text value charges one unit per 96 bytes.
constexpr uint64_t kKeyOnlySetBytes = 96;

// The first key after every posting of `value`; none past the last
// possible key.
std::optional<std::vector<uint8_t>> past_value(std::span<const uint8_t> prefix, std::span<const uint8_t> value) {
  std::vector<uint8_t> key(prefix.begin(), prefix.end());
  key.insert(key.end(), value.begin(), value.end());
  return catalog::prefix_successor(key);
}

}  // namespace

QueryResult<void> skip_scan(AggregatePlan& plan, AggregateMeter& meter, uint64_t page_size,
                            std::vector<GroupRow>& rows) {
  const GroupKey& key = plan.group_key;
  if (key.mode == GroupKey::Mode::None || !key.input || !key.input->index) {
    return aggregate_damage("a skip-scan names no scalar index");
  }
  const catalog::IndexDescriptor& index = *key.input->index;
  database::Database& db = *plan.query.db;
  const auto prefix = index::scalar::scalar_posting_prefix(index.id, {});
  std::optional<std::vector<uint8_t>> start = prefix;
  if (plan.resume) {
    // Kind 1 is what this function writes below, with the value's encoded bytes as payload;
    // another kind could not be turned into a start key.
    if (plan.resume->kind != 1) return aggregate_damage("a skip-scan cursor is not a scalar key");
    start = past_value(prefix, plan.resume->payload);
  }

  uint64_t walked = 0;
  bool ended = false;
  std::optional<std::vector<uint8_t>> last;
  while (rows.size() < page_size) {
    // Counted once per value and not per posting: three values of 1,000 postings each, on a page
    // with room to spare, make four counts, the last for finding the end.
    if (auto ok = meter.count(BudgetResource::ScalarPostings); !ok) return ok;
    std::optional<kernel::TreeCursor> cursor;
    if (start) {
      auto opened = database::open_tree_cursor(db, index, *start);
      if (!opened) return run::query_failure(std::move(opened.error()));
      cursor = std::move(*opened);
    }
    if (!cursor) {
      ended = true;
      break;
    }
    auto entry = cursor->peek();
    if (!entry) return run::query_failure(Error::from_kernel(std::move(entry.error())));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) {
      ended = true;
      break;
    }
    auto posting = decode_scalar_posting(index.kind, prefix.size(), **entry);
    if (!posting) return std::unexpected(std::move(posting.error()));
    // Copied out because the cursor it was read through is closed just below, while the value is
    // still needed for decoding, the next start key and the resume point.
    std::vector<uint8_t> value(posting->value.begin(), posting->value.end());
    const store::EntityId first{posting->sequence, {plan.collection}};
    cursor.reset();
    if (auto ok = meter.count(BudgetResource::Candidates); !ok) return ok;
    GroupCharges charges(meter, kKeyOnlySetBytes);
    // The page's first row pays one unit here and the rest of its cost after decoding; later rows
    // pay only the rest. A key with an opening cost of 3 is charged 1 and then 2 as the first row,
    // and 2 as a later one.
    if (rows.empty()) {
      if (auto ok = charges.charge(1); !ok) return ok;
    }
    auto decoded = rank::decode_scalar_order_key(index, value);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (const uint64_t more = charges.opening_cost(*decoded) - 1; more != 0) {
      if (auto ok = charges.charge(more); !ok) return ok;
    }
    auto signed_value = with_stored_sign(*key.input, std::move(*decoded), first, db, meter.meter);
    if (!signed_value) return std::unexpected(std::move(signed_value.error()));
    rows.push_back(GroupRow{{}, std::move(*signed_value)});
    start = past_value(prefix, value);
    last = std::move(value);
    ++walked;
  }
  plan.groups_seen = plan.groups_seen > UINT64_MAX - walked ? UINT64_MAX : plan.groups_seen + walked;
  // A page that fills up does not look further. With two values left and a page of two, this call
  // leaves a resume point, and the next one finds nothing and sets `done`.
  if (ended) {
    plan.done = true;
  } else if (last) {
    plan.resume = run::ResumePoint{1, std::move(*last), {}};
  }
  return {};
}

}  // namespace dravino::engine::query::aggregate
