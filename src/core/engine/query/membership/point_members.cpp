/*
 * Builds membership sets by reading the postings of a spatial point index. collect_radius_members
 * asks the filter for a cover of key ranges, walks each range with a cursor of its own and keeps a
 * posting only when admits passes its decoded coordinates, as the cover is just an approximation.
 * collect_point_universe walks the whole index once and tests no coordinates. Both read through
 * walk_postings, which charges the meter, and a failure is passed up without a partial set.
 */
#include "core/engine/query/membership/point_members.h"

#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/query/membership/posting_walk.h"

namespace dravino::engine::query::membership {
namespace {

using index::spatial::PointFilter;
using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

// The caller must make sure of four bytes; 00 00 01 02 reads as 258.
uint32_t read_u32_be(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

// The exact test the cover only approximates.
QueryResult<bool> admits(const PointFilter& filter, double lon, double lat) {
  if (const auto* radius = std::get_if<PointFilter::Radius>(&filter.area)) {
    auto within = index::spatial::within_radius({radius->lon, radius->lat}, {lon, lat}, radius->metres);
    if (!within) return std::unexpected(QueryError::database(Error::invalid_input(within.error())));
    return *within;
  }
  // Taken for every area that is not a Radius; std::get throws if it is not a Bbox either.
  return index::spatial::point_in_bbox(std::get<PointFilter::Bbox>(filter.area).box, lon, lat);
}

}  // namespace

QueryResult<MembershipSet> collect_radius_members(database::Database& db, const catalog::IndexDescriptor& index,
                                                  const PointFilter& filter, run::BudgetMeter& meter,
                                                  run::BudgetMeter::Step step) {
  auto cover = filter.cover();
  if (!cover) return std::unexpected(QueryError::database(std::move(cover.error())));
  const auto prefix = index::spatial::index_posting_prefix(index.id);
  auto span = db.read_sequence_record(index.collection);
  if (!span) return run::query_failure(std::move(span.error()));

  MemberAccumulator members(MembershipSpan::of(*span));
  for (const auto& range : cover->ranges) {
    auto seek = prefix;
    // Appends the range's low end most significant byte first, so that the byte order of keys is
    // their numeric order: 0x01020304 becomes 01 02 03 04. The other byte order would start the
    // walk at the wrong key.
    for (int shift = 24; shift >= 0; shift -= 8) seek.push_back(static_cast<uint8_t>(range.lo >> shift));
    auto cursor = database::open_tree_cursor(db, index, seek);
    if (!cursor) return run::query_failure(std::move(cursor.error()));
    // Without a tree the other ranges have no postings either, so the loop stops here.
    if (!*cursor) break;
    auto walked = walk_postings(**cursor, prefix, meter, step, BudgetResource::SpatialPostings,
                                [&](const kernel::EntryView& entry) -> QueryResult<WalkStep> {
      // read_u32_be reads four bytes unchecked, so a shorter key has to be refused first.
      if (entry.key.size() < prefix.size() + 4) {
        return std::unexpected(QueryError::database(Error::corrupt("spatial point posting key")));
      }
      // Ends this range only; the next one seeks afresh. The high end is inclusive, since a key
      // equal to it still goes on to the exact test.
      if (read_u32_be(entry.key.subspan(prefix.size())) > range.hi) return WalkStep::End;
      auto posting = index::spatial::decode_point_posting(prefix, entry.key, entry.value);
      if (!posting) return run::query_failure(std::move(posting.error()));
      auto passes = admits(filter, posting->lon, posting->lat);
      if (!passes) return std::unexpected(std::move(passes.error()));
      if (!*passes) return WalkStep::Next;
      return admit_member(members, posting->sequence);
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    }
  return std::move(members).finish();
}

QueryResult<MembershipSet> collect_point_universe(database::Database& db, const catalog::IndexDescriptor& index,
                                                  uint64_t bitmap_bytes, bool bitmap_allowed, run::BudgetMeter& meter,
                                                  run::BudgetMeter::Step step) {
  // Comes before the allocation, whose size grows with the span.
  if (!bitmap_allowed) return MembershipSet{MembershipSet::Overflow{}};
  std::vector<uint8_t> bitmap(bitmap_bytes, 0);
  const auto prefix = index::spatial::index_posting_prefix(index.id);
  auto cursor = database::open_tree_cursor(db, index, prefix);
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  // Without a tree the bitmap stays all zero and is still returned as a Bitmap, not as an empty
  // List.
  if (*cursor) {
    auto walked = walk_postings(**cursor, prefix, meter, step, BudgetResource::SpatialPostings,
                                [&](const kernel::EntryView& entry) -> QueryResult<WalkStep> {
      auto posting = index::spatial::decode_point_posting(prefix, entry.key, entry.value);
      if (!posting) return run::query_failure(std::move(posting.error()));
      // The buffer is not grown for a sequence past its end, which fails as Corrupt, so
      // bitmap_bytes must cover the collection's span.
      if (auto ok = MembershipSet::insert(bitmap, posting->sequence); !ok) return run::query_failure(std::move(ok.error()));
      return WalkStep::Next;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  return MembershipSet::bitmap(std::move(bitmap));
}

}  // namespace dravino::engine::query::membership
