/*
 * Converts the typed-collection header between its slot and its fields. Decoding settles the
 * slot's magic first, then checksum and payload size, and only then reads the counters, the
 * optional resource limits at the end and the index fields of the second form. The kind of each
 * refusal matters, because the three-copy reader skips a Corrupt copy but stops at an Unsupported
 * one. Encoding picks the magic by whether index fields are present and must write in the order
 * decoding reads.
 */
#include "core/engine/catalog/typed_collection_header.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/store/pagewal/resource_limits.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::engine::catalog {

namespace {

constexpr size_t V1_BASE = 8;
// The 8 bytes of the first form plus two u64 and one u32: 8 + 8 + 8 + 4 = 28. The limits block, if
// present, starts here.
constexpr size_t V2_BASE = 28;

bool same_limits(const std::optional<kernel::ResourceLimits>& a, const std::optional<kernel::ResourceLimits>& b) {
  // Two absent policies are equal; an absent and a present one are not.
  if (!a || !b) return a.has_value() == b.has_value();
  return a->data_bytes == b->data_bytes && a->wal_bytes == b->wal_bytes && a->managed_bytes == b->managed_bytes &&
         a->tracked_pages == b->tracked_pages && a->readers == b->readers && a->wal_reserve == b->wal_reserve;
}

Error policy_error(Error::Kind kind, const kernel::KernelError& e) {
  auto text = fmt::format("persisted resource policy: {}", e.debug());
  return kind == Error::Kind::Corrupt ? Error::corrupt_owned(std::move(text)) : Error::unsupported(std::move(text));
}

// The block is the magic followed by six little-endian u64 words. Neither the magic comparison nor
// the loads check its length, so the caller must pass a whole block, which decode ensures by its
// payload size test.
Result<kernel::ResourceLimits> decode_limits(std::span<const uint8_t> block) {
  auto refuse = [](std::string_view why) {
    return std::unexpected(policy_error(Error::Kind::Corrupt, kernel::KernelError::resource_limit(why)));
  };
  if (!std::equal(store::pagewal::LIMITS_MAGIC.begin(), store::pagewal::LIMITS_MAGIC.end(), block.begin())) {
    return refuse("damaged resource policy; use source-preserving recovery");
  }
  // Word i starts after the 8 magic bytes: word 5 is at offset 48.
  auto field = [&](size_t i) { return kernel::load_u64(block.data() + 8 + 8 * i); };
  const uint64_t tracked_pages = field(2), readers = field(3), reserve = field(4);
  // Stored as 64 bits but held as 32, so the three are tested before the casts; 4294967296 readers
  // would otherwise become 0.
  if (tracked_pages > UINT32_MAX || readers > UINT32_MAX || reserve > UINT32_MAX) {
    return refuse("resource policy overflow");
  }
  kernel::ResourceLimits limits;
  limits.data_bytes = field(0);
  limits.wal_bytes = field(1);
  limits.tracked_pages = static_cast<uint32_t>(tracked_pages);
  limits.readers = static_cast<uint32_t>(readers);
  limits.wal_reserve = static_cast<uint32_t>(reserve);
  limits.managed_bytes = field(5);
  auto valid = store::pagewal::validate_resource_limits(limits);
  if (!valid) {
    // The structural rules mean damage; the store's own bounds mean a policy
    // this build cannot serve.
    const auto why = valid.error().why();
    // The choice rests on the validator's exact texts. If one is reworded there, damage turns into
    // Unsupported and ends the three-copy read instead of skipping the copy.
    const bool structural = why == "invalid resource limits" || why == "total byte limit overflow";
    return std::unexpected(policy_error(structural ? Error::Kind::Corrupt : Error::Kind::Unsupported, valid.error()));
  }
  return limits;
}

void encode_limits(std::vector<uint8_t>& out, const kernel::ResourceLimits& l) {
  out.insert(out.end(), store::pagewal::LIMITS_MAGIC.begin(), store::pagewal::LIMITS_MAGIC.end());
  // This order is the word numbering decode_limits uses, with managed_bytes last as word 5.
  for (uint64_t v : {l.data_bytes, l.wal_bytes, uint64_t{l.tracked_pages}, uint64_t{l.readers},
                     uint64_t{l.wal_reserve}, l.managed_bytes}) {
    uint8_t word[8];
    kernel::store_u64(word, v);
    out.insert(out.end(), word, word + 8);
  }
}

}  // namespace

