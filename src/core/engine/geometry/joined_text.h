// The bracketed, comma-separated lists of the geometry text forms.
#pragma once

#include <string>

#include "core/engine/geometry/shape.h"

namespace dravino::engine::geometry {

// Appends `open`, each item by `write` with commas between, then `close`.
template <typename List, typename Write>
void write_joined(std::string& out, char open, char close, const List& items, Write&& write) {
  out += open;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(items[i]);
  }
  out += close;
}

// A ring's positions, with the first again at the end when the ring is open.
template <typename Write>
void write_closed_ring(std::string& out, char open, char close, const PositionList& ring, Write&& write) {
  write_joined(out, open, close, ring, write);
  if (ring_is_closed(ring)) return;
  out.back() = ',';
  write(ring.front());
  out += close;
}

}  // namespace dravino::engine::geometry
