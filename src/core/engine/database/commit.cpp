// The counters a transaction writes once, at commit (the pending sequence,
// the live row counts, the edge-id allocator), and the commit itself.
#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/database/database.h"

namespace dravino::engine::database {

namespace {

// count + delta within [0, 2^64 - 1].
std::optional<uint64_t> apply_delta(uint64_t count, int64_t delta) {
  if (delta >= 0) {
    const auto up = static_cast<uint64_t>(delta);
    if (count > UINT64_MAX - up) return std::nullopt;
    return count + up;
  }
  // Negates without overflow even for INT64_MIN: adding 1 first gives -(2^63 - 1), which can be
  // negated, and the last 1 is added in unsigned arithmetic to reach 2^63.
  const uint64_t down = static_cast<uint64_t>(-(delta + 1)) + 1;
  if (down > count) return std::nullopt;
  return count - down;
}

}  // namespace

// Looks in three places, newest first: the sequence pending in this transaction, the one kept from
// the last commit, then the stored copies. The kept one counts only while primary_writes() is what
// it was right after that commit.
Result<uint64_t> Database::read_sequence_record(uint32_t collection) {
  if (pending_sequence_ && pending_sequence_->collection == collection) return pending_sequence_->next;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  if (committed_sequence_ && committed_sequence_->collection == collection &&
      committed_sequence_writes_ == store_->primary_writes()) {
    return committed_sequence_->next;
  }
  return catalog::read_three_copies<uint64_t>(*store_, catalog::sequence_copy_keys(collection),
                                              catalog::decode_sequence_record);
}

Result<void> Database::write_sequence_record(uint32_t collection, uint64_t next) {
  const auto slot = catalog::encode_sequence_record(next);
  catalog::check_readable(catalog::decode_sequence_record(slot), "sequence record");
  const catalog::SequenceCopyKeys keys(collection);
  for (uint8_t copy = 0; copy < catalog::COPIES; ++copy) {
    // A failure here can leave some copies written and others not; both callers,
    // allocate_entity_sequence and commit, poison the database when that happens.
    if (auto r = gated_put(keys.key(copy), slot); !r) return r;
  }
  return {};
}

// Hands out sequences from memory: with next at 5 it returns 5 and leaves 6. The store is written
// only when another collection takes over the pending slot or at commit. Each failure poisons the
// database.
Result<uint64_t> Database::allocate_entity_sequence(uint32_t collection) {
  auto fail = [&](Error e) -> Result<uint64_t> {
    poison();
    return std::unexpected(std::move(e));
  };
  if (!pending_sequence_ || pending_sequence_->collection != collection) {
    // There is one pending slot, so the counter of the previous collection must be written before
    // it is replaced; otherwise a later read would hand out its sequences a second time.
    if (auto held = std::exchange(pending_sequence_, std::nullopt)) {
      if (auto r = write_sequence_record(held->collection, held->next); !r) return fail(std::move(r.error()));
    }
    auto next = read_sequence_record(collection);
    if (!next) return fail(std::move(next.error()));
    pending_sequence_ = PendingSequence{collection, *next};
  }
  // UINT64_MAX itself is not handed out, which keeps the increment below from wrapping to 0.
  if (pending_sequence_->next == UINT64_MAX) return fail(Error::invalid_input("entity sequence exhausted"));
  return pending_sequence_->next++;
}

// Loads the count into live_row_counts_ as a side effect and tells whether one is there. False
// means the collection is not counted, not that it is empty.
Result<bool> Database::stored_live_row_count(uint32_t collection) {
  if (live_row_counts_.contains(collection)) return true;
  if (!has_feature(catalog::FEATURE_LIVE_ROW_COUNTS) || drop_in_flight_ == collection) return false;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  // Counts kept from the last commit spare a read, but only while no watched write has touched the
  // live count keys since.
  if (committed_live_counts_writes_ == store_->watched_writes(LIVE_COUNT_KEYS)) {
    if (auto kept = committed_live_counts_.find(collection); kept != committed_live_counts_.end()) {
      live_row_counts_[collection] = kept->second;
      return true;
    }
  }
  auto value = store::lift(store_->get(catalog::live_row_count_key(collection)));
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return false;
  auto record = catalog::decode_live_row_count(**value);
  if (!record) return std::unexpected(std::move(record.error()));
  live_row_counts_[collection] = LiveRowCount{record->count, record->revision, 0};
  return true;
}

Result<void> Database::add_live_row_delta(uint32_t collection, int64_t delta) {
  // A pass adds to one collection's count row after row: once the count is
  // held, one look finds it.
  auto held = live_row_counts_.find(collection);
  if (held == live_row_counts_.end()) {
    auto kept = stored_live_row_count(collection);
    if (!kept) return std::unexpected(std::move(kept.error()));
    // For a collection without a count the delta is dropped and the call succeeds.
    if (!*kept) return {};
    held = live_row_counts_.find(collection);
  }
  LiveRowCount& entry = held->second;
  int64_t sum;
  // The sum goes to a separate variable, so the held delta keeps its old value on overflow.
  if (__builtin_add_overflow(entry.delta, delta, &sum)) {
    return std::unexpected(Error::invalid_input("live row count delta overflow"));
  }
  entry.delta = sum;
  return {};
}

// Includes this transaction's uncommitted changes: a stored 10 with a delta of -3 gives 7, while a
// delta of -11 is reported as corrupt.
Result<std::optional<uint64_t>> Database::live_row_count(uint32_t collection) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto kept = stored_live_row_count(collection);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept) return std::nullopt;
  const auto& entry = live_row_counts_.at(collection);
  auto count = apply_delta(entry.count, entry.delta);
  if (!count) return std::unexpected(Error::corrupt("live row count left its domain"));
  return *count;
}

