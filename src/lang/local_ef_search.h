// The calling thread's approximate shortlist bound: what SET LOCAL ef_search
// set, read when a vector order is planned on the same thread. COMMIT,
// ROLLBACK and the connection layer clear it; nothing else changes it.
#pragma once

#include <cstdint>
#include <optional>

namespace dravino::lang {

// None: no bound is set and a vector order takes the exact family when it can.
std::optional<uint64_t>& local_ef_search();

}  // namespace dravino::lang
