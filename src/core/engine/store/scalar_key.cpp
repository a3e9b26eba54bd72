/*
 * Turns Bool, Int, Real and Text values into byte keys whose unsigned bytewise order is the order
 * of the values, and back again. A key is a tag byte followed by a body, and a null is its tag
 * alone. Both encoders share the put functions, so equal values of a kind get equal bytes. Reading
 * goes through scan, which validates one key at the start of a longer run and finds its length;
 * decode then extracts the value relying on those checks. Each key marks its own end, so other
 * bytes may follow it.
 */
#include "core/engine/store/scalar_key.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>

#include "core/kernel/be_bytes.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::store {
namespace {

// Lower than the value tags, so nulls sort before the values of their kind.
constexpr uint8_t kNullTag = 0x00;
constexpr uint64_t kTopBit = uint64_t{1} << 63;

bool is_scalar(const Kind& kind) {
  return kind == Kind::Text || kind == Kind::Int || kind == Kind::Real || kind == Kind::Bool;
}

// The default stands for Text, so callers check is_scalar first; another kind would otherwise get
// the Text tag.
uint8_t tag_of(const Kind& kind) {
  switch (kind.tag()) {
    case Kind::Tag::Bool: return 0x01;
    case Kind::Tag::Int: return 0x02;
    case Kind::Tag::Real: return 0x03;
    default: return 0x04;
  }
}

std::unexpected<Error> refuse(const char* message) { return std::unexpected(Error::invalid_input(message)); }
std::unexpected<Error> corrupt(const char* message) { return std::unexpected(Error::corrupt(message)); }

// Skips the tag; the caller has made sure that nine bytes are there.
uint64_t get_u64(std::span<const uint8_t> bytes) { return kernel::load_be<uint64_t>(bytes.data() + 1); }

// The double a Real key body holds, or none when the body is not one that
// encoding produces.
std::optional<double> real_of(uint64_t body) {
  // Undoes put_real: a set top bit marks a number that was not negative and is cleared, otherwise
  // all bits are flipped back.
  const uint64_t bits = (body & kTopBit) ? body & ~kTopBit : ~body;
  const double d = std::bit_cast<double>(bits);
  // The second test refuses negative zero, which put_real never writes, so zero has just one key.
  if (!std::isfinite(d) || bits == kTopBit) return std::nullopt;
  return d;
}

// Walks the key at the start of `bytes`; for Text, appends its content to
// `text` when given.
Result<size_t> scan(const Kind& kind, std::span<const uint8_t> bytes, std::string* text) {
  if (!is_scalar(kind)) return corrupt("unsupported scalar index kind");
  if (bytes.empty()) return corrupt("missing scalar key tag");
  // Comes before the tag comparison because a null key is valid for each scalar kind.
  if (bytes[0] == kNullTag) return 1;
  if (bytes[0] != tag_of(kind)) return corrupt("scalar key tag does not match declared kind");
  switch (kind.tag()) {
    case Kind::Tag::Bool:
      if (bytes.size() < 2 || bytes[1] > 1) return corrupt("invalid scalar Bool key");
      return 2;
    case Kind::Tag::Int: if (bytes.size() < 9) return corrupt("truncated scalar numeric key"); return 9;
    case Kind::Tag::Real:
      if (bytes.size() < 9) return corrupt("truncated scalar numeric key");
      if (!real_of(get_u64(bytes))) return corrupt("noncanonical or nonfinite scalar Real key");
      return 9;
    default: break;
  }
  // Counts decoded bytes, so an escaped NUL counts once towards the limit, as it does in put_text.
  size_t content = 0;
  for (size_t i = 1; i < bytes.size(); ++i) {
    uint8_t c = bytes[i];
    if (c == 0x00) {
      if (i + 1 == bytes.size()) return corrupt("invalid scalar Text escape");
      const uint8_t next = bytes[++i];
      // Two zeros end the key, and i already stands on the second one. For "a", 04 61 00 00, this
      // returns 4.
      if (next == 0x00) return i + 1;
      // After 00 FF, c is still 0x00, so the lines below count and append one NUL as content.
      if (next != 0xFF) return corrupt("invalid scalar Text escape");
    }
    // Tested before the append, so the decoded text cannot grow past the limit however long the
    // input is.
    if (++content > ScalarKey::kMaxTextBytes) return corrupt("scalar Text key exceeds 1024 UTF-8 bytes");
    if (text) text->push_back(static_cast<char>(c));
  }
  return corrupt("unterminated scalar Text key");
}

// An Int's key body: its bits with the sign flipped, so that the bytes sort
// as the numbers do.
uint64_t int_body(int64_t v) { return static_cast<uint64_t>(v) ^ kTopBit; }

// Big-endian order lets the first differing byte decide. With the sign flipped, -1 becomes 7F FF
// .. FF and 0 becomes 80 00 .. 00, so -1 sorts first.
void put_int(int64_t v, std::vector<uint8_t>& out) { kernel::put_be<uint64_t>(out, int_body(v)); }

Result<void> put_real(double d, std::vector<uint8_t>& out) {
  if (!std::isfinite(d)) return refuse("finite scalar Real value required");
  // Negative zero compares equal to 0 and is stored as plain zero, so the two share a key.
  const uint64_t bits = d == 0 ? 0 : std::bit_cast<uint64_t>(d);
  // Negatives are inverted because a larger magnitude must sort lower: -2.0 starts 3F FF and -1.0
  // starts 40 0F. Other numbers get the top bit and land above them, 1.0 starting BF F0.
  kernel::put_be<uint64_t>(out, (bits & kTopBit) ? ~bits : bits | kTopBit);
  return {};
}

Result<void> put_text(std::string_view s, std::vector<uint8_t>& out) {
  // The limit applies to the raw text; escaping can make the key itself longer.
  if (s.size() > ScalarKey::kMaxTextBytes) return refuse("scalar Text index value exceeds 1024 UTF-8 bytes");
  // The end mark must sort below an escaped NUL and any other content byte. That puts "a" (61 00
  // 00) before "a" with a NUL (61 00 FF 00 00), and both before "ab".
  static constexpr uint8_t kEscapedNul[] = {0x00, 0xFF};
  static constexpr uint8_t kEnd[] = {0x00, 0x00};
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  // A text without a NUL, as most are, is copied whole with its end in one
  // resize, where inserting the two parts costs a call each.
  if (s.find('\0') == std::string_view::npos) {
    const size_t at = out.size();
    out.resize(at + s.size() + std::size(kEnd));
    if (!s.empty()) std::memcpy(out.data() + at, bytes, s.size());
    std::memcpy(out.data() + at + s.size(), kEnd, std::size(kEnd));
    return {};
  }
  // Room for the escapes is not included, so a text with NULs may still make the vector grow.
  out.reserve(out.size() + s.size() + std::size(kEnd));
  // Copied a stretch between NULs at a time; each NUL is written 00 FF.
  for (size_t from = 0;;) {
    // When no NUL is left, find gives npos and min turns it into the end of the text. The text a,
    // NUL, b becomes 61 00 FF 62 00 00.
    const size_t nul = std::min(s.find('\0', from), s.size());
    out.insert(out.end(), bytes + from, bytes + nul);
    if (nul == s.size()) break;
    out.insert(out.end(), std::begin(kEscapedNul), std::end(kEscapedNul));
    from = nul + 1;
  }
  out.insert(out.end(), std::begin(kEnd), std::end(kEnd));
  return {};
}

}  // namespace

