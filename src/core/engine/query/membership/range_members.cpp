/*
 * Builds membership sets from ordered key runs, with one walk per set. The two range collectors
 * seek to the run's prefix followed by the range's start, skip what lies below the range, stop at
 * the first key above it and hand each sequence to a MemberAccumulator, which settles the form.
 * collect_row_universe has no range to test and sets bits directly in a bitmap of the caller's
 * size. The sequence sits behind the value in a scalar index key, in the entry's value for
 * external keys, and in the key itself for rows.
 */
#include "core/engine/query/membership/range_members.h"

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/membership/posting_walk.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/scalar_key.h"

namespace dravino::engine::query::membership {
namespace {

using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

std::unexpected<QueryError> damaged(std::string_view text) {
  return std::unexpected(QueryError::database(Error::corrupt(text)));
}

std::vector<uint8_t> joined(std::span<const uint8_t> prefix, std::span<const uint8_t> rest) {
  std::vector<uint8_t> key(prefix.begin(), prefix.end());
  key.insert(key.end(), rest.begin(), rest.end());
  return key;
}

}  // namespace

QueryResult<MembershipSet> collect_scalar_range_members(database::Database& db, const catalog::IndexDescriptor& index,
                                                        const ScalarKeyRange& range, run::BudgetMeter& meter,
                                                        run::BudgetMeter::Step step) {
  // The prefix holds no value, so it spans the whole index; the end of the range is found by
  // position, not by the prefix.
  const auto prefix = index::scalar::scalar_posting_prefix(index.id, {});
  auto cursor = database::open_tree_cursor(db, index, joined(prefix, range.ascending_start()));
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  if (!*cursor) return MembershipSet{MembershipSet::List{std::make_shared<const std::vector<uint64_t>>()}};
  auto span = db.read_sequence_record(index.collection);
  if (!span) return run::query_failure(std::move(span.error()));

  MemberAccumulator members(MembershipSpan::of(*span));
  auto walked = walk_postings(**cursor, prefix, meter, step, BudgetResource::ScalarPostings,
                              [&](const kernel::EntryView& entry) -> QueryResult<WalkStep> {
    const auto behind = entry.key.subspan(prefix.size());
    // The index kind and the bytes themselves tell where the value ends and the sequence begins.
    auto length = store::ScalarKey::encoded_length(index.kind, behind);
    if (!length) return run::query_failure(std::move(length.error()));
    // Taking more bytes than the span has is undefined in first(), so the length is checked before
    // the cut.
    if (*length > behind.size()) return damaged("truncated scalar value key");
    const auto value = behind.first(*length);
    const auto position = range.position(value);
    // Keys come in ascending order, so nothing after this one can be in the range.
    if (position == std::strong_ordering::greater) return WalkStep::End;
    // Rows without a value share the nullish key; no range admits them.
    const bool nullish = value.size() == 1 && value[0] == 0x00;
    // A key below the range is stepped over, not refused, so ascending_start() may land before the
    // first member; such reads are charged all the same.
    if (position == std::strong_ordering::less || nullish) return WalkStep::Next;
    size_t at = prefix.size() + *length;
    // Moves the offset past the sequence. With a 9-byte prefix and a 3-byte value it starts at 12
    // and must end at the key's size.
    auto sequence = store::decode_integer_key(entry.key, at);
    if (!sequence) return run::query_failure(std::move(sequence.error()));
    // A posting is held wholly in its key, so bytes in the value or after the sequence mean
    // damage. Sequences start at 1, which rules out 0.
    if (!entry.value.empty() || *sequence == 0 || at != entry.key.size()) return damaged("scalar index entry");
    return admit_member(members, *sequence);
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return std::move(members).finish();
}

QueryResult<MembershipSet> collect_external_key_members(database::Database& db, uint32_t collection,
                                                        const ScalarKeyRange& range, const MembershipSpan& span,
                                                        run::BudgetMeter& meter, run::BudgetMeter::Step step) {
  if (std::holds_alternative<ScalarKeyRange::Empty>(range.span())) {
    return MembershipSet{MembershipSet::List{std::make_shared<const std::vector<uint64_t>>()}};
  }
  const auto prefix = catalog::keyspace_prefix(catalog::tag::EXTERNAL_KEY, collection);
  auto cursor = database::open_tree_cursor(db, std::nullopt, joined(prefix, range.ascending_start()));
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  // The span comes from the caller here, while the scalar collector reads it from the database
  // itself.
  MemberAccumulator members(span);
  if (*cursor) {
    auto walked = walk_postings(**cursor, prefix, meter, step, BudgetResource::KeyPostings,
                                [&](const kernel::EntryView& entry) -> QueryResult<WalkStep> {
      const auto position = range.position(entry.key.subspan(prefix.size()));
      if (position == std::strong_ordering::greater) return WalkStep::End;
      if (position == std::strong_ordering::less) return WalkStep::Next;
      size_t at = 0;
      auto sequence = store::decode_integer_key(entry.value, at);
      if (!sequence) return run::query_failure(std::move(sequence.error()));
      if (*sequence == 0 || at != entry.value.size()) return damaged("external-key mapping entry");
      // Entries arrive in key order, not sequence order, so the list is put in order only by
      // finish(). On overflow this gives End, and the walk stops without an error.
      return admit_member(members, *sequence);
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  return std::move(members).finish();
}

QueryResult<MembershipSet> collect_row_universe(database::Database& db, uint32_t collection, uint64_t bitmap_bytes,
                                                bool bitmap_allowed, run::BudgetMeter& meter,
                                                run::BudgetMeter::Step step) {
  if (!bitmap_allowed) return MembershipSet{MembershipSet::Overflow{}};
  const auto prefix = catalog::keyspace_prefix(catalog::tag::ROW, collection);
  std::vector<uint8_t> bitmap(bitmap_bytes, 0);
  auto cursor = database::open_tree_cursor(db, std::nullopt, prefix);
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  if (*cursor) {
    auto walked = walk_postings(**cursor, prefix, meter, step, BudgetResource::PrimaryReads,
                                [&](const kernel::EntryView& entry) -> QueryResult<WalkStep> {
      auto entity = store::decode_entity_sequence(entry.key, prefix.size(), {collection});
      if (!entity) return run::query_failure(std::move(entity.error()));
      // No accumulator is needed, as the form is settled beforehand. A sequence that does not fit
      // in bitmap_bytes fails the whole call.
      if (auto ok = MembershipSet::insert(bitmap, entity->sequence); !ok) return run::query_failure(std::move(ok.error()));
      return WalkStep::Next;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  // If no cursor was opened, this is a bitmap of zeros: a valid set that admits nothing.
  return MembershipSet::bitmap(std::move(bitmap));
}

}  // namespace dravino::engine::query::membership
