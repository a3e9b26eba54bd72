/*
 * Sets up a paged file with one tree for tests, and checks the structure of a tree by walking its
 * pages. The fixture's writes store the root they end with, from which the next operation starts.
 * walk_tree sends a Walker down from the root, checking order, bounds, depth, leaf links and
 * overflow chains while it counts what it meets; check_tree can go on to account for the pages
 * that the walk did not reach. The first fault is kept as text in the returned shape.
 */
#include "support/tree_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "core/kernel/key_order.h"
#include "core/kernel/tree_page.h"

namespace dravino::testing {

using namespace dravino::kernel;

TreeFixture::TreeFixture(uint64_t budget, uint16_t id) : tree_id(id) {
  auto file = FilePager::create(dir / "data");
  EXPECT_TRUE(file.has_value());
  pager = *file;
  // Gives the file its first two pages before the tree is created; the accounting in check_tree
  // likewise starts at page 2.
  EXPECT_TRUE(pager->set_len(2 * PAGE_SIZE));
  auto created = BufferPool::create(pager, budget, true);
  EXPECT_TRUE(created.has_value());
  pool = std::move(*created);
  auto t = BTree::create(*pool, tree_id);
  EXPECT_TRUE(t.has_value());
  root = t->root();
}

void TreeFixture::put(std::string_view key, std::string_view value) {
  auto t = tree();
  auto ok = t.insert(bytes(key), bytes(value));
  ASSERT_TRUE(ok) << ok.error().display();
  // An insert can split the root and so give the tree another root page; with the old number the
  // next call would start in the wrong place.
  root = t.root();
}

std::string TreeFixture::get(std::string_view key) {
  auto v = tree().get(bytes(key));
  EXPECT_TRUE(v) << v.error().display();
  // A failed read gives the same marker as an absent key, but it has already failed the
  // expectation above.
  if (!v || !*v) return "<absent>";
  return text(**v);
}

bool TreeFixture::remove(std::string_view key) {
  auto t = tree();
  auto ok = t.remove(bytes(key));
  EXPECT_TRUE(ok) << ok.error().display();
  root = t.root();
  return ok && *ok;
}

namespace {

// The state of one depth-first walk. The last key, the leaf depth and the expected link carry over
// from leaf to leaf, so children must be visited from left to right. The set of seen pages belongs
// to the caller and may already hold the pages of other trees, which makes a page shared between
// trees a fault.
struct Walker {
  BufferPool& pool;
  uint16_t tree_id;
  TreeShape shape;
  std::set<uint32_t>& seen;
  std::vector<uint8_t> last_key;
  bool any_key = false;
  std::optional<uint32_t> leaf_depth;
  std::optional<uint32_t> expected_next_leaf;  // what the previous leaf's link named

  // Keeps the first message only, and returns false so that a caller can report and stop in one
  // statement.
  bool fail(std::string message) {
    if (shape.error.empty()) shape.error = std::move(message);
    return false;
  }

