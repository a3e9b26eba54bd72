#include "lang/gql/stage_schema.h"

#include <algorithm>

namespace dravino::lang::gql {

const Lineage* find_lineage(std::span<const LineageEntry> records, uint16_t slot) {
  for (const LineageEntry& record : records) {
    if (record.slot == slot) return &record.lineage;
  }
  return nullptr;
}

bool StageSchema::visible(uint16_t slot) const {
  return std::find(exists_local.begin(), exists_local.end(), slot) == exists_local.end();
}

std::vector<std::optional<std::string>> StageSchema::slot_names() const {
  std::vector<std::optional<std::string>> names;
  names.reserve(slots.size());
  for (const SlotEntry& entry : slots) names.push_back(entry.name);
  return names;
}

}  // namespace dravino::lang::gql
