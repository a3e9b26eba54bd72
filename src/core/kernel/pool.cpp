/*
 * Caches the pages of one Pager in a fixed set of memory frames, and also hands out, retires and
 * recycles page numbers. pin_miss and allocate_page take a frame from load_frame, fill it and
 * register it with occupy, which pins it so that the clock sweep passes over it. Pages behind a
 * WritePin are marked dirty and reach storage through flush_all or on eviction, sealed with the
 * current stamp first. Entry points open a Borrow, directly or through the overload they call, and
 * helpers such as free_page_borrowed run under it.
 */
#include "core/kernel/pool.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/kernel/fault.h"

namespace dravino::kernel {

namespace {

// Page counts are kept in 32 bits, so the highest page number handed out is one below this limit.
constexpr uint64_t kMaxPages = std::numeric_limits<uint32_t>::max();

std::unexpected<KernelError> fail(KernelError e) { return std::unexpected(std::move(e)); }

}  // namespace

void BufferPool::broken(const char* what, uint32_t number) { fault(fmt::format(fmt::runtime(what), number)); }

// The pin already held is released first, or its frame would stay pinned for good. The source is
// left with a null pool, so the pin moves and is not counted twice.
ReadPin& ReadPin::operator=(ReadPin&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    frame_ = other.frame_;
  }
  return *this;
}

WritePin& WritePin::operator=(WritePin&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    frame_ = other.frame_;
    page_no_ = other.page_no_;
  }
  return *this;
}

bool BufferPool::CacheBudget::reserve(uint64_t amount) {
  uint64_t used = used_.load(std::memory_order_acquire);
  while (true) {
    // Written as a subtraction so that used + amount cannot overflow. With limit 8192 and 4096
    // used, another 4096 passes and 8192 is refused.
    if (amount > limit_ || used > limit_ - amount) return false;
    // A failed exchange reloads `used`, so the limit is tested again against the new value.
    if (used_.compare_exchange_weak(used, used + amount, std::memory_order_acq_rel)) return true;
  }
}

KResult<std::unique_ptr<BufferPool>> BufferPool::create(std::shared_ptr<Pager> pager, uint64_t budget_bytes,
                                                        bool writer) {
  auto budget = std::make_unique<CacheBudget>(budget_bytes);
  auto length = pager->len();
  if (!length) return fail(length.error());
  if (*length % PAGE_SIZE != 0) return fail(KernelError::corrupt(0, "data file is not page aligned"));
  if (*length / PAGE_SIZE > kMaxPages) return fail(KernelError::corrupt(0, "data file has too many pages"));
  // Only whole frames are reserved: a budget of 10000 bytes gives 8192, room for two pages.
  uint64_t amount = budget_bytes / PAGE_SIZE * PAGE_SIZE;
  if (!budget->reserve(amount)) return fail(KernelError::out_of_budget());
  auto region = AlignedRegion::allocate(amount);
  if (!region) {
    // No pool exists yet whose destructor would return the reservation.
    budget->release(amount);
    return fail(KernelError::out_of_budget());
  }
  return std::unique_ptr<BufferPool>(new BufferPool(std::move(pager), std::move(budget), amount,
                                                    std::move(*region),
                                                    static_cast<uint32_t>(*length / PAGE_SIZE), writer));
}

// The horizon decides which retired pages take_recyclable may hand out: the maximum lets a writer
// reuse pages of any lower stamp, 0 lets nothing be reused. dirty_ holds each frame at most once,
// so the space reserved here lets mark_dirty append without taking memory.
BufferPool::BufferPool(std::shared_ptr<Pager> pager, std::unique_ptr<CacheBudget> budget, uint64_t reserved,
                       AlignedRegion region, uint32_t page_count, bool writer)
    : budget_(std::move(budget)),
      reserved_(reserved),
      region_(std::move(region)),
      pager_(std::move(pager)),
      frames_(region_.frames()),
      page_count_(page_count),
      recycle_horizon_(writer ? std::numeric_limits<uint64_t>::max() : 0) {
  page_map_.reserve(2 * frames_.size());
  dirty_.reserve(frames_.size());
  dirty_slots_.resize(frames_.size());
}

BufferPool::~BufferPool() { budget_->release(reserved_); }