Result<void> Database::flush_live_row_counts() {
  // A record written other than here since the last commit (a collection
  // created or dropped) leaves the kept counts unproven.
  if (committed_live_counts_writes_ != store_->watched_writes(LIVE_COUNT_KEYS)) committed_live_counts_.clear();
  // The map is emptied before the first write, so the next transaction starts from the kept or
  // stored counts and does not apply a delta twice.
  auto counts = std::exchange(live_row_counts_, {});
  for (const auto& [collection, entry] : counts) {
    // A count that was read but not changed, or whose changes cancel out, costs no write and keeps
    // its revision.
    if (entry.delta == 0) {
      committed_live_counts_[collection] = entry;
      continue;
    }
    auto count = apply_delta(entry.count, entry.delta);
    if (!count) return std::unexpected(Error::corrupt("live row count left its domain"));
    // The revision stops at UINT64_MAX instead of wrapping to 0.
    const catalog::LiveRowCountRecord record{*count, entry.revision == UINT64_MAX ? UINT64_MAX : entry.revision + 1};
    if (auto r = gated_put(catalog::live_row_count_key(collection), catalog::encode_live_row_count(record)); !r)
      return r;
    committed_live_counts_[collection] = LiveRowCount{record.count, record.revision, 0};
  }
  return {};
}

Result<void> Database::flush_edge_id_allocator() {
  // The cached allocator is dropped whether or not it is dirty, so no value is carried past the
  // commit.
  const EdgeIdCache edge_ids = std::exchange(edge_ids_, {});
  if (!edge_ids.dirty) return {};
  if (!edge_ids.next) return std::unexpected(Error::corrupt("edge-id allocator marked dirty without a value"));
  const auto slot = catalog::encode_edge_id_allocator(*edge_ids.next);
  catalog::check_readable(catalog::decode_edge_id_allocator(slot), "edge-id allocator");
  return put_copies(catalog::copy_keys(catalog::edge_id_allocator_key), slot);
}

// Writes the held counters first and commits the store last, so they become durable with the rows
// they describe. The two refusals at the top leave all state as it was; any later failure poisons
// the database, since the pending values have by then been taken out of their members.
Result<void> Database::commit() {
  if (poisoned_) return std::unexpected(Error::failed());
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  pending_writes_ = false;
  auto fail = [&](Error e) -> Result<void> {
    poison();
    return std::unexpected(std::move(e));
  };
  auto held = std::exchange(pending_sequence_, std::nullopt);
  if (held) {
    if (auto r = write_sequence_record(held->collection, held->next); !r) return fail(std::move(r.error()));
  }
  if (auto r = flush_live_row_counts(); !r) return fail(std::move(r.error()));
  if (auto r = flush_edge_id_allocator(); !r) return fail(std::move(r.error()));
  endpoints_.memo.clear();
  auto store = begin_store_write();
  if (!store) return fail(std::move(store.error()));
  if (auto r = (*store)->commit(); !r) return fail(Error::from_kernel(std::move(r.error())));
  // Kept only after the store commit has succeeded, so read_sequence_record cannot take an
  // uncommitted value for a committed one. A transaction that allocated nothing leaves the earlier
  // pair in place, and its older write count decides whether it still holds.
  if (held) {
    committed_sequence_ = held;
    committed_sequence_writes_ = store_->primary_writes();
  }
  // Taken after the flush, so the flush's own puts do not make the kept counts look stale; only
  // later writes to those keys do.
  committed_live_counts_writes_ = store_->watched_writes(LIVE_COUNT_KEYS);
  return {};
}

}  // namespace dravino::engine::database
