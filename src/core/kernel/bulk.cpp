/*
 * Loads records in key order into a tree, either as a new tree or at the right edge of an existing
 * one. Build works bottom up: each finished page leaves its first key and page number in a spill
 * file, and that file is the input for the level above, until a level has one entry, the root.
 * Append instead keeps the rightmost page of each level in memory and passes separators upward as
 * pages fill. Both reserve page numbers before the contents exist, because a leaf must name its
 * successor. A failure once pages may have changed poisons the store.
 */
#include "core/kernel/bulk.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/kernel/btree.h"
#include "core/kernel/btree_record.h"
#include "core/kernel/key_order.h"
#include "core/kernel/tree_page.h"
#include "core/kernel/fault.h"
#include "core/kernel/spill.h"

namespace dravino::kernel {

namespace {

// Atomic, so that builds running at the same time in this process draw different numbers; Build
// passes its number on when it creates spill files.
std::atomic<uint64_t> build_counter{0};

using PageImage = std::array<uint8_t, PAGE_SIZE>;

std::unexpected<KernelError> invalid_data(std::string message) {
  return std::unexpected(KernelError::io(IoError::custom(IoError::Kind::InvalidData, std::move(message))));
}

// The records of a page being filled, back to back, with their lengths.
struct PageRecords {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> lengths;
  size_t used = 0;  // record lengths plus 4 per slot

  void clear() {
    bytes.clear();
    lengths.clear();
    used = 0;
  }
  void append(std::span<const uint8_t> record) {
    bytes.insert(bytes.end(), record.begin(), record.end());
    lengths.push_back(static_cast<uint16_t>(record.size()));
    // Records of 10 and 20 bytes give 14 + 24 = 38. The callers add the same 4 when they test
    // whether another record fits.
    used += record.size() + 4;
  }
  // Needs at least one record. The bytes are copied out before they are erased, so the result
  // stays usable after the page is cleared and refilled.
  std::vector<uint8_t> pop_back() {
    size_t length = lengths.back();
    auto start = bytes.end() - static_cast<ptrdiff_t>(length);
    std::vector<uint8_t> record(start, bytes.end());
    bytes.erase(start, bytes.end());
    lengths.pop_back();
    used -= length + 4;
    return record;
  }
};

// Pages allocated ahead of their contents, write-pinned until filled.
class Reservations {
 public:
  explicit Reservations(BufferPool& pool) : pool_(pool) {}

  KResult<uint32_t> reserve() {
    auto pin = pool_.allocate_page();
    if (!pin) return std::unexpected(pin.error());
    uint32_t page_no = pin->page_no();
    reserved_.emplace_back(page_no, std::move(*pin));
    return page_no;
  }

  KResult<void> fill(uint32_t page_no, const PageImage& image) {
    // A linear search is enough, since a page leaves the list as soon as it is filled and few are
    // open at a time.
    auto it = std::ranges::find_if(reserved_, [&](const auto& r) { return r.first == page_no; });
    if (it == reserved_.end()) {
      return std::unexpected(KernelError::corrupt(page_no, "packed page was never reserved"));
    }
    std::ranges::copy(image, it->second.page().bytes().begin());
    // Erasing the entry destroys its write pin, so this must follow the copy. It also means that a
    // page can be filled only once per reservation.
    reserved_.erase(it);
    return {};
  }

