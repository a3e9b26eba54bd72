// An ordered map of keys to values read through the text readers' TreeReader,
// for the parts of the text index that only read records: fixtures put the
// records a test needs, and the counters show how often the readers went to
// the tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/index/text/tree_reader.h"

namespace dravino::testing {

class MemoryTree final : public engine::index::text::TreeReader {
 public:
  using Bytes = std::vector<uint8_t>;

  void put(std::span<const uint8_t> key, std::span<const uint8_t> value) {
    entries_[Bytes(key.begin(), key.end())] = Bytes(value.begin(), value.end());
  }

  engine::Result<std::optional<Bytes>> get(std::span<const uint8_t> key) override {
    ++gets;
    const auto it = entries_.find(Bytes(key.begin(), key.end()));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  engine::Result<void> seek(std::span<const uint8_t> key) override {
    ++seeks;
    walk_ = entries_.lower_bound(Bytes(key.begin(), key.end()));
    return {};
  }

  engine::Result<std::optional<kernel::TreeEntry>> next() override {
    if (walk_ == entries_.end()) return std::nullopt;
    kernel::TreeEntry entry{walk_->first, walk_->second};
    ++walk_;
    return entry;
  }

  uint64_t gets = 0;
  uint64_t seeks = 0;

 private:
  std::map<Bytes, Bytes> entries_;
  std::map<Bytes, Bytes>::const_iterator walk_ = entries_.end();
};

}  // namespace dravino::testing
