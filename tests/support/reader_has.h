// Whether a snapshot reader sees a row of collection `c` under `key`,
// asked under the reader's lock as a reading call asks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/engine/database/snapshot_reader.h"
#include "support/catalog_fixture.h"

namespace dravino::testing {

inline bool reader_has(engine::database::ReaderState& reader, uint32_t c, const std::string& key) {
  std::lock_guard lock(reader.mutex);
  return must(reader.database->entity_by_external_key(c, key)).has_value();
}

}  // namespace dravino::testing
