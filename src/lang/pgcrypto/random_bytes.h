// Bytes from the operating system's random source, for gen_random_bytes()
// and password salts.
#pragma once

#include <cstddef>
#include <string>

#include "lang/lang_error.h"

namespace dravino::lang::pgcrypto {

// `count` random bytes, the buffer filled completely; a read interrupted by
// a signal is retried. A failing source is the engine's I/O error.
LangResult<std::string> random_bytes(size_t count);

}  // namespace dravino::lang::pgcrypto
