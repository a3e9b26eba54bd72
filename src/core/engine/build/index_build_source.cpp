/*
 * Cuts a sorted stream of index entries into steps of bounded size for the bulk loader, and finds
 * repeated values by comparing neighbours. The loader pulls records until the feed ends. An end at
 * the limit keeps one record aside, and next_step reopens the feed with it; an error, a duplicate
 * or an exhausted merge ends it for good.
 */
#include "core/engine/build/index_build_source.h"

#include <algorithm>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/store/scalar_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::build {

UniqueKeyCheck::UniqueKeyCheck(uint64_t index_id, store::Kind kind)
    : prefix_(catalog::keyspace_prefix(catalog::tag::SCALAR_INDEX, index_id)), kind_(kind) {}

Result<bool> UniqueKeyCheck::admit(std::span<const uint8_t> posting_key) {
  if (!kernel::has_prefix(posting_key, prefix_)) return std::unexpected(Error::corrupt("sorted scalar key prefix"));
  auto rest = posting_key.subspan(prefix_.size());
  auto decoded = store::ScalarKey::decode(kind_, rest);
  if (!decoded) return std::unexpected(decoded.error());
  // Bytes after the value are left out, so postings of different rows with one value compare
  // equal.
  auto value = rest.first(decoded->length);
  if (value.size() == 1 && value[0] == 0x00) {
    has_last_ = false;
    return true;
  }
  if (has_last_ && std::ranges::equal(value, last_)) return false;
  last_.assign(value.begin(), value.end());
  has_last_ = true;
  return true;
}

std::optional<kernel::BulkRecord> IndexBuildSource::end() {
  ended_ = true;
  return std::nullopt;
}

bool IndexBuildSource::next_step() {
  if (!has_pending_) return false;
  charged_ = 0;
  ended_ = false;
  resume_ = true;
  return true;
}

std::optional<kernel::BulkRecord> IndexBuildSource::next() {
  if (ended_) return std::nullopt;
  SortRecord r;
  if (resume_) {
    // The count is 0 here, so this record cannot be held back again and the buffers it points into
    // stay intact.
    resume_ = false;
    has_pending_ = false;
    r = SortRecord{pending_key_, pending_value_};
  } else {
    auto record = merge_.next();
    if (!record) {
      error_ = std::move(record.error());
      return end();
    }
    if (!*record) return end();
    r = **record;
  }
  uint64_t cost = r.key.size() + r.value.size() + 8;
  // Testing the cost first keeps the subtraction from wrapping. With limit 100 and 90 charged, a
  // cost of 20 is held back.
  if (charged_ > 0 && (cost > limit_ || charged_ > limit_ - cost)) {
    pending_key_.assign(r.key.begin(), r.key.end());
    pending_value_.assign(r.value.begin(), r.value.end());
    has_pending_ = true;
    return end();
  }
  charged_ += cost;
  // A held-back record has not come this far, so it is checked once, when handed over.
  if (unique_ != nullptr) {
    auto admitted = unique_->admit(r.key);
    if (!admitted) {
      error_ = std::move(admitted.error());
      return end();
    }
    if (!*admitted) {
      duplicate_ = true;
      return end();
    }
  }
  return kernel::BulkRecord{r.key, r.value};
}

std::optional<SortRecord> IndexBuildSource::pending() const {
  if (!has_pending_) return std::nullopt;
  return SortRecord{pending_key_, pending_value_};
}

}  // namespace dravino::engine::build
