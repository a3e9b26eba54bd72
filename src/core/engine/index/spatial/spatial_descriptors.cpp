/*
 * Accepts or refuses an index descriptor as a whole, with one error text per family that does not
 * tell which field was wrong.
 */
#include "core/engine/index/spatial/spatial_descriptors.h"

namespace dravino::engine::index::spatial {

using catalog::IndexDescriptor;
using catalog::IndexFamily;
using store::Error;
using store::Kind;

store::Result<void> check_point_descriptor(const IndexDescriptor& d) {
  // Version and tree must agree: version 1 with a tree and version 2 without one are both corrupt.
  const bool shared_tree = d.version == 1 && !d.tree;
  const bool own_tree = d.version == 2 && d.tree;
  if (d.family != IndexFamily::SpatialPoint || d.kind != Kind::Point || d.unique || d.expression ||
      !(shared_tree || own_tree)) {
    return std::unexpected(Error::corrupt("spatial point descriptor family/options"));
  }
  return {};
}

store::Result<void> check_geometry_descriptor(const IndexDescriptor& d) {
  // Unlike the point family, this one has no version 2 form, so a descriptor with a tree is
  // refused.
  if (d.family != IndexFamily::SpatialGeometry || d.kind != Kind::Geo || d.unique || d.expression ||
      d.version != 1 || d.tree) {
    return std::unexpected(Error::corrupt("spatial geometry descriptor family/options"));
  }
  return {};
}

}  // namespace dravino::engine::index::spatial
