// The group table of a hashed fold: each group's accumulator states under
// its key, found by hashing the key's class in the scalar value order (Int
// 3, Real 3.0 and, for 0, both Real zeros are one key), and handed out at
// the end in ascending key order, as an ordered map would hold them. A
// group keeps the key value that opened it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/query/aggregate/accumulator.h"
#include "core/engine/query/aggregate/group_charges.h"
#include "core/engine/query/aggregate/scalar_value.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::aggregate {

// A key's class: equal for two values exactly when compare_scalar_values
// finds them equal. Text borrows the value's bytes.
struct GroupKeyClass {
  enum class Tag : uint8_t { Null, Bool, Whole, Real, Text };
  Tag tag = Tag::Null;
  uint64_t bits = 0;  // the bool, the whole number, or a Real's bit pattern
  std::string_view text;

  static GroupKeyClass of(const ScalarValue& value);
  static GroupKeyClass of(const store::ScalarField& field);  // Missing and Null as Null
  bool operator==(const GroupKeyClass&) const = default;
};

class GroupTable {
 public:
  // The states of the group whose key is of `key`'s class; null when none.
  std::vector<AccumulatorState>* find(const GroupKeyClass& key);
  // Opens a group whose key's class is not in the table yet.
  std::vector<AccumulatorState>& insert(ScalarValue key, std::vector<AccumulatorState> states);
  // Every group, in ascending key order; the table is left empty.
  std::vector<OpenGroup> take_in_key_order();

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  // A group's place in groups_ and its key's hash; kEmpty marks a free
  // slot.
  struct Slot {
    uint64_t hash = 0;
    uint32_t group = kEmpty;
  };
  void grow();

  std::vector<OpenGroup> groups_;
  std::vector<Slot> slots_;  // open addressing, a power of two long
};

// What a hashed fold gathers as it walks: the keyless group of a plan
// without group key, the keyed groups, and how many it opened.
struct HashedGroups {
  std::optional<std::vector<AccumulatorState>> keyless;
  GroupTable table;
  uint64_t opened = 0;

  // The keyless group, opened for one Groups unit when it is new.
  run::QueryResult<std::vector<AccumulatorState>*> keyless_group(GroupCharges& charges,
                                                                 std::span<const CompiledAccumulator> accumulators);
};

}  // namespace dravino::engine::query::aggregate
