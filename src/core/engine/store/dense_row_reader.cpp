/*
 * Reads dense rows and checks what it reads. RowParts::open takes the header, state bitmap and
 * width area and leaves one reader at the first body; walk_columns then moves that reader from
 * body to body, and the extras and the end of the row come last, so each step relies on the one
 * before having consumed exactly its own bytes. The quick reads of one declared column stop at
 * that column, while the full ones check the row to its end. ColumnScalarReader::read and
 * read_clean_scalars make the same walk with a plain offset and give up without a message. A text
 * in a ScalarField is a view into the row, which must outlive it.
 */
#include "core/engine/store/dense_row_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "core/engine/geometry/binary_geometry.h"
#include "core/engine/store/geojson_field.h"
#include "core/engine/store/stored_values.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::store {
namespace {

constexpr uint8_t kInvalidState = 3;
constexpr uint8_t kObjectTag = 0x08;

std::string_view text_of(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The header, states and widths of a row, with a reader at its first body.
class RowParts {
 public:
  // Takes the parts in their stored order, since each begins where the last one ended. For the row
  // 1C 00 01 61 05 the header is 28: 28 >> 2 is layout 7, both flag bits are clear, the one Int
  // column needs one width byte (00), and the reader is left at offset 2, on the text's length.
  static RecordResult<RowParts> open(const Layout& layout, std::span<const uint8_t> row) {
    RowParts parts(row);
    auto header = parts.reader.read_varint();
    if (!header) return record_pass(header);
    // An id of 2^32 or more gets its own message, so this test comes before the comparison with
    // the layout.
    if (*header >= uint64_t{1} << 34) return record_fail("layout ID domain");
    if (*header >> 2 != layout.id) return record_fail("wrong layout");
    parts.header = *header;
    parts.has_extras = (*header & 2) != 0;
    // Noted before the bitmap is taken, so in a row without one it equals `widths_at`.
    parts.states_at = parts.reader.position();
    if (*header & 1) {
      auto states = parts.reader.take(state_bitmap_size(layout));
      if (!states) return record_pass(states);
      parts.states_ = *states;
      parts.has_bitmap_ = true;
    }
    parts.widths_at = parts.reader.position();
    auto widths = parts.reader.take(int_width_area_size(layout));
    if (!widths) return record_pass(widths);
    parts.widths_ = *widths;
    return parts;
  }

  // 0 Absent, 1 Null, 2 Value, 3 invalid.
  uint8_t state(size_t column) const {
    if (!has_bitmap_) return static_cast<uint8_t>(FieldState::Value);
    // Column 5, for example, is in byte 5 / 4 = 1 at shift 10 & 6 = 2, so its state is bits 2 and
    // 3 of that byte.
    return (states_[column / 4] >> ((2 * column) & 6)) & 3;
  }
  uint8_t width_code(size_t int_index) const { return int_width_code(widths_, int_index); }
  bool has_bitmap() const { return has_bitmap_; }

  RecordReader reader;
  uint64_t header = 0;
  bool has_extras = false;
  size_t states_at = 0;  // where the bitmap begins, or would
  size_t widths_at = 0;

 private:
  explicit RowParts(std::span<const uint8_t> row) : reader(row) {}

  std::span<const uint8_t> states_;
  std::span<const uint8_t> widths_;
  bool has_bitmap_ = false;
};

RecordResult<bool> read_bool(RecordReader& r) {
  auto b = r.read_u8();
  if (!b) return record_pass(b);
  if (*b > 1) return record_fail("boolean encoding");
  return *b == 1;
}

RecordResult<geometry::Shape> read_geometry(RecordReader& r) {
  auto bytes = r.read_bytes();
  if (!bytes) return record_pass(bytes);
  auto shape = geometry::decode_binary_geometry(*bytes);
  // Whatever the geometry decoder objects to, the refusal carries this one message.
  if (!shape) return record_fail("invalid binary geometry");
  return std::move(*shape);
}

RecordResult<geometry::Point> read_point(RecordReader& r) {
  auto lon = r.read_f64();
  if (!lon) return record_pass(lon);
  auto lat = r.read_f64();
  if (!lat) return record_pass(lat);
  return geometry::Point{{*lon, *lat}};
}

// Skips a body by its size without looking at it; a Json body, whose size
// is known only by walking it, is checked on the way.
RecordResult<void> skip_body(RecordReader& r, const Kind& kind, uint8_t width) {
  // Drops the bytes taken and keeps only whether they were there.
  auto skip = [](RecordResult<std::span<const uint8_t>> taken) -> RecordResult<void> {
    if (!taken) return record_pass(taken);
    return {};
  };
  switch (kind.tag()) {
    case Kind::Tag::Text:
    case Kind::Tag::Geo: return skip(r.read_bytes());
    // A width code is the length less one: code 0 takes one byte, code 7 takes eight.
    case Kind::Tag::Int: return skip(r.take(width + 1u));
    case Kind::Tag::Real: return skip(r.take(8));
    case Kind::Tag::Bool: return skip(r.take(1));
    case Kind::Tag::Point: return skip(r.take(16));
    case Kind::Tag::Json: return validate_binary_json(r, 0);
    // The lanes are stored outside the row, so the reader stays where it is.
    case Kind::Tag::Vector: return {};
  }
  // The switch handles each kind by name and has no default, so control comes here only with a tag
  // that is none of them.
  kernel::fault("a column kind is one of the eight");
}

// Checks a body without building its value.
RecordResult<void> check_body(RecordReader& r, const Kind& kind, uint8_t width) {
  switch (kind.tag()) {
    case Kind::Tag::Text: {
      auto text = r.read_bytes();
      if (!text) return record_pass(text);
      return check_record_utf8(*text);
    }
    case Kind::Tag::Real: {
      auto v = r.read_f64();
      if (!v) return record_pass(v);
      return {};
    }
    case Kind::Tag::Bool: {
      auto v = read_bool(r);
      if (!v) return record_pass(v);
      return {};
    }
    case Kind::Tag::Geo: {
      auto v = read_geometry(r);
      if (!v) return record_pass(v);
      return {};
    }
    case Kind::Tag::Point: {
      auto v = read_point(r);
      if (!v) return record_pass(v);
      return {};
    }
    // For these three, skipping is already the full check: any bytes of the right length make an
    // Int, skip_body validates Json as it walks, and a Vector has no bytes here.
    case Kind::Tag::Int:
    case Kind::Tag::Json:
    case Kind::Tag::Vector: return skip_body(r, kind, width);
  }
  kernel::fault("a column kind is one of the eight");
}

// A Bool, Int, Real or Text body as its own type, a Text as a view into
// the row.
RecordResult<ScalarField> read_scalar_body(RecordReader& r, const Kind& kind, uint8_t width) {
  switch (kind.tag()) {
    case Kind::Tag::Text: {
      auto bytes = r.read_bytes();
      if (!bytes) return record_pass(bytes);
      // Checked before the view is made, so a caller handed a Text can rely on its being UTF-8.
      if (auto ok = check_record_utf8(*bytes); !ok) return record_pass(ok);
      return text_of(*bytes);
    }
    case Kind::Tag::Int: {
      auto bytes = r.take(width + 1u);
      if (!bytes) return record_pass(bytes);
      // A longer form than needed gives the same number: 05 and 00 05 are both 5, while FB is -5.
      return sign_extended_int(*bytes);
    }
    case Kind::Tag::Real: {
      auto v = r.read_f64();
      if (!v) return record_pass(v);
      return *v;
    }
    case Kind::Tag::Bool: {
      auto v = read_bool(r);
      if (!v) return record_pass(v);
      return *v;
    }
    // The remaining kinds have no ScalarField form. A caller has to rule them out first, as asking
    // for one is a fault and not a refusal of the row.
    default: break;
  }
  kernel::fault("a scalar field read names a Bool, Int, Real or Text column");
}

// The JSON value of a body; a Vector column has none and is not asked.
RecordResult<JsonValue> read_body(RecordReader& r, const Kind& kind, uint8_t width) {
  switch (kind.tag()) {
    case Kind::Tag::Text:
    case Kind::Tag::Int:
    case Kind::Tag::Real:
    case Kind::Tag::Bool: {
      auto v = read_scalar_body(r, kind, width);
      if (!v) return record_pass(v);
      // The text is copied here, so unlike the ScalarField the JSON value does not depend on the
      // row's bytes.
      return scalar_json(*v);
    }
    case Kind::Tag::Json: return r.read_json(0);
    case Kind::Tag::Geo: {
      auto shape = read_geometry(r);
      if (!shape) return record_pass(shape);
      return shape_to_geojson(*shape);
    }
    case Kind::Tag::Point: {
      auto point = read_point(r);
      if (!point) return record_pass(point);
      return shape_to_geojson(*point);
    }
    // Callers test is_vector() first and give the column's ordinal instead.
    case Kind::Tag::Vector: break;
  }
  kernel::fault("a vector body has no JSON value");
}

// Walks the columns before `end` in order, refusing an invalid state and
// handing each column in state Value to `on_value(column index, width
// code)`, which reads its body from row.reader. Returns the number of Int
// columns walked: the width-area index of the next one.
template <typename OnValue>
RecordResult<size_t> walk_columns(RowParts& row, const Layout& layout, size_t end, OnValue&& on_value) {
  size_t int_index = 0;
  for (size_t i = 0; i < end; ++i) {
    const bool is_int = layout.columns[i].kind == Kind::Int;
    // The index advances before the state is looked at, because an Int column without a value
    // still owns its three bits. With three Int columns and the middle one Null, the third must
    // read code 2; counting only the values would give it code 1 and so a wrong body length.
    const uint8_t width = is_int ? row.width_code(int_index++) : 0;
    const uint8_t state = row.state(i);
    if (state == kInvalidState) return record_fail("invalid field state");
    if (state != static_cast<uint8_t>(FieldState::Value)) continue;
    // `on_value` has to consume the whole body, no more and no less, since the next column's body
    // is read from wherever it leaves the reader. For a Vector that means consuming nothing.
    if (auto ok = on_value(i, width); !ok) return record_pass(ok);
  }
  return int_index;
}

template <typename OnValue>
RecordResult<size_t> walk_columns(RowParts& row, const Layout& layout, OnValue&& on_value) {
  return walk_columns(row, layout, layout.columns.size(), std::forward<OnValue>(on_value));
}

// Walks the extras member by member and then checks the end of the row.
// `pick(name)` gives where the member of that name is to be read (JSON null
// as NullField), or nullptr for a member that is only checked.
template <typename Pick>
RecordResult<void> walk_extras_and_end(RowParts& row, const Layout& layout, Pick&& pick) {
  RecordReader& r = row.reader;
  if (row.has_extras) {
    // The object's tag and count are read here by hand, so that each name can be checked and
    // offered to `pick` before its value is read.
    auto tag = r.read_u8();
    if (!tag) return record_pass(tag);
    if (*tag != kObjectTag) return record_fail("extras must be object");
    auto count = r.read_element_count();
    if (!count) return record_pass(count);
    std::span<const uint8_t> previous;
    for (uint64_t i = 0; i < *count; ++i) {
      auto key = r.read_bytes();
      if (!key) return record_pass(key);
      if (auto ok = check_record_utf8(*key); !ok) return ok;
      // The comparison is strict, so a repeated name fails as well as a descending one: "a" then
      // "ab" passes, "a" then "a" does not. The first member is exempt because `previous` is still
      // empty then, and an empty first name would not compare greater than it.
      if (i > 0 && !std::ranges::lexicographical_compare(previous, *key)) {
        return record_fail("unordered/duplicate object key");
      }
      previous = *key;
      const std::string_view name = text_of(*key);
      // Keeps a name from having two values in one row, one in its column and one among the
      // extras.
      if (layout.column_index(name)) return record_fail("declared key in extras");
      if (FieldValue* into = pick(name)) {
        // Depth 1, as the value sits one level inside the extras object.
        auto value = r.read_json(1);
        if (!value) return record_pass(value);
        *into = value->is_null() ? FieldValue(NullField{}) : FieldValue(std::move(*value));
      } else if (auto ok = validate_binary_json(r, 1); !ok) {
        return ok;
      }
    }
  }
  // Reached with or without extras, so bytes left after the last body are refused in both cases.
  return check_no_trailing_bytes(r);
}

RecordResult<void> check_extras_and_end(RowParts& row, const Layout& layout) {
  return walk_extras_and_end(row, layout, [](std::string_view) -> FieldValue* { return nullptr; });
}

// Each state but Null gives MissingField, so callers come here only after ruling out Value; the
// invalid state was refused before.
FieldValue state_value(uint8_t state) {
  return state == static_cast<uint8_t>(FieldState::Null) ? FieldValue(NullField{}) : FieldValue(MissingField{});
}

// Skips the bodies before column `target`, leaving the reader at its body;
// its state, the invalid one refused, and its Int width code in `width`.
RecordResult<FieldState> seek_column(RowParts& parts, const Layout& layout, size_t target, uint8_t& width) {
  auto skipped = walk_columns(parts, layout, target, [&](size_t i, uint8_t w) {
    return skip_body(parts.reader, layout.columns[i].kind, w);
  });
  if (!skipped) return record_pass(skipped);
  // The walk ended before `target`, so the target's own state has not been checked yet.
  const uint8_t state = parts.state(target);
  if (state == kInvalidState) return record_fail("invalid field state");
  // `*skipped` counts the Int columns before the target, which is the target's own index in the
  // width area. For columns Int, Text, Int and target 2 it is 1. In other cases `width` is left as
  // the caller set it.
  if (state == static_cast<uint8_t>(FieldState::Value) && layout.columns[target].kind == Kind::Int) {
    width = parts.width_code(*skipped);
  }
  return static_cast<FieldState>(state);
}

// The fast path: nothing after the target column is read.
RecordResult<FieldValue> read_declared_field(const Layout& layout, std::span<const uint8_t> row, size_t target) {
  auto parts = RowParts::open(layout, row);
  if (!parts) return record_pass(parts);
  uint8_t width = 0;
  auto state = seek_column(*parts, layout, target, width);
  if (!state) return record_pass(state);
  if (*state != FieldState::Value) return state_value(static_cast<uint8_t>(*state));
  const Kind& kind = layout.columns[target].kind;
  // The row has no lanes to give, so the result names the column and its dimension for the caller
  // to fetch them by.
  if (kind.is_vector()) return VectorField{target, kind.dimension()};
  auto value = read_body(parts->reader, kind, width);
  if (!value) return record_pass(value);
  return FieldValue(std::move(*value));
}

// read_declared_field of a Bool, Int, Real or Text column, as read_body
// reads it but without the JSON.
RecordResult<ScalarField> read_scalar_field(const Layout& layout, std::span<const uint8_t> row, size_t target) {
  auto parts = RowParts::open(layout, row);
  if (!parts) return record_pass(parts);
  uint8_t width = 0;
  auto state = seek_column(*parts, layout, target, width);
  if (!state) return record_pass(state);
  if (*state == FieldState::Null) return NullField{};
  if (*state != FieldState::Value) return MissingField{};
  // The kind must be one of the four scalar ones; read_scalar_body faults on any other that holds
  // a value.
  return read_scalar_body(parts->reader, layout.columns[target].kind, width);
}

}  // namespace

RecordResult<void> check_no_trailing_bytes(const RecordReader& reader) {
  if (!reader.at_end()) return record_fail("trailing bytes");
  return {};
}

Result<FieldValue> read_row_field(const Layout& layout, std::span<const uint8_t> row, std::string_view name) {
  const auto target = layout.column_index(name);
  // A declared column is read by the quick path, which does not notice damage behind it. Any other
  // name can only be among the extras, which lie after the last body, so that read walks and
  // checks the whole row.
  auto field = target ? read_declared_field(layout, row, *target) : read_row_field_full(layout, row, name);
  if (!field) return std::unexpected(dense_row_corrupt(field.error()));
  return std::move(*field);
}

Result<FieldValue> read_row_column(const Layout& layout, std::span<const uint8_t> row, size_t column) {
  // Tested before the column is used as an index, and as a caller's mistake, not as a corrupt row.
  kernel::check(column < layout.columns.size(), "a row column read names a declared column");
  auto field = read_declared_field(layout, row, column);
  if (!field) return std::unexpected(dense_row_corrupt(field.error()));
  return std::move(*field);
}

Result<ScalarField> read_row_scalar(const Layout& layout, std::span<const uint8_t> row, size_t column) {
  kernel::check(column < layout.columns.size(), "a row column read names a declared column");
  auto field = read_scalar_field(layout, row, column);
  if (!field) return std::unexpected(dense_row_corrupt(field.error()));
  return *field;
}

namespace {

// A varint where the record reader would read one, moved past; none where
// it would refuse. Inline, with only the long form's reader given a position
// of its own: a walk then keeps `at` in a register.
inline std::optional<uint64_t> plain_varint(std::span<const uint8_t> row, size_t& at) {
  if (at < row.size() && row[at] < 0x80) return row[at++];
  size_t position = at;
  // The long form is read through a copy, so `at` moves only on success. An empty remainder also
  // comes this way and is left to read_leb128 to judge.
  auto v = read_leb128(row, position);
  if (!v) return std::nullopt;
  at = position;
  return *v;
}

}  // namespace

ColumnScalarReader::ColumnScalarReader(const Layout& layout, size_t column)
    : layout_id_(layout.id), states_size_(state_bitmap_size(layout)), widths_size_(int_width_area_size(layout)) {
  kernel::check(column < layout.columns.size(), "a row column read names a declared column");
  size_t ints = 0;
  for (size_t i = 0; i <= column; ++i) {
    const Kind& kind = layout.columns[i].kind;
    // Only columns up to and including the target get a step. Int columns are numbered across the
    // layout as in walk_columns: for Text, Int, Real, Int and column 3 the indices are 0, 0, 0, 1,
    // where the zeros of the Text and the Real are not used.
    steps_.push_back(Step{kind.tag(), kind == Kind::Int ? ints++ : 0});
  }
  // The loop runs at least once, for column 0, so there is a last step, and it is the target's.
  const Kind::Tag target = steps_.back().tag;
  kernel::check(target == Kind::Tag::Bool || target == Kind::Tag::Int || target == Kind::Tag::Real ||
                    target == Kind::Tag::Text,
                "a scalar field read names a Bool, Int, Real or Text column");
}

// The walk of read_scalar_field, each check made in place: any refusal, and
// anything the walk would hand to a reader of its own, gives none.
std::optional<ScalarField> ColumnScalarReader::read(std::span<const uint8_t> row) const {
  size_t at = 0;
  const auto header = plain_varint(row, at);
  if (!header || *header >= uint64_t{1} << 34 || *header >> 2 != layout_id_) return std::nullopt;
  const uint8_t* states = nullptr;
  if (*header & 1) {
    // Room is tested by subtraction throughout: `at` never passes the row's end, so the difference
    // cannot wrap, whereas a sum of `at` and a huge stored length could.
    if (states_size_ > row.size() - at) return std::nullopt;
    states = row.data() + at;
    at += states_size_;
  }
  if (widths_size_ > row.size() - at) return std::nullopt;
  const std::span<const uint8_t> widths = row.subspan(at, widths_size_);
  at += widths_size_;
  // The bytes of the next body, moved past; null past the row's end.
  const auto take = [&](size_t n) -> const uint8_t* {
    if (n > row.size() - at) return nullptr;
    const uint8_t* body = row.data() + at;
    at += n;
    return body;
  };
  // An Int's body size from its width code: three bits from bit 3j of the
  // width area, lowest first, as int_width_code reads them.
  const auto int_size = [&](size_t j) -> size_t {
    const size_t bit = 3 * j;
    unsigned bits = widths[bit / 8];
    // A code may straddle two bytes. Code 2 starts at bit 6: with bytes C0 01 the joined value is
    // 1C0 hex, and shifted right by 6 it is 7, so the body has 8 bytes. When there is no next
    // byte, the code ends within the last one.
    if (bit / 8 + 1 < widths.size()) bits |= unsigned{widths[bit / 8 + 1]} << 8;
    return ((bits >> (bit % 8)) & 7) + 1;
  };
  const auto length = [&]() -> std::optional<uint64_t> {
    auto n = plain_varint(row, at);
    // Compared after the varint has been passed, so the room measured is that of the body itself,
    // and on success `at` stands on the body's first byte.
    if (!n || *n > row.size() - at) return std::nullopt;
    return n;
  };
  const size_t target = steps_.size() - 1;
  // Needs no end condition: the target is the last step, and that step either returns or leaves
  // the loop.
  for (size_t i = 0;; ++i) {
    const Step& step = steps_[i];
    const uint8_t state = states == nullptr ? static_cast<uint8_t>(FieldState::Value)
                                            : (states[i / 4] >> ((2 * i) & 6)) & 3;
    if (state == kInvalidState) return std::nullopt;
    if (i == target) {
      if (state == static_cast<uint8_t>(FieldState::Null)) return NullField{};
      if (state != static_cast<uint8_t>(FieldState::Value)) return MissingField{};
      break;
    }
    if (state != static_cast<uint8_t>(FieldState::Value)) continue;
    switch (step.tag) {
      case Kind::Tag::Text:
      case Kind::Tag::Geo: {
        const auto n = length();
        if (!n) return std::nullopt;
        // The bytes passed over are not examined, neither the UTF-8 of a Text nor the geometry of
        // a Geo, just as skip_body leaves them.
        at += *n;
        break;
      }
      case Kind::Tag::Int:
        if (take(int_size(step.int_index)) == nullptr) return std::nullopt;
        break;
      case Kind::Tag::Real:
        if (take(8) == nullptr) return std::nullopt;
        break;
      case Kind::Tag::Bool:
        if (take(1) == nullptr) return std::nullopt;
        break;
      case Kind::Tag::Point:
        if (take(16) == nullptr) return std::nullopt;
        break;
      // Its length is known only by parsing it, which is left to the checked reader.
      case Kind::Tag::Json: return std::nullopt;
      case Kind::Tag::Vector: break;
    }
  }
  switch (steps_[target].tag) {
    case Kind::Tag::Text: {
      const auto n = length();
      if (!n) return std::nullopt;
      // `at` is not moved past the text, since nothing is read after it.
      const auto bytes = row.subspan(at, *n);
      if (!check_record_utf8(bytes)) return std::nullopt;
      return text_of(bytes);
    }
    case Kind::Tag::Int: {
      const size_t width = int_size(steps_[target].int_index);
      const uint8_t* body = take(width);
      if (body == nullptr) return std::nullopt;
      return sign_extended_int(std::span(body, width));
    }
    case Kind::Tag::Real: {
      const uint8_t* body = take(8);
      if (body == nullptr) return std::nullopt;
      // The eight bytes are loaded as a little-endian integer and reinterpreted bit for bit, with
      // no numeric conversion.
      const double value = std::bit_cast<double>(kernel::load_u64(body));
      if (!std::isfinite(value)) return std::nullopt;
      return value;
    }
    case Kind::Tag::Bool: {
      const uint8_t* body = take(1);
      if (body == nullptr || *body > 1) return std::nullopt;
      return *body == 1;
    }
    // Not reached, as the constructor admits only the four kinds above.
    default: return std::nullopt;
  }
}

JsonValue scalar_json(const ScalarField& field) {
  if (const auto* text = std::get_if<std::string_view>(&field)) return JsonValue(std::string(*text));
  // The JSON number's type follows the sign: 5 is held as an unsigned integer, -5 as a signed one.
  if (const auto* i = std::get_if<int64_t>(&field)) return *i < 0 ? JsonValue(*i) : JsonValue(static_cast<uint64_t>(*i));
  if (const auto* d = std::get_if<double>(&field)) return JsonValue(*d);
  if (const auto* b = std::get_if<bool>(&field)) return JsonValue(*b);
  // Only the two fields without a value are left here. Null becomes JSON null, while a
  // MissingField is a fault: the caller must leave the member out instead.
  kernel::check(std::holds_alternative<NullField>(field), "an absent field has no JSON");
  return nullptr;
}

// The RecordResult functions return bare messages; the Result ones pass them through here, which
// adds the format's name.
Error dense_row_corrupt(const RecordError& e) { return Error::corrupt_owned(fmt::format("dense-v3 row: {}", e.message)); }

RecordResult<FieldValue> read_row_field_full(const Layout& layout, std::span<const uint8_t> row,
                                             std::string_view name) {
  auto parts = RowParts::open(layout, row);
  if (!parts) return record_pass(parts);
  const auto target = layout.column_index(name);
  FieldValue result = MissingField{};
  auto ok = walk_columns(*parts, layout, [&](size_t i, uint8_t width) -> RecordResult<void> {
    const Kind& kind = layout.columns[i].kind;
    // `target` is optional, and an empty one differs from each index, so for an undeclared name
    // all the bodies are only checked.
    if (i != target) return check_body(parts->reader, kind, width);
    if (kind.is_vector()) {
      result = VectorField{i, kind.dimension()};
      return {};
    }
    auto value = read_body(parts->reader, kind, width);
    if (!value) return record_pass(value);
    result = std::move(*value);
    return {};
  });
  if (!ok) return record_pass(ok);
  // The walk does not call back for a column without a value, so a Null target is settled here; an
  // Absent one gets the MissingField that `result` already held.
  if (target && parts->state(*target) != static_cast<uint8_t>(FieldState::Value)) {
    result = state_value(parts->state(*target));
  }
  auto end = walk_extras_and_end(*parts, layout, [&](std::string_view extra) -> FieldValue* {
    // Extras are searched only for an undeclared name. They are checked in either case.
    return !target && extra == name ? &result : nullptr;
  });
  if (!end) return record_pass(end);
  return result;
}

// Only values and nulls are written. The slot of an Absent column, or of a name not among the
// extras, keeps what it held, so the caller has to fill `out` beforehand with what it wants to see
// there. After a refusal some slots may already have been overwritten.
RecordResult<void> read_row_fields(const Layout& layout, std::span<const uint8_t> row, const RowFieldSlots& slots,
                                   std::span<FieldValue> out) {
  kernel::check(slots.columns.size() == layout.columns.size(), "a row's column slots cover its layout");
  auto slot_of = [&](std::optional<uint32_t> slot) -> FieldValue* {
    if (!slot) return nullptr;
    kernel::check(*slot < out.size(), "a row field slot lies inside the caller's list");
    return &out[*slot];
  };
  auto parts = RowParts::open(layout, row);
  if (!parts) return record_pass(parts);
  auto ok = walk_columns(*parts, layout, [&](size_t i, uint8_t width) -> RecordResult<void> {
    const Kind& kind = layout.columns[i].kind;
    FieldValue* into = slot_of(slots.columns[i]);
    if (into == nullptr) return check_body(parts->reader, kind, width);
    if (kind.is_vector()) {
      *into = VectorField{i, kind.dimension()};
      return {};
    }
    auto value = read_body(parts->reader, kind, width);
    if (!value) return record_pass(value);
    *into = std::move(*value);
    return {};
  });
  if (!ok) return record_pass(ok);
  // The walk passed over the columns without a value, so the nulls are filled in now; by this
  // point it has checked their states.
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (parts->state(i) != static_cast<uint8_t>(FieldState::Null)) continue;
    if (FieldValue* into = slot_of(slots.columns[i])) *into = NullField{};
  }
  return walk_extras_and_end(*parts, layout, [&](std::string_view name) -> FieldValue* {
    // A binary search, which finds names only if `slots.extras` is sorted by name in ascending
    // byte order.
    auto at = std::ranges::lower_bound(slots.extras, name, {}, [](const auto& entry) {
      return std::string_view(entry.first);
    });
    return at != slots.extras.end() && at->first == name ? slot_of(at->second) : nullptr;
  });
}

