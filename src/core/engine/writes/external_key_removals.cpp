#include "core/engine/writes/external_key_removals.h"

#include <algorithm>
#include <cstring>

#include "core/engine/database/database.h"
#include "core/engine/database/external_keys.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::writes {

ExternalKeyRemovals::ExternalKeyRemovals(uint32_t collection)
    : collection_(collection), prefix_(database::external_key_mapping_key(collection, {})) {}

void ExternalKeyRemovals::add(std::string_view key) {
  uint8_t lead[8] = {};
  if (!key.empty()) std::memcpy(lead, key.data(), std::min<size_t>(key.size(), 8));
  const uint64_t head = kernel::load_be<uint64_t>(lead);
  const size_t offset = bytes_.size();
  const size_t size = prefix_.size() + key.size();
  bytes_.insert(bytes_.end(), prefix_.begin(), prefix_.end());
  const auto* text = reinterpret_cast<const uint8_t*>(key.data());
  bytes_.insert(bytes_.end(), text, text + key.size());
  held_.push_back(Held{head, static_cast<uint32_t>(offset), static_cast<uint32_t>(size)});
}

Result<void> ExternalKeyRemovals::flush(database::Database& db) {
  if (held_.empty()) return {};
  // The mappings share their prefix and hold their key's bytes unescaped
  // after it, so the tree orders them as their keys' bytes; the heads
  // settle all but keys that agree in their first eight bytes (a shorter
  // key's head is padded with zeros, so equal heads still need the bytes).
  const uint8_t* bytes = bytes_.data();
  const size_t skip = prefix_.size();
  std::ranges::sort(held_, [bytes, skip](const Held& a, const Held& b) {
    if (a.head != b.head) return a.head < b.head;
    return std::lexicographical_compare(bytes + a.offset + skip, bytes + a.offset + a.size, bytes + b.offset + skip,
                                        bytes + b.offset + b.size);
  });
  for (const Held& h : held_) sorted_.emplace_back(bytes + h.offset, h.size);
  auto removed = db.gated_remove_each(sorted_);
  held_.clear();
  bytes_.clear();
  sorted_.clear();
  if (!removed) db.poison();
  return removed;
}

}  // namespace dravino::engine::writes
