// BufferPool: the page cache over one Pager, with a fixed number of frames
// taken once from the cache budget (budget / 4096, rounded down). Pages come
// in on a miss fully verified (checksum included) and are never cached when
// verification fails; a CLOCK sweep picks the frame to reuse and writes a
// dirty one back, stamped and checksummed. The pool also hands out page
// numbers for new pages and keeps freed ones until they may be reused: the
// pager keeps them when it manages free pages, otherwise the pool keeps them
// in a retired map keyed by the stamp at which they were freed.
//
// One owner, no lock: the owner serialises every use. Starting an operation
// while another one runs (re-entering from a pager) is a broken contract, as
// are conflicting pins, freeing a pinned page and writing a frozen page; all
// guards must be released before the pool ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/kernel/aligned_region.h"
#include "core/kernel/fault.h"
#include "core/kernel/page.h"
#include "core/kernel/pager.h"
#include "core/kernel/resource_limits.h"

namespace dravino::kernel {

class BufferPool;

struct FrameState {
  uint32_t page_no = 0;
  uint32_t pins = 0;
  bool occupied = false;
  bool dirty = false;
  bool referenced = false;  // the CLOCK bit
  bool write_pinned = false;
  bool checked = false;  // a full record check passed since the page was loaded
};

// A sealed page handed to a write-back.
struct PageWrite {
  uint32_t page_no;
  PageBytes bytes;
};

struct PoolStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t evictions = 0;
  uint64_t commit_writebacks = 0;
  uint64_t allocations_since_clear = 0;
  uint64_t clock_steps = 0;
  uint32_t pins_now = 0;
  uint32_t max_pins = 0;
};

// A read pin, released when the guard ends. Releasing never writes.
class ReadPin {
 public:
  ReadPin() = default;
  ReadPin(BufferPool& pool, uint32_t frame) : pool_(&pool), frame_(frame) {}
  ~ReadPin() { release(); }
  ReadPin(ReadPin&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), frame_(other.frame_) {}
  ReadPin& operator=(ReadPin&& other) noexcept;

  uint32_t frame() const { return frame_; }
  PageView page() const;
  void release();

 private:
  friend class BufferPool;

  BufferPool* pool_ = nullptr;
  uint32_t frame_ = 0;
};

// A write pin on one page, released when the guard ends. Releasing never
// writes; the frame stays dirty until written back.
class WritePin {
 public:
  WritePin() = default;
  WritePin(BufferPool& pool, uint32_t frame, uint32_t page_no)
      : pool_(&pool), frame_(frame), page_no_(page_no) {}
  ~WritePin() { release(); }
  WritePin(WritePin&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), frame_(other.frame_), page_no_(other.page_no_) {}
  WritePin& operator=(WritePin&& other) noexcept;

  uint32_t frame() const { return frame_; }
  uint32_t page_no() const { return page_no_; }
  Page page() const;
  void release();

 private:
  BufferPool* pool_ = nullptr;
  uint32_t frame_ = 0;
  uint32_t page_no_ = 0;
};

