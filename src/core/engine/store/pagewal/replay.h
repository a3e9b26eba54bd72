// Log replay at open: reads the log from its start, validates every frame and
// indexes the committed transactions, writing nothing. The result is a fresh
// WalState whose index names each page's newest committed image.
//
// The log ends at the first frame that is torn, damaged or out of sequence
// after the last commit: a crash mid-transaction leaves exactly that, so such
// a tail is ignored (the next writer cuts it off). If a well-formed commit
// frame of a later transaction follows the bad frame, the damage lies inside
// committed history and the open is refused. Every other rule refuses the
// open with a CorruptWal error at offset 0 naming it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/store/pagewal/wal_shared.h"
#include "core/kernel/pager.h"

namespace dravino::engine::store::pagewal {

// `bound` limits the bytes of log read (a snapshot reader passes the
// published end); the writer passes none and the whole file is read.
KResult<WalState> replay_wal(kernel::Pager& data, kernel::Pager& wal, std::optional<uint64_t> bound);

}  // namespace dravino::engine::store::pagewal
