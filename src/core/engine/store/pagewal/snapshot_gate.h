// SnapshotGate: the snapshots of this process that read a shared state's
// files, as a checkpoint of that state must know them. A snapshot is inside
// the gate while it may read a page; a checkpoint closes the gate, and runs
// only when nobody is inside; while it is closed, snapshots that come wait
// outside. A fixed snapshot stays inside for its life, a reader that
// follows the writer's commits only while it reads.
//
// Fixed snapshots are counted in one atomic word beside the closed bit;
// they come and go rarely. A follower enters through a seat of its own, a
// flag on a cache line of its own, so that readers on many threads going in
// and out at every call write no line they share: going in costs a store
// and a look at the word, which only closers write.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace dravino::engine::store::pagewal {

class SnapshotGate {
 public:
  // The seats of followers, one each (a follower is a kept reader, at most
  // one per reader slot).
  static constexpr size_t SEATS = 8;

  // A place inside, given up when the object ends.
  class Entry {
   public:
    Entry(Entry&& other) noexcept
        : gate_(std::exchange(other.gate_, nullptr)), seat_(other.seat_) {}
    Entry& operator=(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { release(); }
    void release();

   private:
    friend class SnapshotGate;
    static constexpr size_t COUNTED = SEATS;
    Entry(SnapshotGate* gate, size_t seat) : gate_(gate), seat_(seat) {}
    SnapshotGate* gate_;
    size_t seat_;  // COUNTED: a place in the count
  };

  // The gate closed, opened again when the object ends; a closure taken
  // while the gate was already closed (by the same closer) opens nothing.
  class Closure {
   public:
    Closure(Closure&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Closure(const Closure&) = delete;
    Closure& operator=(const Closure&) = delete;
    Closure& operator=(Closure&&) = delete;
    ~Closure();

   private:
    friend class SnapshotGate;
    explicit Closure(SnapshotGate* gate) : gate_(gate) {}
    SnapshotGate* gate_;
  };

  // A counted place: waits while the gate is closed; none when `limit`
  // counted snapshots are inside.
  std::optional<Entry> enter(uint64_t limit);
  // Seat `seat` (below SEATS), which nobody else holds: waits while the gate
  // is closed.
  Entry sit(size_t seat);
  // Closes the gate when nobody is inside; none otherwise.
  std::optional<Closure> try_close();
  // Closes the gate to newcomers at once and waits until everyone inside
  // has left. Whoever holds a place inside must not call it.
  Closure close();
  uint64_t inside() const;

 private:
  static constexpr uint64_t CLOSED = uint64_t{1} << 63;
  struct alignas(64) Seat {
    std::atomic<uint32_t> taken{0};
  };
  void leave();
  void stand(size_t seat);
  bool seats_empty() const;
  void open();

  alignas(64) std::atomic<uint64_t> state_{0};
  std::array<Seat, SEATS> seats_;
};

}  // namespace dravino::engine::store::pagewal
