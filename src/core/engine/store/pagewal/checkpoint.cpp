// The checkpoint of PageWalStore: copies every logged page into "data",
// syncs and reads the copies back, rewrites both metadata copies one after
// the other (the older or damaged one first, synced before the second is
// touched) and starts the log again from its start. A crash at any point
// leaves either the whole log or a data file whose metadata covers it.
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/engine/store/pagewal/page_wal_store.h"
#include "core/engine/store/pagewal/publication_hint.h"
#include "core/engine/store/pagewal/reader_table.h"
#include "core/engine/store/pagewal/wal_refusal.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

namespace {

// The reader table and every slot file, each locked exclusively; released
// (unlocked and closed) when the object ends.
class ReaderExclusion {
 public:
  ReaderExclusion() = default;
  ReaderExclusion(const ReaderExclusion&) = delete;
  ReaderExclusion& operator=(const ReaderExclusion&) = delete;
  ~ReaderExclusion() {
    for (auto& file : files_) kernel::unlock_file(file.fd());
  }

  // False when some reader holds one of the files.
  KResult<bool> acquire(std::span<const std::filesystem::path> paths) {
    for (const auto& path : paths) {
      auto file = kernel::open_existing_read_only(path);
      if (!file) return std::unexpected(file.error());
      auto locked = kernel::try_lock_file(file->fd(), kernel::LockKind::Exclusive);
      if (!locked) return std::unexpected(locked.error());
      if (!*locked) return false;
      files_.push_back(std::move(*file));
    }
    return true;
  }

 private:
  std::vector<kernel::File> files_;
};

// Pages written or read back in one call at most: a run of neighbouring
// pages costs one system call instead of one a page.
constexpr size_t RUN_PAGES = 64;

// The most pages between two logged pages that one read-back call reads
// through: copying a few pages more costs less than a system call.
constexpr uint32_t READ_BACK_GAP = 3;

// The most frame bytes a store keeps between checkpoints: twice the log at
// which a commit checkpoints by itself, so that the log of that commit,
// which crossed the mark by up to a transaction of the mark's size, is read
// into memory already mapped rather than into fresh pages the system must
// fault in one by one. A larger log's frames are read into a buffer of that
// checkpoint's own, so that one large transaction does not leave its writer
// holding a log's worth of memory.
constexpr size_t KEPT_FRAME_BYTES = size_t{8} << 20;

// The logged pages a checkpoint copies, ascending, each with the image its
// frame held: the frames are read from the log once, into one buffer, where
// the images stay to be written home in runs of neighbouring pages and
// compared with the data file's copies. The log never holds more than
// WAL_CAP of frames, which bounds the buffer.
struct LoggedPages {
  std::vector<uint32_t> page_nos;
  std::vector<const uint8_t*> images;
  uint8_t* frames = nullptr;
  std::unique_ptr<uint8_t[]> own_frames;  // when the kept buffer would be too large

  kernel::PageBytes image(size_t i) const { return kernel::PageBytes(images[i], kernel::PAGE_SIZE); }

  // Calls `run`(first index, count) for each longest stretch of neighbouring
  // pages, at most RUN_PAGES long.
  template <typename Run>
  KResult<void> for_each_run(Run run) const {
    for (size_t first = 0; first < page_nos.size();) {
      size_t end = first + 1;
      while (end < page_nos.size() && end - first < RUN_PAGES && page_nos[end] == page_nos[end - 1] + 1) ++end;
      if (auto r = run(first, end - first); !r) return r;
      first = end;
    }
    return {};
  }

  // Calls `span`(first index, count) for each longest stretch of pages
  // whose neighbours lie at most READ_BACK_GAP pages apart, spanning at
  // most RUN_PAGES pages from its first to its last.
  template <typename Span>
  KResult<void> for_each_span(Span span) const {
    for (size_t first = 0; first < page_nos.size();) {
      size_t end = first + 1;
      while (end < page_nos.size() && page_nos[end] - page_nos[first] < RUN_PAGES &&
             page_nos[end] - page_nos[end - 1] <= READ_BACK_GAP + 1) {
        ++end;
      }
      if (auto r = span(first, end - first); !r) return r;
      first = end;
    }
    return {};
  }
};

// The start of `buffer` grown to at least `size` bytes. A buffer that must
// grow is not copied: whatever it held is about to be overwritten. As a
// log's pages grow a few at a time with its database, and each growth
// zero-fills (and maps) the whole buffer anew, it at least doubles, up to
// the bytes kept between checkpoints.
uint8_t* at_least(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() < size) {
    const size_t grown = std::max(size, std::min(2 * buffer.size(), KEPT_FRAME_BYTES));
    buffer.clear();
    buffer.resize(grown);
  }
  return buffer.data();
}

KResult<PageImage> read_data_page(kernel::Pager& data, uint32_t page_no) {
  PageImage page;
  if (auto r = data.read_exact_at(page, uint64_t{page_no} * kernel::PAGE_SIZE); !r) {
    return std::unexpected(r.error());
  }
  return page;
}