namespace {

// read_row_scalars of a row whose columns are all Bool, Int, Real or Text
// and that has no extras, each check made in place as the checked walk
// makes it: true with the same fields and bounds when the row passes, false
// for any other row (a refusal, another layout, extras, a column of another
// kind), which the checked walk then reads or refuses with its message.
bool read_clean_scalars(const Layout& layout, std::span<const uint8_t> row,
                        std::span<const std::optional<uint32_t>> slots, std::span<ScalarField> out,
                        RowBounds* bounds) {
  size_t at = 0;
  const auto header = plain_varint(row, at);
  // Extras are turned away at the header, so the end of the last body must later be the end of the
  // row.
  if (!header || *header >= uint64_t{1} << 34 || *header >> 2 != layout.id || (*header & 2) != 0) return false;
  const size_t states_at = at;
  const uint8_t* states = nullptr;
  if (*header & 1) {
    const size_t size = state_bitmap_size(layout);
    if (size > row.size() - at) return false;
    states = row.data() + at;
    at += size;
  }
  const size_t widths_at = at;
  const size_t widths_size = int_width_area_size(layout);
  if (widths_size > row.size() - at) return false;
  const uint8_t* widths = row.data() + at;
  at += widths_size;
  const size_t n = layout.columns.size();
  // The bounds and the slots are written while the row is still unproven. That does no harm when
  // the result is false, because read_row_scalars then goes through the checked walk, which writes
  // them again.
  if (bounds != nullptr) {
    bounds->header = *header;
    bounds->states_at = states_at;
    bounds->widths_at = widths_at;
    // One entry more than there are columns, the last being the end of the bodies.
    bounds->bodies.resize(n + 1);
  }
  size_t int_index = 0;
  // Whether the encoder writes every column as stored (an Int without a
  // value keeps width code 0), and whether some column holds no value.
  bool as_encoded = true;
  bool unset = false;
  for (size_t i = 0; i < n; ++i) {
    const Kind::Tag tag = layout.columns[i].kind.tag();
    // A column that holds no body begins where the next one does: here.
    if (bounds != nullptr) bounds->bodies[i] = at;
    size_t int_size = 0;
    if (tag == Kind::Tag::Int) {
      // Three bits from bit 3j of the width area, lowest first.
      const size_t bit = 3 * int_index++;
      unsigned bits = widths[bit / 8];
      if (bit / 8 + 1 < widths_size) bits |= unsigned{widths[bit / 8 + 1]} << 8;
      int_size = ((bits >> (bit % 8)) & 7) + 1;
    }
    const uint8_t state = states == nullptr ? static_cast<uint8_t>(FieldState::Value)
                                            : (states[i / 4] >> ((2 * i) & 6)) & 3;
    if (state == kInvalidState) return false;
    ScalarField* into = nullptr;
    if (slots[i]) {
      kernel::check(*slots[i] < out.size(), "a row field slot lies inside the caller's list");
      into = &out[*slots[i]];
    }
    if (state != static_cast<uint8_t>(FieldState::Value)) {
      if (into != nullptr) {
        *into = state == static_cast<uint8_t>(FieldState::Null) ? ScalarField(NullField{}) : ScalarField(MissingField{});
      }
      unset = true;
      // `int_size` is 0 for a column that is not an Int and 1 for width code 0, so only an Int
      // with a nonzero code beside a missing value clears the flag.
      as_encoded = as_encoded && int_size <= 1;
      continue;
    }
    switch (tag) {
      case Kind::Tag::Text: {
        const auto length = plain_varint(row, at);
        if (!length || *length > row.size() - at) return false;
        const std::string_view text = text_of(row.subspan(at, *length));
        at += *length;
        // The ASCII test comes first, so the search for a fault runs only on text with other bytes
        // in it.
        if (!unicode::is_ascii(text) && unicode::find_utf8_fault(text)) return false;
        if (into != nullptr) *into = text;
        break;
      }
      case Kind::Tag::Int: {
        if (int_size > row.size() - at) return false;
        // A longer form, such as 00 05 for 5, still reads as the right number. It only means the
        // encoder would write the column differently.
        as_encoded &= shortest_int(row.subspan(at, int_size));
        if (into != nullptr) *into = sign_extended_int(row.subspan(at, int_size));
        at += int_size;
        break;
      }
      case Kind::Tag::Real: {
        if (8 > row.size() - at) return false;
        const double value = std::bit_cast<double>(kernel::load_u64(row.data() + at));
        if (!std::isfinite(value)) return false;
        at += 8;
        if (into != nullptr) *into = value;
        break;
      }
      case Kind::Tag::Bool: {
        if (at == row.size() || row[at] > 1) return false;
        if (into != nullptr) *into = row[at] == 1;
        ++at;
        break;
      }
      // Reached only by a column that holds a value. An Absent or Null column of another kind was
      // dealt with above and does not end this walk.
      default: return false;
    }
  }
  if (at != row.size()) return false;
  if (bounds != nullptr) {
    bounds->bodies[n] = at;
    // No bit past the last state or width code.
    const auto clear_past = [](const uint8_t* area, size_t size, size_t bits) {
      // With 3 columns the states fill 6 bits, so the byte shifted right by 6 must be 0. A whole
      // number of bytes has no spare bits, and that test also comes first for the sake of an empty
      // area, which has no last byte to look at.
      return bits % 8 == 0 || (area[size - 1] >> (bits % 8)) == 0;
    };
    // The bitmap must be there exactly when some column lacks a value: one that marks all columns
    // as Value would not be written again.
    bounds->as_encoded = as_encoded && unset == (states != nullptr) &&
                         (states == nullptr || clear_past(states, state_bitmap_size(layout), 2 * n)) &&
                         clear_past(widths, widths_size, 3 * int_index);
  }
  return true;
}

}  // namespace

