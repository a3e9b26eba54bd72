/*
 * Tests the descriptor against one fixed combination of settings in a single expression, so a
 * mismatch in whichever field ends in the same Corrupt error.
 */
#include "core/engine/index/text/text_descriptor.h"

namespace dravino::engine::index::text {

Result<void> check_text_descriptor(const catalog::IndexDescriptor& d) {
  const bool plain = d.family == catalog::IndexFamily::Text && d.version == 1 && d.kind == store::Kind::Text &&
                     !d.unique && !d.tree && !d.expression;
  if (!plain) return std::unexpected(Error::corrupt("text descriptor family/options"));
  return {};
}

}  // namespace dravino::engine::index::text
