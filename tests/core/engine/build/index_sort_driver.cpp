// Driver of the index sort comparison (index_sort_vs_sorted.py). Reads
// records from standard input, each a u32 big-endian key length, the key, a
// u32 big-endian value length and the value; pushes them into an IndexSort
// for the database directory named by the first argument, and writes the
// merged stream to standard output in the same form. Standard error gets
// "runs {n}", the number of run files the sort wrote, or the failure.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/engine/build/index_sort.h"

namespace index_sort_driver {

namespace {

using dravino::engine::build::IndexSort;

bool read_exact(std::vector<uint8_t>& out, size_t length) {
  out.resize(length);
  return length == 0 || std::fread(out.data(), 1, length, stdin) == length;
}

std::optional<uint32_t> read_length() {
  std::vector<uint8_t> b;
  if (!read_exact(b, 4)) return std::nullopt;
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void write_part(std::span<const uint8_t> part) {
  const auto n = static_cast<uint32_t>(part.size());
  const uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  std::fwrite(length, 1, 4, stdout);
  if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stdout);
}

int fail(const dravino::engine::Error& e) {
  fmt::print(stderr, "{}\n", e.display());
  return 1;
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: index_sort_driver DATABASE_DIRECTORY\n");
    return 2;
  }
  auto sort = IndexSort::create(argv[1]);
  if (!sort) return fail(sort.error());
  std::vector<uint8_t> key, value;
  while (auto key_length = read_length()) {
    std::optional<uint32_t> value_length;
    if (!read_exact(key, *key_length) || !(value_length = read_length()) ||
        !read_exact(value, *value_length)) {
      fmt::print(stderr, "truncated input\n");
      return 2;
    }
    if (auto r = sort->push(key, value); !r) return fail(r.error());
  }
  fmt::print(stderr, "runs {}\n", sort->spill_count());
  auto merge = std::move(*sort).finish();
  if (!merge) return fail(merge.error());
  while (true) {
    auto record = merge->next();
    if (!record) return fail(record.error());
    if (!*record) break;
    write_part((*record)->key);
    write_part((*record)->value);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace index_sort_driver
