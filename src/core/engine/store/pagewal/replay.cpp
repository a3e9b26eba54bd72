#include "core/engine/store/pagewal/replay.h"

#include <algorithm>
#include <variant>

#include "core/engine/store/pagewal/publication_hint.h"
#include "core/engine/store/pagewal/wal_refusal.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

namespace {

// The metadata that a transaction's page-0 image carries.
struct TransactionMeta {
  uint32_t root = 0;
  uint32_t free_head = 0;
  uint64_t managed_bytes = UNBOUNDED;
};

class Replay {
 public:
  Replay(kernel::Pager& data, kernel::Pager& wal) : data_(data), wal_(wal) {}

  KResult<WalState> run(std::optional<uint64_t> bound, kernel::Pager* hint_file);

 private:
  // A frame that fails in a way a crash can leave behind: the log may end here.
  struct Tail {
    KernelError error;
  };
  using Step = std::expected<void, std::variant<KernelError, Tail>>;

  Step frame(uint64_t offset);
  Step image(const WalFrame& f, uint64_t offset);
  Step commit(const WalFrame& f, uint64_t offset);
  KResult<bool> committed_history_follows(uint64_t offset, uint64_t length);
  // Whether the transaction that a bad or missing frame at `offset` belongs
  // to (the one expected next) was acknowledged. One the checkpoint covers
  // needs nothing from the log.
  bool acknowledged(uint64_t offset) const {
    return offset < acknowledged_.wal_end && expected_ <= acknowledged_.sequence && expected_ > covered_;
  }
  // Whether the log began before the checkpoint and has not yet reached
  // the checkpoint's own transaction.
  bool short_of_checkpoint() const { return any_frame_ && first_sequence_ <= covered_ && !covered_seen_; }
  // Reads a log written over by the generation after the checkpoint as empty.
  void forget_log();

