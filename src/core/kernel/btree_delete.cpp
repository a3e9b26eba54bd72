// Delete: removing one key and its overflow chain, then restoring the fill
// of the pages on the path. An underfull page (below a third of a page)
// merges with a sibling when both fit one page, else shares records with it;
// a root left without records gives way to its only child.
//
// And the move of an entry to another key, as an UPDATE of an indexed field
// moves its index entry: the rule is a remove and then an insert; where the
// leaf-range cache names one leaf for both keys, one look at that leaf finds
// everything the two would decide, and the move is made only when that leaf
// is all they would change.
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/kernel/btree.h"
#include "core/kernel/btree_workspace.h"
#include "core/kernel/cpu_features.h"
#include "core/kernel/key_order.h"
#include "core/kernel/le_bytes.h"
#include "core/kernel/tree_page.h"

namespace dravino::kernel {

namespace {

// A page other than the root is underfull below this many used bytes.
constexpr size_t kUnderfull = 1352;

// Whether the page's records use at least `floor` bytes. A leaf that keeps
// well above the floor answers after a few slots rather than after all of
// them; the slots are summed in blocks, a block's lengths (each slot's top
// half) four lanes at a time, since a block summed slot by slot costs about
// twice the instructions.
bool uses_at_least(const uint8_t* p, uint32_t floor) {
  using Lanes = uint32_t __attribute__((vector_size(16)));
  constexpr size_t kBlock = 16;
  constexpr size_t kLanes = sizeof(Lanes) / sizeof(uint32_t);
  constexpr uint32_t kSlot = PAGE_SLOT_SIZE;
  const size_t n = tree_page::count(p);
  const uint8_t* slots = p + PAGE_HEADER_SIZE;
  Lanes lengths{};
  uint32_t used = 0;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (size_t j = 0; j < kBlock; j += kLanes) {
      Lanes four;
      std::memcpy(&four, slots + PAGE_SLOT_SIZE * (i + j), sizeof four);
      lengths += four >> 16;
    }
    used = lengths[0] + lengths[1] + lengths[2] + lengths[3] + kSlot * static_cast<uint32_t>(i + kBlock);
    if (used >= floor) return true;
  }
  for (; i < n; ++i) used += (load_u32(slots + PAGE_SLOT_SIZE * i) >> 16) + kSlot;
  return used >= floor;
}

// What a rebalance step learns of a page before it decides.
struct PageFacts {
  bool leaf;
  size_t count;
  size_t used;
  uint32_t link;
  uint64_t stamp;
};

// The overflow chain a removed record gives up: none, without a call, for
// an inline value, as most are.
KResult<std::vector<RetiredPage>> chain_of(BufferPool& pool, RecordRef record) {
  if (!LeafRecord::has_overflow(record)) return std::vector<RetiredPage>{};
  return BTree::retire_overflow(pool, record);
}

}  // namespace

// One descent finds the key and reads its chain; only a present key makes
// the path writable, shadowing its frozen pages top down exactly as a
// descent for writing would, so an absent key writes nothing. A leaf that
// is not frozen has no frozen page above it (shadowing goes top down): it
// keeps the pin the descent checked it under and is written through it; a
// frozen one is copied, and the copy pinned afresh. A leaf the range cache
// remembers spares the descent (try_cache_remove). Removes whose keys come
// in no order, where the cache mostly misses, leave it alone: neither the
// lookup nor the leaf remembered after the descent would serve them.
KResult<bool> BTree::remove(std::span<const uint8_t> key) {
  LeafRangeCache* cache = accel_.cache;
  if (cache != nullptr && (key.empty() || cache->skips_remove(tree_id_, key))) cache = nullptr;
  if (cache != nullptr) {
    auto done = try_cache_remove(key);
    if (!done) return std::unexpected(done.error());
    if (*done) return **done;
  }
  PagePath<PathStep> steps;
  KeyBounds bounds;
  auto leaf = descend(key, &steps, nullptr, cache != nullptr ? &bounds : nullptr);
  if (!leaf) return std::unexpected(leaf.error());
  const uint8_t* b = leaf->page().bytes().data();
  const size_t slot = tree_page::search_leaf(b, key);
  if (slot == tree_page::count(b) || !keys_equal(tree_page::leaf_key(b, slot), key)) return false;
  auto retired = chain_of(*pool_, tree_page::record(b, slot));
  if (!retired) return std::unexpected(retired.error());
  uint32_t leaf_no = tree_page::page_no(b);
  WritePin pin;
  if (pool_->is_frozen(leaf_no)) {
    leaf->release();
    auto writable = shadow_frozen_path(steps, leaf_no);
    if (!writable) return std::unexpected(writable.error());
    leaf_no = *writable;
    auto copy = pool_->get_mut(leaf_no);
    if (!copy) return std::unexpected(copy.error());
    if (auto ok = Page::verify_header(copy->page(), leaf_no); !ok) return std::unexpected(ok.error());
    pin = std::move(*copy);
  } else {
    // Nor is any page above it: the path stands as the descent found it.
    pin = pool_->upgrade(std::move(*leaf));
  }
  auto kept = remove_from_leaf(std::move(pin), slot, *retired);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) {
    if (cache != nullptr) cache->record(tree_id_, key, leaf_no, **kept, bounds, static_cast<uint16_t>(slot));
    return true;
  }
  PagePath<uint32_t> path;
  for (size_t i = 0; i < steps.size(); ++i) path.push_back(steps[i].page);
  if (auto ok = rebalance_after_delete(leaf_no, path); !ok) return std::unexpected(ok.error());
  return true;
}

