/*
 * Converts a Shape to its stored bytes and back. Encoding writes a tag, then appends the held
 * alternative's coordinates, with a count in front of each list. Decoding switches on the tag and
 * lets one BinaryReader walk the body; each read advances a shared position, so fields must be
 * read in the order the encoder wrote them. The first failed read ends the decode with no value.
 */
#include "core/engine/geometry/binary_geometry.h"

#include "core/engine/geometry/byte_order.h"

namespace dravino::engine::geometry {
namespace {

constexpr ByteOrder kOrder = ByteOrder::Little;

void put_positions(std::vector<uint8_t>& out, const PositionList& list) {
  put_count(out, list.size(), kOrder);
  for (const Position& p : list) {
    put_f64(out, p.lon, kOrder);
    put_f64(out, p.lat, kOrder);
  }
}

void put_lists(std::vector<uint8_t>& out, const PositionLists& lists) {
  put_count(out, lists.size(), kOrder);
  for (const PositionList& list : lists) put_positions(out, list);
}

// Reads over the whole input; every count is bounded by the input length
// before a list is reserved, so damage cannot reserve more than a small
// multiple of the input.
class BinaryReader {
 public:
  explicit BinaryReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool count(size_t element_size, uint32_t& n) {
    if (bytes_.size() - pos_ < 4) return false;
    n = load_u32(bytes_.data() + pos_, kOrder);
    pos_ += 4;
    // The bound uses the whole input, not the bytes left, so it only limits the reservation;
    // missing elements are caught by the reads that follow. A line string of two positions takes 1
    // + 4 + 32 = 37 bytes, and its bound is 37 / 16 + 1 = 3.
    return n <= bytes_.size() / element_size + 1;
  }

  bool f64(double& v) {
    if (bytes_.size() - pos_ < 8) return false;
    v = load_f64(bytes_.data() + pos_, kOrder);
    pos_ += 8;
    return true;
  }

  // On failure the list keeps the positions read so far; the decoder then discards the whole
  // shape.
  bool positions(PositionList& list) {
    uint32_t n;
    if (!count(16, n)) return false;
    list.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      Position p;
      if (!f64(p.lon) || !f64(p.lat)) return false;
      list.push_back(p);
    }
    return true;
  }

  bool lists(PositionLists& out) {
    uint32_t m;
    if (!count(4, m)) return false;
    out.reserve(m);
    for (uint32_t i = 0; i < m; ++i) {
      if (!positions(out.emplace_back())) return false;
    }
    return true;
  }

  // Needs at least one byte of input, or the unsigned subtractions in count and f64 would wrap;
  // decode_binary_geometry turns empty input away first.
  void skip_tag() { pos_ = 1; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// The value arrives by reference and is moved only here, after the reads behind `ok` have filled
// it, whatever order the arguments were evaluated in.
template <typename T>
std::optional<Shape> finish(bool ok, T&& value) {
  if (!ok) return std::nullopt;
  return std::optional<Shape>(std::in_place, std::forward<T>(value));
}

}  // namespace

std::vector<uint8_t> encode_binary_geometry(const Shape& shape) {
  std::vector<uint8_t> out;
  // The order of the variant's alternatives is part of the stored format: reordering them would
  // make existing bytes decode as another kind.
  out.push_back(static_cast<uint8_t>(shape.index() + 1));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          put_f64(out, v.position.lon, kOrder);
          put_f64(out, v.position.lat, kOrder);
        } else if constexpr (std::is_same_v<T, LineString> || std::is_same_v<T, MultiPoint>) {
          put_positions(out, v.positions);
        } else if constexpr (std::is_same_v<T, Polygon>) {
          put_lists(out, v.rings);
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          put_lists(out, v.lines);
        } else {
          put_count(out, v.polygons.size(), kOrder);
          for (const PositionLists& polygon : v.polygons) put_lists(out, polygon);
        }
      },
      static_cast<const Shape::variant&>(shape));
  return out;
}

std::optional<Shape> decode_binary_geometry(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  BinaryReader r(bytes);
  r.skip_tag();
  switch (bytes[0]) {
    case 1: {
      Point p;
      return finish(r.f64(p.position.lon) && r.f64(p.position.lat), std::move(p));
    }
    case 2: {
      LineString v;
      return finish(r.positions(v.positions), std::move(v));
    }
    case 3: {
      Polygon v;
      return finish(r.lists(v.rings), std::move(v));
    }
    case 4: {
      MultiPoint v;
      return finish(r.positions(v.positions), std::move(v));
    }
    case 5: {
      MultiLineString v;
      return finish(r.lists(v.lines), std::move(v));
    }
    case 6: {
      MultiPolygon v;
      uint32_t p;
      // Each polygon takes at least the 4 bytes of its ring count, hence the element size.
      if (!r.count(4, p)) return std::nullopt;
      v.polygons.reserve(p);
      for (uint32_t i = 0; i < p; ++i) {
        if (!r.lists(v.polygons.emplace_back())) return std::nullopt;
      }
      return std::optional<Shape>(std::in_place, std::move(v));
    }
    default: return std::nullopt;
  }
}

}  // namespace dravino::engine::geometry
