// A row-at-a-time build's batch: the items one step prepared from the rows
// after the build's cursor, handed to Database::apply_build_batch, which
// writes them and records how far the build has come in the index's
// descriptor (its cursor, or state ready once the scan reached the end of
// the collection). A failed call may leave part of the batch written: the
// caller poisons the Database.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/index/text/analyzer.h"

namespace dravino::engine::build {

// One row of a batch; a missing payload means the row has no value for the
// indexed field and adds nothing.
struct IndexBuildItem {
  uint64_t sequence = 0;
  // Exact vector: the locator; quantized vector: the entry; Vamana: the
  // node record.
  std::optional<std::vector<uint8_t>> entry;
  // Text: the analysis of the row's indexed text.
  std::optional<index::text::AnalyzedText> text;
};

struct IndexBuildBatch {
  std::vector<IndexBuildItem> items;  // in ascending sequence
  catalog::IndexDescriptor descriptor;
  bool scan_finished = false;  // the scan reached the end of the collection
  uint64_t last_sequence = 0;  // of the last row read into the batch
};

}  // namespace dravino::engine::build
