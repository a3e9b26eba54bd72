#include "core/engine/store/dense_row.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/engine/geometry/binary_geometry.h"
#include "core/engine/store/binary_json.h"
#include "core/engine/store/geojson_field.h"
#include "core/engine/store/stored_values.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::store {
namespace {

// Writes a row through a cursor over its buffer, written over in place: a
// buffer reused from row to row, already about the row's length, takes the
// row with none of the vector's per-append bookkeeping and no zeroing of
// bytes the row then writes. `room`, what the caller expects the row to
// take, is reserved. finish() cuts the buffer to what was written.
class RowWriter {
 public:
  RowWriter(EncodedRow& row, size_t room) : out_(row.bytes), sidecars_(row.sidecars) {
    if (out_.capacity() < room) out_.reserve(room);
  }

  // `width_area` is int_width_area_size(layout), which a splice has from
  // the stored row's head.
  void begin(const Layout& layout, bool bitmap, bool extras, size_t width_area) {
    put_varint(layout.id << 2 | uint64_t{extras} << 1 | uint64_t{bitmap});
    states_at_ = bitmap ? at_ : kNoBitmap;
    widths_at_ = at_ + (bitmap ? state_bitmap_size(layout) : 0);
    // The states and widths are set bit by bit over zeros: the buffer may
    // hold an earlier row's bytes there.
    const size_t flags = widths_at_ - at_ + width_area;
    std::memset(take(flags), 0, flags);
  }

  void finish() {
    if (at_ < out_.size()) out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(at_), out_.end());
  }

  // Appends a body exactly as stored.
  void put_raw(std::span<const uint8_t> body) {
    if (!body.empty()) std::memcpy(take(body.size()), body.data(), body.size());
  }

  void set_state(size_t column, FieldState state) {
    if (states_at_ == kNoBitmap) return;
    out_[states_at_ + column / 4] |= static_cast<uint8_t>(static_cast<uint8_t>(state) << ((2 * column) & 6));
  }

  RecordResult<void> put_body(const Column& column, size_t ordinal, size_t int_index, const JsonValue& v) {
    switch (column.kind.tag()) {
      case Kind::Tag::Text: {
        if (!v.is_string()) return record_fail("expected text");
        const std::string& text = v.get_ref<const std::string&>();
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        if (auto utf8 = check_record_utf8(bytes); !utf8) return utf8;
        put_varint(bytes.size());
        put_raw(bytes);
        return {};
      }
      case Kind::Tag::Int: {
        const auto i = json::json_as_i64(v);
        if (!i) return record_fail("expected signed integer");
        set_width(int_index, put_shortest_int(*i) - 1);
        return {};
      }
      case Kind::Tag::Real: {
        const auto d = json::json_as_f64(v);
        if (!d || !std::isfinite(*d)) return record_fail("expected finite real");
        put_f64(*d);
        return {};
      }
      case Kind::Tag::Bool:
        if (!v.is_boolean()) return record_fail("expected bool");
        *take(1) = v.get<bool>() ? 1 : 0;
        return {};
      case Kind::Tag::Json: {
        // The binary JSON encoder appends to a vector: it appends at the cursor.
        out_.resize(at_);
        auto ok = encode_binary_json(out_, v, 0);
        at_ = out_.size();
        return ok;
      }
      case Kind::Tag::Geo: {
        auto shape = geojson_to_shape(v);
        if (!shape) return std::unexpected(std::move(shape.error()));
        const auto geometry = geometry::encode_binary_geometry(*shape);
        put_varint(geometry.size());
        put_raw(geometry);
        return {};
      }
      case Kind::Tag::Point: {
        auto shape = geojson_to_shape(v);
        if (!shape) return std::unexpected(std::move(shape.error()));
        const auto* point = std::get_if<geometry::Point>(&*shape);
        if (point == nullptr) return record_fail("expected point geometry");
        put_f64(point->position.lon);
        put_f64(point->position.lat);
        return {};
      }
      case Kind::Tag::Vector: return put_vector(column.kind.dimension(), ordinal, v);
    }
    kernel::fault("a column kind is one of the eight");
  }

  void set_width(size_t j, size_t code) {
    // The code's three bits go to its byte and, past bit 5, the next one.
    const size_t p = 3 * j;
    uint8_t* at = out_.data() + widths_at_ + p / 8;
    at[0] |= static_cast<uint8_t>(code << (p % 8));
    if (p % 8 > 5) at[1] |= static_cast<uint8_t>(code >> (8 - p % 8));
  }

