// The open settings of a database directory: the buffer pool's budget, the
// I/O mode (the page-WAL store serves buffered I/O only) and how commits and
// checkpoints make their writes durable.
#pragma once

#include <cstdint>

namespace dravino::engine::store::pagewal {

// How a commit or checkpoint syncs a file: full file sync, data sync or none.
enum class SyncMode : uint8_t { Full = 0, Normal = 1, Off = 2 };

enum class IoMode : uint8_t { Buffered, Direct };

inline constexpr uint64_t DEFAULT_BUDGET_BYTES = 67'108'864;
inline constexpr uint64_t MIN_BUDGET_BYTES = 65'536;

struct StoreConfig {
  uint64_t budget_bytes = DEFAULT_BUDGET_BYTES;
  IoMode io = IoMode::Buffered;
  SyncMode sync = SyncMode::Normal;
};

}  // namespace dravino::engine::store::pagewal