// The cache path: a remembered leaf whose range holds the key, not frozen
// and with the right neighbour it had when recorded, is the leaf a descent
// would find; a leaf that is not frozen has no frozen page above it, so the
// descent would shadow nothing either. None when the cache names no such
// leaf; a failed check drops the entry.
KResult<std::optional<bool>> BTree::try_cache_remove(std::span<const uint8_t> key) {
  LeafRangeCache& cache = *accel_.cache;
  const auto hit = cache.lookup(tree_id_, key);
  cache.count_remove(tree_id_, key, hit.has_value());
  if (!hit) return std::nullopt;
  const uint32_t page_no = cache.entry(*hit).page;
  const uint32_t right = cache.entry(*hit).right;
  if (pool_->is_frozen(page_no)) {
    cache.invalidate(tree_id_, page_no);
    return std::nullopt;
  }
  auto pin = read_checked(*pool_, page_no);
  if (!pin) return std::unexpected(pin.error());
  const uint8_t* b = pin->page().bytes().data();
  if (!tree_page::is_leaf(b) || tree_page::tree_id(b) != tree_id_ || tree_page::link(b) != right ||
      tree_page::count(b) == 0) {
    cache.invalidate(tree_id_, page_no);
    return std::nullopt;
  }
  // A DELETE walks its rows in key order, so a remembered leaf mostly
  // holds the key it removes in the slot the last remove through it
  // emptied, or in its first slot when it was recorded at another key;
  // keys are unique within a leaf, so an equal key there is the one a
  // search would find, and one comparison stands for the search. (A leaf
  // that keeps keys before the removed run, as the first leaf of a run
  // merged into its left neighbour does, has no such key in its first slot.)
  const size_t n = tree_page::count(b);
  const size_t next = cache.entry(*hit).next_slot;
  size_t slot;
  if (next < n && keys_equal(tree_page::leaf_key(b, next), key)) {
    slot = next;
  } else {
    slot = keys_equal(tree_page::leaf_key(b, 0), key) ? 0 : tree_page::search_leaf(b, key);
    if (slot == n || !keys_equal(tree_page::leaf_key(b, slot), key)) return false;
  }
  auto retired = chain_of(*pool_, tree_page::record(b, slot));
  if (!retired) return std::unexpected(retired.error());
  auto kept = remove_from_leaf(pool_->upgrade(std::move(*pin)), slot, *retired);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) {
    cache.set_next_slot(*hit, static_cast<uint16_t>(slot));
    return true;
  }
  // Underfull: the rebalance needs the pages above the leaf, which a read
  // descent finds unchanged, since none of them is frozen.
  PagePath<uint32_t> path;
  {
    auto leaf = descend(key, nullptr, &path);
    if (!leaf) return std::unexpected(leaf.error());
    if (tree_page::page_no(leaf->page().bytes().data()) != page_no) {
      return corrupt_page(page_no, "a cached leaf range names another leaf");
    }
  }
  if (auto ok = rebalance_after_delete(page_no, path); !ok) return std::unexpected(ok.error());
  return true;
}

// Takes slot `slot` out of the leaf write-pinned by `leaf`, a page checked
// under this pin or the one it grew from, and retires its chain. The
// leaf's right neighbour when it needs no rebalance (a root leaf, or one
// not underfull); none when it does. Taking a record out moves no leaf's
// range (a shadowed page forgot its own), so the cached ranges stand; a
// rebalance forgets those of the pages it rebuilds.
KResult<std::optional<uint32_t>> BTree::remove_from_leaf(WritePin leaf, size_t slot,
                                                         std::span<const RetiredPage> retired) {
  const uint32_t leaf_no = leaf.page_no();
  bool full_enough;
  uint32_t link;
  {
    Page page = leaf.page();
    // A shadow is a copy, so the slot found above still holds the key.
    page.remove_slot(slot);
    page.set_stamp(0);
    full_enough = uses_at_least(page.bytes().data(), kUnderfull);
    link = page.link();
    leaf.release();
  }
  if (!retired.empty()) {
    if (auto ok = retire_all(retired); !ok) return std::unexpected(ok.error());
  }
  if (leaf_no == root_ || full_enough) return link;
  return std::nullopt;
}

