// The publication hint: the first 96 bytes of "readers.lock", two identical
// 48-byte copies at offsets 0 and 48 that tell snapshot readers which commit
// to open. Each copy, little-endian:
//   0  8  magic "ZQPWHNT1"
//   8  16 database identity
//   24 8  checkpoint sequence: covered sequence of the newest checkpoint
//   32 8  published sequence: the last committed transaction
//   40 4  published WAL end: log bytes up to that commit frame (0 after a checkpoint)
//   44 4  CRC-32C of bytes 0..44
// The hint file is never synced: a reader checks it against the log.
#pragma once

#include <array>
#include <cstdint>

#include "core/engine/store/pagewal/wal_shared.h"

namespace dravino::engine::store::pagewal {

inline constexpr size_t HINT_COPY_SIZE = 48;

struct PublicationHint {
  DatabaseId identity{};
  uint64_t checkpoint_sequence = 0;
  uint64_t published_sequence = 0;
  uint32_t published_wal_end = 0;

  std::array<uint8_t, HINT_COPY_SIZE> encode() const;
};

// Writes both copies, the first then the second, tracking progress in the
// state's hint flags. The caller holds the state mutex.
KResult<void> write_publication_hint(WalShared& shared, WalState& state, uint64_t published_sequence,
                                     uint32_t published_wal_end);

}  // namespace dravino::engine::store::pagewal
