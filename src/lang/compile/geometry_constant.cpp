#include "lang/compile/geometry_constant.h"

#include <fmt/format.h>

#include <cmath>

#include "core/engine/index/spatial/float_box.h"
#include "core/engine/index/spatial/region.h"
#include "lang/compile/constant.h"
#include "lang/try.h"

namespace dravino::lang::compile {
namespace {

using engine::geometry::Shape;

// One binary32 step below the value's downward rounding, read back as the
// next double above it: strictly below v, and still below it once the index
// has rounded the box to binary32.
double widen_down(double v) {
  float f = std::nextafter(engine::index::spatial::float_at_or_below(v), -INFINITY);
  return std::nextafter(static_cast<double>(f), INFINITY);
}
double widen_up(double v) { return -widen_down(-v); }

// NaN compares with nothing, so it gives way to the limit.
double at_least(double v, double limit) { return std::isnan(v) || v < limit ? limit : v; }
double at_most(double v, double limit) { return std::isnan(v) || v > limit ? limit : v; }

}  // namespace

LangResult<engine::index::spatial::LonLatBox> shape_bbox(const BindContext& ctx, const sql::GeoArg& arg) {
  Shape shape = LANG_TRY(
      eval_geometry_constant(arg, [&ctx](const sql::Operand& operand) { return eval_constant(ctx, operand); }));
  auto exact = shape.bounding_box();
  if (!exact) return std::unexpected(LangError::parameter("&&: the shape has no coordinates"));
  auto box = engine::index::spatial::validate_point_box(
      at_least(widen_down(exact->minlon), -180), at_most(widen_up(exact->maxlon), 180),
      at_least(widen_down(exact->minlat), -90), at_most(widen_up(exact->maxlat), 90));
  if (!box) return std::unexpected(LangError::engine(fmt::format("&&: {}", box.error())));
  return *box;
}

}  // namespace dravino::lang::compile
