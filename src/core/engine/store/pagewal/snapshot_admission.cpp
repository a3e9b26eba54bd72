/*
 * Decides whether a snapshot reader may open the commit that the hint names. The hint is first
 * read and validated, then its numbers are compared with the checkpoint and the log length.
 * Refusals become WouldBlock errors, while failures to read the file pass through unchanged.
 */
#include "core/engine/store/pagewal/snapshot_admission.h"

#include <string>

#include "core/engine/store/pagewal/wal_frame.h"

namespace dravino::engine::store::pagewal {

std::unexpected<kernel::KernelError> admission_would_block(std::string_view message) {
  return std::unexpected(
      kernel::KernelError::io(kernel::IoError::custom(kernel::IoError::Kind::WouldBlock, std::string(message))));
}

KResult<PublicationHint> check_publication_hint(kernel::Pager& file, const DatabaseId& identity) {
  auto length = file.len();
  if (!length) return std::unexpected(length.error());
  if (*length < 2 * HINT_COPY_SIZE) return admission_would_block("no publication hint beside the live writer");
  auto hint = read_publication_hint(file, identity);
  if (!hint) return std::unexpected(hint.error());
  if (!*hint) return admission_would_block("publication hint damaged or from another database");
  return **hint;
}

KResult<uint32_t> check_publication_bounds(const PublicationHint& hint, uint64_t covered_sequence,
                                           uint64_t wal_length) {
  // The checkpoint may have advanced since the hint was written, but not past the published
  // commit: with hint sequences 5 and 9, a covered sequence of 7 passes, 4 or 10 doesn't.
  if (covered_sequence < hint.checkpoint_sequence || covered_sequence > hint.published_sequence) {
    return admission_would_block("publication hint from another checkpoint history");
  }
  if (hint.published_wal_end % FRAME_SIZE != 0 || hint.published_wal_end > wal_length) {
    return admission_would_block("publication hint exceeds the WAL");
  }
  // Without log bytes the data file must hold everything published: covered 7 and published 9
  // would leave transactions 8 and 9 nowhere to be read.
  if (hint.published_wal_end == 0 && covered_sequence != hint.published_sequence) {
    return admission_would_block("publication hint names an unabsorbed transaction without WAL");
  }
  return hint.published_wal_end;
}

}  // namespace dravino::engine::store::pagewal
