#include "core/engine/store/pagewal/snapshot_gate.h"

#include <algorithm>

namespace dravino::engine::store::pagewal {

SnapshotGate::Entry& SnapshotGate::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
    seat_ = other.seat_;
  }
  return *this;
}

void SnapshotGate::Entry::release() {
  if (gate_ == nullptr) return;
  SnapshotGate* gate = std::exchange(gate_, nullptr);
  if (seat_ == COUNTED) {
    gate->leave();
  } else {
    gate->stand(seat_);
  }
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
    if (state_.compare_exchange_weak(seen, seen + 1)) return Entry(this, Entry::COUNTED);
  }
}

// The seat is taken before the word is read, and a closer sets the word
// before it reads the seats (both sequentially consistent): of a follower
// sitting down and a closer, at least one sees the other.
SnapshotGate::Entry SnapshotGate::sit(size_t seat) {
  auto& taken = seats_[seat].taken;
  for (;;) {
    taken.store(1);
    const uint64_t seen = state_.load();
    if ((seen & CLOSED) == 0) return Entry(this, seat);
    stand(seat);
    state_.wait(seen);
  }
}

void SnapshotGate::leave() {
  // The last one out of a closed gate wakes its closer.
  if (state_.fetch_sub(1) - 1 == CLOSED) state_.notify_all();
}

void SnapshotGate::stand(size_t seat) {
  auto& taken = seats_[seat].taken;
  taken.store(0);
  // A closer that saw the seat taken waits on it.
  if ((state_.load() & CLOSED) != 0) taken.notify_all();
}

bool SnapshotGate::seats_empty() const {
  return std::ranges::all_of(seats_, [](const Seat& s) { return s.taken.load() == 0; });
}

std::optional<SnapshotGate::Closure> SnapshotGate::try_close() {
  uint64_t seen = 0;
  if (state_.compare_exchange_strong(seen, CLOSED)) {
    if (seats_empty()) return Closure(this);
    open();
    return std::nullopt;
  }
  if (seen == CLOSED) return Closure(nullptr);
  return std::nullopt;
}

SnapshotGate::Closure SnapshotGate::close() {
  for (uint64_t seen = state_.fetch_or(CLOSED) | CLOSED; seen != CLOSED; seen = state_.load()) state_.wait(seen);
  for (auto& seat : seats_) {
    while (seat.taken.load() != 0) seat.taken.wait(1);
  }
  return Closure(this);
}

uint64_t SnapshotGate::inside() const {
  return (state_.load() & ~CLOSED) +
         static_cast<uint64_t>(std::ranges::count_if(seats_, [](const Seat& s) { return s.taken.load() != 0; }));
}

void SnapshotGate::open() {
  state_.fetch_and(~CLOSED);
  state_.notify_all();
}

}  // namespace dravino::engine::store::pagewal
