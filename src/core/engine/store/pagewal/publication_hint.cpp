/*
 * Encodes, reads and writes the small checksummed records that say how far the log has been
 * published and acknowledged. A write lays down two identical hint copies and then an
 * acknowledgment record, which shares their layout but carries its own magic. Readers drop a
 * record that is damaged or belongs to another database instead of failing, so only a failed
 * length query or read is an error.
 */
#include "core/engine/store/pagewal/publication_hint.h"

#include <algorithm>

#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::store::pagewal {

// The layout is magic at 0, identity at 8, the two sequences at 24 and 32, the log end at 40 and a
// CRC32C of the first 44 bytes at 44; decode() must use the same offsets.
std::array<uint8_t, HINT_COPY_SIZE> PublicationHint::encode(const HintMagic& magic) const {
  std::array<uint8_t, HINT_COPY_SIZE> out{};
  std::ranges::copy(magic, out.begin());
  std::copy(identity.begin(), identity.end(), out.begin() + 8);
  kernel::store_u64(out.data() + 24, checkpoint_sequence);
  kernel::store_u64(out.data() + 32, published_sequence);
  kernel::store_u32(out.data() + 40, published_wal_end);
  kernel::store_u32(out.data() + 44, kernel::crc32c::value(std::span(out).first(44)));
  return out;
}

std::optional<PublicationHint> PublicationHint::decode(std::span<const uint8_t, HINT_COPY_SIZE> copy,
                                                       const HintMagic& magic) {
  if (!std::equal(magic.begin(), magic.end(), copy.begin())) return std::nullopt;
  // A half-written record fails here, before any of its fields is used.
  if (kernel::load_u32(copy.data() + 44) != kernel::crc32c::value(copy.first(44))) return std::nullopt;
  PublicationHint hint;
  std::copy_n(copy.begin() + 8, hint.identity.size(), hint.identity.begin());
  hint.checkpoint_sequence = kernel::load_u64(copy.data() + 24);
  hint.published_sequence = kernel::load_u64(copy.data() + 32);
  hint.published_wal_end = kernel::load_u32(copy.data() + 40);
  return hint;
}

KResult<std::optional<PublicationHint>> read_publication_hint(kernel::Pager& file,
                                                              const DatabaseId& identity) {
  auto length = file.len();
  if (!length) return std::unexpected(length.error());
  std::optional<PublicationHint> chosen;
  // Only whole copies are read: a file of one and a half copies yields the first, an empty one
  // none.
  for (uint64_t offset = 0; offset + HINT_COPY_SIZE <= std::min<uint64_t>(*length, 2 * HINT_COPY_SIZE);
       offset += HINT_COPY_SIZE) {
    std::array<uint8_t, HINT_COPY_SIZE> copy;
    if (auto r = file.read_exact_at(copy, offset); !r) return std::unexpected(r.error());
    auto hint = PublicationHint::decode(copy);
    if (!hint || hint->identity != identity) continue;
    // With valid copies at sequences 7 and 8, the 8 wins; on a tie the first stays.
    if (!chosen || hint->published_sequence > chosen->published_sequence) chosen = hint;
  }
  return chosen;
}

KResult<Acknowledgment> read_acknowledgment(kernel::Pager& file, const DatabaseId& identity) {
  auto length = file.len();
  if (!length) return std::unexpected(length.error());
  // A file too short for the acknowledgment record falls back to the published position of its
  // best hint.
  if (*length < ACKNOWLEDGMENT_OFFSET + HINT_COPY_SIZE) {
    auto hint = read_publication_hint(file, identity);
    if (!hint) return std::unexpected(hint.error());
    if (!*hint) return Acknowledgment{};
    return Acknowledgment{(*hint)->published_sequence, (*hint)->published_wal_end};
  }
  std::array<uint8_t, HINT_COPY_SIZE> record;
  if (auto r = file.read_exact_at(record, ACKNOWLEDGMENT_OFFSET); !r) return std::unexpected(r.error());
  auto acknowledged = PublicationHint::decode(record, ACKNOWLEDGMENT_MAGIC);
  // A record that is present but unusable gives the default Acknowledgment, without falling back
  // to the hint copies.
  if (!acknowledged || acknowledged->identity != identity) return Acknowledgment{};
  return Acknowledgment{acknowledged->published_sequence, acknowledged->published_wal_end};
}

KResult<void> write_publication_hint(WalShared& shared, WalState& state, uint64_t published_sequence,
                                     uint32_t published_wal_end) {
  auto file = shared.hint_file();
  if (!file) return wal_refusal("publication hint file unavailable");
  auto copy =
      PublicationHint{state.identity, state.checkpoint_sequence, published_sequence, published_wal_end}
          .encode();
  auto acknowledgment = PublicationHint{state.identity, state.checkpoint_sequence, state.acknowledged.sequence,
                                        static_cast<uint32_t>(state.acknowledged.wal_end)}
                            .encode(ACKNOWLEDGMENT_MAGIC);
  // Cleared before the write, so that after a failure hint_current stays false and
  // PageWalStore::rollback() replays the log instead of undoing in place.
  state.hint_begun = false;
  state.hint_current = false;
  // One system call lays the three records in file order, the first copy
  // before the second. When it fails part way, the first copy counts as
  // written only if it reads back whole.
  const std::array<std::span<const uint8_t>, 3> records{copy, copy, acknowledgment};
  if (auto r = file->write_all_at_gathered(records, 0); !r) {
    std::array<uint8_t, HINT_COPY_SIZE> first;
    state.hint_begun = file->read_exact_at(first, 0).has_value() && first == copy;
    return r;
  }
  state.hint_begun = true;
  state.hint_current = true;
  return {};
}

}  // namespace dravino::engine::store::pagewal