 private:
  static constexpr size_t kNoBitmap = SIZE_MAX;

  // The next `n` bytes, past which the cursor moves.
  uint8_t* take(size_t n) {
    if (n > out_.size() - at_) grow(at_ + n);
    uint8_t* at = out_.data() + at_;
    at_ += n;
    return at;
  }

  // To `size` bytes at least, and to the whole capacity when that holds
  // them: a row a little longer than the last grows its buffer once.
  // Out of line, so that the common take is inlined.
  [[gnu::noinline]] void grow(size_t size) { out_.resize(std::max(size, out_.capacity())); }

  // write_varint's bytes, at the cursor.
  void put_varint(uint64_t value) {
    for (; value >= 0x80; value >>= 7) *take(1) = static_cast<uint8_t>(0x80 | (value & 0x7F));
    *take(1) = static_cast<uint8_t>(value);
  }

  // write_shortest_int's bytes, at the cursor; their count.
  size_t put_shortest_int(int64_t value) {
    const size_t n = shortest_int_size(value);
    store_shortest_int(take(n), value, n);
    return n;
  }

  void put_f64(double value) { kernel::store_u64(take(8), std::bit_cast<uint64_t>(value)); }

  RecordResult<void> put_vector(uint64_t dimension, size_t ordinal, const JsonValue& v) {
    if (!v.is_array()) return record_fail("expected vector array");
    if (v.size() != dimension) return record_fail("vector dimensions");
    VectorSidecar sidecar{ordinal, std::vector<uint8_t>(4 * dimension)};
    uint8_t* lane = sidecar.lanes.data();
    for (const JsonValue& element : v) {
      const auto d = json::json_as_f64(element);
      if (!d) return record_fail("vector coordinate");
      // A NaN lane is refused too: the sidecar reader would refuse it.
      const auto f = static_cast<float>(*d);
      if (!std::isfinite(f)) return record_fail("nonfinite vector");
      kernel::store_u32(lane, std::bit_cast<uint32_t>(f));
      lane += 4;
    }
    sidecars_.push_back(std::move(sidecar));
    return {};
  }

  std::vector<uint8_t>& out_;
  std::vector<VectorSidecar>& sidecars_;
  size_t at_ = 0;
  size_t states_at_ = kNoBitmap;
  size_t widths_at_ = 0;
};

}  // namespace

RecordResult<EncodedRow> encode_dense_row(const Layout& layout, const JsonValue& entity) {
  if (auto ok = layout.validate(); !ok) return std::unexpected(std::move(ok.error()));
  return encode_dense_row_of_valid_layout(layout, entity);
}

RecordResult<EncodedRow> encode_dense_row_of_valid_layout(const Layout& layout, const JsonValue& entity) {
  if (!entity.is_object()) return record_fail("entity must be an object");
  if (layout.id > UINT32_MAX) return record_fail("layout ID domain");

  const size_t n = layout.columns.size();
  // Where each column's member lies: on the stack for the usual few columns.
  std::array<const JsonValue*, 32> few{};
  std::vector<const JsonValue*> many;
  if (n > few.size()) many.assign(n, nullptr);
  const std::span<const JsonValue*> fields = n > few.size() ? std::span(many) : std::span(few).first(n);
  // The members' map itself: its iterators cost a fraction of the JSON
  // value's, which every find and comparison would build for each column.
  const auto& members = entity.get_ref<const JsonValue::object_t&>();
  size_t declared = 0;
  size_t text_bytes = 0;
  bool bitmap = false;
  for (size_t i = 0; i < n; ++i) {
    const auto it = members.find(layout.columns[i].name);
    if (it == members.end()) {
      bitmap = true;
      continue;
    }
    ++declared;
    const JsonValue& value = it->second;
    fields[i] = &value;
    bitmap = bitmap || value.is_null();
    if (value.is_string()) text_bytes += value.get_ref<const std::string&>().size();
  }
  // Column names are distinct, so every member not counted is an extra.
  const size_t extras = members.size() - declared;
  // A member is a column's exactly when a column found it: its value's
  // address tells, where comparing its name with every column's would not.
  const auto is_column = [&](const JsonValue& value) {
    return declared > 0 && std::ranges::find(fields, &value) != fields.end();
  };
  // The extras' names and texts, and a little for each other value, so
  // that their encodings seldom grow the buffer again.
  size_t extra_bytes = 0;
  if (extras > 0) {
    for (const auto& [name, value] : members) {
      if (is_column(value)) continue;
      extra_bytes += name.size() + (value.is_string() ? value.get_ref<const std::string&>().size() + 4 : 12);
    }
  }

  // Room for the texts beside the head and the other bodies, so that a row
  // of a few texts is written without growing its buffer.
  EncodedRow row;
  RowWriter writer(row, 64 + text_bytes + extra_bytes);
  writer.begin(layout, bitmap, extras > 0, int_width_area_size(layout));
  size_t int_index = 0;
  for (size_t i = 0; i < n; ++i) {
    const Column& column = layout.columns[i];
    const size_t this_int = int_index;
    if (column.kind == Kind::Int) ++int_index;
    const JsonValue* v = fields[i];
    if (v == nullptr) continue;
    if (v->is_null()) {
      writer.set_state(i, FieldState::Null);
      continue;
    }
    writer.set_state(i, FieldState::Value);
    if (auto ok = writer.put_body(column, i, this_int, *v); !ok) return std::unexpected(std::move(ok.error()));
  }
  writer.finish();

  if (extras > 0) {
    row.bytes.push_back(0x08);
    write_varint(row.bytes, extras);
    for (const auto& [name, value] : members) {
      if (is_column(value)) continue;
      if (auto ok = write_text(row.bytes, name); !ok) return std::unexpected(std::move(ok.error()));
      if (auto ok = encode_binary_json(row.bytes, value, 1); !ok) return std::unexpected(std::move(ok.error()));
    }
  }
  return row;
}

