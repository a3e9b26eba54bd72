// The universe a complemented text leaf is taken from: every entity with a
// document norm in the text index. The norm blocks list documents by the
// 256; the single norms, read after them, add documents and, where the
// packed text feature admits empty norms, take listed ones away.
#pragma once

#include <cstdint>

#include "core/engine/database/database_fwd.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::query::membership {

// A bitmap of span.bitmap_bytes; Overflow at once, nothing read or charged,
// when no bitmap is allowed. One TextPostings per entry read, the one that
// ends each of the two walks included. Sequences 0 and past the span are
// passed over. Corrupt "text norm block key", "text norm head key", and the
// texts of the norm block, norm and integer key decoders.
run::QueryResult<MembershipSet> collect_text_universe(database::Database& db, uint64_t text_index,
                                                      const MembershipSpan& span, run::BudgetMeter& meter,
                                                      run::BudgetMeter::Step step);

}  // namespace dravino::engine::query::membership