 private:
  BufferPool& pool_;
  std::vector<std::pair<uint32_t, WritePin>> reserved_;
};

// The image of a tree page holding `records` in order.
KResult<PageImage> page_image(uint16_t tree_id, PageKind kind, uint32_t page_no, const PageRecords& records,
                              uint32_t link) {
  PageImage image{};
  Page page = Page::init(image, kind, tree_id, page_no);
  // The parts point into records.bytes, which must not change until append_records has run.
  std::vector<std::span<const uint8_t>> parts;
  parts.reserve(records.lengths.size());
  const uint8_t* at = records.bytes.data();
  for (const uint16_t length : records.lengths) {
    parts.emplace_back(at, length);
    at += length;
  }
  if (auto r = page.append_records(parts); !r) return std::unexpected(r.error());
  page.set_link(link);
  return image;
}

// The leaf record of one input record, written to `out`; its length.
KResult<size_t> encode_leaf_record(const BufferPool& pool, const BulkRecord& record, uint8_t* out) {
  if (record.overflow_ref) {
    // For an overflow record the value is a reference to data stored elsewhere, not the data
    // itself; a wrong length is refused before decode reads it.
    if (record.value.size() != kOverflowRefSize) {
      return invalid_data("overflow marker scratch value is not exactly 12 bytes");
    }
    if (record.key.size() + 16 > kMaxLeafRecord) return std::unexpected(KernelError::too_large());
    return LeafRecord::encode_overflow(out, record.key, OverflowRef::decode(record.value));
  }
  // The size is tested before encoding because encode gets no limit for the output, and the
  // callers pass a scratch array of one page.
  if (LeafRecord::encoded_size(record.key, record.value, pool.compact_records()) > kMaxLeafRecord) {
    return std::unexpected(KernelError::too_large());
  }
  return LeafRecord::encode(out, record.key, record.value, pool.compact_records());
}

// A page in progress: the number reserved for it, the key it is known by in
// the level above (its first key), the leftmost child of an interior page.
struct PageInProgress {
  bool active = false;
  uint32_t page_no = 0;
  std::vector<uint8_t> first_key;
  uint32_t first_child = 0;
  PageRecords records;
};

class Build {
 public:
  Build(BufferPool& pool, uint16_t tree_id, SpillDirectory& spill)
      : pool_(pool), tree_id_(tree_id), spill_(spill), build_(build_counter.fetch_add(1)), reserved_(pool) {}

  KResult<BulkResult> run(BulkSource& source, BulkRecord first);

 private:
  KResult<uint32_t> reserve_page() { return reserved_.reserve(); }
  KResult<void> write_page(PageKind kind, PageInProgress& page, uint32_t link, SpillWriter& out);
  KResult<void> add_leaf_record(const BulkRecord& record, SpillWriter& out);
  // Builds the level above the one in `below`; returns the new level's file.
  KResult<SpillWriter> build_level(const SpillWriter& below);
  KResult<uint32_t> read_root(const SpillWriter& level);