Result<TypedCollectionHeader> TypedCollectionHeader::decode(std::span<const uint8_t> slot) {
  // Catches a magic that shares the six letters ZQCOLL but is neither known form, such as one
  // ending in 3.
  if (MetadataSlot::other_encoding(slot, magic::HEADER_V1, 6) &&
      MetadataSlot::magic_of(slot) != magic::HEADER_V2) {
    const Magic found = MetadataSlot::magic_of(slot);
    // Checked under its own magic first, so a known header with a damaged seventh letter fails the
    // checksum as Corrupt and the other copies are still tried.
    if (auto checked = MetadataSlot::check(slot, found); !checked) return std::unexpected(std::move(checked.error()));
    const std::string_view letters(reinterpret_cast<const char*>(found.data()), 7);
    return std::unexpected(Error::unsupported(
        fmt::format("typed-collection header version {} is newer than this binary", unicode::lossy_utf8(letters))));
  }
  // The size test guards magic_of, which needs 8 bytes. A shorter slot goes on as the first form
  // and is refused by the check.
  const bool v2 = slot.size() >= 8 && MetadataSlot::magic_of(slot) == magic::HEADER_V2;
  auto payload = MetadataSlot::check(slot, v2 ? magic::HEADER_V2 : magic::HEADER_V1);
  if (!payload) return std::unexpected(std::move(payload.error()));
  const size_t base = v2 ? V2_BASE : V1_BASE;
  // Only two sizes pass for each form, with or without a limits block, so the fixed offsets read
  // below stay inside the payload.
  if (payload->size() != base && payload->size() != base + store::pagewal::LIMITS_BLOCK_SIZE) {
    return std::unexpected(Error::unsupported(
        fmt::format("typed-collection header payload of {} bytes is not implemented by this binary", payload->size())));
  }
  const uint8_t* p = payload->data();
  TypedCollectionHeader header;
  header.counters = {kernel::load_be<uint32_t>(p), kernel::load_be<uint32_t>(p + 4)};
  if (header.counters.next_collection == 0 || header.counters.next_layout == 0) {
    return std::unexpected(Error::corrupt("header counters"));
  }
  if (payload->size() > base) {
    auto limits = decode_limits(payload->subspan(base));
    if (!limits) return std::unexpected(std::move(limits.error()));
    header.limits = *limits;
  }
  if (v2) {
    IndexFields fields{kernel::load_be<uint64_t>(p + 8), kernel::load_be<uint64_t>(p + 16), kernel::load_be<uint32_t>(p + 24)};
    // The presence bit must be set and no unknown bit may be. Either case is Unsupported, which
    // refuses the database rather than ignoring a feature.
    if ((fields.features & FEATURE_PRESENT) == 0 || (fields.features & ~KNOWN_FEATURES) != 0) {
      return std::unexpected(Error::unsupported(fmt::format("logical index features {:#x}", fields.features)));
    }
    // The count must stay below the allocator: an allocator of 4 admits at most 3 indexes, and 0
    // is never valid.
    if (fields.count >= fields.allocator) return std::unexpected(Error::corrupt("index allocator/count"));
    header.index_fields = fields;
  }
  return header;
}

std::vector<uint8_t> TypedCollectionHeader::encode() const {
  std::vector<uint8_t> payload;
  kernel::put_be(payload, counters.next_collection);
  kernel::put_be(payload, counters.next_layout);
  if (index_fields) {
    kernel::put_be(payload, index_fields->features);
    kernel::put_be(payload, index_fields->allocator);
    kernel::put_be(payload, index_fields->count);
  }
  if (limits) encode_limits(payload, *limits);
  auto slot = MetadataSlot::encode(index_fields ? magic::HEADER_V2 : magic::HEADER_V1, payload);
  // The largest payload is 28 bytes plus a 56-byte limits block, far below the slot's 2067, so a
  // failure here is a broken contract and not an error to return.
  kernel::check(slot.has_value(), "a typed-collection header fits its slot");
  return std::move(*slot);
}

// The three-copy reader uses this to compare intact copies, so a field left out here could differ
// between copies without being reported as a conflict.
bool TypedCollectionHeader::operator==(const TypedCollectionHeader& other) const {
  return counters == other.counters && index_fields == other.index_fields && same_limits(limits, other.limits);
}

CopyKeys header_copy_keys() { return copy_keys(header_replica_key); }

Result<TypedCollectionHeader> load_collection_header(store::pagewal::PageWalStore& store) {
  return read_three_copies<TypedCollectionHeader>(store, header_copy_keys(), TypedCollectionHeader::decode);
}

}  // namespace dravino::engine::catalog
