// The reading rule of every three-copy catalog record (metadata slots and
// layout descriptors). Copies 0, 1, 2 are read in that order: a missing copy,
// one on a page that fails verification and one whose decoder fails with
// anything but Unsupported (an identity mismatch included) count as damaged
// and are passed over; Unsupported stops the read at once, so a newer
// database is refused rather than misread. The intact copies must all be
// equal: Corrupt "conflicting metadata copies" otherwise, even when the third
// agrees with one of them; none intact is Corrupt "all metadata copies
// missing or damaged". Agreeing copies are identical, so copy order never
// decides which one wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"
#include "core/engine/store/pagewal/page_wal_store.h"

namespace dravino::engine::catalog {

inline constexpr uint8_t COPIES = 3;

// The keys of copies 0, 1 and 2 of one record.
using CopyKeys = std::array<std::vector<uint8_t>, COPIES>;

template <typename KeyOf>
CopyKeys copy_keys(KeyOf&& key_of) {
  return {key_of(uint8_t{0}), key_of(uint8_t{1}), key_of(uint8_t{2})};
}

Error conflicting_copies();
Error no_intact_copy();

// One copy as a reader sees it: none when it is missing or its page fails
// verification; every other kernel error is returned (Error::from_kernel).
Result<std::optional<std::vector<uint8_t>>> read_copy(store::pagewal::PageWalStore& store,
                                                       std::span<const uint8_t> key);

// Whether some copy of a record is stored, sound or not: a copy on a page
// that fails verification counts as stored, for that is damage, not
// absence. Every other kernel error is returned (Error::from_kernel).
Result<bool> any_copy_stored(store::pagewal::PageWalStore& store, const CopyKeys& keys);

// `decode` maps a copy's bytes to Result<T>; T is compared with ==.
template <typename T, typename Decode>
Result<T> read_three_copies(store::pagewal::PageWalStore& store, const CopyKeys& keys, Decode&& decode) {
  std::optional<T> held;
  for (const auto& key : keys) {
    auto bytes = read_copy(store, key);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) continue;
    Result<T> decoded = decode(std::span<const uint8_t>(**bytes));
    if (!decoded) {
      if (decoded.error().kind() == Error::Kind::Unsupported) return std::unexpected(std::move(decoded.error()));
      continue;
    }
    if (!held) {
      held = std::move(*decoded);
    } else if (!(*held == *decoded)) {
      return std::unexpected(conflicting_copies());
    }
  }
  if (!held) return std::unexpected(no_intact_copy());
  return std::move(*held);
}

// Every writer of a three-copy record reads its bytes back with the decoder
// its reader applies before laying them down: a record the reader refuses
// would make the next open refuse the whole catalog, so writing one is a
// broken contract (InternalFault naming the record and the refusal), never
// a stored record.
[[noreturn]] void refuse_unreadable_record(std::string_view record, const Error& refusal);
template <typename T>
void check_readable(const Result<T>& read_back, std::string_view record) {
  if (!read_back) [[unlikely]] refuse_unreadable_record(record, read_back.error());
}

}  // namespace dravino::engine::catalog