// A logged page image, checked against its index entry and its own page.
KResult<WalFrame> logged_image(kernel::Pager& wal, uint32_t page_no, const WalIndexEntry& entry) {
  auto frame = read_wal_frame(wal, entry.offset, entry.crc);
  if (!frame) return frame;
  if (frame->page_no() != page_no) return wal_refusal("WAL lookup identity");
  if (auto v = kernel::Page::verify(frame->body(), page_no, true); !v) return std::unexpected(v.error());
  return frame;
}

// Reads the logged image of every page of `index` but page 0 into `logged`,
// the frames themselves into `storage`. Frames that lie back to back in the
// log are read RUN_PAGES at a time; when any read or check fails, the pages
// are read again one by one, in page order, so that the failure reported is
// the first in page order.
KResult<void> read_logged_pages(kernel::Pager& wal, const WalIndex& index, LoggedPages& logged,
                                std::vector<uint8_t>& storage) {
  std::vector<std::pair<uint32_t, WalIndexEntry>> entries;
  entries.reserve(index.size());
  for (const auto& [page_no, entry] : index) {
    if (page_no != 0) entries.emplace_back(page_no, entry);
  }
  const size_t n = entries.size();
  logged.page_nos.resize(n);
  logged.images.resize(n);
  if (n * FRAME_SIZE <= KEPT_FRAME_BYTES) {
    logged.frames = at_least(storage, n * FRAME_SIZE);
  } else {
    logged.own_frames.reset(new uint8_t[n * FRAME_SIZE]);
    logged.frames = logged.own_frames.get();
  }
  std::vector<size_t> by_offset(n);
  for (size_t i = 0; i < n; ++i) {
    logged.page_nos[i] = entries[i].first;
    by_offset[i] = i;
  }
  std::ranges::sort(by_offset, {}, [&](size_t i) { return entries[i].second.offset; });
  bool whole = true;
  for (size_t first = 0; first < n && whole;) {
    size_t end = first + 1;
    while (end < n && end - first < RUN_PAGES &&
           entries[by_offset[end]].second.offset == entries[by_offset[end - 1]].second.offset + FRAME_SIZE) {
      ++end;
    }
    uint8_t* run = logged.frames + first * FRAME_SIZE;
    if (!wal.read_exact_at(std::span(run, (end - first) * FRAME_SIZE), entries[by_offset[first]].second.offset)) {
      whole = false;
      break;
    }
    for (size_t slot = first; slot < end && whole; ++slot) {
      const auto& [page_no, entry] = entries[by_offset[slot]];
      std::span<const uint8_t, FRAME_SIZE> frame(run + (slot - first) * FRAME_SIZE, FRAME_SIZE);
      whole = holds_logged_page(frame, page_no, entry.crc);
      logged.images[by_offset[slot]] = frame.data() + WalFrame::BODY;
    }
    first = end;
  }
  if (whole) return {};
  for (size_t i = 0; i < n; ++i) {
    auto frame = logged_image(wal, entries[i].first, entries[i].second);
    if (!frame) return std::unexpected(frame.error());
    uint8_t* slot = logged.frames + i * FRAME_SIZE;
    std::ranges::copy(frame->bytes(), slot);
    logged.images[i] = slot + WalFrame::BODY;
  }
  return {};
}

// Whether a checkpoint may leave the log's `length` bytes in the file for the
// next transactions to write over: unless the managed bytes beside the data
// file or the log's own allowance leave less room. The log is kept whole or
// cut to nothing, never to a prefix: a crash after a cut to a prefix would
// leave a log of covered transactions without the last of them.
bool log_kept(const WalState& state, uint64_t length) {
  const uint64_t extent_bytes = uint64_t{state.working_extent} * kernel::PAGE_SIZE;
  const uint64_t room = state.managed_bytes >= extent_bytes ? state.managed_bytes - extent_bytes : 0;
  return length <= std::min(room, state.wal_bytes_allowance);
}

}  // namespace

KResult<bool> PageWalStore::checkpoint() {
  if (poisoned_) return std::unexpected(KernelError::store_poisoned());
  if (!shared_) return std::unexpected(KernelError::read_only());
  auto done = run_checkpoint();
  if (!done) poisoned_ = true;
  return done;
}

