// The checkpoint of PageWalStore: copies every logged page into "data",
// syncs and reads the copies back, rewrites both metadata copies one after
// the other (the older or damaged one first, synced before the second is
// touched) and empties the log. A crash at any point leaves either the whole
// log or a data file whose metadata covers it.
#include <algorithm>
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
  KResult<bool> acquire(const std::filesystem::path& directory) {
    for (const auto& name : reader_lock_names()) {
      auto file = kernel::open_existing_read_only(directory / name);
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

// The logged pages a checkpoint copies, ascending, each with the image its
// frame held: read from the log once, written home in runs of neighbouring
// pages, and kept to compare the data file's copies with. The log never
// holds more than WAL_CAP of frames, which bounds what is kept.
struct LoggedPages {
  std::vector<uint32_t> page_nos;
  std::span<const WalFrame> frames;

  kernel::PageBytes image(size_t i) const { return frames[i].body(); }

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
};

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

}  // namespace

KResult<bool> PageWalStore::checkpoint() {
  if (poisoned_) return std::unexpected(KernelError::store_poisoned());
  if (!shared_) return std::unexpected(KernelError::read_only());
  auto done = run_checkpoint();
  if (!done) poisoned_ = true;
  return done;
}

KResult<bool> PageWalStore::run_checkpoint() {
  ReaderExclusion readers;
  auto free = readers.acquire(directory_);
  if (!free || !*free) return free;
  if (shared_->active_snapshots->load() != 0) return false;

  auto state = shared_->lock();
  if (state->append_position != state->durable_end) return wal_refusal("checkpoint with unpublished pages");
  if (!state->hint_current) {
    return wal_refusal("checkpoint requires a current publication hint; rollback or reopen");
  }
  if (state->append_position == 0) return true;

  kernel::Pager& data = *shared_->data;
  kernel::Pager& wal = *shared_->wal;
  auto& counters = shared_->counters;
  // The frames are read into the commit's frame buffer, idle between
  // commits, whose memory is already touched (commit.cpp keeps it).
  std::vector<WalFrame>& frames = commit_frames_;
  if (frames.size() < state->index.size()) frames.resize(state->index.size());
  LoggedPages logged;
  logged.page_nos.reserve(state->index.size());
  logged.frames = frames;
  for (const auto& [page_no, entry] : state->index) {
    if (page_no == 0) continue;
    auto frame = logged_image(wal, page_no, entry);
    if (!frame) return std::unexpected(frame.error());
    frames[logged.page_nos.size()] = *frame;
    logged.page_nos.push_back(page_no);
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
  // against its frame and verified as its page when it was read.
  std::vector<uint8_t> run_bytes(RUN_PAGES * kernel::PAGE_SIZE);
  auto read_back = logged.for_each_run([&](size_t first, size_t count) -> KResult<void> {
    std::span<uint8_t> bytes(run_bytes.data(), count * kernel::PAGE_SIZE);
    if (auto r = data.read_exact_at(bytes, uint64_t{logged.page_nos[first]} * kernel::PAGE_SIZE); !r) return r;
    for (size_t i = 0; i < count; ++i) {
      if (!std::ranges::equal(bytes.subspan(i * kernel::PAGE_SIZE, kernel::PAGE_SIZE), logged.image(first + i))) {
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

  if (auto r = wal.set_len(0); !r) return std::unexpected(r.error());
  state->index.clear();
  state->published_index = std::make_shared<const WalIndex>();
  state->unpublished.clear();
  state->transaction_pages.clear();
  state->transaction_checksum = 0;
  state->append_position = state->durable_end = 0;
  state->checkpoint_sequence = meta->covered_sequence;
  // What the log held is durable in the data file now, and the cut is not
  // synced: nothing in the log is acknowledged until its next sync.
  state->acknowledged = {};
  if (auto r = write_publication_hint(*shared_, *state, state->next_sequence - 1, 0); !r) {
    return std::unexpected(r.error());
  }
  counters.checkpoints.fetch_add(1);
  return true;
}

}  // namespace dravino::engine::store::pagewal
