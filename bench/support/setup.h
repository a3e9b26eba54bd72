// Setup for the benchmark programs: checks (a step that fails leaves
// nothing worth measuring, so `must` prints what failed and aborts), the
// scrambled keys several programs write, and an allocator setting. Needs no
// engine header, so the programs that see only the C interface use it too.
#pragma once

#include <malloc.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace dravino::bench {

// The value of `r`, or an abort naming `what` and the error's display text
// (or message, for the errors of the handle's calls).
template <typename T, typename E>
T must(std::expected<T, E> r, const char* what) {
  if (!r) {
    std::string text;
    if constexpr (requires { r.error().display(); }) {
      text = r.error().display();
    } else {
      text = r.error().message();
    }
    std::fprintf(stderr, "benchmark setup failed: %s: %s\n", what, text.c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

inline void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

// Key i in a scrambled order, as application keys arrive: "key-" and 16 hex digits.
inline std::string scrambled_key(int64_t i) {
  const uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, x ^ (x >> 29), 16).ptr;
  std::string key = "key-0000000000000000";
  key.replace(key.size() - static_cast<size_t>(end - digits), static_cast<size_t>(end - digits), digits,
              static_cast<size_t>(end - digits));
  return key;
}

// Makes the allocator keep the memory it frees, so that later iterations
// reuse pages instead of faulting fresh ones in.
inline void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace dravino::bench
