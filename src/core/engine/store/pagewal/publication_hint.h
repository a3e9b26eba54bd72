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
//
// Bytes 96..144 hold the acknowledgment, one record in the same layout with
// the magic "ZQPWACK1": the last commit that a sync of the log made durable
// and the log's end after it. Written with every hint, it tells the replay
// which commits a power loss cannot have taken; with sync off a commit is
// published but never acknowledged. A file of 96 bytes predates the record:
// its hint was written only after the commit it names was synced, so the
// hint itself is the acknowledgment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/store/pagewal/wal_shared.h"

namespace dravino::engine::store::pagewal {

inline constexpr size_t HINT_COPY_SIZE = 48;
inline constexpr size_t ACKNOWLEDGMENT_OFFSET = 2 * HINT_COPY_SIZE;

using HintMagic = std::array<uint8_t, 8>;
inline constexpr HintMagic HINT_MAGIC = {'Z', 'Q', 'P', 'W', 'H', 'N', 'T', '1'};
inline constexpr HintMagic ACKNOWLEDGMENT_MAGIC = {'Z', 'Q', 'P', 'W', 'A', 'C', 'K', '1'};

struct PublicationHint {
  DatabaseId identity{};
  uint64_t checkpoint_sequence = 0;
  uint64_t published_sequence = 0;
  uint32_t published_wal_end = 0;

  std::array<uint8_t, HINT_COPY_SIZE> encode(const HintMagic& magic = HINT_MAGIC) const;
  // The copy's fields when its magic and checksum hold, else none.
  static std::optional<PublicationHint> decode(std::span<const uint8_t, HINT_COPY_SIZE> copy,
                                               const HintMagic& magic = HINT_MAGIC);
};

// The copy that a reader opens: of the whole copies in `file` whose magic,
// checksum and identity hold, copy B when its published sequence is greater
// than copy A's, else copy A; none when neither is valid.
KResult<std::optional<PublicationHint>> read_publication_hint(kernel::Pager& file,
                                                              const DatabaseId& identity);

// The commits that `file` acknowledges for the database `identity`: the
// acknowledgment record, or the hint in a file that predates it. Nothing
// (sequence 0, end 0) when the record is damaged or of another database.
KResult<Acknowledgment> read_acknowledgment(kernel::Pager& file, const DatabaseId& identity);

// Writes both copies, the first then the second, then the acknowledgment
// that the state holds, in one gathered write. The state's hint flags track
// it: begun once the first copy is in place, current once all three are.
// The caller holds the state mutex.
KResult<void> write_publication_hint(WalShared& shared, WalState& state, uint64_t published_sequence,
                                     uint32_t published_wal_end);

}  // namespace dravino::engine::store::pagewal
