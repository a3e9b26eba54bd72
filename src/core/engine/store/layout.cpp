/*
 * Checks a row layout and converts it to and from its fixed-size descriptor. Encoding validates
 * first, writes the columns in order, pads with zeros and seals the result with a checksum.
 * Decoding goes the other way: it settles length, magic and checksum before parsing anything, then
 * requires zero padding and runs the same validation, so both directions enforce the same column
 * rules. A change to the column fields must be made in both loops.
 */
#include "core/engine/store/layout.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "core/kernel/crc32c.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::store {
namespace {

constexpr uint8_t kMagic[8] = {'Z', 'Q', 'P', '0', 'L', 'A', 'Y', 0};
constexpr uint8_t kVectorCode = 6;
constexpr uint8_t kPointCode = 7;

bool dimension_ok(const Kind& kind) {
  return !kind.is_vector() || (kind.dimension() >= 1 && kind.dimension() <= Layout::kMaxVectorDimension);
}

// The stored code equals the tag's number for Text to Geo, 0 to 5. Point and Vector have tags 6
// and 7 but codes 7 and 6, so casting their tags would swap them on disk.
uint8_t kind_code(const Kind& kind) {
  switch (kind.tag()) {
    case Kind::Tag::Vector: return kVectorCode;
    case Kind::Tag::Point: return kPointCode;
    default: return static_cast<uint8_t>(kind.tag());
  }
}

}  // namespace

std::optional<size_t> Layout::column_index(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

RecordResult<void> Layout::validate() const {
  if (columns.size() > kMaxColumns) return record_fail("P0 max 256 columns");
  // For short lists each name is compared with those before it, at most 496 comparisons for 32
  // columns, without the allocations of a set.
  if (columns.size() <= 32) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!dimension_ok(columns[i].kind)) return record_fail("vector dimension limit");
      for (size_t j = 0; j < i; ++j) {
        if (columns[j].name == columns[i].name) return record_fail("duplicate field");
      }
    }
    return {};
  }
  if (!std::ranges::all_of(columns, [](const Column& c) { return dimension_ok(c.kind); })) {
    return record_fail("vector dimension limit");
  }
  // The views point into the column names, which stay unchanged while the set lives.
  std::set<std::string_view> names;
  for (const auto& c : columns) {
    if (!names.insert(c.name).second) return record_fail("duplicate field");
  }
  return {};
}

RecordResult<std::vector<uint8_t>> Layout::encode_descriptor() const {
  if (auto ok = validate(); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  write_varint(out, id);
  write_varint(out, columns.size());
  for (const auto& c : columns) {
    write_varint(out, c.name.size());
    const auto* name = reinterpret_cast<const uint8_t*>(c.name.data());
    out.insert(out.end(), name, name + c.name.size());
    out.push_back(kind_code(c.kind));
    if (c.kind.is_vector()) write_varint(out, c.kind.dimension());
  }
  // This must come before the resize, which would otherwise cut an oversized descriptor down
  // without an error.
  if (out.size() > kDescriptorContentLimit) return record_fail("P0 descriptor size limit");
  out.resize(kDescriptorContentLimit);
  // The checksum covers the zero padding too, so it is taken after the first resize and before the
  // second makes room for its own four bytes.
  const uint32_t crc = kernel::crc32c::value(std::span(out));
  out.resize(kDescriptorSize);
  kernel::store_u32(out.data() + kDescriptorContentLimit, crc);
  return out;
}

RecordResult<Layout> Layout::decode_descriptor(std::span<const uint8_t> bytes) {
  // The length test comes first and short-circuits, so the magic and checksum reads stay inside
  // the buffer.
  if (bytes.size() != kDescriptorSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
      kernel::load_u32(bytes.data() + kDescriptorContentLimit) !=
          kernel::crc32c::value(bytes.first(kDescriptorContentLimit))) {
    return record_fail("invalid descriptor checksum/magic/length");
  }
  // The reader sees only the checksummed content and starts just past the magic, at offset 8.
  RecordReader r(bytes.first(kDescriptorContentLimit), sizeof kMagic);
  Layout layout;
  auto id = r.read_varint();
  if (!id) return std::unexpected(std::move(id.error()));
  layout.id = *id;
  auto count = r.read_element_count();
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count > kMaxColumns) return record_fail("column limit");
  for (uint64_t i = 0; i < *count; ++i) {
    auto name = r.read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    auto code = r.read_u8();
    if (!code) return std::unexpected(std::move(code.error()));
    Kind kind = Kind::Text;
    if (*code == kVectorCode) {
      auto dimension = r.read_varint();
      if (!dimension) return std::unexpected(std::move(dimension.error()));
      kind = Kind::vector(*dimension);
    } else if (*code == kPointCode) {
      kind = Kind::Point;
    } else if (*code <= static_cast<uint8_t>(Kind::Tag::Geo)) {
      // The table is indexed by stored code; 6 and 7 were taken by the branches above, and the
      // bound keeps the index within 0 to 5.
      constexpr Kind kByCode[] = {Kind::Text, Kind::Int, Kind::Real, Kind::Bool, Kind::Json, Kind::Geo};
      kind = kByCode[*code];
    } else {
      return record_fail("unknown layout type");
    }
    layout.columns.push_back({std::move(*name), kind});
  }
  auto rest = bytes.subspan(r.position(), kDescriptorContentLimit - r.position());
  if (std::ranges::any_of(rest, [](uint8_t b) { return b != 0; })) return record_fail("descriptor padding");
  // The loop accepts any dimension and repeated names; those limits are enforced here.
  if (auto ok = layout.validate(); !ok) return std::unexpected(std::move(ok.error()));
  return layout;
}

}  // namespace dravino::engine::store
