// A vector search's WorkCallback for tests: it records every charge (kind,
// amount) and refuses the one numbered `fail_at` (from 0) with `failure`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/engine/index/vector/work_callback.h"

namespace dravino::testing {

using WorkCalls = std::vector<std::pair<uint8_t, uint64_t>>;

inline engine::index::vector::WorkCallback recording_work(
    WorkCalls& calls, size_t fail_at = SIZE_MAX, engine::Error failure = engine::Error::invalid_input("refused")) {
  return [&calls, fail_at, failure](uint8_t kind, uint64_t amount) -> engine::Result<void> {
    calls.emplace_back(kind, amount);
    if (calls.size() - 1 == fail_at) return std::unexpected(failure);
    return {};
  };
}

}  // namespace dravino::testing
