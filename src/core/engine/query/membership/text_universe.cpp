/*
 * Builds a bitmap of document sequences in two passes over one text index: norm blocks set a bit
 * for each position they list, then single norms set or clear their own bit. The single norms must
 * come second, because they override what a block said about the same sequence. Both passes run
 * through walk_norms and take their number from the end of the entry's key with key_number. An
 * error from a read, a decode or the budget ends the collection.
 */
#include "core/engine/query/membership/text_universe.h"

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/norm_block.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/query/membership/posting_walk.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::query::membership {
namespace {

using run::QueryResult;

constexpr uint8_t kNormTag = 'v';
constexpr uint8_t kNormBlockTag = '{';

// The integer that ends `key` after `prefix_size` bytes; Corrupt `text` for
// bytes after it.
QueryResult<uint64_t> key_number(std::span<const uint8_t> key, size_t prefix_size, std::string_view text) {
  size_t at = prefix_size;
  auto number = store::decode_integer_key(key, at);
  if (!number) return run::query_failure(std::move(number.error()));
  if (at != key.size()) return std::unexpected(run::QueryError::database(Error::corrupt(text)));
  return *number;
}

// Walks every entry under `prefix`, one TextPostings each and one more for
// the read that finds the end.
template <typename Visit>
QueryResult<void> walk_norms(database::Database& db, std::span<const uint8_t> prefix, run::BudgetMeter& meter,
                             run::BudgetMeter::Step step, Visit&& visit) {
  auto cursor = database::open_tree_cursor(db, std::nullopt, prefix);
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  // No cursor counts as a walk without entries, not as an error.
  if (!*cursor) return {};
  return walk_postings(**cursor, prefix, meter, step, store::BudgetResource::TextPostings,
                       [&](const kernel::EntryView& entry) -> QueryResult<WalkStep> {
    // A visitor can end the walk early only by returning an error.
    if (auto ok = visit(entry); !ok) return std::unexpected(std::move(ok.error()));
    return WalkStep::Next;
  });
}

}  // namespace

QueryResult<MembershipSet> collect_text_universe(database::Database& db, uint64_t text_index,
                                                 const MembershipSpan& span, run::BudgetMeter& meter,
                                                 run::BudgetMeter::Step step) {
  if (!span.bitmap_allowed) return MembershipSet{MembershipSet::Overflow{}};
  std::vector<uint8_t> bitmap(span.bitmap_bytes, 0);
  const bool tombstones = index::text::has_packed_text(db);
  // Finds the byte that holds s, or null when s has no place in the bitmap. Zero has to be ruled
  // out first because s - 1 would wrap.
  const auto bit = [&](uint64_t s) -> uint8_t* {
    if (s == 0 || s > span.span || (s - 1) / 8 >= bitmap.size()) return nullptr;
    return &bitmap[(s - 1) / 8];
  };

  const auto blocks = index::text::text_key_prefix(kNormBlockTag, text_index);
  std::vector<index::text::NormEntry> entries;
  auto walked = walk_norms(db, blocks, meter, step, [&](const kernel::EntryView& entry) -> QueryResult<void> {
    auto block = key_number(entry.key, blocks.size(), "text norm block key");
    if (!block) return std::unexpected(std::move(block.error()));
    // Decoded before the block number is tested, so a damaged block is reported even when its
    // sequences would be passed over.
    if (auto ok = index::text::decode_norm_block(entry.value, entries); !ok) {
      return run::query_failure(std::move(ok.error()));
    }
    // A block number of 2^56 or more puts its sequences past any u64.
    if (*block >= (uint64_t{1} << 56)) return {};
    for (const auto& listed : entries) {
      // With 256 positions to a block, position 5 of block 2 is sequence 517, which is bit 4 of
      // byte 64. Position 0 of block 0 would be sequence 0, which `bit` turns away.
      if (uint8_t* byte = bit(*block * index::text::kNormBlockSpan + listed.position)) {
        *byte |= uint8_t(1u << ((*block * index::text::kNormBlockSpan + listed.position - 1) % 8));
      }
    }
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));

  const auto heads = index::text::text_key_prefix(kNormTag, text_index);
  walked = walk_norms(db, heads, meter, step, [&](const kernel::EntryView& entry) -> QueryResult<void> {
    auto sequence = key_number(entry.key, heads.size(), "text norm head key");
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    auto length = index::text::decode_text_norm(entry.value, tombstones);
    if (!length) return run::query_failure(std::move(length.error()));
    if (uint8_t* byte = bit(*sequence)) {
      // The single norm has the last word: a nonempty one sets the bit even if no block listed the
      // document, and an empty one clears it even if a block did. Sequence 10 has the mask 0b10.
      const auto mask = uint8_t(1u << ((*sequence - 1) % 8));
      *byte = *length ? uint8_t(*byte | mask) : uint8_t(*byte & ~mask);
    }
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return MembershipSet::bitmap(std::move(bitmap));
}

}  // namespace dravino::engine::query::membership
