// SnapshotGate: the snapshots of this process that read a shared state's
// files, as a checkpoint of that state must know them. A snapshot is inside
// the gate while it may read a page; a checkpoint closes the gate, and runs
// only when nobody is inside; while it is closed, snapshots that come wait
// outside. A fixed snapshot stays inside for its life, a reader that
// follows the writer's commits only while it reads.
//
// One atomic word: the count inside and a closed bit. Entering and leaving
// cost one atomic operation each; only a closed gate makes anyone wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace dravino::engine::store::pagewal {

class SnapshotGate {
 public:
  // A place inside, given up when the object ends.
  class Entry {
   public:
    Entry(Entry&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Entry& operator=(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { release(); }
    void release();

   private:
    friend class SnapshotGate;
    explicit Entry(SnapshotGate* gate) : gate_(gate) {}
    SnapshotGate* gate_;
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

  // Waits while the gate is closed; none when `limit` snapshots are inside.
  std::optional<Entry> enter(uint64_t limit);
  // Closes the gate when nobody is inside; none otherwise.
  std::optional<Closure> try_close();
  // Closes the gate to newcomers at once and waits until everyone inside
  // has left. Whoever holds a place inside must not call it.
  Closure close();
  uint64_t inside() const { return state_.load() & ~CLOSED; }

 private:
  static constexpr uint64_t CLOSED = uint64_t{1} << 63;
  void leave();
  void open();

  std::atomic<uint64_t> state_{0};
};

}  // namespace dravino::engine::store::pagewal
