// The operating system's random source (getrandom), for the database
// identity, generated UUIDs and ULIDs, salts and random bytes.
#pragma once

#include <cstdint>
#include <span>

#include "core/kernel/kernel_error.h"

namespace dravino::kernel {

// Fills `out` completely; a read interrupted by a signal is retried. A
// failing source is an Io error carrying the system's error.
KResult<void> fill_random(std::span<uint8_t> out);

}  // namespace dravino::kernel