  kernel::Pager& data_;
  kernel::Pager& wal_;
  std::optional<CheckpointMeta> record_;
  DatabaseId identity_{};
  uint64_t features_ = FEATURE_COMPACT_RECORDS;
  uint64_t covered_ = 0;
  uint64_t expected_ = 1;
  bool any_frame_ = false;
  uint64_t first_sequence_ = 0;
  bool covered_seen_ = false;
  WalIndex committed_;
  WalIndex pending_;
  std::optional<TransactionMeta> pending_meta_;
  uint32_t checksum_ = 0;
  uint32_t pages_ = 0;  // the data file's whole pages
  uint32_t extent_ = 0;
  uint64_t durable_end_ = 0;
  std::optional<uint64_t> last_sequence_;
  TransactionMeta last_meta_;
  Acknowledgment acknowledged_;
};

KResult<WalState> Replay::run(std::optional<uint64_t> bound, kernel::Pager* hint_file) {
  auto record = read_checkpoint_metadata(data_);
  if (!record) return std::unexpected(record.error());
  record_ = *record;
  uint64_t length;
  if (bound) {
    length = *bound;
  } else {
    auto l = wal_.len();
    if (!l) return std::unexpected(l.error());
    length = *l;
  }
  if (length > WAL_CAP) return wal_refusal("WAL exceeds pilot bounded lookup allowance");
  if (length > 0 && !record_) return wal_refusal("WAL ownership/history lacks checkpoint metadata");
  auto data_length = data_.len();
  if (!data_length) return std::unexpected(data_length.error());
  if (*data_length >= (uint64_t{1} << 44)) return std::unexpected(KernelError::too_large());

  if (record_) {
    identity_ = record_->identity;
    features_ = record_->features;
    covered_ = record_->covered_sequence;
    last_meta_ = {record_->root, record_->free_head, record_->managed_bytes};
  }
  if (bound) {
    acknowledged_ = {UINT64_MAX, *bound};
  } else if (hint_file && record_) {
    // An acknowledgment of an older log generation names a sequence below
    // every transaction of this one, so it acknowledges nothing here.
    auto acknowledged = read_acknowledgment(*hint_file, identity_);
    if (!acknowledged) return std::unexpected(acknowledged.error());
    acknowledged_ = *acknowledged;
  }
  if (covered_ == UINT64_MAX) return std::unexpected(KernelError::too_large());
  expected_ = covered_ + 1;
  uint64_t pages = *data_length / kernel::PAGE_SIZE;
  pages_ = static_cast<uint32_t>(pages);
  extent_ = pages_;

  uint64_t o = 0;
  for (; o + FRAME_SIZE <= length; o += FRAME_SIZE) {
    Step step = frame(o);
    if (step) continue;
    if (auto* hard = std::get_if<KernelError>(&step.error())) return std::unexpected(*hard);
    const KernelError& bad = std::get<Tail>(step.error()).error;
    if (acknowledged(o)) return std::unexpected(bad);
    auto follows = committed_history_follows(o + FRAME_SIZE, length);
    if (!follows) return std::unexpected(follows.error());
    if (*follows) return std::unexpected(bad);
    if (short_of_checkpoint()) {
      // A commit after the checkpoint was acknowledged, so this log holds
      // it past the bad frame: the log was continued after the checkpoint
      // rather than written over.
      if (acknowledged_.sequence > covered_) return std::unexpected(bad);
      forget_log();
    }
    break;
  }
  // The log ends (cut short, or frames never written) before a transaction
  // that a sync made durable: frames were lost, not torn.
  if (acknowledged(o)) {
    return std::unexpected(KernelError::corrupt_wal(o, "WAL ends inside an acknowledged transaction"));
  }

  if (any_frame_ && !covered_seen_ && first_sequence_ <= covered_) {
    return wal_refusal("WAL predates the durable checkpoint");
  }
  bool partial_page = *data_length % kernel::PAGE_SIZE != 0;
  if (partial_page || pages < extent_) {
    bool covered_extent = durable_end_ > 0 && pages < extent_ && extent_ - pages <= committed_.size();
    for (uint64_t p = pages; covered_extent && p < extent_; ++p) {
      covered_extent = committed_.contains(static_cast<uint32_t>(p));
    }
    if (!covered_extent) return wal_refusal("incomplete data extent without committed WAL coverage");
  }
  uint64_t effective = last_sequence_ ? *last_sequence_ : covered_;
  if (effective == UINT64_MAX) return std::unexpected(KernelError::too_large());
  if (uint64_t{extent_} * kernel::PAGE_SIZE + durable_end_ > last_meta_.managed_bytes) {
    return std::unexpected(KernelError::resource_limit("persisted page-WAL cap exceeded"));
  }

  WalState state;
  state.identity = identity_;
  state.index = std::move(committed_);
  state.append_position = state.durable_end = durable_end_;
  state.next_sequence = effective + 1;
  state.managed_bytes = last_meta_.managed_bytes;
  state.features = features_;
  state.checkpoint_sequence = covered_;
  if (!bound) state.acknowledged = acknowledged_;
  state.published_index = std::make_shared<const WalIndex>(state.index);
  state.working_extent = state.published_extent = extent_;
  state.free_head = last_meta_.free_head;
  return state;
}

Replay::Step Replay::frame(uint64_t offset) {
  auto f = load_wal_frame(wal_, offset);
  if (!f) {
    if (f.error().kind() == KernelError::Kind::CorruptWal) return std::unexpected(Tail{f.error()});
    return std::unexpected(f.error());
  }
  if (f->identity() != identity_) return wal_refusal("WAL belongs to another database");
  uint64_t s = f->sequence();
  if (!any_frame_) {
    if (s < 1 || s > covered_ + 1) return wal_refusal("WAL starts beyond checkpoint history");
  } else if (s != expected_) {
    // Frames of an older log generation, past the end of this one.
    return std::unexpected(Tail{KernelError::corrupt_wal(0, "WAL transaction sequence")});
  }
  if (!any_frame_) {
    any_frame_ = true;
    first_sequence_ = s;
    expected_ = s;
  }
  switch (static_cast<FrameKind>(f->kind())) {
    case FrameKind::PageImage: return image(*f, offset);
    case FrameKind::Commit: return commit(*f, offset);
  }
  return wal_refusal("unknown WAL frame kind");
}

Replay::Step Replay::image(const WalFrame& f, uint64_t offset) {
  uint32_t p = f.page_no();
  if (p == 1) return wal_refusal("WAL image targets checkpoint-only metadata copy");
  if (auto v = kernel::Page::verify(f.body(), p, true); !v) return std::unexpected(v.error());
  if (p == 0) {
    auto meta = parse_checkpoint_metadata(f.body(), 0);
    if (!meta) return std::unexpected(meta.error());
    if (meta->identity != identity_ || meta->features != features_ ||
        meta->covered_sequence != f.sequence()) {
      return wal_refusal("WAL metadata identity/history mismatch");
    }
    pending_meta_ = TransactionMeta{meta->root, meta->free_head, meta->managed_bytes};
  }
  pending_[p] = check_wal_offset(offset, f);
  checksum_ = extend_transaction_checksum(checksum_, f);
  expected_ = f.sequence();
  return {};
}

Replay::Step Replay::commit(const WalFrame& f, uint64_t offset) {
  if (kernel::load_u32(f.body().data()) != checksum_) {
    // Past the covered transaction of a log that began before the
    // checkpoint, frames of the first transaction after it may be the
    // pieces of its write that landed where the log ends, its first frames
    // missing: that transaction never reached its sync.
    if (first_sequence_ <= covered_ && f.sequence() > covered_) {
      return std::unexpected(Tail{KernelError::corrupt_wal(0, "WAL transaction checksum")});
    }
    return wal_refusal("WAL transaction checksum");
  }
  uint32_t extent = f.extent();
  if (!pending_.empty() && pending_.rbegin()->first >= extent) {
    return wal_refusal("page beyond committed extent");
  }
  if (!pending_meta_) return wal_refusal("commit lacks transaction metadata");
  const TransactionMeta& meta = *pending_meta_;
  if (meta.root < 2 || meta.root >= extent) return wal_refusal("pilot root extent");
  if (meta.free_head != 0 && (meta.free_head < 2 || meta.free_head >= extent)) {
    return wal_refusal("free head outside file");
  }
  uint64_t s = f.sequence();
  if (s == covered_) {
    if (!record_ || meta.root != record_->root || meta.free_head != record_->free_head ||
        meta.managed_bytes != record_->managed_bytes) {
      return wal_refusal("WAL conflicts with checkpoint history");
    }
    covered_seen_ = true;
  }
  for (auto& [page, entry] : pending_) committed_[page] = entry;
  pending_.clear();
  if (s == UINT64_MAX) return std::unexpected(KernelError::too_large());
  extent_ = extent;
  expected_ = s + 1;
  checksum_ = 0;
  durable_end_ = offset + FRAME_SIZE;
  last_sequence_ = s;
  last_meta_ = meta;
  pending_meta_.reset();
  return {};
}

void Replay::forget_log() {
  // Nothing read counts: not its commits, nor its first frame's sequence.
  committed_.clear();
  pending_.clear();
  pending_meta_.reset();
  durable_end_ = 0;
  last_sequence_.reset();
  last_meta_ = {record_->root, record_->free_head, record_->managed_bytes};
  extent_ = pages_;
  any_frame_ = false;
}

// Past a bad frame, a commit frame of a later transaction than the one the
// frame belongs to can only have been written after that one's sync. Of a
// log that began before the checkpoint, only the first transaction after
// the checkpoint can have been under way: the frames of older generations
// that the log still holds carry lower sequences.
KResult<bool> Replay::committed_history_follows(uint64_t offset, uint64_t length) {
  const uint64_t under_way = std::max(expected_, covered_ + 1);
  for (uint64_t o = offset; o + FRAME_SIZE <= length; o += FRAME_SIZE) {
    auto f = load_wal_frame(wal_, o);
    if (!f) {
      if (f.error().kind() == KernelError::Kind::CorruptWal) continue;
      return std::unexpected(f.error());
    }
    if (f->kind() == static_cast<uint32_t>(FrameKind::Commit) && f->identity() == identity_ &&
        f->sequence() > under_way) {
      return true;
    }
  }
  return false;
}

}  // namespace

KResult<WalState> replay_wal(kernel::Pager& data, kernel::Pager& wal, std::optional<uint64_t> bound,
                             kernel::Pager* hint_file) {
  return Replay(data, wal).run(bound, hint_file);
}

}  // namespace dravino::engine::store::pagewal
