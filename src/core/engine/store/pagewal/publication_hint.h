// The publication hint: the first 96 bytes of "readers.lock", two identical
// 48-byte copies at offsets 0 and 48 that tell snapshot readers which commit
// to open. Each copy, little-endian:
//   0  8  magic "ZQPWHNT1"
//   8  16 database identity
//   24 8  checkpoint sequence: covered sequence of the newest checkpoint
//   32 8  published sequence: the last committed transaction
//   40 4  published WAL end: log bytes up to that commit frame (0 after a checkpoint)
//   44 4  CRC-32C of bytes 0..44
// The hint file is never synced: a reader checks it against the log. It is
// written only after the commit it names was synced, so it also tells the
// replay which commits were acknowledged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/store/pagewal/wal_shared.h"

namespace dravino::engine::store::pagewal {

inline constexpr size_t HINT_COPY_SIZE = 48;

struct PublicationHint {
  DatabaseId identity{};
  uint64_t checkpoint_sequence = 0;
  uint64_t published_sequence = 0;
  uint32_t published_wal_end = 0;

  std::array<uint8_t, HINT_COPY_SIZE> encode() const;
  // The copy's fields when its magic and checksum hold, else none.
  static std::optional<PublicationHint> decode(std::span<const uint8_t, HINT_COPY_SIZE> copy);
};

// The copy that a reader opens: of the whole copies in `file` whose magic,
// checksum and identity hold, copy B when its published sequence is greater
// than copy A's, else copy A; none when neither is valid.
KResult<std::optional<PublicationHint>> read_publication_hint(kernel::Pager& file,
                                                              const DatabaseId& identity);

// Writes both copies, the first then the second, tracking progress in the
// state's hint flags. The caller holds the state mutex.
KResult<void> write_publication_hint(WalShared& shared, WalState& state, uint64_t published_sequence,
                                     uint32_t published_wal_end);

}  // namespace dravino::engine::store::pagewal