namespace {

// The stored body at the reader when the encoder writes its decoded value
// back to the same bytes; none otherwise, or when it does not read. Text,
// Real and Bool have one form; an Int must be in its shortest form. Json,
// Geo and Point bodies may hold forms the reader accepts and the encoder
// never writes, and a Vector's value lives in its sidecar.
std::optional<std::span<const uint8_t>> copyable_body(RecordReader& r, const Kind& kind, uint8_t width) {
  const size_t start = r.position();
  switch (kind.tag()) {
    case Kind::Tag::Text:
      if (!r.read_bytes()) return std::nullopt;
      break;
    case Kind::Tag::Int: {
      auto body = r.take(width + 1u);
      if (!body) return std::nullopt;
      if (!shortest_int(*body)) return std::nullopt;
      break;
    }
    case Kind::Tag::Real:
      if (!r.take(8)) return std::nullopt;
      break;
    case Kind::Tag::Bool:
      if (!r.take(1)) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  return r.bytes().subspan(start, r.position() - start);
}

// The state a stored row gives column i: Value throughout without a bitmap.
struct StoredStates {
  std::span<const uint8_t> bitmap;
  uint8_t operator()(size_t i) const {
    return bitmap.empty() ? static_cast<uint8_t>(FieldState::Value) : (bitmap[i / 4] >> ((2 * i) & 6)) & 3;
  }
};

// Writes into `row` the splice of a row the encoder writes as stored when
// every patched column is an Int holding a value that the patch sets to
// another value of the same width: the stored bytes with those bodies
// written over, which is what the column-by-column splice writes, as no
// state, width or other body changes. False, `row` then unspecified, for
// any other patch or row.
bool rewrite_ints_in_place(const Layout& layout, std::span<const uint8_t> stored, const RowBounds& bounds,
                           std::span<const ColumnPatch> patch, EncodedRow& row) {
  if (!bounds.as_encoded) return false;
  const std::vector<size_t>& bodies = bounds.bodies;
  row.bytes.assign(stored.begin(), stored.end());
  for (size_t k = 0; k < patch.size(); ++k) {
    const ColumnPatch& p = patch[k];
    if (p.column >= layout.columns.size() || (k > 0 && p.column <= patch[k - 1].column)) return false;
    if (layout.columns[p.column].kind != Kind::Int) return false;
    const auto value = json::json_as_i64(*p.value);
    const size_t width = bodies[p.column + 1] - bodies[p.column];
    if (!value || shortest_int_size(*value) != width) return false;
    store_shortest_int(row.bytes.data() + bodies[p.column], *value, width);
  }
  row.sidecars.clear();
  return true;
}

// A stored row's head as a patch reads it: its states and Int width area,
// the reader left at the first body; none where the row is not one of
// `layout` that a patch may splice.
struct StoredHead {
  StoredStates states;
  std::span<const uint8_t> widths;
};

std::optional<StoredHead> read_stored_head(const Layout& layout, RecordReader& r) {
  if (layout.id > UINT32_MAX) return std::nullopt;
  const auto header = r.read_varint();
  if (!header || *header >> 2 != layout.id || (*header & 2) != 0) return std::nullopt;
  StoredHead head;
  if ((*header & 1) != 0) {
    auto taken = r.take(state_bitmap_size(layout));
    if (!taken) return std::nullopt;
    head.states.bitmap = *taken;
  }
  const auto widths = r.take(int_width_area_size(layout));
  if (!widths) return std::nullopt;
  head.widths = *widths;
  return head;
}

// Whether the patched row needs a state bitmap: some column of it is
// Absent or Null. Its header says so, so this is known before any body.
bool patched_bitmap(size_t n, std::span<const ColumnPatch> patch, const StoredStates& stored_state) {
  for (size_t i = 0, p = 0; i < n; ++i) {
    const bool patched = p < patch.size() && patch[p].column == i;
    if (patched ? patch[p++].value->is_null() : stored_state(i) != static_cast<uint8_t>(FieldState::Value)) {
      return true;
    }
  }
  return false;
}

// Room for a patched row: the stored bytes and a few more, which covers
// the usual patch of scalars; a larger one grows the buffer.
size_t patched_room(std::span<const uint8_t> stored) { return stored.size() + 16; }

// Reads the stored row's head and starts `writer` as the patched image of
// it: the bitmap form the patched states need. None where the head does
// not read.
std::optional<StoredHead> begin_patched_row(const Layout& layout, std::span<const ColumnPatch> patch,
                                            RecordReader& r, RowWriter& writer) {
  auto head = read_stored_head(layout, r);
  if (!head) return std::nullopt;
  writer.begin(layout, patched_bitmap(layout.columns.size(), patch, head->states), false, head->widths.size());
  return head;
}

// Passes over a body that a patch replaces; false when it does not read.
bool skip_replaced_body(RecordReader& r, const Kind& kind, uint8_t width) {
  switch (kind.tag()) {
    case Kind::Tag::Text:
    case Kind::Tag::Geo: return r.read_bytes().has_value();
    case Kind::Tag::Int: return r.take(width + 1u).has_value();
    case Kind::Tag::Real: return r.take(8).has_value();
    case Kind::Tag::Bool: return r.take(1).has_value();
    case Kind::Tag::Point: return r.take(16).has_value();
    case Kind::Tag::Json: return validate_binary_json(r, 0).has_value();
    case Kind::Tag::Vector: return false;
  }
  return false;
}

}  // namespace

RecordResult<bool> patch_dense_row(const Layout& layout, std::span<const uint8_t> stored,
                                   std::span<const ColumnPatch> patch, EncodedRow& row) {
  const size_t n = layout.columns.size();
  RecordReader r(stored);
  row.sidecars.clear();
  RowWriter writer(row, patched_room(stored));
  const auto head = begin_patched_row(layout, patch, r, writer);
  if (!head) return false;
  const StoredStates& stored_state = head->states;
  size_t next_patch = 0;
  size_t int_index = 0;
  for (size_t i = 0; i < n; ++i) {
    const Column& column = layout.columns[i];
    const size_t this_int = int_index;
    const uint8_t width = column.kind == Kind::Int ? int_width_code(head->widths, int_index++) : 0;
    const uint8_t state = stored_state(i);
    if (state > static_cast<uint8_t>(FieldState::Value)) return false;
    if (next_patch < patch.size() && patch[next_patch].column == i) {
      if (column.kind.is_vector()) return false;
      const JsonValue& value = *patch[next_patch++].value;
      if (state == static_cast<uint8_t>(FieldState::Value) && !skip_replaced_body(r, column.kind, width)) return false;
      if (value.is_null()) {
        writer.set_state(i, FieldState::Null);
        continue;
      }
      writer.set_state(i, FieldState::Value);
      if (auto ok = writer.put_body(column, i, this_int, value); !ok) return std::unexpected(std::move(ok.error()));
    } else {
      writer.set_state(i, static_cast<FieldState>(state));
      if (state != static_cast<uint8_t>(FieldState::Value)) continue;
      const auto kept = copyable_body(r, column.kind, width);
      if (!kept) return false;
      if (column.kind == Kind::Int) writer.set_width(this_int, width);
      writer.put_raw(*kept);
    }
  }
  writer.finish();
  return next_patch == patch.size() && r.remaining() == 0;
}

RecordResult<bool> splice_dense_row(const Layout& layout, std::span<const uint8_t> stored, const RowBounds& bounds,
                                    std::span<const ColumnPatch> patch, EncodedRow& row) {
  const size_t n = layout.columns.size();
  const std::vector<size_t>& bodies = bounds.bodies;
  kernel::check(bodies.size() == n + 1 && bounds.states_at <= bounds.widths_at && bounds.widths_at <= bodies[0] &&
                    bodies[n] <= stored.size(),
                "a row's bounds lie inside it");
  if (bounds.header >> 2 != layout.id || (bounds.header & 2) != 0) return false;
  if (rewrite_ints_in_place(layout, stored, bounds, patch, row)) return true;
  StoredStates stored_state;
  if ((bounds.header & 1) != 0) {
    stored_state.bitmap = stored.subspan(bounds.states_at, bounds.widths_at - bounds.states_at);
  }
  const std::span<const uint8_t> widths = stored.subspan(bounds.widths_at, bodies[0] - bounds.widths_at);
  // Without a stored bitmap every column holds a value: only a patched null
  // asks for one.
  const bool bitmap = stored_state.bitmap.empty()
                          ? std::ranges::any_of(patch, [](const ColumnPatch& p) { return p.value->is_null(); })
                          : patched_bitmap(n, patch, stored_state);
  row.sidecars.clear();
  RowWriter writer(row, patched_room(stored));
  writer.begin(layout, bitmap, false, widths.size());
  // The untouched bodies between two patched ones go over in one copy.
  size_t copied_to = bodies[0];
  size_t next_patch = 0;
  size_t int_index = 0;
  for (size_t i = 0; i < n; ++i) {
    const Column& column = layout.columns[i];
    const size_t this_int = int_index;
    const uint8_t width = column.kind == Kind::Int ? int_width_code(widths, int_index++) : 0;
    const uint8_t state = stored_state(i);
    if (state > static_cast<uint8_t>(FieldState::Value)) return false;
    if (next_patch < patch.size() && patch[next_patch].column == i) {
      if (column.kind.is_vector()) return false;
      const JsonValue& value = *patch[next_patch++].value;
      writer.put_raw(stored.subspan(copied_to, bodies[i] - copied_to));
      copied_to = bodies[i + 1];
      if (value.is_null()) {
        writer.set_state(i, FieldState::Null);
        continue;
      }
      writer.set_state(i, FieldState::Value);
      if (auto ok = writer.put_body(column, i, this_int, value); !ok) return std::unexpected(std::move(ok.error()));
      continue;
    }
    writer.set_state(i, static_cast<FieldState>(state));
    if (state != static_cast<uint8_t>(FieldState::Value)) continue;
    switch (column.kind.tag()) {
      case Kind::Tag::Text:
      case Kind::Tag::Real:
      case Kind::Tag::Bool: break;
      case Kind::Tag::Int:
        if (!shortest_int(stored.subspan(bodies[i], bodies[i + 1] - bodies[i]))) return false;
        writer.set_width(this_int, width);
        break;
      default: return false;
    }
  }
  writer.put_raw(stored.subspan(copied_to, bodies[n] - copied_to));
  writer.finish();
  return next_patch == patch.size() && bodies[n] == stored.size();
}

size_t int_width_area_size(const Layout& layout) {
  const auto ints = std::ranges::count_if(layout.columns, [](const Column& c) { return c.kind == Kind::Int; });
  return (3 * static_cast<size_t>(ints) + 7) / 8;
}

uint8_t int_width_code(std::span<const uint8_t> widths, size_t j) {
  kernel::check(3 * j + 2 < 8 * widths.size(), "an Int column's width code lies inside the width area");
  // The code's three bits lie in its byte and, past bit 5, the next one.
  const size_t p = 3 * j;
  unsigned bits = widths[p / 8];
  if (p % 8 > 5) bits |= unsigned{widths[p / 8 + 1]} << 8;
  return static_cast<uint8_t>((bits >> (p % 8)) & 7);
}

Result<uint32_t> read_long_row_header(std::span<const uint8_t> row) {
  RecordReader reader(row);
  auto header = reader.read_varint();
  if (!header) return std::unexpected(header.error().corrupt());
  if (*header >= uint64_t{1} << 34) return std::unexpected(Error::integer_narrowing());
  return static_cast<uint32_t>(*header >> 2);
}

}  // namespace dravino::engine::store
