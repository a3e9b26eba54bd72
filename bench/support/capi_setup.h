// A check on a call of the C interface in the benchmark programs: a call
// that fails leaves nothing worth measuring, so the check prints
// dravino_last_error() with what failed and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "dravino.h"

namespace dravino::bench {

inline void must_call(bool ok, const char* what) {
  if (!ok) {
    char* message = dravino_last_error();
    std::fprintf(stderr, "benchmark failed: %s: %s\n", what, message ? message : "");
    std::abort();
  }
}

}  // namespace dravino::bench
