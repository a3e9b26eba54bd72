// The mapping key of an external key (external_keys.h gives its form), held
// on the stack when the key is short: a put, a lookup and a removal each
// take one per row, and most keys need no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dravino::engine::database {

class MappingKey {
 public:
  // Keys of up to this many bytes are held inline: the tag and the
  // collection's integer key take at most 10 of the 64.
  static constexpr size_t INLINE_KEY_BYTES = 54;

  MappingKey(uint32_t collection, std::string_view key);
  MappingKey(const MappingKey&) = delete;
  MappingKey& operator=(const MappingKey&) = delete;

  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::array<uint8_t, 64> inline_;
  std::vector<uint8_t> spilled_;  // a longer key's, whole
  const uint8_t* data_;
  size_t size_;
};

}  // namespace dravino::engine::database
