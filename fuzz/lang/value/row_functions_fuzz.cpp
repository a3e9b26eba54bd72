// The row functions over hostile input: a date/time literal, a geometry text
// that a row holds, and instants anywhere in i64 (the limits included)
// through format, extract and date_trunc. Each answers a value or a
// LangError; none may crash or overflow, and what they answer keeps its
// invariants.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lang/compile/geometry_output.h"
#include "lang/fuzz_checks.h"
#include "lang/value/calendar.h"

using namespace dravino;
using namespace dravino::lang;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A literal that reads formats and reads back to the same instant.
  if (auto instant = value::parse_timestamp(text)) {
    fuzz_require(value::parse_timestamp(value::format_timestamp(*instant)) == *instant);
  } else {
    fuzz_require(instant.error().kind() == LangError::Kind::Parameter);
  }

  // The geometry a row's text names, through every output function.
  using K = sql::GeoOutput::Kind;
  const value::RowValue row = value::RowValue::text(std::string(text));
  for (K kind : {K::AsBinary, K::AsEwkb, K::AsText, K::AsEwkt, K::AsGeoJson, K::X, K::Y, K::Srid}) {
    const sql::GeoOutput func{kind, sql::ByteOrder::Big, 15};
    auto shape = compile::row_value_geometry(row, func);
    if (!shape) break;
    auto out = compile::apply_geo_func(func, *shape);
    fuzz_require(out.has_value() || kind == K::X || kind == K::Y);
  }

  // The first eight bytes as an instant (the limits are one bit flip away).
  if (size >= 8) {
    int64_t t;
    std::memcpy(&t, data, sizeof t);
    std::string formatted = value::format_timestamp(t);
    fuzz_require(formatted.back() == 'Z');
    for (uint8_t u = 0; u < 8; ++u) {
      const value::TimeUnit unit(static_cast<value::TimeUnit::Value>(u));
      (void)value::extract_field(unit, t);
      auto start = value::truncate_to_unit(unit, t);
      auto end = value::truncation_period_end(unit, start.value_or(t));
      fuzz_require(start.has_value() == end.has_value());
      if (start) fuzz_require(*start <= t && (*end > t || *end == INT64_MAX));
    }
  }
  return 0;
}
