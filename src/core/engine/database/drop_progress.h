// What the resumable drops report. A collection drop removes its data in
// steps of at most 256 keys of one keyspace, recording its progress in the
// collection's descriptor (DropState, collection_descriptor.h); an index
// drop removes at most 256 of its entries per step and records nothing, a
// later step simply collecting what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/catalog/collection_descriptor.h"

namespace dravino::engine::database {

// The most keys one drop step removes from one keyspace.
inline constexpr size_t DROP_STEP_KEYS = 256;

// One step of a collection drop: what it removed, the total so far, the
// phase the next step works on, and whether the collection is gone.
struct DropProgress {
  uint64_t removed = 0;
  uint64_t total = 0;
  catalog::DropPhase phase = catalog::DropPhase::Indexes;
  bool done = false;
  bool operator==(const DropProgress&) const = default;
};

// The graph contexts whose edges reach a collection's rows (or one row),
// ascending, as far as a probe of at most so many seeks per direction found
// them: 1024 for a collection, 256 for a row.
struct ContextProbe {
  static constexpr size_t SEEKS_PER_DIRECTION = 1024;
  static constexpr size_t ROW_SEEKS_PER_DIRECTION = 256;

  std::vector<uint64_t> contexts;
  size_t seeks_per_direction = SEEKS_PER_DIRECTION;
  bool stopped_early = false;
};

// Where the endpoint-set proof of a collection's last step goes on: the
// proof examines at most 4096 (context, edge type, direction) runs a step.
struct EndpointProofResume {
  static constexpr size_t RUNS_PER_STEP = 4096;

  uint32_t collection = 0;
  std::vector<uint8_t> key;
};

}  // namespace dravino::engine::database
