// A collection "things" with an Int field under a scalar index, a point
// field under a point index and a text field under a text index, kept
// current by document writes, for the tests of the filter tests and the
// membership build walk.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/query/cursors/prepared_filter.h"
#include "core/engine/query/filters/candidate_filters.h"
#include "core/engine/store/scalar_key.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace dravino::engine::query::filters {

class FilterFixture : public ::testing::Test {
 protected:
  using Filter = cursors::PreparedFilter;

  database::Database& db() { return fixture.db(); }
  uint32_t collection() const { return table.collection(); }

  // Inserts `document` (a JSON object text) and gives its sequence.
  uint64_t insert(const std::string& document) {
    return testing::must(table.insert(*dravino::json::parse_json(document)));
  }
  std::vector<uint8_t> int_key(int64_t v) {
    const JsonValue value(v);
    return testing::must(store::ScalarKey::encode_value(store::Kind::Int, &value));
  }
  catalog::IndexDescriptor descriptor(uint64_t index) { return testing::must(db().index_descriptor(index)); }
  Filter equal(int64_t v, bool probe) {
    return {Filter::Scalar{descriptor(number), ScalarKeyRange::Exact{int_key(v)}, probe}};
  }
  Filter point(index::spatial::PointFilter area) { return {Filter::Point{area, descriptor(place)}}; }
  index::text::PreparedTextQuery text_query(std::string_view text, index::text::TextMatch mode) {
    auto r = index::text::prepare_text_query(db(), collection(), words, text, mode);
    if (!r) throw std::runtime_error(r.error().display());
    return std::move(*r);
  }
  // The stored row of `sequence`, or a row of the collection's layout
  // encoded from `document`, which no write would accept.
  std::vector<uint8_t> stored_row(uint64_t sequence) {
    RowReader reader(db());
    return *testing::must(read_entity_row(reader, sequence, collection()));
  }
  std::vector<uint8_t> encoded_row(const JsonValue& document) {
    const auto layout = testing::must(db().layout(testing::must(store::read_row_header(stored_row(1)))));
    auto row = store::encode_dense_row(*layout, document);
    if (!row) throw std::runtime_error(row.error().message);
    return std::move(row->bytes);
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "things",
                           {{"n", store::Kind::Int}, {"p", store::Kind::Point}, {"body", store::Kind::Text}}};
  uint64_t number = fixture.add_scalar_index(table.collection(), "n_index", "n", store::Kind::Int, true);
  uint64_t place = testing::must(testing::add_point_index(db(), table.collection(), "p_index", "p", false));
  uint64_t words = [this] {
    const uint64_t id = table.add_index("body_text", "body");
    table.set_ready(id);
    return id;
  }();
};

}  // namespace dravino::engine::query::filters
