/*
 * Keeps the slot table of one stage: appending slots, finding them by name among those still
 * visible, and recording lineage and dropped names beside them. A slot's number is its position in
 * `slots`, and the other records refer to slots by that number, so entries must not be removed or
 * reordered.
 */
#include "lang/gql/stage_schema.h"

#include <algorithm>

#include <fmt/format.h>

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

LangResult<uint16_t> StageSchema::bind(SlotEntry entry) {
  // With 65,535 slots the highest number is 65,534, so the slot count itself still fits the
  // uint16_t `end` of slot_nullability.
  constexpr size_t kMaxSlots = 65535;
  if (entry.name) {
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      if (slots[slot].name == entry.name && visible(static_cast<uint16_t>(slot))) {
        return std::unexpected(
            LangError::sql(fmt::format("variable `{}` is already bound in this stage", *entry.name), "42712"));
      }
    }
  }
  if (slots.size() >= kMaxSlots) {
    return std::unexpected(LangError::unsupported(fmt::format("a GQL stage binds at most {} slots", kMaxSlots)));
  }
  slots.push_back(std::move(entry));
  return static_cast<uint16_t>(slots.size() - 1);
}

void forget_slot(StageSchema& schema, uint16_t slot, Lineage lineage) {
  // Erasing first keeps one entry per slot; find_lineage returns the first match and would
  // otherwise answer the stale one.
  std::erase_if(schema.lineage, [&](const LineageEntry& entry) { return entry.slot == slot; });
  schema.lineage.push_back(LineageEntry{slot, std::move(lineage)});
}

void note_free_variable(StageSchema& schema, std::string name, uint16_t stage) {
  for (size_t slot = 0; slot < schema.slots.size(); ++slot) {
    // A name held only by a hidden EXISTS or CALL local does not stop the record.
    if (schema.slots[slot].name == name && schema.visible(static_cast<uint16_t>(slot))) return;
  }
  for (const DroppedName& dropped : schema.dropped_names) {
    if (dropped.name == name) return;
  }
  schema.dropped_names.push_back(DroppedName{std::move(name), stage});
}

std::vector<bool> StageSchema::slot_nullability(uint16_t first, uint16_t end) const {
  std::vector<bool> out;
  // `at` throws when `end` runs past the table; `first` >= `end` gives an empty result.
  for (uint16_t slot = first; slot < end; ++slot) out.push_back(slots.at(slot).nullable);
  return out;
}

std::vector<std::optional<std::string>> StageSchema::slot_names() const {
  std::vector<std::optional<std::string>> names;
  names.reserve(slots.size());
  for (const SlotEntry& entry : slots) names.push_back(entry.name);
  return names;
}

}  // namespace dravino::lang::gql
