#include "core/engine/store/pagewal/publication_hint.h"

#include <algorithm>

#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::store::pagewal {

namespace {
constexpr std::array<uint8_t, 8> HINT_MAGIC = {'Z', 'Q', 'P', 'W', 'H', 'N', 'T', '1'};
}

std::array<uint8_t, HINT_COPY_SIZE> PublicationHint::encode() const {
  std::array<uint8_t, HINT_COPY_SIZE> out{};
  std::copy(HINT_MAGIC.begin(), HINT_MAGIC.end(), out.begin());
  std::copy(identity.begin(), identity.end(), out.begin() + 8);
  kernel::store_u64(out.data() + 24, checkpoint_sequence);
  kernel::store_u64(out.data() + 32, published_sequence);
  kernel::store_u32(out.data() + 40, published_wal_end);
  kernel::store_u32(out.data() + 44, kernel::crc32c::value(std::span(out).first(44)));
  return out;
}

KResult<void> write_publication_hint(WalShared& shared, WalState& state, uint64_t published_sequence,
                                     uint32_t published_wal_end) {
  auto file = shared.hint_file();
  if (!file) return wal_refusal("publication hint file unavailable");
  auto copy =
      PublicationHint{state.identity, state.checkpoint_sequence, published_sequence, published_wal_end}
          .encode();
  state.hint_begun = false;
  state.hint_current = false;
  if (auto r = file->write_all_at(copy, 0); !r) return r;
  state.hint_begun = true;
  if (auto r = file->write_all_at(copy, HINT_COPY_SIZE); !r) return r;
  state.hint_current = true;
  return {};
}

}  // namespace dravino::engine::store::pagewal