KResult<bool> PageWalStore::run_checkpoint() {
  // No snapshot of this process may find the log emptied past the commit
  // published to it.
  if (!shared_->trail.newest_published()) return false;
  ReaderExclusion readers;
  auto free = readers.acquire(reader_lock_paths_);
  if (!free || !*free) return free;
  // Snapshots of this process keep their pages as the readers of other
  // processes do.
  auto snapshots = shared_->snapshots.try_close();
  if (!snapshots) return false;

  auto state = shared_->lock();
  if (state->append_position != state->durable_end) return wal_refusal("checkpoint with unpublished pages");
  if (!state->hint_current) {
    return wal_refusal("checkpoint requires a current publication hint; rollback or reopen");
  }
  if (state->append_position == 0) return true;

  kernel::Pager& data = *shared_->data;
  kernel::Pager& wal = *shared_->wal;
  auto& counters = shared_->counters;
  LoggedPages logged;
  if (auto r = read_logged_pages(wal, state->index, logged, checkpoint_frames_); !r) {
    return std::unexpected(r.error());
  }
  std::vector<std::span<const uint8_t>> buffers;
  auto copied = logged.for_each_run([&](size_t first, size_t count) -> KResult<void> {
    buffers.clear();
    for (size_t i = first; i < first + count; ++i) buffers.push_back(logged.image(i));
    if (auto r = data.write_all_at_gathered(buffers, uint64_t{logged.page_nos[first]} * kernel::PAGE_SIZE); !r) {
      return r;
    }
    counters.checkpoint_pages.fetch_add(count);
    counters.checkpoint_bytes.fetch_add(count * kernel::PAGE_SIZE);
    return {};
  });
  if (!copied) return std::unexpected(copied.error());
  if (auto r = data.set_len(uint64_t{state->working_extent} * kernel::PAGE_SIZE); !r) {
    return std::unexpected(r.error());
  }
  if (shared_->sync != SyncMode::Off) {
    if (auto r = sync_by_mode(shared_->sync, data, counters); !r) return std::unexpected(r.error());
    counters.checkpoint_data_syncs.fetch_add(1);
  }
  // Each copy must read back as the image its frame held, which was checked
  // against its frame and verified as its page when it was read. The pages
  // read between the copies are not compared.
  uint8_t* run_bytes = at_least(checkpoint_run_, RUN_PAGES * kernel::PAGE_SIZE);
  auto read_back = logged.for_each_span([&](size_t first, size_t count) -> KResult<void> {
    const uint32_t start = logged.page_nos[first];
    const size_t pages = logged.page_nos[first + count - 1] - start + 1;
    std::span<uint8_t> bytes(run_bytes, pages * kernel::PAGE_SIZE);
    if (auto r = data.read_exact_at(bytes, uint64_t{start} * kernel::PAGE_SIZE); !r) return r;
    for (size_t i = first; i < first + count; ++i) {
      const size_t at = size_t{logged.page_nos[i] - start} * kernel::PAGE_SIZE;
      if (!std::ranges::equal(bytes.subspan(at, kernel::PAGE_SIZE), logged.image(i))) {
        return wal_refusal("checkpoint read-back mismatch");
      }
    }
    return {};
  });
  if (!read_back) return std::unexpected(read_back.error());

  auto meta_entry = state->index.find(0);
  if (meta_entry == state->index.end()) return wal_refusal("checkpoint lacks metadata");
  auto meta_frame = read_wal_frame(wal, meta_entry->second.offset, meta_entry->second.crc);
  if (!meta_frame) return std::unexpected(meta_frame.error());
  auto meta = parse_checkpoint_metadata(meta_frame->body(), 0);
  if (!meta) return std::unexpected(meta.error());
  auto order = choose_metadata_copy(data);
  if (!order) return std::unexpected(order.error());
  for (uint32_t copy : {order->first, order->second}) {
    auto image = write_checkpoint_metadata(*meta, copy);
    if (auto r = data.write_all_at(image, uint64_t{copy} * kernel::PAGE_SIZE); !r) {
      return std::unexpected(r.error());
    }
    counters.checkpoint_bytes.fetch_add(kernel::PAGE_SIZE);
    // The first copy is durable before the second is overwritten, so one
    // valid copy survives a crash at any moment.
    if (copy == order->first && shared_->sync != SyncMode::Off) {
      if (auto r = sync_by_mode(shared_->sync, data, counters); !r) return std::unexpected(r.error());
      counters.checkpoint_meta_syncs.fetch_add(1);
    }
    auto written = read_data_page(data, copy);
    if (!written) return std::unexpected(written.error());
    if (*written != image) return wal_refusal("checkpoint metadata read-back mismatch");
    if (auto again = parse_checkpoint_metadata(*written, copy); !again) return std::unexpected(again.error());
  }

  // The log is not cut: the next transaction is written from its start over
  // the frames just copied home. A frame left past the new end belongs to a
  // transaction this checkpoint covered, whose sequence lies below every new
  // one, so a replay ends the log at it as it ends a torn tail. The file
  // keeps its length and its cached pages, and a sync of the log need not
  // commit a new length.
  auto length = wal.len();
  if (!length) return std::unexpected(length.error());
  if (!log_kept(*state, *length)) {
    if (auto r = wal.set_len(0); !r) return std::unexpected(r.error());
  }
  // The trail's new epoch is made before the state changes: the empty log's
  // state is installed whole or, when memory runs out, not at all.
  shared_->trail.emptied(meta->root);
  state->index.clear();
  state->transaction_pages.clear();
  state->transaction_checksum = 0;
  state->append_position = state->durable_end = 0;
  state->checkpoint_sequence = meta->covered_sequence;
  // What the log held is durable in the data file now: nothing in the log
  // is acknowledged until its next sync.
  state->acknowledged = {};
  if (auto r = write_publication_hint(*shared_, *state, state->next_sequence - 1, 0); !r) {
    return std::unexpected(r.error());
  }
  counters.checkpoints.fetch_add(1);
  return true;
}

}  // namespace dravino::engine::store::pagewal