bool ScalarKey::has_keys(const Kind& kind) { return is_scalar(kind); }

// Replaces what `out` held. A refusal can come after the tag is pushed, so the contents count as a
// key only on success.
Result<void> ScalarKey::encode(const Kind& kind, const JsonValue* value, std::vector<uint8_t>& out) {
  out.clear();
  if (!is_scalar(kind)) return refuse("scalar index requires Bool, Int, Real, or Text");
  if (value == nullptr || value->is_null()) {
    out.push_back(kNullTag);
    return {};
  }
  out.push_back(tag_of(kind));
  switch (kind.tag()) {
    case Kind::Tag::Bool:
      if (!value->is_boolean()) return refuse("scalar Bool value required");
      out.push_back(value->get<bool>() ? 1 : 0);
      return {};
    case Kind::Tag::Int: {
      const auto v = json::json_as_i64(*value);
      if (!v) return refuse("scalar i64 value required");
      put_int(*v, out);
      return {};
    }
    case Kind::Tag::Real: {
      const auto d = json::json_as_f64(*value);
      if (!d) return refuse("finite scalar Real value required");
      return put_real(*d, out);
    }
    default: break;
  }
  if (!value->is_string()) return refuse("scalar Text value required");
  return put_text(value->get_ref<const std::string&>(), out);
}

