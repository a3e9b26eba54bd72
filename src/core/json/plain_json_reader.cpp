// One pass of recursive descent straight into the value. Every branch that
// meets something other than well-formed JSON returns false and the whole
// read is declined, so no fault is described here: the full reader owns
// those words.
#include "core/json/plain_json_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/kernel/le_bytes.h"
#include "core/unicode/utf8.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class PlainReader {
 public:
  PlainReader(std::string_view text, size_t max_depth)
      : at_(text.data()), end_(text.data() + text.size()), depth_left_(std::min(max_depth, kJsonTextMaxDepth)) {}

  std::optional<JsonValue> read() {
    JsonValue root;
    skip_space();
    if (!value(root)) return std::nullopt;
    return ended() ? std::optional(std::move(root)) : std::nullopt;
  }

  std::optional<size_t> read_object_array(const PlainMember& member) {
    size_t count = 0;
    skip_space();
    if (at_ == end_ || *at_ != '[') return std::nullopt;
    const bool read = elements_of_array([&] {
      if (at_ == end_ || *at_ != '{') return false;
      const bool members = members_of_object([&](std::string&& name) {
        JsonValue v;
        return value(v) && member(count, std::move(name), std::move(v));
      });
      ++count;
      return members;
    });
    return read && ended() ? std::optional(count) : std::nullopt;
  }

 private:
  // Only white space is left.
  bool ended() {
    skip_space();
    return at_ == end_;
  }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // The next byte after white space is `c`, which is consumed.
  bool take(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool value(JsonValue& out) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true", true, out);
      case 'f': return literal("false", false, out);
      case 'n': return literal("null", nullptr, out);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, JsonValue&& v, JsonValue& out) {
    if (static_cast<size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    out = std::move(v);
    return true;
  }

  // A container one level deeper, if the limit allows it.
  bool enter() {
    if (depth_left_ == 0) return false;
    --depth_left_;
    ++at_;
    return true;
  }

  bool object(JsonValue& out) {
    out = JsonValue::object();
    auto& members = out.get_ref<JsonValue::object_t&>();
    // A repeated name keeps its last value, as the full reader does.
    return members_of_object([&](std::string&& name) { return value(members[std::move(name)]); });
  }

  bool array(JsonValue& out) {
    out = JsonValue::array();
    auto& elements = out.get_ref<JsonValue::array_t&>();
    return elements_of_array([&] { return value(elements.emplace_back()); });
  }

  // An object one level deeper, `member` reading each value after its name.
  template <typename Member>
  bool members_of_object(Member&& member) {
    if (!enter()) return false;
    skip_space();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
    } else {
      do {
        skip_space();
        std::string name;
        if (at_ == end_ || *at_ != '"' || !string(name) || !take(':')) return false;
        skip_space();
        if (!member(std::move(name))) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    ++depth_left_;
    return true;
  }

  // An array one level deeper, `element` reading each element from its
  // first byte.
  template <typename Element>
  bool elements_of_array(Element&& element) {
    if (!enter()) return false;
    skip_space();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
    } else {
      do {
        skip_space();
        if (!element()) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    ++depth_left_;
    return true;
  }

  // Moves to the first byte that is '"', '\\', a control byte or not
  // ASCII, eight bytes at a time: read little-endian, a word's lowest
  // flagged byte is a true one, as a borrow only runs up from a flagged byte.
  void skip_ascii_text() {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighs = 0x8080808080808080;
    const auto zero_bytes = [](uint64_t x) { return (x - kOnes) & ~x; };
    while (end_ - at_ >= 8) {
      const uint64_t x = kernel::load_u64(reinterpret_cast<const uint8_t*>(at_));
      const uint64_t flagged =
          (zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) | ((x - kOnes * 0x20) & ~x) | x) & kHighs;
      if (flagged != 0) {
        at_ += std::countr_zero(flagged) / 8;
        return;
      }
      at_ += 8;
    }
    while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) - 0x20u < 0x60u) ++at_;
  }

  bool string(std::string& out) {
    ++at_;
    bool high = false;
    for (;;) {
      const char* run = at_;
      for (;;) {
        skip_ascii_text();
        if (at_ == end_ || static_cast<unsigned char>(*at_) < 0x80) break;
        high = true;
        ++at_;
      }
      out.append(run, at_);
      if (at_ == end_) return false;
      if (*at_ == '"') break;
      if (*at_ != '\\') return false;  // a raw control byte
      ++at_;
      if (!escape(out)) return false;
    }
    ++at_;
    // An escape writes whole characters only, so the raw bytes are well
    // formed exactly when the whole string is.
    return !high || unicode::is_utf8(out);
  }

  bool escape(std::string& out) {
    if (at_ == end_) return false;
    switch (*at_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t code = 0;
    if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    unicode::append_utf8(out, static_cast<char32_t>(code));
    return true;
  }

  bool hex4(uint32_t& code) {
    if (end_ - at_ < 4) return false;
    const auto [end, error] = std::from_chars(at_, at_ + 4, code, 16);
    if (error != std::errc{} || end != at_ + 4) return false;
    at_ += 4;
    return true;
  }

  void skip_digits() {
    while (at_ != end_ && is_digit(*at_)) ++at_;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?: an integer without a
  // fraction or exponent, else a double, both correctly rounded as the full
  // reader's are.
  bool number(JsonValue& out) {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || !is_digit(*at_)) return false;
    if (*at_++ != '0') skip_digits();
    bool integral = true;
    if (at_ != end_ && *at_ == '.') {
      integral = false;
      ++at_;
      if (at_ == end_ || !is_digit(*at_)) return false;
      skip_digits();
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      integral = false;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !is_digit(*at_)) return false;
      skip_digits();
    }
    if (integral && negative) {
      int64_t v = 0;
      if (std::from_chars(start, at_, v).ec != std::errc{}) return false;
      out = v >= 0 ? JsonValue(static_cast<uint64_t>(v)) : JsonValue(v);
      return true;
    }
    if (integral) {
      uint64_t v = 0;
      if (std::from_chars(start, at_, v).ec != std::errc{}) return false;
      out = v;
      return true;
    }
    double d = 0;
    const auto [end, error] = std::from_chars(start, at_, d);
    if (error != std::errc{} || end != at_ || !std::isfinite(d)) return false;
    out = d;
    return true;
  }

  const char* at_;
  const char* end_;
  size_t depth_left_;
};

}  // namespace

std::optional<JsonValue> read_plain_json(std::string_view text, size_t max_depth) {
  return PlainReader(text, max_depth).read();
}

std::optional<size_t> read_plain_json_object_array(std::string_view text, size_t max_depth,
                                                   const PlainMember& member) {
  return PlainReader(text, max_depth).read_object_array(member);
}

}  // namespace dravino::json
