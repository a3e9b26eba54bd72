/*
 * Creates the collection first, then builds a second layout with the managed times, points the
 * collection's descriptor at it and moves the header's layout counter past it.
 */
#include "support/managed_collection.h"

#include "core/engine/catalog/collection_layout.h"
#include "support/catalog_fixture.h"

namespace dravino::testing {

uint32_t managed_collection(engine::database::Database& db, const std::string& name,
                            const std::vector<engine::store::Column>& fields) {
  const uint32_t id = must(db.create_collection("public", name, {fields}));
  const auto counters = must(db.read_collection_header());
  const auto layout = must(engine::catalog::build_collection_layout(counters.next_layout, fields, true));
  must(db.write_layout(layout));
  auto descriptor = must(db.read_collection_descriptor(id));
  descriptor.layout_id = counters.next_layout;
  descriptor.managed_times = true;
  must(db.write_collection_descriptor(descriptor));
  // Without the + 1, the next layout built would take the id just written.
  must(db.write_collection_header(counters.next_collection, counters.next_layout + 1));
  return id;
}

}  // namespace dravino::testing
