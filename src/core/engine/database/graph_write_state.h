// What the graph side of the writes remembers between calls of one handle.
//
// FreshEntities: per collection, the sequences this handle created since it
// opened or last rolled back ([first, end), handed out in increasing order
// by the handle, the only writer) and those of them deleted since. An edge
// check may accept a fresh entity without reading its row. Commit keeps it;
// rollback empties it, and the end of a collection's drop forgets that
// collection.
//
// EndpointSetState: whether this database keeps endpoint sets, decided once
// per handle when its header does not say so, and the endpoint-set members
// the open transaction already wrote (at most 8192; emptied by commit and
// rollback).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::database {

class FreshEntities {
 public:
  // A new entity of this handle.
  void record_created(uint32_t collection, uint64_t sequence);
  // A deleted row; nothing unless the handle created it.
  void note_deleted_row(uint64_t sequence, uint32_t collection);
  bool is_fresh(const store::EntityId& entity) const;
  void forget_collection(uint32_t collection) { entries_.erase(collection); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    uint64_t first = 0;
    uint64_t end = 0;
    std::set<uint64_t> deleted;
  };
  std::map<uint32_t, Entry> entries_;
};

enum class EndpointDecision : uint8_t { NotKept = 0, Kept = 1, Undecided = 2 };

struct EndpointSetState {
  static constexpr size_t MEMO_LIMIT = 8192;

  EndpointDecision decision = EndpointDecision::Undecided;
  std::set<std::vector<uint8_t>> memo;
};

}  // namespace dravino::engine::database
