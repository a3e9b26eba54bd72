// Where a page of a vector order resumes: the query's resume point read as
// a position among distances. A Score key is a score position (distance
// and entity), an Unscored key (the exact order's rows without a vector)
// an entity position; no resume point is no position.
#pragma once

#include <optional>
#include <variant>

#include "core/engine/index/vector/candidate.h"
#include "core/engine/query/rank/page_cursor.h"

namespace dravino::engine::query::rank {

using VectorCursor = std::variant<index::vector::ResumePosition, store::EntityId>;

// The cursor's resume point as a vector position; Corrupt "vector page
// cursor is not a score" for a key of any other kind, the resume point's
// own Corrupt for a damaged payload.
Result<std::optional<VectorCursor>> page_cursor_score(const PageCursor& cursor);
// The same, refusing an entity position too: the approximate order keys
// only scored rows.
Result<std::optional<index::vector::ResumePosition>> page_cursor_score_only(const PageCursor& cursor);

}  // namespace dravino::engine::query::rank
