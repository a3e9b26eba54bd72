// A B-tree over a real page file for tests: the file starts with its two
// metadata pages, so tree pages are numbered from 2 as in a store. Also a
// structure checker that walks a tree and reports the first broken rule.
#pragma once

#include <cstdint>
#include <set>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/btree.h"
#include "core/kernel/io.h"
#include "core/kernel/pool.h"
#include "support/temp_dir.h"

namespace dravino::testing {

inline std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

struct TreeFixture {
  explicit TreeFixture(uint64_t budget = 1 << 22, uint16_t tree_id = 1);

  // A handle over the current root with every accelerator.
  kernel::BTree tree() {
    return kernel::BTree(*pool, root, tree_id, kernel::TreeAccel{&hint, &counters, &cache});
  }
  void put(std::string_view key, std::string_view value);
  std::string get(std::string_view key);  // "<absent>" when missing
  bool remove(std::string_view key);

  TempDir dir;
  std::shared_ptr<kernel::FilePager> pager;
  std::unique_ptr<kernel::BufferPool> pool;
  kernel::AppendHint hint;
  kernel::AppendCounters counters;
  kernel::LeafRangeCache cache;
  uint16_t tree_id;
  uint32_t root = 0;
};

// The facts the checker gathers; `error` is empty when the tree is sound.
struct TreeShape {
  std::string error;
  uint64_t entries = 0;
  uint32_t leaves = 0;
  uint32_t interiors = 0;
  uint32_t overflow_pages = 0;
  uint32_t depth = 0;
};

// Walks the tree: page identity, key order within and across pages,
// separator bounds, equal leaf depth, leaf right-neighbour links, overflow
// chains, no page reached twice, and (when `account`) every page from 2 up
// either in the tree or retired in the pool.
TreeShape check_tree(kernel::BufferPool& pool, uint32_t root, uint16_t tree_id, bool account = true);
// The same walk without the accounting, for one of several trees sharing a
// pool: the pages reached join `seen`, and one already there is an error.
TreeShape walk_tree(kernel::BufferPool& pool, uint32_t root, uint16_t tree_id, std::set<uint32_t>& seen);

}  // namespace dravino::testing
