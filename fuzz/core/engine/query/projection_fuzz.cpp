// Row projection over untrusted bytes. Input as for the dense row fuzz
// target: a column count byte n (mod 9), n kind bytes, then the row, under
// the layout `__zq_key` Text and columns "a", "b", ... of those kinds with
// layout id 1. The input's length picks which names are projected (among
// them an undeclared one and a repeat) and whether the plan was first
// prepared for another layout; the row bytes also go to
// validate_binary_json at a depth from the first row byte. Every decode
// ends in the projected values or a message, the projection accepts
// exactly the rows the whole-row decoder accepts, and each projected value
// is the one the single-field reader finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/engine/query/projection.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/stored_values.h"
#include "core/json/json_value.h"

using namespace dravino::engine;
using dravino::JsonValue;
using dravino::json::json_values_equal;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool same(const store::FieldValue& a, const store::FieldValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* v = std::get_if<JsonValue>(&a)) return json_values_equal(*v, std::get<JsonValue>(b));
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const store::Kind kKinds[] = {store::Kind::Text, store::Kind::Int,  store::Kind::Real,
                                       store::Kind::Bool, store::Kind::Json, store::Kind::Geo,
                                       store::Kind::Point};
  const size_t n = data[0] % 9;
  if (size < 1 + n) return 0;
  store::Layout layout{{{"__zq_key", store::Kind::Text}}, 1};
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[1 + i];
    const store::Kind kind = b % 8 < 7 ? kKinds[b % 8] : store::Kind::vector(1 + (b >> 3) % 4);
    layout.columns.push_back({std::string(1, static_cast<char>('a' + i)), kind});
  }
  const std::span<const uint8_t> row(data + 1 + n, size - 1 - n);

  std::vector<std::string> names;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if ((size >> (i % 8)) & 1) names.push_back(layout.columns[i].name);
  }
  names.push_back("x");
  if (!names.empty() && size % 3 == 0) names.push_back(names.front());

  query::ProjectionPlan plan;
  if (size % 5 == 0) {
    const store::Layout other{{{"q", store::Kind::Int}}, 2};
    require(query::prepare_projection_plan(plan, other, names).has_value());
    require(!query::decode_projection(layout, row, names, plan).has_value());
  }
  require(query::prepare_projection_plan(plan, layout, names).has_value());
  const auto decoded = query::decode_projection(layout, row, names, plan);
  require(decoded.has_value() == store::decode_row_document(layout, row).has_value());
  if (decoded) {
    require(plan.values.size() == names.size());
    for (size_t p = 0; p < names.size(); ++p) {
      auto single = store::read_row_field_full(layout, row, names[p]);
      require(single && same(*single, plan.values[p]));
    }
  }

  if (!row.empty()) {
    store::RecordReader reader(row.subspan(1));
    (void)store::validate_binary_json(reader, row[0] % 70);
  }
  return 0;
}
