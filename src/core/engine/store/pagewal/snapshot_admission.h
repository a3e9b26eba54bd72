// The checks that admit a snapshot reader beside a live writer: the
// publication hint the writer left in "readers.lock" must be whole, of this
// database, and name a commit that the checkpoint metadata and the log still
// hold. A refusal means the writer is mid-publication, mid-checkpoint or
// still opening: it is an Io error of kind WouldBlock carrying its message,
// so that a caller can tell it from damage and try again later.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/store/pagewal/publication_hint.h"

namespace dravino::engine::store::pagewal {

// The refusal of an admission that may succeed later.
std::unexpected<kernel::KernelError> admission_would_block(std::string_view message);

// The hint copy a reader opens (read_publication_hint's choice); the file
// must hold both copies ("no publication hint beside the live writer") and
// one of them must be valid for `identity` ("publication hint damaged or
// from another database").
KResult<PublicationHint> check_publication_hint(kernel::Pager& file, const DatabaseId& identity);

// The published WAL end of `hint`, after checking it against the covered
// sequence of the checkpoint metadata and the log's current length.
KResult<uint32_t> check_publication_bounds(const PublicationHint& hint, uint64_t covered_sequence,
                                           uint64_t wal_length);

}  // namespace dravino::engine::store::pagewal