KResult<uint32_t> BTree::shadow_frozen_path(PagePath<PathStep>& steps, uint32_t leaf) {
  uint32_t& top = steps.empty() ? leaf : steps[0].page;
  if (pool_->is_frozen(top)) {
    auto shadow = shadow_page(top);
    if (!shadow) return std::unexpected(shadow.error());
    top = *shadow;
    root_ = *shadow;
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    uint32_t& child = i + 1 < steps.size() ? steps[i + 1].page : leaf;
    if (!pool_->is_frozen(child)) continue;
    auto shadow = shadow_page(child);
    if (!shadow) return std::unexpected(shadow.error());
    if (auto ok = repoint_child(steps[i].page, steps[i].child, *shadow); !ok) return std::unexpected(ok.error());
    child = *shadow;
  }
  return leaf;
}

namespace {

KResult<PageFacts> read_facts(BufferPool& pool, uint32_t page_no, uint16_t tree_id, const char* why) {
  auto pin = read_checked(pool, page_no);
  if (!pin) return std::unexpected(pin.error());
  const PageView page = pin->page();
  const uint8_t* b = page.bytes().data();
  if (tree_page::tree_id(b) != tree_id || !(tree_page::is_leaf(b) || tree_page::is_interior(b))) {
    return corrupt_page(page_no, why);
  }
  return PageFacts{tree_page::is_leaf(b), tree_page::count(b), tree_page::used_bytes(b), tree_page::link(b),
                   tree_page::stamp(b)};
}

// What the children at `index` and `index + 1` of the parent in the
// workspace would use as one page, their records and (between interior
// pages) the separator coming down: the sum a merge or a redistribution
// measures. None when either is not of the node's kind, which leaves the
// pair no candidate. Measured once per pair, it decides both passes.
KResult<std::optional<uint64_t>> pair_bytes(BufferPool& pool, uint16_t tree_id, const SplitWorkspace& ws,
                                            size_t index, bool leaf) {
  const uint32_t left_no = ws.children[index];
  uint64_t used = 0;
  for (const uint32_t page_no : {left_no, ws.children[index + 1]}) {
    auto pin = read_checked(pool, page_no);
    if (!pin) return std::unexpected(pin.error());
    const uint8_t* b = pin->page().bytes().data();
    if (tree_page::tree_id(b) != tree_id) {
      return corrupt_page(page_no, page_no == left_no ? "delete left sibling identity" : "delete right sibling identity");
    }
    if (tree_page::is_leaf(b) != leaf || !(tree_page::is_leaf(b) || tree_page::is_interior(b))) return std::nullopt;
    used += tree_page::used_bytes(b);
  }
  if (!leaf) {
    used += InteriorRecord::size(tree_page::interior_key(ws.parent.data(), index).size()) + PAGE_SLOT_SIZE;
  }
  return used;
}

// Whether the page's records lie back to back in slot order down from its
// end, as a build lays them out. Each slot is checked against the one before
// it rather than against a running end, so the loop runs several at a time.
bool packed(const uint8_t* p) {
  const size_t n = tree_page::count(p);
  if (n == 0) return false;
  const uint8_t* slots = p + PAGE_HEADER_SIZE;
  const uint32_t first = load_u32(slots);
  uint32_t mismatched = ((first & 0xFFFF) + (first >> 16)) ^ PAGE_SIZE;
  for (size_t k = 1; k < n; ++k) {
    const uint32_t slot = load_u32(slots + PAGE_SLOT_SIZE * k);
    mismatched |= ((slot & 0xFFFF) + (slot >> 16)) ^ (load_u32(slots + PAGE_SLOT_SIZE * (k - 1)) & 0xFFFF);
  }
  const uint32_t lowest = load_u32(slots + PAGE_SLOT_SIZE * (n - 1)) & 0xFFFF;
  return mismatched == 0 && load_u16(p + page_offset::free_pointer) == lowest;
}

// Whether record `i` of interior page `p` is in the form its key and child
// encode to: a record that is needs no rewriting to name its own child.
bool encoded(const uint8_t* p, size_t i) {
  const RecordRef record = tree_page::record(p, i);
  return record.size() == InteriorRecord::size(InteriorRecord::key_of(record).size());
}

// The page a build makes, into `out`, of packed interior page `src`'s
// records with record `at` replaced by `with`, or dropped when `drop` is set,
// under the same page number, tree and leftmost child: the records on either
// side of `at` move as two byte ranges and the slots after it shift by the
// one length that changed, where a build would place record by record. The
// caller has checked that the result fits.
void edit_packed(uint8_t* out, const uint8_t* src, size_t at, RecordRef with, bool drop) {
  const size_t n = tree_page::count(src);
  const uint8_t* from = src + PAGE_HEADER_SIZE;
  const uint32_t f = load_u16(src + page_offset::free_pointer);
  const uint32_t offset = load_u32(from + PAGE_SLOT_SIZE * at) & 0xFFFF;
  const uint32_t high = at == 0 ? PAGE_SIZE : load_u32(from + PAGE_SLOT_SIZE * (at - 1)) & 0xFFFF;
  const uint32_t length = drop ? 0 : static_cast<uint32_t>(with.size());
  // How far the records after `at` move up (down, as 32-bit wrap-around,
  // when the new record is the longer), and where they then begin.
  const uint32_t shift = high - length - offset;
  const uint32_t begin = f + shift;
  // Every byte from `begin` to the page's end is copied in below.
  Page::init(MutPageBytes(out, PAGE_SIZE), PageKind::Interior, tree_page::tree_id(src), tree_page::page_no(src),
             begin);
  std::memcpy(out + high, src + high, PAGE_SIZE - high);
  std::memcpy(out + begin, src + f, offset - f);
  uint8_t* to = out + PAGE_HEADER_SIZE;
  std::memcpy(to, from, PAGE_SLOT_SIZE * at);
  size_t k = at;
  if (!drop) {
    std::memcpy(out + high - length, with.data(), length);
    store_u32(to + PAGE_SLOT_SIZE * k++, (high - length) | length << 16);
  }
  // Offsets and the shift are below 2^16 and a shifted offset stays in the
  // page, so adding to the whole slot leaves its length half alone.
  for (size_t i = at + 1; i < n; ++i, ++k) {
    store_u32(to + PAGE_SLOT_SIZE * k, load_u32(from + PAGE_SLOT_SIZE * i) + shift);
  }
  store_u16(out + page_offset::entry_count, static_cast<uint16_t>(k));
  store_u16(out + page_offset::free_pointer, static_cast<uint16_t>(begin));
  tree_page::set_link(out, tree_page::link(src));
}

}  // namespace

