// An UPDATE whose rows are rewritten column by column: what of each stored
// row its SET values and the indexes it moves read, and where each patched
// column lies in the collection's layout. A row of that layout is decoded in
// those columns alone, and the new values are spliced into its stored bytes
// where that writes the bytes a whole encoding would.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/engine/writes/write_pass.h"

namespace dravino::engine::writes {

struct ColumnRewrite {
  std::shared_ptr<const store::Layout> layout;  // the collection's, valid
  std::vector<size_t> reads;    // ascending; neither the key column nor a Vector
  std::vector<size_t> patched;  // each patch entry's column, in SET order
  bool moves_index = false;     // some index reads the prior image
};

// What every candidate of one write pass shares: an UPDATE's column
// rewrite, when its rows need not be read whole, and whether a DELETE has an
// index to take its rows' entries out of.
struct PassShared {
  std::optional<ColumnRewrite> rewrite;
  bool watched = false;
};

// None when a row must be read whole: managed times or column rules set
// more than the patch, a patched or read member is no declared column or is
// a Vector, a SET value may read any member, a vector index moves, or the
// collection's layout does not pass Layout::validate.
Result<std::optional<ColumnRewrite>> plan_column_rewrite(database::Database& db,
                                                         const catalog::CollectionDescriptor& collection,
                                                         std::span<const PatchEntry> patch);

}  // namespace dravino::engine::writes
