// AggregatePlan: an admitted aggregate, what its executor runs page by
// page: the candidates' plan, the resolved group key and accumulators, the
// strategy (AggregateShape) and the groups cap, then the cursor fields the
// executor advances between pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/query/aggregate/aggregate_request.h"
#include "core/engine/query/aggregate/group_row.h"
#include "core/engine/query/plan/prepared_query.h"
#include "core/engine/run/candidate_pages.h"
#include "core/engine/store/kind.h"

namespace dravino::engine::query::aggregate {

enum class AggregateShape : uint8_t { Streaming = 0, Hashed = 1, SkipScan = 2, PostingJoin = 3 };

// "streaming", "hashed", "skip-scan", "posting-join".
std::string_view aggregate_shape_name(AggregateShape shape);

// A resolved input: a scalar index (with its value kind and the field it
// covers) or a declared field with the field's kind.
struct CompiledInput {
  std::optional<catalog::IndexDescriptor> index;
  std::string field;
  store::Kind kind = store::Kind::Text;
};

struct GroupKey {
  enum class Mode : uint8_t { Plain = 0, Divided = 1, None = 2 };
  Mode mode = Mode::None;
  int64_t divisor = 1;  // Divided only; at least 1
  std::optional<CompiledInput> input;  // none in mode None
  // The driving walk stands on the key's own scalar postings, so each
  // candidate's posting carries its group value.
  bool key_carried = false;
};

struct CompiledAccumulator {
  AggregateFunction function = AggregateFunction::CountStar;
  std::optional<CompiledInput> input;  // none for CountStar
  // The input is the driving walk's own index: the posting carries it.
  bool carried = false;
};

// Groups computed from index postings alone: the key index's postings give
// the groups and the carried inputs; each pass-2 index is walked once for
// the accumulators (positions, in first-use order) that read it.
struct PostingJoinPlan {
  struct CarriedInput {
    uint64_t accumulator = 0;
    bool takes_group_value = false;  // false for CountStar
  };
  struct IndexPass {
    catalog::IndexDescriptor index;
    std::vector<uint64_t> accumulators;
  };
  catalog::IndexDescriptor join_index;
  std::vector<CarriedInput> carried;
  std::vector<IndexPass> passes;
};

// Accumulator sets of S = 48 x max(n, 1) + 48 bytes within 8 MiB.
inline constexpr uint64_t kGroupsBytes = 8'388'608;
uint64_t accumulator_set_bytes(size_t accumulators);
uint64_t groups_cap(size_t accumulators);

struct AggregatePlan {
  // The candidates' query: its filters, membership sets and driver.
  plan::PreparedQuery query;
  uint32_t collection = 0;
  std::optional<uint64_t> group_limit;
  // count(*) answered from the collection's live row count.
  std::optional<uint64_t> live_count;
  GroupKey group_key;
  std::optional<PostingJoinPlan> posting_join;
  AggregateShape fallback_shape = AggregateShape::Hashed;
  std::vector<CompiledAccumulator> accumulators;
  std::vector<HavingPredicate> having;
  GroupOrder group_order;
  uint64_t groups_cap = 0;
  // No group key, no filter, and only count(*) accumulators (at least one).
  bool count_only = false;
  AggregateShape shape = AggregateShape::Hashed;

  // The executor's cursor, advanced page by page.
  std::optional<std::string> fallback_note;
  std::optional<std::vector<GroupRow>> finished_rows;
  std::optional<run::ResumePoint> resume;
  uint64_t groups_seen = 0;
  uint64_t groups_emitted = 0;
  bool done = false;
};

}  // namespace dravino::engine::query::aggregate