KResult<void> BTree::rebalance_after_delete(uint32_t node, PagePath<uint32_t>& path) {
  // Each step either ends, climbs one level or removes a root level, so a
  // sound tree never needs more steps than its file has pages.
  const uint64_t limit = uint64_t{pool_->page_count()} + path.size() + 1;
  for (uint64_t step = 0; step < limit; ++step) {
    auto facts = read_facts(*pool_, node, tree_id_, "delete maintenance node identity");
    if (!facts) return std::unexpected(facts.error());
    if (node == root_) {
      if (facts->leaf || facts->count > 0) return {};
      const uint32_t child = facts->link;
      if (auto c = read_facts(*pool_, child, tree_id_, "collapsed root child identity"); !c) {
        return std::unexpected(c.error());
      }
      uint64_t stamp = pool_->is_frozen(node) ? facts->stamp : pool_->current_stamp();
      if (auto ok = pool_->retire_page(node, stamp); !ok) return ok;
      root_ = child;
      invalidate_hint();
      node = child;
      continue;
    }
    if (facts->used >= kUnderfull) return {};
    if (path.empty()) return corrupt_page(node, "delete maintenance missing parent");
    const uint32_t parent_no = path.back();
    path.pop_back();

    WorkspaceLease ws;
    {
      auto pin = read_checked(*pool_, parent_no);
      if (!pin) return std::unexpected(pin.error());
      const PageView page = pin->page();
      const uint8_t* b = page.bytes().data();
      if (!tree_page::is_interior(b) || tree_page::tree_id(b) != tree_id_) {
        return corrupt_page(parent_no, "delete maintenance parent identity");
      }
      std::memcpy(ws->parent.data(), b, PAGE_SIZE);
    }
    // Every child pointer is checked, each as child_at would, from the list
    // the pair search reads anyway. A sound parent has no bad pointer, so
    // the children are first checked together, as they are gathered (0 wraps
    // to the top and fails as one past the file does); only a bad one is
    // looked for again.
    const uint32_t page_count = pool_->page_count();
    const bool bad = page_children(ws->parent.data(), ws->children) >= page_count - 1;
    for (size_t c = 0; bad && c < ws->children.size(); ++c) {
      if (ws->children[c] == 0 || ws->children[c] >= page_count) {
        return std::unexpected(tree_page::child_at(ws->parent.data(), c, page_count).error());
      }
    }
    auto found = std::find(ws->children.begin(), ws->children.end(), node);
    if (found == ws->children.end()) return corrupt_page(parent_no, "delete maintenance child missing");
    const size_t a = static_cast<size_t>(found - ws->children.begin());
    if (ws->children.size() == 1) {
      node = parent_no;
      continue;
    }

    size_t candidates[2];
    size_t candidate_count = 0;
    if (a > 0) candidates[candidate_count++] = a - 1;
    if (a + 1 < ws->children.size()) candidates[candidate_count++] = a;
    // A pair is measured when first considered, in the order the passes
    // consider them, so that a damaged sibling is met as it would be by
    // reading the pairs pass by pass.
    std::optional<std::optional<uint64_t>> measured[2];
    bool merged = false;
    bool done = false;
    for (int pass = 0; pass < 2 && !done; ++pass) {
      for (size_t c = 0; c < candidate_count && !done; ++c) {
        if (!measured[c]) {
          auto used = pair_bytes(*pool_, tree_id_, *ws, candidates[c], facts->leaf);
          if (!used) return std::unexpected(used.error());
          measured[c] = *used;
        }
        if (!*measured[c] || (**measured[c] <= kPageRecordBytes) != (pass == 0)) continue;
        auto ok = rebalance_pair(*ws, parent_no, candidates[c], facts->leaf, pass == 0);
        if (!ok) return std::unexpected(ok.error());
        done = *ok;
        merged = done && pass == 0;
      }
    }
    if (!merged) return {};
    node = parent_no;
  }
  return corrupt_page(node, "delete maintenance does not converge");
}

