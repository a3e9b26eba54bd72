/*
 * Keeps one optional shortlist bound per thread, empty until set.
 */
#include "lang/local_ef_search.h"

namespace dravino::lang {

std::optional<uint64_t>& local_ef_search() {
  thread_local std::optional<uint64_t> slot;
  return slot;
}

}  // namespace dravino::lang