class BufferPool {
 public:
  // Reserves budget / 4096 frames from a budget record of its own. The
  // pager's length must be whole pages (Corrupt {0, "data file is not page
  // aligned"}) and at most 2^32 - 1 pages. A budget below one frame is a
  // broken contract; callers refuse small budgets first. A writer's pool
  // reuses retired pages at once, a reader's never.
  static KResult<std::unique_ptr<BufferPool>> create(std::shared_ptr<Pager> pager, uint64_t budget_bytes,
                                                     bool writer);
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // Pins page p, reading and verifying it on a miss; returns its frame.
  // Release with unpin() (read) or unpin_mut() (write). A hit, by far the
  // most pins, is inline in its callers; a miss goes out of line.
  KResult<uint32_t> pin(uint32_t page_no, bool write) {
    Borrow borrow(*this);
    return pin_borrowed(page_no, write);
  }
  KResult<ReadPin> read_pin(uint32_t page_no) {
    auto f = pin(page_no, false);
    if (!f) return std::unexpected(f.error());
    return ReadPin(*this, *f);
  }
  // Write-pins page p and marks it dirty. A frozen page is a broken contract.
  KResult<WritePin> get_mut(uint32_t page_no);
  // Turns `pin`, the only pin on its page, into a write pin and marks the
  // page dirty, as get_mut would without finding the page again: a reader
  // that decides to write keeps the frame it checked. Another pin on the
  // page or a frozen page is a broken contract.
  WritePin upgrade(ReadPin&& pin);
  // A fresh zero-filled page (kind 0, tree id 0), write-pinned and dirty: a
  // reused page number when one may be reused, else the next past the extent.
  KResult<WritePin> allocate_page();
  // The way a tree gives up a page: frees it and, when the pool keeps freed
  // pages, records `retire_stamp` for it (0 or a stamp above the current one
  // records nothing).
  KResult<void> retire_page(uint32_t page_no, uint64_t retire_stamp);
  // Forgets page p (pages 0 and 1 are never freed). A pager that manages
  // free pages gets it back at once and a cached copy is dropped; otherwise
  // it joins the retired map and a cached copy stays until reuse or eviction.
  KResult<void> free_page(uint32_t page_no);
  // True for 2 <= p < frozen bound unless p was handed out again since the
  // last clear().
  bool is_frozen(uint32_t page_no) const;
  MutPageBytes frame_page(uint64_t frame) const { return region_.frame(frame); }
  void unpin(uint32_t frame) {
    Borrow borrow(*this);
    FrameState& fs = frame_state(frame);
    if (fs.pins == 0) [[unlikely]] broken("unpin of frame {}, which holds no pin", frame);
    --fs.pins;
    --stats_.pins_now;
  }
  void unpin_mut(uint32_t frame) {
    Borrow borrow(*this);
    FrameState& fs = frame_state(frame);
    if (!fs.write_pinned) [[unlikely]] broken("unpin_mut of frame {}, which holds no write pin", frame);
    --fs.pins;
    --stats_.pins_now;
    fs.write_pinned = false;
  }
  // Writes back every dirty frame in frame order, stamped and checksummed,
  // for a commit. A dirty frame still pinned is a broken contract. The cost
  // follows the dirty frames, not the pool's size.
  KResult<void> flush_all();
  // flush_all through `write`, which gets every sealed page at once and
  // writes them all or fails; the frames are clean once it succeeds.
  using PageWriter = std::function<KResult<void>(std::span<const PageWrite>)>;
  KResult<void> flush_all(const PageWriter& write);
  // Ends a transaction's bookkeeping after flush_all(): forgets which pages
  // were handed out again. Cached frames stay. Requires frozen bound 0.
  void clear();
  // Abandons a transaction instead: every dirty frame and the cached copy of
  // each page in `stale` (pages the pager now reads differently) are dropped
  // unwritten, the extent goes back to `page_count`, and the bookkeeping is
  // cleared. The cost follows the dirty frames and `stale`, not the pool's
  // size. No frame may be pinned. Requires frozen bound 0.
  void discard(std::span<const uint32_t> stale, uint32_t page_count);
  // discard() with every cached page stale.
  void discard_all(uint32_t page_count);

  // The checked flag of a frame (set after its first full record check).
  bool frame_checked(uint32_t frame) const { return frame_state(frame).checked; }
  void set_frame_checked(uint32_t frame) { frame_state(frame).checked = true; }

  uint32_t frame_count() const { return static_cast<uint32_t>(frames_.size()); }
  // The frames a commit would write back now.
  size_t dirty_frame_count() const { return dirty_.size(); }
  bool is_cached(uint32_t page_no) const { return page_map_.contains(page_no); }
  const PoolStats& stats() const { return stats_; }
  Pager& pager() const { return *pager_; }
  // The data extent in pages.
  uint32_t page_count() const { return page_count_; }
  uint64_t current_stamp() const { return current_stamp_; }
  void set_current_stamp(uint64_t stamp) { current_stamp_ = stamp; }
  uint32_t frozen_bound() const { return frozen_bound_; }
  void set_frozen_bound(uint32_t bound) { frozen_bound_ = bound; }
  // Whether new leaf records may use the compact forms.
  bool compact_records() const { return compact_records_; }
  void set_compact_records(bool on) { compact_records_ = on; }
  const std::optional<ResourceLimits>& limits() const { return limits_; }
  void set_limits(std::optional<ResourceLimits> limits) { limits_ = limits; }
  uint64_t retired_count() const { return retired_count_; }
  std::optional<uint64_t> retire_stamp(uint32_t page_no) const;

 private:
  // The cache budget's accounting, updated with a compare-and-exchange loop.
  class CacheBudget {
   public:
    explicit CacheBudget(uint64_t limit) : limit_(limit) {}
    bool reserve(uint64_t amount);
    void release(uint64_t amount) { used_.fetch_sub(amount, std::memory_order_acq_rel); }

   private:
    uint64_t limit_;
    std::atomic<uint64_t> used_{0};
  };