// Merges (merge set) or redistributes the children at `index` and
// `index + 1` of the parent copied into the workspace, a pair that
// pair_bytes found of the node's kind and fitting one page exactly when
// `merge` is set. False when a redistribution finds no cut or no room in
// the parent, with every page left as it was.
KResult<bool> BTree::rebalance_pair(SplitWorkspace& ws, uint32_t parent_no, size_t index, bool leaf,
                                    bool merge) {
  const uint32_t left_no = ws.children[index];
  const uint32_t right_no = ws.children[index + 1];
  // The pages written are built from copies of the pair; a merge writes
  // only the left one and reads the right one where it lies, pinned until
  // the merged page is built and it is given up.
  uint8_t* const left = ws.sibling_page(0).data();
  const uint8_t* right = ws.sibling_page(1).data();
  ReadPin right_read;
  {
    auto pin = read_checked(*pool_, left_no);
    if (!pin) return std::unexpected(pin.error());
    std::memcpy(left, pin->page().bytes().data(), PAGE_SIZE);
  }
  {
    auto pin = read_checked(*pool_, right_no);
    if (!pin) return std::unexpected(pin.error());
    if (merge) {
      right_read = std::move(*pin);
      right = right_read.page().bytes().data();
    } else {
      std::memcpy(ws.sibling_page(1).data(), pin->page().bytes().data(), PAGE_SIZE);
    }
  }

  ws.separators_used = 0;
  page_refs(left, ws.window_refs);
  if (!leaf) {
    auto key = tree_page::interior_key(ws.parent.data(), index);
    ws.window_refs.push_back(ws.write_separator(key, tree_page::link(right)));
  }
  append_page_refs(right, ws.window_refs);
  if (!merge) SplitWorkspace::measure(ws.window_refs, ws.sizes);

  const size_t count = ws.window_refs.size();
  // Left part [0, left_end), right part [right_begin, count).
  size_t left_end = count;
  size_t right_begin = count;
  std::span<const uint8_t> separator;
  uint32_t right_leftmost = 0;
  if (leaf && !merge) {
    auto k = choose_two_way_cut(ws.sizes);
    if (!k) return false;
    left_end = right_begin = *k;
    separator = LeafRecord::key_of(ws.window_refs[*k]);
  } else if (!merge) {
    auto d = choose_middle_record(ws.sizes);
    if (!d) return false;
    left_end = *d;
    right_begin = *d + 1;
    separator = InteriorRecord::key_of(ws.window_refs[*d]);
    right_leftmost = InteriorRecord::child_of(ws.window_refs[*d]);
  }
  RecordRef new_separator;
  if (!merge) new_separator = ws.write_separator(separator, right_no);

  // The parent loses the pair's separator (a merge) or takes the new one in
  // its place. Where no sibling is shadowed, every other record keeps the
  // child it names; when the parent's records lie as a build lays them and
  // the records beside the pair are of their encoded form (as the rewrite
  // below would leave them), the new parent is the old one with that record
  // edited, which edit_packed makes from byte ranges. Otherwise the parent
  // is built from its records.
  const uint8_t* parent = ws.parent.data();
  const size_t parent_count = tree_page::count(parent);
  const bool edit = !pool_->is_frozen(left_no) && (merge || !pool_->is_frozen(right_no)) && packed(parent) &&
                    (index == 0 || encoded(parent, index - 1)) &&
                    (!merge || index + 1 == parent_count || encoded(parent, index + 1));
  if (edit) {
    const size_t used = PAGE_SIZE - load_u16(parent + page_offset::free_pointer) + PAGE_SLOT_SIZE * parent_count;
    const size_t old_size = tree_page::record(parent, index).size();
    if (!merge && used - old_size + new_separator.size() > PAGE_SIZE - PAGE_HEADER_SIZE) return false;
  } else {
    page_refs(parent, ws.parent_refs);
    ws.parent_new.assign(ws.parent_refs.begin(), ws.parent_refs.end());
    ws.children_new.assign(ws.children.begin(), ws.children.end());
    if (merge) {
      ws.parent_new.erase(ws.parent_new.begin() + static_cast<std::ptrdiff_t>(index));
      ws.children_new.erase(ws.children_new.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    } else {
      ws.parent_new[index] = new_separator;
    }
    if (!tree_page::fits_page(ws.parent_new)) return false;
  }

  // Apply. The pair's ranges move (a merge takes R's into L, a
  // redistribution moves their boundary), so no remembered range may name
  // either page; every other leaf keeps its range, since its separators
  // stay in the tree in the same order.
  forget_cached(left_no);
  forget_cached(right_no);
  // Shadow frozen siblings, then re-point at the child after it each record
  // of the parent whose child changed.
  uint32_t new_left = left_no;
  uint32_t new_right = right_no;
  if (pool_->is_frozen(left_no)) {
    auto shadow = shadow_page(left_no);
    if (!shadow) return std::unexpected(shadow.error());
    new_left = *shadow;
  }
  if (!merge && pool_->is_frozen(right_no)) {
    auto shadow = shadow_page(right_no);
    if (!shadow) return std::unexpected(shadow.error());
    new_right = *shadow;
  }
  if (!edit) {
    ws.children_new[index] = new_left;
    if (!merge) ws.children_new[index + 1] = new_right;
    // Every other record of the parent keeps the child it names: only the
    // one before the pair (naming L) and the pair's own separator (naming R
    // after a redistribution) can name a shadowed page.
    for (size_t r = index > 0 ? index - 1 : 0; r <= index && r < ws.parent_new.size(); ++r) {
      const RecordRef record = ws.parent_new[r];
      auto key = InteriorRecord::key_of(record);
      // A record already of its encoded form with this child is that encoding.
      if (record.size() == InteriorRecord::size(key.size()) &&
          InteriorRecord::child_of(record) == ws.children_new[r + 1]) {
        continue;
      }
      ws.parent_new[r] = ws.write_separator(key, ws.children_new[r + 1]);
    }
  }

  // The pages are built straight into the frames they replace: every
  // record they take lies in the workspace's copies or in a merge's pinned
  // right sibling, never in a page being built, so no built image needs
  // copying in afterwards.
  auto left_pin = pool_->get_mut(new_left);
  if (!left_pin) return std::unexpected(left_pin.error());
  WritePin right_pin;
  if (!merge) {
    auto pin = pool_->get_mut(new_right);
    if (!pin) return std::unexpected(pin.error());
    right_pin = std::move(*pin);
  }
  auto parent_pin = pool_->get_mut(parent_no);
  if (!parent_pin) return std::unexpected(parent_pin.error());
  const PageKind kind = leaf ? PageKind::Leaf : PageKind::Interior;
  const uint32_t left_link = !leaf ? tree_page::link(left) : (merge ? tree_page::link(right) : new_right);
  auto refs = std::span<const RecordRef>(ws.window_refs);
  auto built =
      tree_page::build(left_pin->page().bytes(), kind, tree_id_, new_left, refs.subspan(0, left_end), left_link);
  if (!built) return std::unexpected(built.error());
  if (!merge) {
    const uint32_t right_link = leaf ? tree_page::link(right) : right_leftmost;
    built = tree_page::build(right_pin.page().bytes(), kind, tree_id_, new_right,
                             refs.subspan(right_begin, count - right_begin), right_link);
    if (!built) return std::unexpected(built.error());
  }
  if (edit) {
    edit_packed(parent_pin->page().bytes().data(), parent, index, new_separator, merge);
  } else {
    built = tree_page::build(parent_pin->page().bytes(), PageKind::Interior, tree_id_, parent_no, ws.parent_new,
                             ws.children_new[0]);
    if (!built) return std::unexpected(built.error());
  }
  if (merge) {
    const uint64_t stamp = pool_->is_frozen(right_no) ? tree_page::stamp(right) : pool_->current_stamp();
    right_read.release();
    if (auto ok = pool_->retire_page(right_no, stamp); !ok) return std::unexpected(ok.error());
  }
  invalidate_hint();
  return true;
}

// --- Move.

namespace {

// What the leaf's records but the moved one (at bytes [at, at + length))
// tell a move: the bytes they use with their slots, and whether an insert of
// `size` bytes into the leaf's holes would put it at `at`. That insert
// (Page::insert_into_hole) places a record in the one hole it solves for
// from the records' lengths and squares; the sums here are its sums, so the
// answer is the place it finds, not merely a free one.
struct Remainder {
  uint32_t used = 0;
  bool hole_at_place = false;
};

// Over every record of the leaf: the sum of their lengths, the sum of
// their squares as insert_into_hole sums them, and how many touch the bytes
// [at, at + size).
struct SlotSums {
  uint32_t lengths = 0;
  uint32_t squares = 0;
  uint32_t touching = 0;
};

// The touching test compares as signed: every value is below 2^17, and a
// vector step has a signed comparison but no unsigned one.
[[gnu::always_inline]] inline SlotSums sum_slots(const uint8_t* b, size_t n, uint32_t at, uint32_t size) {
  SlotSums sums;
  const auto low = static_cast<int32_t>(at), high = static_cast<int32_t>(at + size);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t slot = load_u32(b + PAGE_HEADER_SIZE + PAGE_SLOT_SIZE * k);
    const uint32_t start = slot & 0xFFFF, len = slot >> 16;
    sums.lengths += len;
    sums.squares += len * (2 * start + len);
    const auto first = static_cast<int32_t>(start), end = static_cast<int32_t>(start + len);
    sums.touching += static_cast<uint32_t>(first < high) & static_cast<uint32_t>(end > low);
  }
  return sums;
}

// Each kept out of line, so that its loop runs several slots a step:
// inlined into try_move it is left to run one at a time. The sums are of
// integers, so both give the same answer; with AVX2 a step takes eight.
[[gnu::noinline]] SlotSums sum_slots_plain(const uint8_t* b, size_t n, uint32_t at, uint32_t size) {
  return sum_slots(b, n, at, size);
}

#if defined(__x86_64__)
[[gnu::noinline]] __attribute__((target("avx2"))) SlotSums sum_slots_avx2(const uint8_t* b, size_t n, uint32_t at,
                                                                           uint32_t size) {
  return sum_slots(b, n, at, size);
}
#endif

Remainder remainder_of(const uint8_t* b, uint32_t at, uint32_t length, uint32_t size) {
  const size_t n = tree_page::count(b);
  const uint32_t f = load_u16(b + page_offset::free_pointer);
#if defined(__x86_64__)
  auto [lengths, squares, touching] = cpu::avx2() ? sum_slots_avx2(b, n, at, size) : sum_slots_plain(b, n, at, size);
#else
  auto [lengths, squares, touching] = sum_slots_plain(b, n, at, size);
#endif
  // The moved record itself is among them: take it out again.
  lengths -= length;
  squares -= length * (2 * at + length);
  Remainder r;
  r.used = lengths + static_cast<uint32_t>(PAGE_SLOT_SIZE * (n - 1));
  const uint32_t span = PAGE_SIZE * PAGE_SIZE - f * f;
  // The hole insert_into_hole solves for is [a, b) with b - a = (4096 - f) -
  // lengths and a + b = (span - squares) / (b - a): here exactly the moved
  // record's bytes, which no other record touches.
  r.hole_at_place = size <= length && at >= f && at + length <= PAGE_SIZE &&
                    lengths == PAGE_SIZE - f - length && span - squares == (2 * at + length) * length &&
                    touching == 1;
  return r;
}

}  // namespace