void BufferPool::occupy(uint32_t frame, uint32_t page_no, bool write, bool dirty) {
  // The map's entry first: it may take memory, and when that fails the
  // frame is left as it was, never occupied without an entry.
  page_map_.emplace(page_no, frame);
  frames_[frame] = FrameState{.page_no = page_no,
                              .pins = 1,
                              .occupied = true,
                              .referenced = true,
                              .write_pinned = write};
  if (dirty) mark_dirty(frame);
  count_pin();
}

// dirty_slots_ records where the frame stands in dirty_, so that mark_clean can remove it without
// a search.
void BufferPool::mark_dirty(uint32_t frame) {
  FrameState& fs = frames_[frame];
  if (fs.dirty) return;
  fs.dirty = true;
  dirty_slots_[frame] = static_cast<uint32_t>(dirty_.size());
  dirty_.push_back(frame);
}

void BufferPool::mark_clean(uint32_t frame) {
  FrameState& fs = frames_[frame];
  if (!fs.dirty) return;
  fs.dirty = false;
  // The last entry fills the gap. With dirty_ = {4, 7, 9}, cleaning frame 4 moves 9 to slot 0 and
  // leaves {9, 7}; when the frame is itself last, it is simply popped.
  uint32_t slot = dirty_slots_[frame];
  uint32_t moved = dirty_.back();
  dirty_[slot] = moved;
  dirty_slots_[moved] = slot;
  dirty_.pop_back();
}

KResult<uint32_t> BufferPool::pin_miss(uint32_t page_no, bool write) {
  ++stats_.misses;
  auto f = load_frame();
  if (!f) return f;
  MutPageBytes bytes = frame_page(*f);
  if (auto read = pager_->read_exact_at(bytes, uint64_t{page_no} * PAGE_SIZE); !read) return fail(read.error());
  if (auto valid = Page::verify(bytes, page_no, true); !valid) return fail(valid.error());
  // Registered only after the page has verified. After a failed read or check the frame is still
  // unoccupied and unmapped, so a later clock sweep can take it.
  occupy(*f, page_no, write, false);
  return f;
}

KResult<WritePin> BufferPool::get_mut(uint32_t page_no) {
  Borrow borrow(*this);
  if (is_frozen(page_no)) [[unlikely]] {
    broken("page {} is frozen (published at the last checkpoint); write paths must shadow it", page_no);
  }
  auto f = pin_borrowed(page_no, true);
  if (!f) return fail(f.error());
  // Marked dirty when the pin is granted, not when bytes change, so the page is written back even
  // if the caller alters nothing.
  mark_dirty(*f);
  return WritePin(*this, *f, page_no);
}

WritePin BufferPool::upgrade(ReadPin&& pin) {
  Borrow borrow(*this);
  if (pin.pool_ != this) fault("upgrade of a pin this pool does not hold");
  const uint32_t frame = pin.frame_;
  FrameState& fs = frame_state(frame);
  if (fs.pins != 1 || fs.write_pinned) [[unlikely]] {
    broken("page {} is already pinned; get_mut requires exclusive access", fs.page_no);
  }
  if (is_frozen(fs.page_no)) [[unlikely]] {
    broken("page {} is frozen (published at the last checkpoint); write paths must shadow it", fs.page_no);
  }
  // The single pin passes from the ReadPin to the WritePin, so the count stays 1 and the old pin
  // must no longer refer to the pool.
  pin.pool_ = nullptr;
  fs.write_pinned = true;
  mark_dirty(frame);
  return WritePin(*this, frame, fs.page_no);
}

KResult<void> BufferPool::write_back(uint32_t frame) {
  Page page(frame_page(frame));
  page.seal_for_write(current_stamp_);
  return pager_->write_all_at(page.bytes(), uint64_t{frames_[frame].page_no} * PAGE_SIZE);
}

// Returns a frame that is unoccupied and absent from the page map; the caller must fill and occupy
// it. Emptied frames are tried first, then the clock.
KResult<uint32_t> BufferPool::load_frame() {
  uint64_t count = frames_.size();
  if (count == 0) return fail(KernelError::out_of_budget());
  while (!emptied_.empty()) {
    const uint32_t f = emptied_.back();
    emptied_.pop_back();
    // The clock may have reused the frame since it was listed, so an occupied entry is stale and
    // is skipped.
    if (!frames_[f].occupied) return f;
  }
  // An unpinned frame loses its referenced mark on the first visit and is taken by the second at
  // the latest, so running out of steps means that every frame is pinned.
  for (uint64_t step = 0; step < 4 * count; ++step) {
    auto h = static_cast<uint32_t>(clock_hand_);
    clock_hand_ = (clock_hand_ + 1) % count;
    ++stats_.clock_steps;
    FrameState& fs = frames_[h];
    if (fs.pins > 0) continue;
    if (!fs.occupied) return h;
    if (fs.referenced) {
      fs.referenced = false;
      continue;
    }
    if (fs.dirty) {
      // Written before the page leaves the map: on failure the page stays cached and dirty, and
      // its changes are not lost.
      if (auto written = write_back(h); !written) return fail(written.error());
      mark_clean(h);
    }
    page_map_.erase(fs.page_no);
    fs = FrameState{};
    ++stats_.evictions;
    return h;
  }
  return fail(KernelError::out_of_budget());
}

