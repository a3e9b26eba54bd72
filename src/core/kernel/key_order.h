// Key order of every kernel B-tree: unsigned bytes compared lexicographically,
// a key that is a prefix of another sorting first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace dravino::kernel {

inline int compare_keys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline bool keys_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace dravino::kernel
