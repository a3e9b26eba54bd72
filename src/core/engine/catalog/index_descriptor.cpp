/*
 * Encodes an index descriptor into a metadata slot and decodes it again, with the FAMILIES table
 * giving both directions the option layout. The payload runs in a fixed order: identity, family
 * and version, options, lifecycle, a tree tail from version 2, name and field, and an expression
 * from version 3. encode refuses an inconsistent descriptor through check_writable before it
 * writes a byte. decode walks the payload with a moving position and reports bad bytes as Corrupt
 * or Unsupported. load_index_descriptor reads the stored copies through decode_index_copy, which
 * also ties a slot to the index asked for.
 */
#include "core/engine/catalog/index_descriptor.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/store/record.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::catalog {

using store::Kind;

namespace {

// What a family stores as options. Families with a dimension write it first
// (u32); the fixed bytes follow and are the only values this build accepts.
//
//   scalar            type (1 Bool, 2 Int, 3 Real, 4 Text), unique (0/1)
//   exact vector      dimension, 00
//   spatial point     grid order 16, coordinates 1, metric 1, 00
//   text              analyzer u16 1, Unicode 17.0.0, BM25 u16 1, 00
//   quantized vector  dimension, quantizer 1, 00
//   spatial geometry  cell levels 12 8 0, cell budget 8, 00
//   Vamana graph      dimension, quantizer 1, version 1, degree 48, alpha*100 u16 120, 00
struct FamilyShape {
  // Must agree with the row's place in FAMILIES, because shape_of finds the row by this value.
  IndexFamily family;
  // The highest version decode accepts. Only the scalar and spatial point rows go above 1, and
  // those are the families that check_writable lets own a tree.
  uint16_t max_version;
  bool has_dimension;
  // Written as it stands by encode and compared whole by decode_options. Empty for Scalar, whose
  // two option bytes vary.
  std::span<const uint8_t> fixed;
  const char* label;
  // The Unsupported text for fixed bytes that differ. Null for Scalar, which decode_options
  // handles before it would be read.
  const char* options_refusal;
};

// These arrays are part of the stored format: changing a byte makes descriptors already written
// for that family Unsupported.
constexpr uint8_t EXACT_FIXED[] = {0x00};
constexpr uint8_t POINT_FIXED[] = {0x10, 0x01, 0x01, 0x00};
constexpr uint8_t TEXT_FIXED[] = {0x00, 0x01, 0x11, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr uint8_t QUANTIZED_FIXED[] = {0x01, 0x00};
constexpr uint8_t GEOMETRY_FIXED[] = {0x0C, 0x08, 0x00, 0x08, 0x00};
constexpr uint8_t VAMANA_FIXED[] = {0x01, 0x01, 0x30, 0x00, 0x78, 0x00};

// Rows stand in order of family code, code 1 first. A new family goes at the end, and decode's
// upper bound follows from the array's size.
const std::array<FamilyShape, 7> FAMILIES = {{
    {IndexFamily::Scalar, 4, false, {}, "scalar", nullptr},
    {IndexFamily::ExactVector, 1, true, EXACT_FIXED, "exact vector", "exact vector index options"},
    {IndexFamily::SpatialPoint, 2, false, POINT_FIXED, "spatial point", "spatial point index grid/CRS/metric/options"},
    {IndexFamily::Text, 1, false, TEXT_FIXED, "text", "text analyzer/Unicode/BM25/options"},
    {IndexFamily::QuantizedVector, 1, true, QUANTIZED_FIXED, "quantized vector", "quantized vector quantizer/options"},
    {IndexFamily::SpatialGeometry, 1, false, GEOMETRY_FIXED, "spatial geometry",
     "spatial geometry ladder/cell-budget/options"},
    {IndexFamily::VamanaGraph, 1, true, VAMANA_FIXED, "vamana graph",
     "vamana graph quantizer/version/degree/alpha/options"},
}};

// The family must be one of the codes 1 to 7, since the index is not checked here. decode tests
// the stored byte before it calls this.
const FamilyShape& shape_of(IndexFamily family) { return FAMILIES[static_cast<size_t>(family) - 1]; }

// The bytes between the head and the lifecycle. Scalar takes 2, Text its 8 fixed bytes, and
// VamanaGraph 4 for the dimension plus 6 fixed, so 10.
size_t options_size(const FamilyShape& shape) {
  return shape.family == IndexFamily::Scalar ? 2 : (shape.has_dimension ? 4 : 0) + shape.fixed.size();
}

// The stored expression codes.
constexpr uint8_t LOWER_CODE = 1;
// Each expression code is its descriptor version minus 2, and decode relies on that: code 1 goes
// with version 3, code 2 with version 4.
constexpr uint8_t MEMBER_CODE = 2;

// 8 + 4 + 1 + 2 bytes; the options start here.
constexpr size_t HEAD = 15;       // id, collection, family, version
// 1 + 8 bytes, present in every version.
constexpr size_t LIFECYCLE = 9;   // state, cursor
// 2 + 4 bytes, present from version 2 on.
constexpr size_t TREE_TAIL = 6;   // tree id, root

// Inverse of scalar_kind. The default stands for Text, so the kind must already have passed
// is_scalar_kind, as check_writable ensures for encode; another kind would be stored as Text.
uint8_t scalar_type_code(const Kind& kind) {
  switch (kind.tag()) {
    case Kind::Tag::Bool: return 1;
    case Kind::Tag::Int: return 2;
    case Kind::Tag::Real: return 3;
    default: return 4;
  }
}

// decode_options admits only codes 1 to 4, so the default is reached by 4 alone.
Kind scalar_kind(uint8_t code) {
  switch (code) {
    case 1: return Kind::Bool;
    case 2: return Kind::Int;
    case 3: return Kind::Real;
    default: return Kind::Text;
  }
}

// The default covers the three vector families, the only ones that use the dimension; for the
// others decode_options passes 0.
Kind family_kind(IndexFamily family, uint64_t dimension) {
  switch (family) {
    case IndexFamily::SpatialPoint: return Kind::Point;
    case IndexFamily::Text: return Kind::Text;
    case IndexFamily::SpatialGeometry: return Kind::Geo;
    default: return Kind::vector(dimension);
  }
}

bool is_scalar_kind(const Kind& kind) {
  return kind == Kind::Bool || kind == Kind::Int || kind == Kind::Real || kind == Kind::Text;
}

Error invalid(std::string_view text) { return Error::invalid_input(text); }

// The writer's checks of a descriptor, before anything is encoded.
Result<void> check_writable(const IndexDescriptor& d) {
  const bool tree_family = d.family == IndexFamily::Scalar || d.family == IndexFamily::SpatialPoint;
  if (d.tree && !tree_family) return std::unexpected(invalid("only scalar and spatial indexes own a tree"));
  // With the range test further down, this ties version and tree together: version 1 has no tree,
  // versions 2 to 4 have one. decode needs that, as it learns from the version alone whether a
  // tail follows.
  if (!d.tree && d.version != 1) return std::unexpected(invalid("index descriptor version does not match its tree"));
  // The link holds both ways: version 3 or 4 without an expression is refused, and so is an
  // expression on version 1 or 2. Lower needs version 3 and JsonMember version 4.
  if (d.version >= 3 || d.expression) {
    const bool lower = d.expression && d.expression->kind == IndexExpression::Kind::Lower && d.version == 3;
    const bool member = d.expression && d.expression->kind == IndexExpression::Kind::JsonMember && d.version == 4;
    if (d.family != IndexFamily::Scalar || !(lower || member)) {
      return std::unexpected(
          invalid("an expression index is a version-3 or version-4 scalar descriptor and nothing else"));
    }
  }
  // Worked out for every family but used only by the three vector cases, after is_vector has
  // passed.
  const bool dimension_ok = d.kind.dimension() >= 1 && d.kind.dimension() <= MAX_VECTOR_DIMENSION;
  // Only Scalar may be unique. The other families have no option byte for it, so the flag would be
  // lost on the way through encode and decode.
  switch (d.family) {
    case IndexFamily::Scalar:
      if (!is_scalar_kind(d.kind)) return std::unexpected(invalid("scalar index requires bool/int/real/text"));
      break;
    case IndexFamily::ExactVector:
      if (!d.kind.is_vector()) return std::unexpected(invalid("exact vector index requires a vector field"));
      if (d.unique || !dimension_ok) return std::unexpected(invalid("invalid exact vector descriptor options"));
      break;
    case IndexFamily::QuantizedVector:
      if (!d.kind.is_vector()) return std::unexpected(invalid("quantized vector index requires a vector field"));
      if (d.unique || !dimension_ok) return std::unexpected(invalid("invalid quantized vector descriptor options"));
      break;
    case IndexFamily::VamanaGraph:
      if (!d.kind.is_vector()) return std::unexpected(invalid("vamana graph index requires a vector field"));
      if (d.unique || !dimension_ok) return std::unexpected(invalid("invalid vamana graph descriptor options"));
      break;
    case IndexFamily::SpatialPoint:
      if (d.unique || d.kind != Kind::Point) {
        return std::unexpected(invalid("spatial point index requires a non-unique Point field"));
      }
      break;
    case IndexFamily::Text:
      if (d.unique || d.kind != Kind::Text) {
        return std::unexpected(invalid("text index requires a non-unique Text field"));
      }
      break;
    case IndexFamily::SpatialGeometry:
      if (d.unique || d.kind != Kind::Geo) {
        return std::unexpected(invalid("spatial geometry index requires a non-unique Geo field"));
      }
      break;
  }
  if (d.tree) {
    // A spatial point descriptor gets here only with version 2 or lower, because the expression
    // test has already refused 3 and up.
    if (d.version < 2 || d.version > 4) {
      return std::unexpected(invalid("index descriptor version does not match its tree"));
    }
    if (d.tree->tree_id < 2) return std::unexpected(invalid("per-index tree id 0/1 is reserved"));
  }
  // Tested here so that a bad member name comes back as InvalidInput; a bad index name or field is
  // a kernel::check fault in encode.
  if (d.expression && d.expression->kind == IndexExpression::Kind::JsonMember &&
      !is_index_name(d.expression->member)) {
    return std::unexpected(invalid("a JSON member name requires 1..128 UTF-8 bytes"));
  }
  return {};
}

// Fills in the kind, and for Scalar the unique flag. The span must hold exactly
// options_size(shape) bytes, which decode has checked, as the reads here are not bounded again.
Result<void> decode_options(const FamilyShape& shape, std::span<const uint8_t> options, IndexDescriptor& d) {
  if (shape.family == IndexFamily::Scalar) {
    if (options[0] < 1 || options[0] > 4) return std::unexpected(Error::unsupported("index scalar type"));
    if (options[1] > 1) return std::unexpected(Error::unsupported("index uniqueness option"));
    d.kind = scalar_kind(options[0]);
    d.unique = options[1] == 1;
    return {};
  }
  uint64_t dimension = 0;
  if (shape.has_dimension) {
    dimension = kernel::load_be<uint32_t>(options.data());
    // A dimension outside the range is Corrupt, while unfamiliar fixed bytes below are
    // Unsupported, as settings this build does not handle.
    if (dimension < 1 || dimension > MAX_VECTOR_DIMENSION) {
      return std::unexpected(Error::corrupt_owned(fmt::format("{} index dimension", shape.label)));
    }
    options = options.subspan(4);
  }
  // Both length and content must match; for families with a dimension, its four bytes have been
  // cut off by now.
  if (!std::ranges::equal(options, shape.fixed)) return std::unexpected(Error::unsupported(shape.options_refusal));
  d.kind = family_kind(shape.family, dimension);
  return {};
}

}  // namespace

CopyKeys index_copy_keys(uint64_t index) {
  return copy_keys([&](uint8_t copy) { return index_replica_key(index, copy); });
}

bool is_index_name(std::string_view text) {
  return !text.empty() && text.size() <= MAX_INDEX_NAME_BYTES && unicode::is_utf8(text);
}

// An intact descriptor found under another index's key is Corrupt: a slot with id 7 read for index
// 5 is refused.
Result<IndexDescriptor> decode_index_copy(uint64_t index, std::span<const uint8_t> slot) {
  auto decoded = IndexDescriptor::decode(slot);
  if (decoded && decoded->id != index) return std::unexpected(Error::corrupt("index descriptor identity"));
  return decoded;
}

Result<IndexDescriptor> load_index_descriptor(store::pagewal::PageWalStore& store, uint64_t index) {
  // The identity test runs inside the callback, so a slot with the wrong id reaches
  // read_three_copies as a failed decode and not as a good value.
  return read_three_copies<IndexDescriptor>(store, index_copy_keys(index), [&](std::span<const uint8_t> slot) {
    return decode_index_copy(index, slot);
  });
}

// Reads a u16 length and that many bytes of UTF-8. position must not be past the end, or the
// unsigned subtraction would wrap. It moves only on success: a 5-byte string at 32 leaves it at
// 39.
Result<std::string> read_index_string(std::span<const uint8_t> payload, size_t& position) {
  if (payload.size() - position < 2) return std::unexpected(Error::corrupt("index string size"));
  const size_t length = kernel::load_be<uint16_t>(payload.data() + position);
  if (length == 0 || length > MAX_INDEX_NAME_BYTES) return std::unexpected(Error::corrupt("index name/field length"));
  // The first test left at least 2 bytes, so this subtraction can't go below zero.
  if (payload.size() - position - 2 < length) return std::unexpected(Error::corrupt("index string bytes"));
  std::string_view text(reinterpret_cast<const char*>(payload.data() + position + 2), length);
  if (auto ok = store::check_utf8(text); !ok) return std::unexpected(std::move(ok.error()));
  position += 2 + length;
  return std::string(text);
}

// Appends nothing for version 1 and 6 bytes for versions 2 to 4. It repeats the version and tree
// id tests of check_writable, so a caller that has not run those still gets an error instead of a
// tail that decode would refuse.
Result<void> encode_index_tree_tail(const IndexDescriptor& d, std::vector<uint8_t>& out) {
  if (d.version == 1 && !d.tree) return {};
  if (d.version >= 2 && d.version <= 4 && d.tree) {
    if (d.tree->tree_id < 2) return std::unexpected(invalid("per-index tree id 0/1 is reserved"));
    kernel::put_be(out, d.tree->tree_id);
    kernel::put_be(out, d.tree->root);
    return {};
  }
  return std::unexpected(invalid("index descriptor version does not match its tree"));
}

std::string_view index_family_label(IndexFamily family) { return shape_of(family).label; }

// For field title, Lower gives lower(title); for field address with member city, the result is
// (address->>'city').
std::string index_expression_text(std::string_view field, const IndexExpression& expression) {
  if (expression.kind == IndexExpression::Kind::Lower) return fmt::format("lower({})", field);
  return fmt::format("({}->>'{}')", field, expression.member);
}

Result<IndexDescriptor> IndexDescriptor::decode(std::span<const uint8_t> slot) {
  // As a slot of another encoding can't be parsed here, only its checksum under its own magic
  // decides between that check's error and Unsupported.
  if (MetadataSlot::other_encoding(slot, magic::INDEX, 5)) {
    auto checked = MetadataSlot::check(slot, MetadataSlot::magic_of(slot));
    if (!checked) return std::unexpected(std::move(checked.error()));
    return std::unexpected(Error::unsupported("index descriptor envelope"));
  }
  auto checked = MetadataSlot::check(slot, magic::INDEX);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const auto payload = *checked;
  if (payload.size() < HEAD) return std::unexpected(Error::corrupt("short index descriptor"));
  const uint8_t* p = payload.data();
  const uint8_t family = p[12];
  const uint16_t version = kernel::load_be<uint16_t>(p + 13);
  // The family range comes first because shape_of indexes the table with it; the || stops before
  // that call when the code is out of range.
  if (family < 1 || family > FAMILIES.size() || version < 1 ||
      version > shape_of(static_cast<IndexFamily>(family)).max_version) {
    return std::unexpected(Error::unsupported(fmt::format("index family {} encoding {}", family, version)));
  }
  const FamilyShape& shape = shape_of(static_cast<IndexFamily>(family));
  const size_t n = options_size(shape);
  // Covers all reads through the lifecycle in one test; for Scalar that is 15 + 2 + 9 = 26 bytes.
  // The later parts vary in length and check their own bounds.
  if (payload.size() < HEAD + n + LIFECYCLE) {
    return std::unexpected(Error::corrupt_owned(fmt::format("short {} index descriptor", shape.label)));
  }
  IndexDescriptor d;
  d.id = kernel::load_be<uint64_t>(p);
  d.collection = kernel::load_be<uint32_t>(p + 8);
  d.family = shape.family;
  d.version = version;
  if (auto r = decode_options(shape, payload.subspan(HEAD, n), d); !r) return std::unexpected(std::move(r.error()));
  size_t position = HEAD + n;
  const uint8_t state = p[position];
  const uint64_t cursor = kernel::load_be<uint64_t>(p + position + 1);
  position += LIFECYCLE;
  // In a version 2 scalar descriptor the tail starts at byte 26 and the index name at 32.
  if (version >= 2) {
    if (payload.size() - position < TREE_TAIL) {
      return std::unexpected(Error::corrupt("short per-index tree descriptor tail"));
    }
    PerIndexTree tree{kernel::load_be<uint16_t>(p + position), kernel::load_be<uint32_t>(p + position + 2)};
    if (tree.tree_id < 2) return std::unexpected(Error::corrupt("per-index tree id 0/1 is reserved"));
    d.tree = tree;
    position += TREE_TAIL;
  }
  // Only state 0 may carry a cursor. encode keeps to this by writing 0 for states other than
  // Building.
  if (state > static_cast<uint8_t>(IndexState::Dropping) || (state != 0 && cursor != 0)) {
    return std::unexpected(Error::unsupported("index lifecycle state/cursor"));
  }
  d.lifecycle = {static_cast<IndexState>(state), cursor};
  auto name = read_index_string(payload, position);
  if (!name) return std::unexpected(std::move(name.error()));
  d.name = std::move(*name);
  auto field = read_index_string(payload, position);
  if (!field) return std::unexpected(std::move(field.error()));
  d.field = std::move(*field);
  if (version >= 3) {
    // Guards the read of the code byte: the name and field may have used up the whole payload.
    if (position == payload.size()) return std::unexpected(Error::corrupt("index expression tail"));
    const uint8_t code = p[position++];
    if (code == 0) return std::unexpected(Error::corrupt("version-3/4 index descriptor without an expression"));
    if (code > MEMBER_CODE) return std::unexpected(Error::unsupported("index expression"));
    // Code 2 in a version 3 descriptor is refused here even though both values are known on their
    // own.
    if (code != version - 2) return std::unexpected(Error::unsupported("index expression encoding version"));
    IndexExpression expression = code == LOWER_CODE ? IndexExpression::lower() : IndexExpression::json_member({});
    // Lower ends with its code byte; only JsonMember has a string after it.
    if (expression.kind == IndexExpression::Kind::JsonMember) {
      auto member = read_index_string(payload, position);
      if (!member) return std::unexpected(std::move(member.error()));
      expression.member = std::move(*member);
    }
    d.expression = std::move(expression);
  }
  // The parts must use up the payload exactly, so leftover bytes are never ignored. Zero is not a
  // valid index or collection id.
  if (position != payload.size() || d.id == 0 || d.collection == 0) {
    return std::unexpected(Error::corrupt("index descriptor identity/trailing bytes"));
  }
  return d;
}

Result<std::vector<uint8_t>> IndexDescriptor::encode() const {
  if (auto r = check_writable(*this); !r) return std::unexpected(std::move(r.error()));
  // These names are a precondition, not a returned error: callers must test text from outside with
  // is_index_name first.
  kernel::check(is_index_name(name) && is_index_name(field), "an index name and field hold 1 to 128 bytes of UTF-8");
  const FamilyShape& shape = shape_of(family);
  std::vector<uint8_t> payload;
  kernel::put_be(payload, id);
  kernel::put_be(payload, collection);
  payload.push_back(static_cast<uint8_t>(family));
  kernel::put_be(payload, version);
  // The order and widths from here on must mirror decode, which finds the parts by position alone.
  if (family == IndexFamily::Scalar) {
    payload.push_back(scalar_type_code(kind));
    payload.push_back(unique ? 1 : 0);
  } else {
    if (shape.has_dimension) kernel::put_be(payload, static_cast<uint32_t>(kind.dimension()));
    payload.insert(payload.end(), shape.fixed.begin(), shape.fixed.end());
  }
  payload.push_back(static_cast<uint8_t>(lifecycle.state));
  // A cursor left over outside Building is dropped: a Dropping index with cursor 500 is stored
  // with 0, since decode refuses anything else.
  kernel::put_be(payload, lifecycle.state == IndexState::Building ? lifecycle.cursor : uint64_t{0});
  if (auto r = encode_index_tree_tail(*this, payload); !r) return std::unexpected(std::move(r.error()));
  put_text16(payload, name);
  put_text16(payload, field);
  if (expression) {
    // check_writable has matched the expression to the version, so the code written is the one
    // decode expects for it.
    payload.push_back(expression->kind == IndexExpression::Kind::Lower ? LOWER_CODE : MEMBER_CODE);
    if (expression->kind == IndexExpression::Kind::JsonMember) put_text16(payload, expression->member);
  }
  return MetadataSlot::encode(magic::INDEX, payload);
}

// The cursor counts only while Building. encode stores 0 in other states, so a descriptor with a
// leftover cursor still equals its decoded copy.
bool IndexDescriptor::operator==(const IndexDescriptor& o) const {
  const bool same_cursor = lifecycle.state != IndexState::Building || lifecycle.cursor == o.lifecycle.cursor;
  return unique == o.unique && version == o.version && id == o.id && collection == o.collection && name == o.name &&
         field == o.field && family == o.family && kind == o.kind && lifecycle.state == o.lifecycle.state &&
         same_cursor && tree == o.tree && expression == o.expression;
}

}  // namespace dravino::engine::catalog
