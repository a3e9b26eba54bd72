/*
 * Reads a page's resume key as a position in a vector order. page_cursor_score does the decoding,
 * and page_cursor_score_only narrows its result to scored positions, so both treat an absent or
 * damaged key alike.
 */
#include "core/engine/query/rank/vector_cursor.h"

namespace dravino::engine::query::rank {

namespace {

Error not_a_score() { return Error::corrupt("vector page cursor is not a score"); }

}  // namespace

Result<std::optional<VectorCursor>> page_cursor_score(const PageCursor& cursor) {
  auto key = rank_key_of(cursor.resume, false);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::nullopt;
  if (const auto* score = std::get_if<RankValue::Score>(&(*key)->value.value)) {
    const store::EntityId& e = (*key)->entity;
    return VectorCursor{index::vector::ResumePosition{score->value, e.collection.value, e.sequence}};
  }
  if (std::holds_alternative<RankValue::Unscored>((*key)->value.value)) return VectorCursor{(*key)->entity};
  return std::unexpected(not_a_score());
}

Result<std::optional<index::vector::ResumePosition>> page_cursor_score_only(const PageCursor& cursor) {
  auto position = page_cursor_score(cursor);
  if (!position) return std::unexpected(std::move(position.error()));
  // Absence is passed on before the variant is opened, so only an entity position reaches the
  // error below.
  if (!*position) return std::nullopt;
  if (const auto* score = std::get_if<index::vector::ResumePosition>(&**position)) return *score;
  return std::unexpected(not_a_score());
}

}  // namespace dravino::engine::query::rank
