// Random JSON values for property tests: every kind, integers in their
// normal form (non-negative ones unsigned) across the whole 64-bit range,
// finite doubles including integral ones, and UTF-8 strings with control
// characters, NUL bytes and multi-byte characters.
#pragma once

#include <random>
#include <string>

#include "core/json/json_value.h"

namespace dravino::testing {

std::string random_utf8(std::mt19937_64& rng, size_t max_chars);
JsonValue random_json(std::mt19937_64& rng, int max_depth);

// An array nested `levels` deep: [] is one level, [[]] two.
JsonValue nested_arrays(size_t levels);

}  // namespace dravino::testing
