// ChangeCapture: what one write transaction tells the change feed. While it
// runs, the transaction records the collections and edge types it touched,
// the keys it put or deleted (every one of them, or none once there were more
// than 1024) and two counters of the statements that name no keys; at commit
// the service turns the capture into one event and resets it, and a rollback
// resets it too. Capture costs nothing while nobody listens: every recording
// operation first asks the subscriber count, which single mode never sets.
//
// A capture belongs to the one thread that holds the writer; only the
// subscriber count is shared, with the service that subscribes and drops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dravino::engine::store {

// The change feed's subscriber count, kept by the service; none in single
// mode, which counts as 0.
using SubscriberCount = std::shared_ptr<const std::atomic<uint64_t>>;

enum class ChangeKind : uint32_t { Put = 0, Delete = 1 };

struct KeyChange {
  std::vector<uint8_t> key;
  uint32_t collection = 0;
  ChangeKind kind = ChangeKind::Put;
  bool operator==(const KeyChange&) const = default;
};

inline constexpr size_t MAX_CAPTURED_KEYS = 1024;

class ChangeCapture {
 public:
  explicit ChangeCapture(SubscriberCount subscribers = nullptr) : subscribers_(std::move(subscribers)) {}

  bool listening() const { return subscribers_ && subscribers_->load(std::memory_order_acquire) > 0; }

  // After a put, or a delete that removed a row. Past 1024 key changes the
  // list is emptied for good and only the total keeps counting.
  void record(uint32_t collection, std::span<const uint8_t> key, ChangeKind kind);
  // After a link or unlink that changed an edge.
  void touch_edge_type(uint64_t edge_type);
  // After a statement that writes without naming keys, with its count of
  // affected rows.
  void note_statement(uint64_t rows_affected);
  // Back to the fresh state: nothing recorded, nothing changed.
  void reset();

  const std::vector<uint32_t>& collections() const { return collections_; }
  const std::vector<uint64_t>& edge_types() const { return edge_types_; }
  const std::vector<KeyChange>& keys() const { return keys_; }
  uint64_t keys_total() const { return keys_total_; }
  uint64_t unnamed_writes() const { return unnamed_writes_; }
  uint64_t rows_affected() const { return rows_affected_; }
  bool keys_truncated() const { return keys_truncated_; }
  // Whether a commit sends an event.
  bool changed() const { return changed_; }

 private:
  SubscriberCount subscribers_;
  std::vector<uint32_t> collections_;
  std::vector<uint64_t> edge_types_;
  std::vector<KeyChange> keys_;
  uint64_t keys_total_ = 0;
  uint64_t unnamed_writes_ = 0;
  uint64_t rows_affected_ = 0;
  bool keys_truncated_ = false;
  bool changed_ = false;
};

}  // namespace dravino::engine::store
