#include "core/engine/query/gql/operator_spec.h"

namespace dravino::engine::query::gql {

uint32_t OperatorSpec::tag() const {
  // Tags by the position in Body, PathSearch (position 0) excepted.
  static constexpr uint32_t kTags[] = {0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23};
  static_assert(std::size(kTags) == std::variant_size_v<Body>);
  if (const auto* search = as<PathSearchSpec>()) return static_cast<uint32_t>(search->selector);
  return kTags[body.index()];
}

}  // namespace dravino::engine::query::gql