Result<void> ScalarKey::encode_field(const Kind& kind, const ScalarField& field, std::vector<uint8_t>& out) {
  // An UPDATE of an indexed Int keys its old and new values once a row:
  // one copy of the nine bytes costs less than the tag and a resize.
  if (const int64_t* v = std::get_if<int64_t>(&field); v && kind == Kind::Int) {
    uint8_t key[9];
    key[0] = tag_of(kind);
    kernel::store_be<uint64_t>(key + 1, int_body(*v));
    out.assign(std::begin(key), std::end(key));
    return {};
  }
  out.clear();
  if (!is_scalar(kind)) return refuse("scalar index requires Bool, Int, Real, or Text");
  // A missing field and an explicit null get the same key and cannot be told apart afterwards.
  if (std::holds_alternative<MissingField>(field) || std::holds_alternative<NullField>(field)) {
    out.push_back(kNullTag);
    return {};
  }
  out.push_back(tag_of(kind));
  switch (kind.tag()) {
    case Kind::Tag::Bool: {
      const bool* b = std::get_if<bool>(&field);
      if (b == nullptr) return refuse("scalar Bool value required");
      out.push_back(*b ? 1 : 0);
      return {};
    }
    case Kind::Tag::Int: {
      const int64_t* v = std::get_if<int64_t>(&field);
      if (v == nullptr) return refuse("scalar i64 value required");
      put_int(*v, out);
      return {};
    }
    case Kind::Tag::Real: {
      // Only a field that already holds a double passes; an int64_t given for a Real is refused,
      // not converted.
      const double* d = std::get_if<double>(&field);
      if (d == nullptr) return refuse("finite scalar Real value required");
      return put_real(*d, out);
    }
    default: break;
  }
  const std::string_view* s = std::get_if<std::string_view>(&field);
  if (s == nullptr) return refuse("scalar Text value required");
  return put_text(*s, out);
}

Result<std::vector<uint8_t>> ScalarKey::encode_value(const Kind& kind, const JsonValue* value) {
  // Sized once: a Text key is its content and three bytes more unless it
  // holds NULs; every other key fits in nine.
  std::vector<uint8_t> out;
  // Only a capacity hint, chosen from the value before the kind is checked. The three extra bytes
  // are the tag and the two-byte end mark.
  out.reserve(value != nullptr && value->is_string() ? value->get_ref<const std::string&>().size() + 3 : 9);
  if (auto ok = encode(kind, value, out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

// Checks the key's structure without building the text; the UTF-8 test is made in decode alone.
Result<size_t> ScalarKey::encoded_length(const Kind& kind, std::span<const uint8_t> bytes) {
  return scan(kind, bytes, nullptr);
}

Result<DecodedScalarKey> ScalarKey::decode(const Kind& kind, std::span<const uint8_t> bytes) {
  std::string text;
  auto length = scan(kind, bytes, &text);
  if (!length) return std::unexpected(std::move(length.error()));
  DecodedScalarKey out{nullptr, *length};
  // A successful scan means at least one byte is there. The value was set to null above, so a null
  // key is already complete.
  if (bytes[0] == kNullTag) return out;
  switch (kind.tag()) {
    case Kind::Tag::Bool: out.value = bytes[1] == 1; break;
    case Kind::Tag::Int: {
      // Flipping the sign bit a second time restores the number.
      const auto v = static_cast<int64_t>(get_u64(bytes) ^ kTopBit);
      // Numbers from zero up are given to JSON as unsigned and negative ones as signed, so the
      // stored number type depends on the sign.
      out.value = v < 0 ? JsonValue(v) : JsonValue(static_cast<uint64_t>(v));
      break;
    }
    // The optional holds a value here because scan has already refused bodies for which real_of
    // gives none.
    case Kind::Tag::Real: out.value = *real_of(get_u64(bytes)); break;
    default:
      // Tested on the unescaped text, since the key bytes contain FF escapes that are not UTF-8
      // themselves.
      if (!unicode::is_utf8(text)) return corrupt("invalid UTF-8 scalar key");
      out.value = std::move(text);
  }
  return out;
}

}  // namespace dravino::engine::store
