#include "core/engine/store/change_capture.h"

#include <algorithm>

namespace dravino::engine::store {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The lists hold few entries: a linear search is the cheapest membership test.
template <typename T>
void add_once(std::vector<T>& list, T value) {
  if (std::ranges::find(list, value) == list.end()) list.push_back(value);
}

}  // namespace

void ChangeCapture::record(uint32_t collection, std::span<const uint8_t> key, ChangeKind kind) {
  if (!listening()) return;
  changed_ = true;
  add_once(collections_, collection);
  keys_total_ = saturating_add(keys_total_, 1);
  if (keys_truncated_) return;
  if (keys_.size() == MAX_CAPTURED_KEYS) {
    // An event lists every key change of its transaction or none.
    keys_ = {};
    keys_truncated_ = true;
    return;
  }
  keys_.push_back(KeyChange{{key.begin(), key.end()}, collection, kind});
}

void ChangeCapture::touch_edge_type(uint64_t edge_type) {
  if (!listening()) return;
  changed_ = true;
  add_once(edge_types_, edge_type);
}

void ChangeCapture::note_statement(uint64_t rows_affected) {
  if (!listening()) return;
  changed_ = true;
  unnamed_writes_ = saturating_add(unnamed_writes_, 1);
  rows_affected_ = saturating_add(rows_affected_, rows_affected);
}

void ChangeCapture::reset() { *this = ChangeCapture(std::move(subscribers_)); }

}  // namespace dravino::engine::store
