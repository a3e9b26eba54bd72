// DriverCandidate: one candidate as a driver cursor's step yields it and as
// the ranked executor carries it on, with the posting it was found under,
// the filter its driver already proved, what the text driver counted, and
// the row and filter verdict that the row batch fills in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/index/graph/bfs.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query {

// Which text stream counted a candidate's term frequencies: the text filter
// at `filter` that the Text driver was chosen from, or the Bm25 order.
struct TextFrequencySource {
  enum class Kind : uint8_t { Filter = 0, Order = 1 };
  Kind kind = Kind::Order;
  uint64_t filter = 0;  // Filter only
  bool operator==(const TextFrequencySource&) const = default;
};

// The frequencies of up to eight query terms at the candidate: tf[i] for
// term i, 0 where the term is not in the document and for i >= term_count.
struct TextFrequencies {
  TextFrequencySource source;
  std::array<uint32_t, 8> tf{};
  uint8_t term_count = 0;
  bool operator==(const TextFrequencies&) const = default;
};

// The index posting a candidate stood on. The variant index is the
// posting's 8-bit tag (Scalar 0 ... Nearest 6).
struct DriverPosting {
  struct Scalar {
    uint64_t index = 0;
    std::vector<uint8_t> key;  // the posting's ScalarKey, without the sequence
  };
  struct ExactVector {
    uint64_t index = 0;
    std::vector<uint8_t> locator;  // the entry's value as stored
  };
  struct Vector {
    uint64_t index = 0;
    std::vector<uint8_t> entry;  // a quantized entry, or a Vamana node record
  };
  struct Point {
    uint32_t hilbert = 0;
    uint64_t index = 0;
    double lon = 0;
    double lat = 0;
  };
  struct Geometry {
    uint8_t level = 0;
    uint32_t cell = 0;
    uint64_t index = 0;
  };
  struct Key {
    std::vector<uint8_t> key;  // the external key
  };
  struct Nearest {
    uint64_t index = 0;
    double distance = 0;  // metres
    double lon = 0;
    double lat = 0;
  };

  std::variant<Scalar, ExactVector, Vector, Point, Geometry, Key, Nearest> value;

  uint8_t tag() const { return static_cast<uint8_t>(value.index()); }
};

// What the row test made of a candidate. A driver yields Undecided; the row
// batch writes Fail or Pass, or NoStoredRow when the entity has no row, which
// the ranked executor fails with "query candidate points to a missing
// entity".
enum class FilterVerdict : uint8_t { Fail = 0, Pass = 1, NoStoredRow = 2, Undecided = 3 };

struct DriverCandidate {
  // A filter the candidate is known to pass because its driver established
  // it; the filter tests skip it.
  std::optional<uint64_t> proved_filter;
  std::optional<TextFrequencies> text_frequencies;  // Text driver only
  // The entity's stored row: the Entities driver's copy, or the one the row
  // batch kept.
  std::optional<std::vector<uint8_t>> row;
  std::optional<DriverPosting> posting;
  store::EntityId entity;
  // The edge that reached the entity (Graph driver only, when kept).
  index::graph::ReachingEdgeRef payload;
  FilterVerdict verdict = FilterVerdict::Undecided;
  // The row passed and would have been kept, but the batch's bound on kept
  // bytes left it behind: whoever needs the row reads it again.
  bool row_left_behind = false;
  // The Entities driver's copy for the page's writer alone, when no filter
  // test is to see it (execution_flag::HAND_ROWS_TO_WRITER without KEEP_ROWS).
  std::optional<std::vector<uint8_t>> handed_row;
};

}  // namespace dravino::engine::query
