// Log replay at open: reads the log from its start, validates every frame and
// indexes the committed transactions, writing nothing. The result is a fresh
// WalState whose index names each page's newest committed image.
//
// The log ends at the first frame that is torn, damaged or out of sequence
// after the last commit: a crash mid-transaction leaves exactly that, and a
// log written again from its start after a checkpoint holds the covered
// transactions' frames, of lower sequences, past its end. Such a tail is
// ignored (the next writer cuts it off). The bad frame lies inside
// committed history instead, and the open is refused with its error, when a
// well-formed commit frame of a later transaction follows it, or when its
// transaction was acknowledged: it lies within the acknowledged end (the
// bound, or the end that "readers.lock" records after a sync of the log).
// A log that ends before that end lost acknowledged frames and is refused
// with CorruptWal at the offset of the first one missing. Every other rule
// refuses the open with a CorruptWal error at offset 0 naming it.
//
// A log whose first frame has a sequence at or below the checkpoint's began
// before the checkpoint, and the data file holds all it has up to the
// checkpoint's transaction. When it breaks before that transaction, the
// first commit after the checkpoint was writing over it from its start and
// never reached its sync (a sync would have put that commit's first frame
// at the start): the log has nothing to add and is read as empty. It is
// refused instead when the acknowledgment names a commit after the
// checkpoint, which the log, continued rather than written over, must hold,
// or when a commit frame of a later transaction than that first one
// follows the bad frame.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/store/pagewal/wal_shared.h"
#include "core/kernel/pager.h"

namespace dravino::engine::store::pagewal {

// `bound` limits the bytes of log read (a snapshot reader passes the
// published end); the writer passes none and the whole file is read.
// `hint_file` ("readers.lock"), when given, names the acknowledged commits,
// which the result carries on; without it only a bound or a later commit
// tells damage from a torn tail.
KResult<WalState> replay_wal(kernel::Pager& data, kernel::Pager& wal, std::optional<uint64_t> bound,
                             kernel::Pager* hint_file = nullptr);

}  // namespace dravino::engine::store::pagewal
