// SplitWorkspace: the per-thread scratch memory of tree restructuring (leaf
// splits and redistribution, separator insertion, delete rebalancing). It is
// created on a thread's first restructuring and kept until the thread ends,
// so that a restructuring allocates nothing once its lists have grown to the
// sizes it needs. Records are referenced where they lie (RecordRef) rather
// than copied.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/kernel/btree_cuts.h"
#include "core/kernel/page.h"
#include "core/kernel/tree_page.h"

namespace dravino::kernel {

struct SplitWorkspace {
  SplitWorkspace();

  // Sources of the records of one leaf restructuring or rebalance.
  std::array<uint8_t, PAGE_SIZE> leaf;              // copy of the leaf
  std::array<uint8_t, 2 * PAGE_SIZE> siblings;      // copies of up to two siblings
  std::array<uint8_t, PAGE_SIZE> parent;            // copy of the parent
  std::array<uint8_t, 3 * PAGE_SIZE> separators;    // interior records written now
  size_t separators_used = 0;
  // New page images: up to three leaves, then the parent.
  std::array<uint8_t, 4 * PAGE_SIZE> build;

  std::vector<RecordRef> leaf_refs;
  std::vector<RecordRef> window_refs;
  std::vector<RecordRef> parent_refs;
  std::vector<RecordRef> parent_new;
  std::vector<uint32_t> sizes;
  CutScratch cut;
  std::vector<size_t> cuts;
  std::vector<uint32_t> children;
  std::vector<uint32_t> children_new;

  // Separator insertion runs inside a leaf split, so it has areas of its own.
  std::array<uint8_t, PAGE_SIZE> interior;          // copy of the page taking the separator
  std::array<uint8_t, PAGE_SIZE + 8> separator;     // the separator's interior record
  std::array<uint8_t, PAGE_SIZE> carry;             // the key moving up a level
  std::array<uint8_t, 2 * PAGE_SIZE> interior_build;
  std::vector<RecordRef> interior_refs;
  std::vector<uint32_t> interior_sizes;

  bool busy = false;

  MutPageBytes build_page(size_t i) { return MutPageBytes(build.data() + i * PAGE_SIZE, PAGE_SIZE); }
  MutPageBytes sibling_page(size_t i) {
    return MutPageBytes(siblings.data() + i * PAGE_SIZE, PAGE_SIZE);
  }
  // Appends an interior record to the separator area.
  RecordRef write_separator(std::span<const uint8_t> key, uint32_t child);
  // The record sizes of `refs` (length + slot) into `sizes`; returns their sum.
  static uint64_t measure(std::span<const RecordRef> refs, std::vector<uint32_t>& sizes);
};

// The calling thread's workspace, created on first use.
SplitWorkspace& split_workspace();

// Exclusive use of the thread's workspace for one restructuring; taking it
// twice on one thread is a broken contract.
class WorkspaceLease {
 public:
  WorkspaceLease();
  ~WorkspaceLease() { ws_.busy = false; }
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  SplitWorkspace& operator*() const { return ws_; }
  SplitWorkspace* operator->() const { return &ws_; }

 private:
  SplitWorkspace& ws_;
};

// Every page record of `page` as references, in slot order: in place of
// what `out` held, or after it.
void page_refs(const uint8_t* page, std::vector<RecordRef>& out);
void append_page_refs(const uint8_t* page, std::vector<RecordRef>& out);
// The children of interior page `page`: the leftmost, then each record's.
// Returns the greatest child number less one, 0 wrapping to the top: every
// child lies in [1, count) exactly when that is below count - 1.
uint32_t page_children(const uint8_t* page, std::vector<uint32_t>& out);

}  // namespace dravino::kernel
