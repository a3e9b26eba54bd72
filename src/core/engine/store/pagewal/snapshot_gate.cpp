#include "core/engine/store/pagewal/snapshot_gate.h"

namespace dravino::engine::store::pagewal {

SnapshotGate::Entry& SnapshotGate::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

void SnapshotGate::Entry::release() {
  if (gate_ != nullptr) std::exchange(gate_, nullptr)->leave();
}

SnapshotGate::Closure::~Closure() {
  if (gate_ != nullptr) gate_->open();
}

std::optional<SnapshotGate::Entry> SnapshotGate::enter(uint64_t limit) {
  uint64_t seen = state_.load();
  for (;;) {
    if ((seen & CLOSED) != 0) {
      state_.wait(seen);
      seen = state_.load();
      continue;
    }
    if (seen >= limit) return std::nullopt;
    if (state_.compare_exchange_weak(seen, seen + 1)) return Entry(this);
  }
}

void SnapshotGate::leave() {
  // The last one out of a closed gate wakes its closer.
  if (state_.fetch_sub(1) - 1 == CLOSED) state_.notify_all();
}

std::optional<SnapshotGate::Closure> SnapshotGate::try_close() {
  uint64_t seen = 0;
  if (state_.compare_exchange_strong(seen, CLOSED)) return Closure(this);
  if (seen == CLOSED) return Closure(nullptr);
  return std::nullopt;
}

SnapshotGate::Closure SnapshotGate::close() {
  for (uint64_t seen = state_.fetch_or(CLOSED) | CLOSED; seen != CLOSED; seen = state_.load()) state_.wait(seen);
  return Closure(this);
}

void SnapshotGate::open() {
  state_.fetch_and(~CLOSED);
  state_.notify_all();
}

}  // namespace dravino::engine::store::pagewal
