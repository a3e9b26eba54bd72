/*
 * Keeps compiled statements in a list from least to most recently used, beside a running sum of
 * their text lengths. A caller takes a statement out, runs it and inserts it again, which puts it
 * at the back. Whatever adds or removes an entry must adjust the sum with it.
 */
#include "capi/api/plan_cache.h"

#include <algorithm>

namespace dravino::capi::api {

bool PlanCache::Entry::matches(std::string_view key, uint64_t key_generation) const {
  return generation == key_generation && text->size() == key.size() && *text == key;
}

std::list<PlanCache::Entry>::iterator PlanCache::find(std::string_view text, uint64_t generation) {
  return std::ranges::find_if(entries_, [&](const Entry& e) { return e.matches(text, generation); });
}

bool PlanCache::holds(std::string_view text, uint64_t generation) const {
  return std::ranges::any_of(entries_, [&](const Entry& e) { return e.matches(text, generation); });
}

std::optional<lang::compile::PreparedSql> PlanCache::take(std::string_view text, uint64_t generation) {
  auto hit = find(text, generation);
  if (hit == entries_.end()) return std::nullopt;
  // Subtracted while the entry still exists, since erase lets go of the text.
  total_bytes_ -= hit->text->size();
  auto statement = std::move(hit->statement);
  entries_.erase(hit);
  return statement;
}

void PlanCache::insert(std::string_view text, uint64_t generation, lang::compile::PreparedSql statement) {
  if (text.size() > kMaxTextBytes) return;
  if (auto same = find(text, generation); same != entries_.end()) {
    total_bytes_ -= same->text->size();
    entries_.erase(same);
  }
  // Counted once it is in: an insert that runs out of memory counts nothing.
  entries_.push_back(Entry{std::move(statement), std::make_shared<const std::string>(text), generation});
  total_bytes_ += text.size();
  // 33 texts of 8192 bytes sum to 270,336, so the front one goes; the 262,144 left are not over
  // the bound.
  while (entries_.size() > kMaxEntries || (total_bytes_ > kMaxTotalBytes && entries_.size() > 1)) {
    total_bytes_ -= entries_.front().text->size();
    entries_.pop_front();
  }
}

void PlanCache::clear() {
  entries_.clear();
  total_bytes_ = 0;
}

}  // namespace dravino::capi::api
