// GqlHasher: the keyed 64-bit hash that GQL values feed (the DISTINCT sets
// of the runtime). Only what is fed is a contract; the mixing is ours. Bytes
// are taken eight at a time and every feed is length-delimited by its
// caller, so equal feeds and only those are meant to collide.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace dravino::engine::query::gql {

class GqlHasher {
 public:
  explicit GqlHasher(uint64_t key = 0x9E3779B97F4A7C15ull) : state_(key) {}

  void u8(uint8_t v) { mix(v); }
  void u32(uint32_t v) { mix(v); }
  void u64(uint64_t v) { mix(v); }
  void i128(__int128 v) {
    mix(static_cast<uint64_t>(v));
    mix(static_cast<uint64_t>(static_cast<unsigned __int128>(v) >> 64));
  }
  void bytes(std::span<const uint8_t> data) {
    size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, data.data() + i, 8);
      mix(word);
    }
    uint64_t tail = 0;
    if (i < data.size()) std::memcpy(&tail, data.data() + i, data.size() - i);
    mix(tail ^ (static_cast<uint64_t>(data.size() - i) << 56));
  }

  uint64_t finish() const {
    uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  }

 private:
  void mix(uint64_t word) {
    state_ ^= word * 0x87C37B91114253D5ull;
    state_ = ((state_ << 31) | (state_ >> 33)) * 0x4CF5AD432745937Full + 0x52DCE729;
  }

  uint64_t state_;
};

}  // namespace dravino::engine::query::gql
