// ResourceLimits: the byte and bookkeeping bounds a database may carry in its
// header. The buffer pool reads data_bytes and tracked_pages to bound its
// growth and retired-page bookkeeping; the log store reads the rest.
#pragma once

#include <cstdint>

namespace dravino::kernel {

struct ResourceLimits {
  uint64_t data_bytes = 0;     // bound on the data extent in bytes
  uint64_t wal_bytes = 0;      // bound on the log's length
  uint64_t managed_bytes = 0;  // bound on data extent plus log
  uint32_t tracked_pages = 0;  // bound on pages tracked by bookkeeping
  uint32_t readers = 0;        // snapshot reader slots
  uint32_t wal_reserve = 0;    // log bytes kept back for overflow values
};

}  // namespace dravino::kernel