// Takes from the lowest stamp first and stops at the horizon. With {5: [8, 9], 7: [3]} and horizon
// 7 it gives 9, then 8, then none. Emptied lists are erased, so back() always has an element.
std::optional<uint32_t> BufferPool::take_recyclable() {
  auto oldest = retired_.begin();
  if (oldest == retired_.end() || oldest->first >= recycle_horizon_) return std::nullopt;
  uint32_t page_no = oldest->second.back();
  oldest->second.pop_back();
  if (oldest->second.empty()) retired_.erase(oldest);
  --retired_count_;
  retire_stamps_.erase(page_no);
  return page_no;
}

void BufferPool::drop_cached(uint32_t page_no, const char* pinned_contract) {
  auto cached = page_map_.find(page_no);
  if (cached == page_map_.end()) return;
  FrameState& fs = frames_[cached->second];
  check(fs.pins == 0, pinned_contract);
  // Must come before the state is reset, since mark_clean does nothing once the dirty flag is gone
  // and the frame would stay listed in dirty_.
  mark_clean(cached->second);
  // Stale entries can pile up here, so the list is capped; a frame left out is still found by the
  // clock.
  if (emptied_.size() < frames_.size()) emptied_.push_back(cached->second);
  page_map_.erase(cached);
  fs = FrameState{};
}

KResult<WritePin> BufferPool::allocate_page() {
  Borrow borrow(*this);
  std::optional<uint32_t> page_no;
  if (pager_->manages_free_pages()) {
    auto taken = pager_->take_free_page();
    if (!taken) return fail(taken.error());
    page_no = *taken;
  }
  if (limits_) {
    bool recyclable = !retired_.empty() && retired_.begin()->first < recycle_horizon_;
    if (recyclable) {
      if (reused_.size() >= limits_->tracked_pages) {
        return fail(KernelError::resource_limit("recycled-page bookkeeping full"));
      }
    } else if (!page_no && page_count_ >= limits_->data_bytes / PAGE_SIZE) {
      // A page already taken from the pager's free list needs no room: refusing
      // it here would lose it from that list.
      return fail(KernelError::resource_limit("data extent full; snapshots or fallback roots may pin pages"));
    }
  }
  ++stats_.allocations_since_clear;
  if (!pager_->manages_free_pages()) page_no = take_recyclable();
  if (page_no) {
    // Membership in reused_ lifts the freeze, so get_mut accepts the page even below the frozen
    // bound.
    reused_.insert(*page_no);
    // The stale copy of a reused page is dropped unwritten.
    drop_cached(*page_no, "a page handed out again is still pinned");
  } else {
    if (page_count_ >= kMaxPages) return fail(KernelError::too_large());
    page_no = page_count_++;
  }
  auto f = load_frame();
  if (!f) return fail(f.error());
  Page::init(frame_page(*f), PageKind::Unassigned, 0, *page_no);
  occupy(*f, *page_no, true, true);
  return WritePin(*this, *f, *page_no);
}

KResult<void> BufferPool::retire_page(uint32_t page_no, uint64_t retire_stamp) {
  Borrow borrow(*this);
  if (auto freed = free_page_borrowed(page_no); !freed) return freed;
  // The stamp is kept only for lookup through retire_stamp(); recycling goes by current_stamp_,
  // under which the page was just listed. A stamp of 0 or one in the future is not recorded.
  if (!pager_->manages_free_pages() && page_no >= 2 && retire_stamp != 0 && retire_stamp <= current_stamp_) {
    retire_stamps_[page_no] = retire_stamp;
  }
  return {};
}

KResult<void> BufferPool::free_page(uint32_t page_no) {
  Borrow borrow(*this);
  return free_page_borrowed(page_no);
}

