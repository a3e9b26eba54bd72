// The feed from an index sort's merge into the kernel's bulk loader, and the
// unique-key check of a sorted index build. A build bulk-loads one step's
// worth of entries through IndexBuildSource, then appends the next steps'
// to the tree's right edge (or writes the rest entry by entry), each
// starting with the record the feed held back and keeping the same
// UniqueKeyCheck, so that a duplicate pair split between two steps still
// meets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/build/index_sort.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "core/kernel/bulk.h"

namespace dravino::engine::build {

// Compares each posting's ScalarKey with the last non-NULL one seen. The
// postings of a scalar index arrive in key order, so equal values meet.
class UniqueKeyCheck {
 public:
  // `kind`: what the index's keys encode (Text for an expression index).
  UniqueKeyCheck(uint64_t index_id, store::Kind kind);

  // False when the posting repeats the last non-NULL value; a NULL value
  // never conflicts and is forgotten. A key outside the index fails Corrupt
  // "sorted scalar key prefix"; a ScalarKey that does not decode fails as
  // the decoder reports.
  Result<bool> admit(std::span<const uint8_t> posting_key);

 private:
  std::vector<uint8_t> prefix_;
  store::Kind kind_;
  std::vector<uint8_t> last_;
  bool has_last_ = false;
};

class IndexBuildSource final : public kernel::BulkSource {
 public:
  // Hands records over while the running count of their sizes (key + value
  // + 8) stays within `limit`, the first record always; the first past it
  // is held back and ends the feed. With `unique`, a duplicate value ends
  // the feed too. Both outlive the source.
  IndexBuildSource(IndexSortMerge& merge, uint64_t limit, UniqueKeyCheck* unique)
      : merge_(merge), limit_(limit), unique_(unique) {}

  std::optional<kernel::BulkRecord> next() override;

  // Opens the next step when the last one ended at the limit: the count
  // restarts and the held-back record comes first. False when the feed
  // ended otherwise (the merge exhausted, an error, a duplicate).
  bool next_step();

  // Why the feed ended early: a failure to read the merge or to decode a
  // key, or a duplicate value.
  const std::optional<Error>& error() const { return error_; }
  bool duplicate() const { return duplicate_; }
  // The record held back at the limit; the rest of the merge follows it.
  std::optional<SortRecord> pending() const;
  uint64_t charged() const { return charged_; }

 private:
  std::optional<kernel::BulkRecord> end();

  IndexSortMerge& merge_;
  uint64_t limit_;
  UniqueKeyCheck* unique_;
  uint64_t charged_ = 0;
  bool ended_ = false;
  bool duplicate_ = false;
  bool has_pending_ = false;
  bool resume_ = false;  // hand the pending record over first
  std::vector<uint8_t> pending_key_;
  std::vector<uint8_t> pending_value_;
  std::optional<Error> error_;
};

}  // namespace dravino::engine::build
