// PlanCache: the compiled statements of one handle's recent query texts,
// so that a text sent again is re-bound rather than parsed and compiled.
// An entry is keyed by the exact text bytes (no normalisation: case, blanks
// and comments count) and the catalog generation it was compiled under; a
// hit moves the statement out, so two runs never share one. Bounded by 64
// entries and 262,144 text bytes, least recently used evicted first; a text
// over 8192 bytes is never kept. Not locked: the handle's cache mutex
// guards it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lang/compile/prepared_sql.h"

namespace dravino::capi::api {

class PlanCache {
 public:
  static constexpr size_t kMaxEntries = 64;
  static constexpr uint64_t kMaxTotalBytes = 262'144;
  static constexpr uint64_t kMaxTextBytes = 8192;

  std::optional<lang::compile::PreparedSql> take(std::string_view text, uint64_t generation);
  // Replaces an entry of the same key; drops the statement of a text over
  // kMaxTextBytes.
  void insert(std::string_view text, uint64_t generation, lang::compile::PreparedSql statement);
  void clear();

  size_t size() const { return entries_.size(); }
  uint64_t total_bytes() const { return total_bytes_; }
  // Whether an entry of that key is held, without touching its place.
  bool holds(std::string_view text, uint64_t generation) const;

 private:
  struct Entry {
    lang::compile::PreparedSql statement;
    std::shared_ptr<const std::string> text;
    uint64_t generation = 0;
    // The length is compared before the bytes.
    bool matches(std::string_view key, uint64_t key_generation) const;
  };
  std::list<Entry>::iterator find(std::string_view text, uint64_t generation);

  std::list<Entry> entries_;  // least recently used first
  uint64_t total_bytes_ = 0;
};

}  // namespace dravino::capi::api