KResult<bool> BTree::try_move(std::span<const uint8_t> from, std::span<const uint8_t> to,
                              std::span<const uint8_t> value) {
  if (accel_.cache == nullptr || !accel_.cache->enabled() || from.empty() || to.empty() || keys_equal(from, to) ||
      LeafRecord::overflows(to.size(), value.size())) {
    return false;
  }
  uint8_t buffer[kMaxLeafRecord];
  const std::span<const uint8_t> record(buffer, LeafRecord::encode(buffer, to, value, pool_->compact_records()));
  // The leaf the remove would take from; the insert's leaf is checked once
  // the page shows where `to` falls.
  LeafRangeCache& cache = *accel_.cache;
  const auto hit = cache.lookup(tree_id_, from);
  if (!hit) return false;
  const uint32_t page_no = cache.entry(*hit).page;
  const uint32_t right = cache.entry(*hit).right;
  if (pool_->is_frozen(page_no)) return false;
  size_t slot;
  size_t place;
  bool in_gap;
  bool own_hole = false;
  auto read = read_checked(*pool_, page_no);
  if (!read) return std::unexpected(read.error());
  {
    const PageView page = read->page();
    const uint8_t* b = page.bytes().data();
    const size_t n = tree_page::count(b);
    // The insert through the cache wants a leaf with an entry left in it.
    if (!tree_page::is_leaf(b) || tree_page::tree_id(b) != tree_id_ || tree_page::link(b) != right || n < 2) {
      return false;
    }
    // A pass moving keys in order finds each next key in the slot after the
    // last write's. Keys are unique within a leaf, so a slot holding exactly
    // `from` is the one a search would find.
    const size_t next = cache.entry(*hit).next_slot;
    if (next < n && keys_equal(tree_page::leaf_key(b, next), from)) {
      slot = next;
    } else {
      slot = tree_page::search_leaf(b, from);
      if (slot == n || !keys_equal(tree_page::leaf_key(b, slot), from)) return false;
    }
    if (LeafRecord::has_overflow(tree_page::record(b, slot))) return false;
    // Where `to` goes once `from` is out: a key moved to a neighbouring one
    // mostly keeps its slot, which two comparisons show without a search. A
    // present `to` would be replaced, not inserted.
    if ((slot == 0 || compare_keys(tree_page::leaf_key(b, slot - 1), to) < 0) &&
        (slot + 1 == n || compare_keys(to, tree_page::leaf_key(b, slot + 1)) < 0)) {
      place = slot;
    } else {
      place = tree_page::search_leaf(b, to);
      if (place < n && keys_equal(tree_page::leaf_key(b, place), to)) return false;
      if (place > slot) --place;
    }
    // A key between two of the leaf's own lies in its range; one at either
    // end may lie in a neighbour's, which only the cache (as the insert would
    // ask it) tells. The first byte picks the cache's entries, so a key with
    // another one asks too.
    const bool inside = place > 0 && place + 1 < n && to[0] == from[0];
    if (!inside && cache.lookup(tree_id_, to) != hit) return false;
    const SlotExtent old = page.slot_extent(slot);
    const size_t slots_after = PAGE_HEADER_SIZE + PAGE_SLOT_SIZE * (n - 1);
    const size_t free_after = page.free_pointer() >= slots_after ? page.free_pointer() - slots_after : 0;
    in_gap = free_after >= record.size() + PAGE_SLOT_SIZE;
    // The remove would rebalance an underfull leaf other than the root. A
    // record going into the gap needs only that answer, which a well-filled
    // leaf gives after a few of its slots; one going into a hole needs every
    // slot's extent anyway.
    if (in_gap) {
      const auto floor = static_cast<uint32_t>(kUnderfull + old.length + PAGE_SLOT_SIZE);
      if (page_no != root_ && !uses_at_least(b, floor)) return false;
    } else {
      const Remainder rest = remainder_of(b, old.offset, old.length, static_cast<uint32_t>(record.size()));
      if (page_no != root_ && rest.used < kUnderfull) return false;
      own_hole = rest.hole_at_place;
      // Elsewhere the insert takes another hole or compacts the leaf, which
      // needs the leaf's unused bytes to hold the record and its slot; short
      // of them it splits.
      if (!own_hole && rest.used + record.size() + PAGE_SLOT_SIZE > PAGE_SIZE - PAGE_HEADER_SIZE) return false;
    }
  }
  // The leaf checked above is the one written: its pin becomes the write pin.
  const WritePin pin = pool_->upgrade(std::move(*read));
  Page writable = pin.page();
  if (own_hole && place == slot) {
    // Its own hole under its own slot: the slots stay where they are.
    writable.overwrite_record(slot, record);
  } else {
    const size_t at = writable.slot_extent(slot).offset;
    writable.remove_slot(slot);
    if (in_gap) {
      if (auto ok = writable.insert_record(place, record); !ok) return std::unexpected(ok.error());
    } else if (own_hole) {
      writable.insert_record_at(place, at, record);
    } else if (!writable.insert_into_hole(place, record)) {
      // As the insert through the cache places it: the hole its sums find,
      // else the gap of the compacted leaf.
      writable.compact();
      if (auto ok = writable.insert_record(place, record); !ok) return std::unexpected(ok.error());
    }
  }
  writable.set_stamp(0);
  cache.count_fast_insert();
  cache.set_next_slot(*hit, static_cast<uint16_t>(place + 1));
  return true;
}

}  // namespace dravino::kernel