  // Keys under this page must be at least low and below high; a missing bound leaves that side
  // open, as at the root.
  bool visit(uint32_t page_no, uint32_t depth, std::optional<std::vector<uint8_t>> low,
             std::optional<std::vector<uint8_t>> high) {
    // Besides shared pages this catches a child that points back to an ancestor, which would
    // otherwise recurse without end.
    if (!seen.insert(page_no).second) return fail(fmt::format("page {} reached twice", page_no));
    // Working on a copy lets the pin end with the inner block. The recursion below then holds no
    // pins on the pages above it, however deep the tree is.
    std::array<uint8_t, PAGE_SIZE> copy;
    {
      auto pin = pool.read_pin(page_no);
      if (!pin) return fail(pin.error().display());
      auto page = checked_frame(pool, pin->frame(), page_no);
      if (!page) return fail(page.error().display());
      std::copy(page->bytes().begin(), page->bytes().end(), copy.begin());
    }
    const uint8_t* b = copy.data();
    if (tree_page::tree_id(b) != tree_id) return fail(fmt::format("page {} has another tree id", page_no));
    const size_t n = tree_page::count(b);
    auto in_bounds = [&](std::span<const uint8_t> key) {
      return (!low || compare_keys(key, *low) >= 0) && (!high || compare_keys(key, *high) < 0);
    };
    if (tree_page::is_leaf(b)) {
      ++shape.leaves;
      if (leaf_depth && *leaf_depth != depth) return fail(fmt::format("leaf {} at another depth", page_no));
      leaf_depth = depth;
      // Leaves are met in key order, so each one must be the page that the leaf before it links
      // to: if leaf 5 links to 9, the next leaf visited has to be 9.
      if (expected_next_leaf && *expected_next_leaf != page_no) {
        return fail(fmt::format("leaf {} is not its left neighbour's link {}", page_no, *expected_next_leaf));
      }
      expected_next_leaf = tree_page::link(b);
      for (size_t i = 0; i < n; ++i) {
        auto record = tree_page::record(b, i);
        LeafEntry e = LeafRecord::decode(record);
        // The last key is kept across leaves, so the order is also checked from one page to the
        // next, and an equal key is a fault.
        if (any_key && compare_keys(last_key, e.key) >= 0) {
          return fail(fmt::format("leaf {} slot {} is out of key order", page_no, i));
        }
        if (!in_bounds(e.key)) return fail(fmt::format("leaf {} slot {} is outside its separators", page_no, i));
        last_key.assign(e.key.begin(), e.key.end());
        any_key = true;
        ++shape.entries;
        if (e.overflow && !visit_chain(e.value)) return false;
      }
      return true;
    }
    if (!tree_page::is_interior(b)) return fail(fmt::format("page {} is neither leaf nor interior", page_no));
    ++shape.interiors;
    // Written as i + 1 < n because n is unsigned: with no separators, n - 1 would wrap around to a
    // huge number.
    for (size_t i = 0; i + 1 < n; ++i) {
      if (compare_keys(tree_page::interior_key(b, i), tree_page::interior_key(b, i + 1)) >= 0) {
        return fail(fmt::format("interior {} separators out of order", page_no));
      }
    }
    // n separators divide n + 1 children. Child c takes the keys from separator c - 1 up to, but
    // not including, separator c, and the outermost children inherit the page's own bounds. With
    // separators 10 and 20, child 1 holds keys from 10 to below 20.
    for (size_t c = 0; c <= n; ++c) {
      auto child = tree_page::child_at(b, c, pool.page_count());
      if (!child) return fail(child.error().display());
      std::optional<std::vector<uint8_t>> child_low = low;
      std::optional<std::vector<uint8_t>> child_high = high;
      if (c > 0) {
        auto k = tree_page::interior_key(b, c - 1);
        // Each separator is the lower bound of exactly one child, so this tests every one of them
        // once.
        if (!in_bounds(k)) return fail(fmt::format("interior {} separator outside its bounds", page_no));
        child_low = std::vector<uint8_t>(k.begin(), k.end());
      }
      if (c < n) {
        auto k = tree_page::interior_key(b, c);
        child_high = std::vector<uint8_t>(k.begin(), k.end());
      }
      if (!visit(*child, depth + 1, child_low, child_high)) return false;
    }
    return true;
  }

  bool visit_chain(std::span<const uint8_t> ref_bytes) {
    OverflowRef ref = OverflowRef::decode(ref_bytes);
    uint64_t length = 0;
    // Page 0 ends the chain, and the insert into the seen set stops one that loops.
    for (uint32_t p = ref.first_page; p != 0;) {
      if (!seen.insert(p).second) return fail(fmt::format("overflow page {} reached twice", p));
      ++shape.overflow_pages;
      auto pin = pool.read_pin(p);
      if (!pin) return fail(pin.error().display());
      const uint8_t* b = pin->page().bytes().data();
      if (tree_page::raw_kind(b) != uint16_t(PageKind::Overflow)) return fail(fmt::format("page {} not overflow", p));
      length += load_u16(b + kOverflowLengthAt);
      p = load_u32(b + kOverflowNextAt);
    }
    if (length != ref.length) return fail("overflow chain length differs from its reference");
    // The tree's own reader must also accept the value, even after the lengths have added up.
    auto value = BTree::read_value(pool, ref_bytes);
    if (!value) return fail(value.error().display());
    return true;
  }
};

}  // namespace

TreeShape walk_tree(BufferPool& pool, uint32_t root, uint16_t tree_id, std::set<uint32_t>& seen) {
  Walker w{pool, tree_id, {}, seen, {}, false, std::nullopt, std::nullopt};
  if (w.visit(root, 0, std::nullopt, std::nullopt)) {
    // The last leaf must link to 0. This is tested only after a complete walk, because a fault
    // leaves the link of whichever leaf came last before it.
    if (w.expected_next_leaf && *w.expected_next_leaf != 0) w.fail("the last leaf has a right neighbour");
    w.shape.depth = w.leaf_depth.value_or(0);
  }
  return w.shape;
}

TreeShape check_tree(BufferPool& pool, uint32_t root, uint16_t tree_id, bool account) {
  std::set<uint32_t> seen;
  TreeShape shape = walk_tree(pool, root, tree_id, seen);
  if (!shape.error.empty() || !account) return shape;
  // An unreached page must carry a retire stamp, and the number of such pages must equal the
  // pool's retired count. The second test finds a retired page that the tree still uses: with 3
  // pages unreached and 4 retired, the counts differ.
  uint64_t unreached = 0;
  for (uint32_t p = 2; p < pool.page_count() && shape.error.empty(); ++p) {
    if (seen.contains(p)) continue;
    ++unreached;
    if (!pool.retire_stamp(p)) shape.error = fmt::format("page {} is neither in the tree nor retired", p);
  }
  if (shape.error.empty() && unreached != pool.retired_count()) {
    shape.error = "retired pages and unreached pages differ";
  }
  return shape;
}

}  // namespace dravino::testing
