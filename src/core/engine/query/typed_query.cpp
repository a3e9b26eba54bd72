/*
 * Converts an owned edge predicate into the borrowed filter the graph search reads, keeping the
 * stored value's type.
 */
#include "core/engine/query/typed_query.h"

namespace dravino::engine::query {

index::graph::EdgePropertyFilter EdgePredicate::view() const {
  struct Viewer {
    index::graph::EdgePropertyFilter::Value operator()(bool v) const { return v; }
    index::graph::EdgePropertyFilter::Value operator()(int64_t v) const { return v; }
    index::graph::EdgePropertyFilter::Value operator()(double v) const { return v; }
    // The filter points into this string's characters, so changing the string would invalidate it.
    index::graph::EdgePropertyFilter::Value operator()(const std::string& v) const { return std::string_view(v); }
  };
  return {property, std::visit(Viewer{}, value), op};
}

}  // namespace dravino::engine::query