KResult<void> BufferPool::free_page_borrowed(uint32_t page_no) {
  if (page_no < 2) return {};  // the checkpoint metadata pages
  if (pager_->manages_free_pages()) {
    drop_cached(page_no, "freeing a pinned page");
    return pager_->release_page(page_no);
  }
  if (limits_ && retired_count_ >= limits_->tracked_pages) {
    return fail(KernelError::resource_limit("retired-page bookkeeping full"));
  }
  // The cached copy is left alone, so the page can still be read until allocate_page hands its
  // number out again.
  retired_[current_stamp_].push_back(page_no);
  ++retired_count_;
  return {};
}

bool BufferPool::is_frozen(uint32_t page_no) const {
  return page_no >= 2 && page_no < frozen_bound_ && !reused_.contains(page_no);
}

KResult<void> BufferPool::flush_all() {
  return flush_all([this](std::span<const PageWrite> pages) -> KResult<void> {
    for (const PageWrite& page : pages) {
      if (auto r = pager_->write_all_at(page.bytes, uint64_t{page.page_no} * PAGE_SIZE); !r) return r;
    }
    return {};
  });
}

KResult<void> BufferPool::flush_all(const PageWriter& write) {
  Borrow borrow(*this);
  std::ranges::sort(dirty_);
  // Sorting moved the entries, and mark_clean relies on these positions if the write fails and the
  // pages stay dirty.
  for (uint32_t slot = 0; slot < dirty_.size(); ++slot) dirty_slots_[dirty_[slot]] = slot;
  flushing_.clear();
  flushing_.reserve(dirty_.size());
  for (uint32_t f : dirty_) {
    FrameState& fs = frames_[f];
    // A pinned page could still change after its checksum is computed.
    if (fs.pins != 0) fault(fmt::format("flush_all with frame {} (page {}) pinned and dirty", f, fs.page_no));
    Page page(frame_page(f));
    page.seal_for_write(current_stamp_);
    flushing_.push_back(PageWrite{fs.page_no, page.bytes()});
  }
  // On failure the dirty flags and list are kept, so a later flush seals and writes the same pages
  // again.
  if (auto written = write(flushing_); !written) return written;
  for (uint32_t f : dirty_) frames_[f].dirty = false;
  stats_.commit_writebacks += dirty_.size();
  dirty_.clear();
  return {};
}

// Forgets which pages were reused; cached pages, dirty marks and retired lists all stay.
void BufferPool::clear() {
  Borrow borrow(*this);
  check(frozen_bound_ == 0, "buffer pool cleared while pages below the frozen bound are frozen");
  reused_.clear();
  stats_.allocations_since_clear = 0;
}

// Drops every dirty page unwritten along with the cached copies of `stale`, then sets the page
// count. Retired lists are not touched.
void BufferPool::discard(std::span<const uint32_t> stale, uint32_t page_count) {
  Borrow borrow(*this);
  check(frozen_bound_ == 0, "buffer pool discarded while pages below the frozen bound are frozen");
  // Each dirty frame goes by its own index, not found through its page, so
  // that the pass ends whatever the page map holds.
  for (uint32_t f : dirty_) {
    FrameState& fs = frames_[f];
    check(fs.pins == 0, "a discarded dirty page is still pinned");
    if (auto cached = page_map_.find(fs.page_no); cached != page_map_.end() && cached->second == f) {
      page_map_.erase(cached);
    }
    // Reset directly, because mark_clean would reorder dirty_ during this loop; the list is
    // cleared as a whole afterwards.
    fs = FrameState{};
  }
  dirty_.clear();
  for (uint32_t page_no : stale) drop_cached(page_no, "a discarded page is still pinned");
  page_count_ = page_count;
  reused_.clear();
  stats_.allocations_since_clear = 0;
}

void BufferPool::discard_all(uint32_t page_count) {
  // The page numbers are copied first, since discard erases from page_map_ as it goes.
  std::vector<uint32_t> cached;
  cached.reserve(page_map_.size());
  for (const auto& [page_no, frame] : page_map_) cached.push_back(page_no);
  discard(cached, page_count);
}

std::optional<uint64_t> BufferPool::retire_stamp(uint32_t page_no) const {
  auto found = retire_stamps_.find(page_no);
  if (found == retire_stamps_.end()) return std::nullopt;
  return found->second;
}

}  // namespace dravino::kernel