  BufferPool& pool_;
  uint16_t tree_id_;
  SpillDirectory& spill_;
  uint64_t build_;
  uint32_t file_counter_ = 0;
  Reservations reserved_;
  PageInProgress leaf_;
  std::vector<uint8_t> previous_key_;
  std::array<uint8_t, PAGE_SIZE> scratch_{};
  uint64_t count_ = 0;
};

// The page's first key and number go to the spill file only after its image is in place, and that
// pair becomes one child of the level above.
KResult<void> Build::write_page(PageKind kind, PageInProgress& page, uint32_t link, SpillWriter& out) {
  auto image = page_image(tree_id_, kind, page.page_no, page.records, link);
  if (!image) return std::unexpected(image.error());
  if (auto r = reserved_.fill(page.page_no, *image); !r) return r;
  return out.push(page.first_key, page.page_no);
}

KResult<void> Build::add_leaf_record(const BulkRecord& record, SpillWriter& out) {
  // Comparing with the previous key alone is enough because the input is in key order, where equal
  // keys are neighbours.
  if (count_ > 0 && std::ranges::equal(record.key, previous_key_)) {
    return std::unexpected(KernelError::duplicate_key());
  }
  if (count_ == UINT64_MAX) return std::unexpected(KernelError::too_large());
  ++count_;
  auto encoded = encode_leaf_record(pool_, record, scratch_.data());
  if (!encoded) return std::unexpected(encoded.error());
  const size_t length = *encoded;
  // The first record finds no active leaf and opens one. Later a leaf closes when the record and
  // its 4 slot bytes would pass the fill limit.
  if (!leaf_.active || leaf_.records.used + length + 4 > BulkLoader::kFillLimit) {
    // The next number is needed before the current leaf is written, because it becomes that leaf's
    // link: with page 7 open and page 8 reserved, 7 is written linking to 8.
    auto next = reserve_page();
    if (!next) return std::unexpected(next.error());
    if (leaf_.active) {
      if (auto r = write_page(PageKind::Leaf, leaf_, *next, out); !r) return r;
    }
    leaf_.active = true;
    leaf_.page_no = *next;
    // Set only after write_page has pushed the old first key; the other way round, the finished
    // leaf would be filed under its successor's key.
    leaf_.first_key.assign(record.key.begin(), record.key.end());
    leaf_.records.clear();
  }
  leaf_.records.append(std::span(scratch_.data(), length));
  previous_key_.assign(record.key.begin(), record.key.end());
  return {};
}

KResult<SpillWriter> Build::build_level(const SpillWriter& below) {
  auto reader = SpillReader::open(spill_, below.name());
  if (!reader) return std::unexpected(reader.error());
  auto out = SpillWriter::create(spill_, build_, file_counter_);
  if (!out) return out;
  // The expected count lets the loop recognise the last entry as it arrives and detect a file that
  // comes back short.
  const uint64_t total = below.records();
  uint64_t read = 0;
  PageInProgress page;
  auto start = [&](std::span<const uint8_t> key, uint32_t child) -> KResult<void> {
    auto page_no = reserve_page();
    if (!page_no) return std::unexpected(page_no.error());
    page.active = true;
    page.page_no = *page_no;
    page.first_key.assign(key.begin(), key.end());
    page.first_child = child;
    page.records.clear();
    return {};
  };
  // An interior page uses its link field for the leftmost child, where a leaf stores its
  // successor.
  auto finish = [&]() { return write_page(PageKind::Interior, page, page.first_child, *out); };
  std::array<uint8_t, PAGE_SIZE> record{};
  while (true) {
    auto sep = reader->next(below.longest_key());
    if (!sep) return std::unexpected(sep.error());
    if (!*sep) break;
    ++read;
    bool last = read == total;
    const auto& key = (*sep)->key;
    uint32_t child = (*sep)->page_no;
    if (key.size() + 2 > 4048) return std::unexpected(KernelError::too_large());
    if (!page.active) {
      // The entry that opens a page supplies only the leftmost child. Its key is not stored in the
      // page but kept as first_key, which goes to the level above.
      if (auto r = start(key, child); !r) return std::unexpected(r.error());
      continue;
    }
    size_t length = InteriorRecord::encode(record.data(), key, child);
    size_t used = page.records.used + length + 4;
    // An empty page takes its first separator whatever the fill limit, so that it has two
    // children. The last separator may also use the space between fill limit and capacity: were
    // these 90 and 100, one that brings the page to 95 would go in.
    if (page.records.lengths.empty() || used <= BulkLoader::kFillLimit ||
        (last && used <= BulkLoader::kPageCapacity)) {
      page.records.append(std::span(record.data(), length));
    } else if (!last) {
      if (auto r = finish(); !r) return std::unexpected(r.error());
      if (auto r = start(key, child); !r) return std::unexpected(r.error());
    } else {
      // The last separator does not fit: the page gives up its last record
      // so that the final page has two children.
      if (page.records.lengths.size() == 1) return std::unexpected(KernelError::too_large());
      // Say the page has leftmost child A and records for B, C and D when the last entry E does
      // not fit. It keeps A, B and C; the new page opens with D as its leftmost child and holds a
      // record for E.
      std::vector<uint8_t> moved = page.records.pop_back();
      if (auto r = finish(); !r) return std::unexpected(r.error());
      // The key may refer to bytes inside moved, which therefore has to outlive the call to start.
      auto moved_key = InteriorRecord::key_of(moved);
      if (auto r = start(moved_key, InteriorRecord::child_of(moved)); !r) return std::unexpected(r.error());
      page.records.append(std::span(record.data(), length));
    }
  }
  if (page.active) {
    if (auto r = finish(); !r) return std::unexpected(r.error());
  }
  if (read != total) {
    return invalid_data(fmt::format("a separator level came back with {} of {} entries", read, total));
  }
  if (auto r = out->seal(); !r) return std::unexpected(r.error());
  // The lower level is deleted only once the new one is complete and sealed.
  spill_.remove_file(below.name());
  return out;
}

KResult<uint32_t> Build::read_root(const SpillWriter& level) {
  auto reader = SpillReader::open(spill_, level.name());
  if (!reader) return std::unexpected(reader.error());
  auto sep = reader->next(level.longest_key());
  if (!sep) return std::unexpected(sep.error());
  if (!*sep) {
    return invalid_data(fmt::format("a separator level came back with {} of {} entries", 0, level.records()));
  }
  // A second read must find the end of the file; one more entry would mean a page that the root
  // does not reach.
  auto extra = reader->next(level.longest_key());
  if (!extra) return std::unexpected(extra.error());
  if (*extra) return invalid_data("the final separator level held more than the one entry it counted");
  spill_.remove_file(level.name());
  return (*sep)->page_no;
}

KResult<BulkResult> Build::run(BulkSource& source, BulkRecord first) {
  auto level = SpillWriter::create(spill_, build_, file_counter_);
  if (!level) return std::unexpected(level.error());
  for (std::optional<BulkRecord> record = first; record; record = source.next()) {
    if (auto r = add_leaf_record(*record, *level); !r) return std::unexpected(r.error());
  }
  // The caller supplies at least one record, so a leaf is open here. As the rightmost leaf it has
  // no successor and gets link 0.
  if (auto r = write_page(PageKind::Leaf, leaf_, 0, *level); !r) return std::unexpected(r.error());
  if (auto r = level->seal(); !r) return std::unexpected(r.error());
  // The loop ends because every page made from two or more entries gets at least two children, so
  // each level has at most half the entries of the one below: 5 leaves give at most 2 pages, then
  // 1.
  while (level->records() > 1) {
    auto above = build_level(*level);
    if (!above) return std::unexpected(above.error());
    level = std::move(above);
  }
  auto root = read_root(*level);
  if (!root) return std::unexpected(root.error());
  return BulkResult{*root, count_};
}

// The right edge of a tree taking records above all of its keys. Each
// level's rightmost page stays open in memory, starting from its stored
// records; a full page is written out and the level goes on in a fresh page
// whose separator joins the level above, a new root above the top when the
// top fills. finish() writes the open pages, existing ones in place.
class Append {
 public:
  Append(BufferPool& pool, uint16_t tree_id) : pool_(pool), tree_id_(tree_id), reserved_(pool) {}

