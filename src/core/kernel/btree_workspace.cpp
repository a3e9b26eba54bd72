/*
 * Sets up and hands out one thread's scratch memory for restructuring tree pages, and turns pages
 * into lists of record references or child numbers. A WorkspaceLease marks the memory as taken for
 * as long as it lives. The reference lists point into page bytes or the separator area, so those
 * bytes must stay unchanged while a list is in use.
 */
#include "core/kernel/btree_workspace.h"

#include <algorithm>
#include <memory>

#include "core/kernel/fault.h"

namespace dravino::kernel {

SplitWorkspace::SplitWorkspace() {
  leaf.fill(0);
  siblings.fill(0);
  parent.fill(0);
  separators.fill(0);
  build.fill(0);
  interior.fill(0);
  separator.fill(0);
  carry.fill(0);
  interior_build.fill(0);
  // These are starting capacities; a list that outgrows its own still reallocates.
  leaf_refs.reserve(1024);
  window_refs.reserve(2048);
  parent_refs.reserve(1024);
  parent_new.reserve(1024);
  sizes.reserve(2048);
  cut.prefix.reserve(2049);
  cuts.reserve(8);
  children.reserve(1024);
  children_new.reserve(1024);
  interior_refs.reserve(1024);
  interior_sizes.reserve(1024);
}

RecordRef SplitWorkspace::write_separator(std::span<const uint8_t> key, uint32_t child) {
  // The room is checked before encoding, because encode gets a start address and no limit. Records
  // lie back to back, so references returned earlier keep their bytes while separators_used only
  // grows.
  check(separators_used + InteriorRecord::size(key.size()) <= separators.size(),
        "separator scratch holds the records of one restructuring");
  uint8_t* at = separators.data() + separators_used;
  size_t n = InteriorRecord::encode(at, key, child);
  separators_used += n;
  return RecordRef(at, n);
}

uint64_t SplitWorkspace::measure(std::span<const RecordRef> refs, std::vector<uint32_t>& sizes) {
  sizes.resize(refs.size());
  uint64_t total = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    sizes[i] = static_cast<uint32_t>(refs[i].size() + PAGE_SLOT_SIZE);
    total += sizes[i];
  }
  return total;
}

SplitWorkspace& split_workspace() {
  thread_local std::unique_ptr<SplitWorkspace> ws;
  if (!ws) ws = std::make_unique<SplitWorkspace>();
  return *ws;
}

WorkspaceLease::WorkspaceLease() : ws_(split_workspace()) {
  check(!ws_.busy, "split workspace taken twice on one thread");
  ws_.busy = true;
}

void page_refs(const uint8_t* page, std::vector<RecordRef>& out) {
  out.clear();
  append_page_refs(page, out);
}

void append_page_refs(const uint8_t* page, std::vector<RecordRef>& out) {
  // Sized first and then written in place: the loop keeps no end pointer.
  const uint16_t n = tree_page::count(page);
  const size_t at = out.size();
  out.resize(at + n);
  RecordRef* refs = out.data() + at;
  for (uint16_t i = 0; i < n; ++i) refs[i] = tree_page::record(page, i);
}

uint32_t page_children(const uint8_t* page, std::vector<uint32_t>& out) {
  // Sized first and then written in place: the loop keeps no end pointer.
  const uint16_t n = tree_page::count(page);
  out.resize(size_t{n} + 1);
  uint32_t* children = out.data();
  children[0] = tree_page::link(page);
  // With children 5, 0 and 9 the values compared are 4, 4294967295 and 8, so one bound on the
  // result catches a zero child as well as one that is too large.
  uint32_t highest = children[0] - 1;
  for (uint16_t i = 0; i < n; ++i) {
    const uint32_t child = InteriorRecord::child_of(tree_page::record(page, i));
    children[i + 1] = child;
    highest = std::max(highest, child - 1);
  }
  return highest;
}

}  // namespace dravino::kernel
