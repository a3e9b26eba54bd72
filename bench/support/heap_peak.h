// Live and peak bytes on the heap, counted by a replacement of the global
// operator new and delete (usable sizes, as malloc gives them). Only the
// programs that report peak heap bytes link it: it costs every allocation.
#pragma once

#include <cstddef>

namespace dravino::bench {

// The bytes allocated through operator new and not yet freed.
size_t heap_live_bytes();
// The most live bytes since the last reset_heap_peak.
size_t heap_peak_bytes();
// Starts a new peak from the bytes live now; those bytes.
size_t reset_heap_peak();

}  // namespace dravino::bench