  // Marks the pool state in use for one operation.
  class Borrow {
   public:
    explicit Borrow(BufferPool& pool) : pool_(pool) {
      check(!pool.busy_, "buffer pool re-entered while an operation on it is running");
      pool.busy_ = true;
    }
    ~Borrow() { pool_.busy_ = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

   private:
    BufferPool& pool_;
  };

  BufferPool(std::shared_ptr<Pager> pager, std::unique_ptr<CacheBudget> budget, uint64_t reserved,
             AlignedRegion region, uint32_t page_count, bool writer);

  // A broken contract naming its page or frame (`what` holds one {}), out
  // of line: the pin paths that check for one stay small enough to inline.
  [[noreturn, gnu::noinline, gnu::cold]] static void broken(const char* what, uint32_t number);
  KResult<uint32_t> pin_borrowed(uint32_t page_no, bool write) {
    const auto hit = page_map_.find(page_no);
    if (hit == page_map_.end()) return pin_miss(page_no, write);
    const uint32_t f = hit->second;
    FrameState& fs = frames_[f];
    if (write && fs.pins != 0) [[unlikely]] {
      broken("page {} is already pinned; get_mut requires exclusive access", page_no);
    }
    if (!write && fs.write_pinned) [[unlikely]] broken("page {} is already pinned by a writer", page_no);
    ++stats_.hits;
    fs.referenced = true;
    ++fs.pins;
    fs.write_pinned = write;
    count_pin();
    return f;
  }
  // Reads page p into a frame and verifies it, then pins it.
  [[gnu::noinline]] KResult<uint32_t> pin_miss(uint32_t page_no, bool write);
  KResult<uint32_t> load_frame();
  KResult<void> write_back(uint32_t frame);
  KResult<void> free_page_borrowed(uint32_t page_no);
  void drop_cached(uint32_t page_no, const char* pinned_contract);
  std::optional<uint32_t> take_recyclable();
  void count_pin() {
    ++stats_.pins_now;
    if (stats_.pins_now > stats_.max_pins) stats_.max_pins = stats_.pins_now;
  }
  // Frame `frame` now holds page p with one pin.
  void occupy(uint32_t frame, uint32_t page_no, bool write, bool dirty);
  void mark_dirty(uint32_t frame);
  void mark_clean(uint32_t frame);
  const FrameState& frame_state(uint32_t frame) const {
    if (frame >= frames_.size()) [[unlikely]] broken("frame {} is outside the pool", frame);
    return frames_[frame];
  }
  FrameState& frame_state(uint32_t frame) {
    return const_cast<FrameState&>(std::as_const(*this).frame_state(frame));
  }

  std::unique_ptr<CacheBudget> budget_;
  uint64_t reserved_;
  AlignedRegion region_;
  std::shared_ptr<Pager> pager_;
  std::vector<FrameState> frames_;
  std::vector<uint32_t> dirty_;        // the dirty frames, in no order
  // Frames emptied by dropping their page, taken before the sweep moves on
  // to frames the pool has not used yet: a pool that drops pages as it goes
  // (a reader that follows the writer) keeps to the memory it has touched.
  // An entry may have been taken by the sweep since; it is checked.
  std::vector<uint32_t> emptied_;
  std::vector<uint32_t> dirty_slots_;  // by frame: its place in dirty_ while dirty
  std::vector<PageWrite> flushing_;
  std::unordered_map<uint32_t, uint32_t> page_map_;
  uint64_t clock_hand_ = 0;
  uint32_t page_count_;
  std::optional<ResourceLimits> limits_;
  std::map<uint64_t, std::vector<uint32_t>> retired_;
  uint64_t retired_count_ = 0;
  std::unordered_map<uint32_t, uint64_t> retire_stamps_;
  std::unordered_set<uint32_t> reused_;
  uint64_t current_stamp_ = 1;
  uint64_t recycle_horizon_;
  uint32_t frozen_bound_ = 0;
  bool compact_records_ = true;
  bool busy_ = false;
  PoolStats stats_;
};

inline PageView ReadPin::page() const { return PageView(pool_->frame_page(frame_)); }

inline void ReadPin::release() {
  if (pool_ != nullptr) std::exchange(pool_, nullptr)->unpin(frame_);
}

inline Page WritePin::page() const { return Page(pool_->frame_page(frame_)); }

inline void WritePin::release() {
  if (pool_ != nullptr) std::exchange(pool_, nullptr)->unpin_mut(frame_);
}

}  // namespace dravino::kernel