  // Reads the right edge from `root`; false when it cannot be rewritten in
  // place.
  KResult<bool> open(uint32_t root);
  KResult<void> add(const BulkRecord& record);
  // Writes every open page; the root.
  KResult<uint32_t> finish();
  uint64_t count() const { return count_; }

 private:
  struct OpenPage {
    uint32_t page_no = 0;
    bool fresh = false;        // reserved by this append, not yet written
    uint32_t first_child = 0;  // interior pages only
    PageRecords records;
  };

  // Level 0 holds the leaves.
  PageKind kind_of(size_t level) const { return level == 0 ? PageKind::Leaf : PageKind::Interior; }
  KResult<void> write(size_t level, uint32_t link);
  // Files the separator of page `child`, which follows page `left` on the
  // level below `level`.
  KResult<void> add_separator(size_t level, std::span<const uint8_t> key, uint32_t child, uint32_t left);

  BufferPool& pool_;
  uint16_t tree_id_;
  Reservations reserved_;
  std::vector<OpenPage> levels_;
  std::vector<uint8_t> last_key_;
  bool has_last_ = false;
  std::array<uint8_t, PAGE_SIZE> scratch_{};
  uint64_t count_ = 0;
};

KResult<bool> Append::open(uint32_t root) {
  const uint32_t limit = pool_.page_count();
  std::vector<OpenPage> edge;
  for (uint32_t p = root;;) {
    // Returning false, not an error, tells the caller that the tree is intact but cannot be
    // extended this way.
    if (pool_.is_frozen(p)) return false;
    auto pin = read_checked(pool_, p);
    if (!pin) return std::unexpected(pin.error());
    const uint8_t* b = pin->page().bytes().data();
    if (tree_page::tree_id(b) != tree_id_) return corrupt_page(p, "page belongs to another tree");
    // A path without repeats cannot be longer than the number of pages, so this stops a descent
    // that runs in a circle.
    if (edge.size() >= limit) return corrupt_page(p, "tree descent is deeper than the file has pages");
    OpenPage page{p, false, 0, {}};
    const size_t n = tree_page::count(b);
    // The records are copied because the pin on the page ends with this round of the loop.
    for (size_t i = 0; i < n; ++i) page.records.append(tree_page::record(b, i));
    if (tree_page::is_leaf(b)) {
      // An empty leaf below the root offers no last key to check new records against. An empty
      // root is accepted, since any first key is then in order.
      if (n == 0 && p != root) return false;
      if (n > 0) {
        auto key = tree_page::leaf_key(b, n - 1);
        last_key_.assign(key.begin(), key.end());
        has_last_ = true;
      }
      edge.push_back(std::move(page));
      break;
    }
    if (!tree_page::is_interior(b)) return corrupt_page(p, "right edge reached a page that is no tree page");
    page.first_child = tree_page::link(b);
    // A page with n records has n + 1 children, so index n is the rightmost one.
    auto child = tree_page::child_at(b, n, limit);
    if (!child) return std::unexpected(child.error());
    edge.push_back(std::move(page));
    p = *child;
  }
  // The descent collected the pages from the root down; reversing them puts the leaf at index 0
  // and the root last, where a new root can be pushed.
  levels_.assign(std::make_move_iterator(edge.rbegin()), std::make_move_iterator(edge.rend()));
  return true;
}

KResult<void> Append::write(size_t level, uint32_t link) {
  const OpenPage& page = levels_[level];
  auto image = page_image(tree_id_, kind_of(level), page.page_no, page.records, link);
  if (!image) return std::unexpected(image.error());
  // A fresh page is still held by its reservation, while a page that was already in the tree is
  // fetched for writing and replaced as a whole.
  if (page.fresh) return reserved_.fill(page.page_no, *image);
  auto pin = pool_.get_mut(page.page_no);
  if (!pin) return std::unexpected(pin.error());
  std::ranges::copy(*image, pin->page().bytes().begin());
  return {};
}

KResult<void> Append::add(const BulkRecord& record) {
  if (has_last_) {
    // Each key must be greater than the one before, and the first greater than the tree's last
    // key, because records are only ever added at the right end.
    const int order = compare_keys(record.key, last_key_);
    if (order == 0) return std::unexpected(KernelError::duplicate_key());
    if (order < 0) return invalid_data("bulk input went below the keys before it");
  }
  if (count_ == UINT64_MAX) return std::unexpected(KernelError::too_large());
  auto length = encode_leaf_record(pool_, record, scratch_.data());
  if (!length) return std::unexpected(length.error());
  OpenPage& leaf = levels_[0];
  // A stored leaf may already be above the fill limit; the first new record then opens a fresh
  // page. An empty leaf takes the record without this test.
  if (!leaf.records.lengths.empty() && leaf.records.used + *length + 4 > BulkLoader::kFillLimit) {
    auto next = reserved_.reserve();
    if (!next) return std::unexpected(next.error());
    if (auto r = write(0, *next); !r) return r;
    // leaf refers to the element replaced on the next line, so its number has to be saved first.
    const uint32_t left = leaf.page_no;
    levels_[0] = OpenPage{*next, true, 0, {}};
    if (auto r = add_separator(1, record.key, *next, left); !r) return r;
  }
  // Indexed anew because add_separator may grow levels_ and move its elements, which would leave
  // the reference leaf dangling.
  levels_[0].records.append(std::span(scratch_.data(), *length));
  last_key_.assign(record.key.begin(), record.key.end());
  has_last_ = true;
  ++count_;
  return {};
}

KResult<void> Append::add_separator(size_t level, std::span<const uint8_t> key, uint32_t child, uint32_t left) {
  if (key.size() + 2 > 4048) return std::unexpected(KernelError::too_large());
  std::array<uint8_t, PAGE_SIZE> record{};
  const size_t length = InteriorRecord::encode(record.data(), key, child);
  // There is no such level yet, so the page that was the root has just been split. The new root
  // starts with left as its leftmost child, and the separator for child is appended below.
  if (level == levels_.size()) {
    auto root = reserved_.reserve();
    if (!root) return std::unexpected(root.error());
    levels_.push_back(OpenPage{*root, true, left, {}});
  } else if (levels_[level].records.used + length + 4 > BulkLoader::kFillLimit) {
    OpenPage& full = levels_[level];
    if (full.records.lengths.size() < 2) {
      // A page with fewer than two separators cannot give one up, so it may fill beyond the fill
      // limit up to the page capacity.
      if (full.records.used + length + 4 > BulkLoader::kPageCapacity) return std::unexpected(KernelError::too_large());
    } else {
      // The full page's last child leads the new page, so that both keep
      // at least one separator.
      std::vector<uint8_t> moved = full.records.pop_back();
      auto next = reserved_.reserve();
      if (!next) return std::unexpected(next.error());
      if (auto r = write(level, full.first_child); !r) return r;
      const uint32_t full_no = full.page_no;
      levels_[level] = OpenPage{*next, true, InteriorRecord::child_of(moved), {}};
      // The recursion climbs one level at a time and ends at a page with room or at a new root. It
      // may move the elements of levels_, so full must not be used after it.
      if (auto r = add_separator(level + 1, InteriorRecord::key_of(moved), *next, full_no); !r) return r;
    }
  }
  levels_[level].records.append(std::span(record.data(), length));
  return {};
}

KResult<uint32_t> Append::finish() {
  for (size_t level = 0; level < levels_.size(); ++level) {
    // The open leaf is the rightmost of the tree and ends the chain with link 0; interior pages
    // store their leftmost child.
    const uint32_t link = level == 0 ? 0 : levels_[level].first_child;
    if (auto r = write(level, link); !r) return std::unexpected(r.error());
  }
  // The top level is the root, which differs from the one given to open if the old root was split.
  return levels_.back().page_no;
}

}  // namespace

KResult<BulkResult> BulkLoader::build(BulkStore& store, uint16_t tree_id, BulkSource& source,
                                      const SpillBase& spill_base) {
  if (store.poisoned()) return std::unexpected(KernelError::store_poisoned());
  if (!store.writable()) return std::unexpected(KernelError::read_only());
  if (auto r = store.maybe_checkpoint(); !r) return std::unexpected(r.error());
  store.mark_dirty();
  store.leaf_range_cache().clear();
  // Taken before any spill directory is made, so an empty source returns a default result without
  // creating files or pages.
  auto first = source.next();
  if (!first) return BulkResult{};
  // The lambda destroys the builder, with the pins it still holds, and then the spill directory
  // before a failure poisons the store.
  auto result = [&]() -> KResult<BulkResult> {
    auto spill = SpillDirectory::create(spill_base, fmt::format("{}{}-", BULK_SPILL_KIND, ::getpid()));
    if (!spill) return std::unexpected(spill.error());
    Build build(store.pool(), tree_id, **spill);
    return build.run(source, *first);
  }();
  if (!result) store.poison();
  return result;
}

KResult<std::optional<BulkResult>> BulkLoader::append(BulkStore& store, uint16_t tree_id, uint32_t root,
                                                      BulkSource& source) {
  if (store.poisoned()) return std::unexpected(KernelError::store_poisoned());
  if (!store.writable()) return std::unexpected(KernelError::read_only());
  if (auto r = store.maybe_checkpoint(); !r) return std::unexpected(r.error());
  Append append(store.pool(), tree_id);
  auto opened = append.open(root);
  if (!opened) return std::unexpected(opened.error());
  // Nothing has been taken from source yet and the store is not marked dirty, so the caller can
  // still load the same records another way.
  if (!*opened) return std::nullopt;
  store.mark_dirty();
  store.leaf_range_cache().clear();
  auto result = [&]() -> KResult<BulkResult> {
    for (auto record = source.next(); record; record = source.next()) {
      if (auto r = append.add(*record); !r) return std::unexpected(r.error());
    }
    auto new_root = append.finish();
    if (!new_root) return std::unexpected(new_root.error());
    return BulkResult{*new_root, append.count()};
  }();
  // Full pages may already have been written over while the pages above them were not, so a
  // failure here poisons the store, unlike one in open, which only reads.
  if (!result) {
    store.poison();
    return std::unexpected(result.error());
  }
  return *result;
}

}  // namespace dravino::kernel