RecordResult<bool> read_row_scalars(const Layout& layout, std::span<const uint8_t> row,
                                    std::span<const std::optional<uint32_t>> slots, std::span<ScalarField> out,
                                    RowBounds* bounds) {
  kernel::check(slots.size() == layout.columns.size(), "a row's column slots cover its layout");
  // Rows that pass are the many a pass reads; the checked walk below says
  // what is wrong with the others.
  if (read_clean_scalars(layout, row, slots, out, bounds)) return false;
  auto slot_of = [&](size_t column) -> ScalarField* {
    if (!slots[column]) return nullptr;
    kernel::check(*slots[column] < out.size(), "a row field slot lies inside the caller's list");
    return &out[*slots[column]];
  };
  auto parts = RowParts::open(layout, row);
  if (!parts) return record_pass(parts);
  const size_t n = layout.columns.size();
  std::vector<size_t>* bodies = nullptr;
  if (bounds != nullptr) {
    bounds->header = parts->header;
    bounds->states_at = parts->states_at;
    bounds->widths_at = parts->widths_at;
    // A row that comes this way was turned down by the quick walk, so it is not vouched for as the
    // encoder's own form.
    bounds->as_encoded = false;
    bodies = &bounds->bodies;
    bodies->resize(n + 1);
  }
  bool vector_value = false;
  auto ok = walk_columns(*parts, layout, [&](size_t i, uint8_t width) -> RecordResult<void> {
    const Kind& kind = layout.columns[i].kind;
    vector_value = vector_value || kind.is_vector();
    // Taken before the body is read, while the reader still stands at its start.
    if (bodies != nullptr) (*bodies)[i] = parts->reader.position();
    ScalarField* into = slot_of(i);
    if (into == nullptr) return check_body(parts->reader, kind, width);
    // A slot given to a column of another kind ends in read_scalar_body's fault if that column
    // holds a value, so slots belong to scalar columns only.
    auto value = read_scalar_body(parts->reader, kind, width);
    if (!value) return record_pass(value);
    *into = *value;
    return {};
  });
  if (!ok) return record_pass(ok);
  if (bodies != nullptr) (*bodies)[n] = parts->reader.position();
  // Without a bitmap every column holds a value and has a body of its own.
  if (parts->has_bitmap()) {
    if (bodies != nullptr) {
      // Goes from the last column back, so that a run of columns without a body all get the start
      // of the next one that has one. If columns 1 and 2 of 3 are unset and the bodies end at 9,
      // entry 2 becomes 9 and then entry 1 does. Going forward, entry 1 would copy entry 2 before
      // it was set, and a reused vector may still hold an older row's offset there.
      for (size_t i = n; i-- > 0;) {
        if (parts->state(i) != static_cast<uint8_t>(FieldState::Value)) (*bodies)[i] = (*bodies)[i + 1];
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const uint8_t state = parts->state(i);
      if (state == static_cast<uint8_t>(FieldState::Value)) continue;
      if (ScalarField* into = slot_of(i)) {
        *into =
            state == static_cast<uint8_t>(FieldState::Null) ? ScalarField(NullField{}) : ScalarField(MissingField{});
      }
    }
  }
  // Comes after the slots are filled, so a refusal here leaves values in `out` that the caller
  // should not use.
  if (auto end = check_extras_and_end(*parts, layout); !end) return record_pass(end);
  return vector_value;
}

RecordResult<FieldValue> read_row_field_checked(const Layout& layout, std::span<const uint8_t> row,
                                                std::string_view name) {
  // The layout is judged before the row, so its refusal is the one reported when both are bad.
  if (auto ok = layout.validate(); !ok) return record_pass(ok);
  return read_row_field_full(layout, row, name);
}

RecordResult<RowText> read_row_text_field(const Layout& layout, std::span<const uint8_t> row,
                                          std::string_view name) {
  const auto target = layout.column_index(name);
  // A name that is not a Text column is answered without opening the row, so even a damaged row
  // gives no error here. From this point on, the row is checked to its end.
  if (!target || layout.columns[*target].kind != Kind::Text) return RowText{};
  auto parts = RowParts::open(layout, row);
  if (!parts) return record_pass(parts);
  RowText result{RowText::Kind::Absent, {}};
  auto ok = walk_columns(*parts, layout, [&](size_t i, uint8_t width) -> RecordResult<void> {
    if (i != *target) return check_body(parts->reader, layout.columns[i].kind, width);
    auto text = parts->reader.read_bytes();
    if (!text) return record_pass(text);
    if (auto utf8 = check_record_utf8(*text); !utf8) return utf8;
    result = {RowText::Kind::Text, text_of(*text)};
    return {};
  });
  if (!ok) return record_pass(ok);
  // The walk set `result` only for a value, so Null is told apart from Absent here.
  if (parts->state(*target) == static_cast<uint8_t>(FieldState::Null)) result.kind = RowText::Kind::Null;
  if (auto end = check_extras_and_end(*parts, layout); !end) return record_pass(end);
  return result;
}

RecordResult<std::optional<uint64_t>> find_row_vector_field(const Layout& layout, std::span<const uint8_t> row,
                                                            std::string_view name, uint64_t dimension) {
  if (auto ok = layout.validate(); !ok) return record_pass(ok);
  const auto target = layout.column_index(name);
  // Kept back until the row has passed its full check, so that damage in the row is reported ahead
  // of a mismatch with the layout.
  const char* mismatch = nullptr;
  if (target) {
    const Kind& kind = layout.columns[*target].kind;
    if (!kind.is_vector()) {
      mismatch = "historical vector field kind mismatch";
    } else if (kind.dimension() != dimension) {
      mismatch = "historical vector dimension mismatch";
    }
  }
  auto parts = RowParts::open(layout, row);
  if (!parts) return record_pass(parts);
  auto ok = walk_columns(*parts, layout, [&](size_t i, uint8_t width) {
    return check_body(parts->reader, layout.columns[i].kind, width);
  });
  if (!ok) return record_pass(ok);
  if (auto end = check_extras_and_end(*parts, layout); !end) return record_pass(end);
  // Decided by the column's declaration alone: a mismatch is refused even when this row has the
  // column Absent or Null.
  if (mismatch != nullptr) return record_fail(mismatch);
  // No ordinal for an undeclared name or a column without a value, so the caller has no sidecar to
  // look for.
  if (!target || parts->state(*target) != static_cast<uint8_t>(FieldState::Value)) return std::nullopt;
  return uint64_t{*target};
}

RecordResult<RowDocument> decode_row_document(const Layout& layout, std::span<const uint8_t> row) {
  if (auto ok = layout.validate(); !ok) return record_pass(ok);
  auto parts = RowParts::open(layout, row);
  if (!parts) return record_pass(parts);
  RowDocument out{JsonValue::object(), {}};
  auto& members = out.document.get_ref<JsonValue::object_t&>();
  auto ok = walk_columns(*parts, layout, [&](size_t i, uint8_t width) -> RecordResult<void> {
    const Column& column = layout.columns[i];
    if (column.kind.is_vector()) {
      // The document gets no member for this vector. The ordinals, in column order, tell the
      // caller which sidecars to load and add.
      out.vector_columns.push_back(i);
      return {};
    }
    auto value = read_body(parts->reader, column.kind, width);
    if (!value) return record_pass(value);
    members.emplace(column.name, std::move(*value));
    return {};
  });
  if (!ok) return record_pass(ok);
  // Null columns, Vector ones included, become JSON null members; Absent ones get no member at
  // all.
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (parts->state(i) == static_cast<uint8_t>(FieldState::Null)) members.emplace(layout.columns[i].name, nullptr);
  }
  RecordReader& r = parts->reader;
  if (parts->has_extras) {
    // Looks at the tag without consuming it, because read_json needs it to read the object whole.
    // An empty remainder is left to read_json, which then refuses it with its own message.
    if (r.remaining() > 0 && r.bytes()[r.position()] != kObjectTag) return record_fail("extras must be object");
    auto extras = r.read_json(0);
    if (!extras) return record_pass(extras);
    if (!extras->is_object()) return record_fail("extras must be object");
    for (auto& [key, value] : extras->get_ref<JsonValue::object_t&>()) {
      // Without this check emplace would silently keep the column's value and drop the extra of
      // the same name.
      if (layout.column_index(key)) return record_fail("declared key in extras");
      members.emplace(key, std::move(value));
    }
  }
  if (auto end = check_no_trailing_bytes(r); !end) return record_pass(end);
  return out;
}

}  // namespace dravino::engine::store
