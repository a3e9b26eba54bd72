// The one form of a text index descriptor this build reads and writes.
#pragma once

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::text {

// Text family, descriptor version 1, indexed kind Text, not unique, no
// per-index tree and no expression; anything else is Corrupt "text
// descriptor family/options".
Result<void> check_text_descriptor(const catalog::IndexDescriptor& descriptor);

}  // namespace dravino::engine::index::text
