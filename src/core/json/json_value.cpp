/*
 * Reads JSON text into a value and writes a value back as compact text, with the measuring,
 * comparing and number conversions that go with it. parse_json tries read_plain_json first; when
 * that gives nothing, the library's event reader drives TreeBuilder, and a stop becomes a
 * JsonSyntaxError through describe and fault_at. append_json writes, and json_text_len walks the
 * same shapes to count the bytes without building the text, so the two have to change together.
 * Integers have a normal form, unsigned from zero up and signed below, which TreeBuilder and
 * normalize_json_integers produce.
 */
#include "core/json/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/json/plain_json_reader.h"
#include "core/kernel/fault.h"
#include "core/unicode/utf8.h"

namespace dravino::json {
namespace {

// Builds the value from the reader's events, keeping integers in their
// normal form and refusing containers nested deeper than the limit.
class TreeBuilder final : public nlohmann::json_sax<JsonValue> {
 public:
  TreeBuilder(JsonValue& root, size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return place(nullptr); }
  bool boolean(bool v) override { return place(v); }
  // The sign decides the stored type, so an integer has one form: a signed 0, as from the text -0,
  // becomes unsigned 0, while -5 stays signed.
  bool number_integer(number_integer_t v) override {
    return v >= 0 ? place(static_cast<number_unsigned_t>(v)) : place(v);
  }
  bool number_unsigned(number_unsigned_t v) override { return place(v); }
  bool number_float(number_float_t v, const string_t&) override { return place(v); }
  bool string(string_t& v) override { return place(std::move(v)); }
  // JSON text has no byte strings; refusing one keeps the tree free of a kind that append_json
  // faults on.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue::object()); }
  bool key(string_t& k) override {
    // A repeated name finds the member already there and the next value overwrites it, so
    // {"a":1,"a":2} leaves 2. An inner object replaces member_, which does no harm: the outer
    // value is in place by then, and the next key sets the pointer anew.
    member_ = &stack_.back()->get_ref<JsonValue::object_t&>()[std::move(k)];
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const JsonValue::exception& ex) override {
    // Returning false ends the parse. parse_json tells this stop from the one in open by the fault
    // text being set.
    fault_position_ = position;
    fault_text_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::optional<std::string>& fault_text() const { return fault_text_; }
  size_t fault_position() const { return fault_position_; }

 private:
  // Moves a scalar or a still empty container to its place and returns its address there, which
  // open pushes on the stack. With nothing open the value is the root; inside an object, key must
  // have set member_ first.
  JsonValue* put(JsonValue&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JsonValue& parent = *stack_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<JsonValue::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool place(JsonValue&& v) {
    put(std::move(v));
    return true;
  }
  bool open(JsonValue&& container) {
    // Tested before the push, so max_depth containers may be open at once: with a limit of 2,
    // [[1]] is read and the third bracket of [[[1]]] is refused.
    if (stack_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonValue& root_;
  size_t max_depth_;
  // The open containers, outermost first. A container only grows while it
  // is the innermost, so these pointers stay valid.
  std::vector<JsonValue*> stack_;
  JsonValue* member_ = nullptr;
  bool too_deep_ = false;
  std::optional<std::string> fault_text_;
  size_t fault_position_ = 0;
};

JsonSyntaxError fault_at(std::string_view text, size_t offset, std::string description) {
  offset = std::min(offset, text.size());
  const auto before = text.substr(0, offset);
  const size_t newline = before.rfind('\n');
  const size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return {std::move(description), 1 + static_cast<size_t>(std::ranges::count(before, '\n')),
          offset - line_start + 1};
}

// The reader's own description without its exception id and position, and
// without its echo of the last token, which may hold bytes that are not
// UTF-8.
std::string describe(std::string_view what) {
  if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
  if (what.starts_with("parse error")) {
    if (auto p = what.find(": "); p != std::string_view::npos) what.remove_prefix(p + 2);
  }
  std::string out(what);
  if (auto cut = out.find("; last read: '"); cut != std::string::npos) {
    // The last "; expected " is the one sought, because the echoed token may hold the same words.
    // "invalid literal; last read: '1 x'; expected end of input" becomes "invalid literal;
    // expected end of input".
    const auto expected = out.rfind("; expected ");
    std::string tail = expected != std::string::npos && expected > cut ? out.substr(expected) : "";
    out.resize(cut);
    // When the reader named no expectation, the tail found may be part of the token itself, so it
    // is kept only if it is UTF-8.
    if (unicode::is_utf8(tail)) out += tail;
  }
  return out;
}

// Offset of the first bracket that opens a container deeper than the
// limit, in a text whose prefix up to it is valid JSON.
size_t too_deep_offset(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // The escaped character is skipped unseen, so that \" does not end the string; brackets
        // inside strings do not count.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // This has to pick the same bracket that TreeBuilder::open refuses: with a limit of 2,
      // [[1],[[ gives offset 6. The valid prefix also means that a closing bracket never takes
      // depth below zero.
      if (++depth > max_depth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// Whether any of the eight bytes of `w` is a control character, a quote or
// a backslash: the bytes a string's text escapes.
bool escapes_any(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  // Subtracting 1 from a zero byte borrows and sets its high bit, while ~x discards bytes whose
  // high bit was set already. A borrow can mark a neighbour wrongly, but only next to a real zero,
  // so the answer for the whole word is exact.
  const auto has_zero = [&](uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  // The same test with 0x20: a newline, 0x0A, becomes 0xEA and is marked, 'a' becomes 0x41 and is
  // not, and UTF-8 bytes from 0x80 up are masked out by ~w.
  const bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  return below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

// Writes s in quotes. `plain` is the start of the run not yet written: for abc, newline, def, the
// escape at index 3 first flushes abc, then moves `plain` to 4, and the append after the loop
// writes def.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Runs of characters written as they are go in at once; eight at a time
  // are passed over while none of them needs escaping.
  size_t plain = 0;
  size_t i = 0;
  for (uint64_t w; i + 8 <= s.size(); i += 8) {
    // The copy reads eight bytes from an address that need not be aligned. Their order in w does
    // not matter, since only the presence of a match is asked.
    std::memcpy(&w, s.data() + i, 8);
    if (escapes_any(w)) break;
  }
  // Starts at the word that held a match, or at the last bytes that do not fill a word, and goes
  // on byte by byte to the end.
  for (; i < s.size(); ++i) {
    // As unsigned, bytes of multi-byte characters are 0x80 or more and pass the test below; a
    // signed char would make them negative and look like controls.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
}

template <typename Int>
void append_integer(std::string& out, Int v) {
  // The longest 64-bit integers take 20 characters, sign included, and to_chars adds no
  // terminator.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// A finite double's shortest round-trip decimal digits (no leading zero)
// and the decimal exponent of the first digit, with the layout the writer
// picks: exponent form for magnitudes of 1e16 and more or below 1e-4 (zero
// excepted), else plain decimal with at least one fraction digit.
struct DoubleText {
  bool negative = false;
  bool exponent_form = false;
  int exponent = 0;
  size_t digit_count = 0;
  // Only the first digit_count are set; a double's shortest form needs at most 17.
  char digits[24];

  explicit DoubleText(double d) {
    char buf[40];
    const auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
    const std::string_view sci(buf, end - buf);  // [-]d[.ddd]e(+|-)xx
    const size_t e = sci.find('e');
    for (char c : sci.substr(0, e)) {
      if (c >= '0' && c <= '9') digits[digit_count++] = c;
    }
    auto exponent_text = sci.substr(e + 1);
    // from_chars takes a minus sign but not a plus, so without this e+16 would leave the exponent
    // at 0.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    negative = std::signbit(d);
    const double magnitude = std::fabs(d);
    exponent_form = magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4);
  }

  std::string_view digit_text() const { return {digits, digit_count}; }
};

void append_double(std::string& out, double d) {
  // JSON has no infinity or NaN, so they are written as null and do not read back as numbers.
  // double_text_len counts the same 4 bytes.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // In the plain layout the shortest fixed form has the same digits.
  const double magnitude = std::fabs(d);
  // These bounds must match DoubleText's exponent_form, or double_text_len would count another
  // layout. They also keep the text within buf, where 1e300 in fixed form would need 301 digits.
  if (magnitude == 0 || (magnitude < 1e16 && magnitude >= 1e-4)) {
    char buf[48];
    char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed).ptr;
    // to_chars writes 5.0 as 5; the added .0 keeps the number a double when it is read back.
    if (std::memchr(buf, '.', static_cast<size_t>(end - buf)) == nullptr) {
      *end++ = '.';
      *end++ = '0';
    }
    out.append(buf, end);
    return;
  }
  const DoubleText t(d);
  const std::string_view digits = t.digit_text();
  if (t.negative) out.push_back('-');
  // 1.5e300 has the digits 15 and the exponent 300 and gets a point after the first digit; 1e-7
  // has a single digit and gets none. The exponent has no plus sign and no padding.
  if (t.exponent_form) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    append_integer(out, t.exponent);
  } else if (t.exponent >= 0) {
    const size_t whole = static_cast<size_t>(t.exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits.substr(0, whole));
      out.push_back('.');
      out.append(digits.substr(whole));
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-t.exponent - 1), '0');
    out += digits;
  }
}

template <typename Int>
size_t integer_text_len(Int v) {
  char buf[24];
  return static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

// The length of what append_double writes.
size_t double_text_len(double d) {
  if (!std::isfinite(d)) return 4;
  const DoubleText t(d);
  const size_t sign = t.negative ? 1 : 0;
  const size_t n = t.digit_count;
  // Digits, a point if there is more than one digit, the e and the exponent: 1.5e300 counts 2 + 1
  // + 1 + 3 = 7.
  if (t.exponent_form) return sign + n + (n > 1 ? 1 : 0) + 1 + integer_text_len(t.exponent);
  if (t.exponent >= 0) {
    const size_t whole = static_cast<size_t>(t.exponent) + 1;
    // 1500.0 has the digits 15 and whole = 4, so zeros fill it up and .0 makes 6; 12.5 has three
    // digits and whole = 2, so only the point is added, giving 4.
    return sign + (n <= whole ? whole + 2 : n + 1);
  }
  // For 0.00125, with the digits 125 and exponent -3: 2 for the leading 0., 2 zeros and 3 digits
  // make 7.
  return sign + 2 + static_cast<size_t>(-t.exponent - 1) + n;
}

// The length of what append_string writes.
uint64_t string_text_len(std::string_view s) {
  uint64_t n = 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\f':
      case '\n':
      case '\r':
      case '\t': n += 2; break;
      default: n += c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Compares by value across the signed and unsigned forms. In the mixed case the signed side must
// be zero or more before it is cast, since -1 would otherwise equal 18446744073709551615.
bool integers_equal(const JsonValue& a, const JsonValue& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
  if (!a.is_number_unsigned() && !b.is_number_unsigned()) return a.get<int64_t>() == b.get<int64_t>();
  const JsonValue& s = a.is_number_unsigned() ? b : a;
  const JsonValue& u = a.is_number_unsigned() ? a : b;
  return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
}

// An integer and a double are equal when the double has no fraction, lies
// in [-2^63, 2^64) and has the integer's value.
bool integer_equals_double(const JsonValue& integer, double d) {
  // The range test comes first because casting a double outside it is undefined; NaN fails it as
  // well.
  if (!(d >= -0x1p63 && d < 0x1p64) || std::trunc(d) != d) return false;
  if (d < 0) return !integer.is_number_unsigned() && integer.get<int64_t>() == static_cast<int64_t>(d);
  // The double is turned into an integer, not the other way round, which would round:
  // 9007199254740993 and 9007199254740992.0 stay unequal. Negative zero comes here too and equals
  // 0.
  const auto v = static_cast<uint64_t>(d);
  if (integer.is_number_unsigned()) return integer.get<uint64_t>() == v;
  return integer.get<int64_t>() >= 0 && static_cast<uint64_t>(integer.get<int64_t>()) == v;
}

}  // namespace

std::string JsonSyntaxError::display() const { return fmt::format("{} at line {} column {}", description, line, column); }

std::expected<JsonValue, JsonSyntaxError> parse_json(std::string_view text, size_t max_depth) {
  // The reader would skip a byte order mark, which is not JSON white space.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(fault_at(text, 0, "syntax error while parsing value - unexpected byte order mark"));
  }
  // No value here is not yet an error: the text is read again from its start by the full reader,
  // which gives either the value or the fault to report.
  if (auto plain = read_plain_json(text, max_depth)) return std::move(*plain);
  JsonValue root;
  TreeBuilder builder(root, max_depth);
  if (JsonValue::sax_parse(text, &builder)) {
    // The reader takes a NUL byte for the end of its input. No JSON token
    // holds a raw NUL, so one that remains can only follow a complete value.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
      return std::unexpected(
          fault_at(text, nul, "syntax error while parsing value - unexpected NUL byte; expected end of input"));
    }
    return root;
  }
  if (builder.fault_text()) {
    const size_t position = builder.fault_position();
    // The position counts the bytes read, so the last one read is at position - 1; a position of 0
    // must not wrap round.
    const size_t offset = position == 0 ? 0 : position - 1;
    std::string description = describe(*builder.fault_text());
    // Stopped at a NUL byte, the reader took it for the end of its input;
    // the text itself had not ended.
    constexpr std::string_view kEnd = "unexpected end of input";
    // An offset at the end of the text is a real end of input and keeps the reader's wording.
    if (const size_t at = description.find(kEnd); at != std::string::npos && offset < text.size() &&
                                                  text[offset] == '\0') {
      description.replace(at, kEnd.size(), "unexpected NUL byte");
    }
    return std::unexpected(fault_at(text, offset, std::move(description)));
  }
  // Without a fault text the only stop left is the refusal in open, which records no position, so
  // the offending bracket is looked up in the text.
  kernel::check(builder.too_deep(), "the JSON reader stops only on a fault or at the nesting limit");
  return std::unexpected(fault_at(text, too_deep_offset(text, max_depth), "recursion limit exceeded"));
}

void normalize_json_integers(JsonValue& value) {
  // is_number_integer is also true for unsigned numbers, hence the second test. Negative integers
  // and doubles are left as they are.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    if (const auto v = value.get<int64_t>(); v >= 0) value = static_cast<uint64_t>(v);
  } else if (value.is_structured()) {
    for (auto& element : value) normalize_json_integers(element);
  }
}

bool json_values_equal(const JsonValue& a, const JsonValue& b) {
  // Integers go before the type test, which would tell a signed 1 from an unsigned 1. An integer
  // and a double are never equal here: 1 and 1.0 differ.
  if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  using Type = JsonValue::value_t;
  switch (a.type()) {
    case Type::null: return true;
    case Type::boolean: return a.get<bool>() == b.get<bool>();
    // The comparison is that of doubles: 0.0 equals -0.0, and NaN does not equal itself.
    case Type::number_float: return a.get<double>() == b.get<double>();
    case Type::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Type::array:
      return std::ranges::equal(a.get_ref<const JsonValue::array_t&>(), b.get_ref<const JsonValue::array_t&>(),
                                json_values_equal);
    case Type::object:
      // Members are compared pair by pair in the order the objects hold them, names included.
      return std::ranges::equal(a.get_ref<const JsonValue::object_t&>(), b.get_ref<const JsonValue::object_t&>(),
                                [](const auto& x, const auto& y) {
                                  return x.first == y.first && json_values_equal(x.second, y.second);
                                });
    case Type::binary: return a == b;
    default: return false;
  }
}

bool json_values_equal_numeric(const JsonValue& a, const JsonValue& b) {
  if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
  // Exactly one side is an integer, so the other is a double; the next line hands them over in the
  // order integer_equals_double takes, and 1 equals 1.0.
  if (a.is_number_integer() != b.is_number_integer() && a.is_number() && b.is_number()) {
    return integer_equals_double(a.is_number_integer() ? a : b, a.is_number_float() ? a.get<double>() : b.get<double>());
  }
  if (a.type() != b.type()) return false;
  using Type = JsonValue::value_t;
  switch (a.type()) {
    case Type::array:
      return std::ranges::equal(a.get_ref<const JsonValue::array_t&>(), b.get_ref<const JsonValue::array_t&>(),
                                json_values_equal_numeric);
    case Type::object: {
      const auto& bm = b.get_ref<const JsonValue::object_t&>();
      // With equal sizes, finding every name of a in b is enough to show that both have the same
      // names, whatever their order.
      if (a.size() != bm.size()) return false;
      for (const auto& [key, member] : a.get_ref<const JsonValue::object_t&>()) {
        const auto other = bm.find(key);
        if (other == bm.end() || !json_values_equal_numeric(member, other->second)) return false;
      }
      return true;
    }
    // Two doubles and the other scalars follow the strict rules; arrays and objects have their own
    // cases so that the numeric rule also holds for nested numbers.
    default: return json_values_equal(a, b);
  }
}

std::optional<int64_t> json_as_i64(const JsonValue& value) {
  // The stored number itself, where get<> would convert it through a switch
  // over every number type.
  if (const auto* v = value.get_ptr<const JsonValue::number_unsigned_t*>()) {
    if (*v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*v);
  }
  // Unsigned numbers must be dealt with before this, because the library gives this pointer for
  // them too and 2^63 would then read as a negative number. Doubles give none, even 2.0.
  if (const auto* v = value.get_ptr<const JsonValue::number_integer_t*>()) return *v;
  return std::nullopt;
}

std::optional<double> json_as_f64(const JsonValue& value) {
  // Unsigned comes first since is_number_integer holds for it too, and get<int64_t> would make
  // 2^64 - 1 into -1. Integers beyond 2^53 may be rounded to the nearest double.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
  if (value.is_number_float()) return value.get<double>();
  return std::nullopt;
}

// Appends the value's compact text, without white space, to what out already holds; it recurses
// once per nesting level.
void append_json(std::string& out, const JsonValue& value) {
  using Type = JsonValue::value_t;
  switch (value.type()) {
    case Type::null: out += "null"; return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: append_integer(out, value.get<int64_t>()); return;
    case Type::number_unsigned: append_integer(out, value.get<uint64_t>()); return;
    case Type::number_float: append_double(out, value.get<double>()); return;
    case Type::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        append_json(out, member);
      }
      out.push_back('}');
      return;
    }
    case Type::binary:
    case Type::discarded: break;
  }
  kernel::fault("a JSON value holds a byte string or a discarded value");
}

// Returns count plus the length of what append_json writes, stopping at UINT64_MAX instead of
// wrapping. For {"a":[1,2]} from 0: braces 2, name and colon 4, brackets 2, the two numbers and
// their comma 3, in all 11.
uint64_t json_text_len(const JsonValue& value, uint64_t count) {
  using Type = JsonValue::value_t;
  switch (value.type()) {
    case Type::null: return saturating_add(count, 4);
    case Type::boolean: return saturating_add(count, value.get<bool>() ? 4 : 5);
    case Type::number_integer: return saturating_add(count, integer_text_len(value.get<int64_t>()));
    case Type::number_unsigned: return saturating_add(count, integer_text_len(value.get<uint64_t>()));
    case Type::number_float: return saturating_add(count, double_text_len(value.get<double>()));
    case Type::string: return saturating_add(count, string_text_len(value.get_ref<const std::string&>()));
    case Type::array: {
      count = saturating_add(count, 2);
      bool first = true;
      for (const auto& element : value) {
        if (!first) count = saturating_add(count, 1);
        first = false;
        count = json_text_len(element, count);
      }
      return count;
    }
    case Type::object: {
      count = saturating_add(count, 2);
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) count = saturating_add(count, 1);
        first = false;
        count = saturating_add(count, saturating_add(string_text_len(key), 1));
        count = json_text_len(member, count);
      }
      return count;
    }
    case Type::binary:
    case Type::discarded: break;
  }
  kernel::fault("a JSON value holds a byte string or a discarded value");
}

// These give single scalars the same text as append_json gives them inside a value, so a caller
// can write JSON piece by piece; a double that is not finite becomes null here too.
void append_json_string(std::string& out, std::string_view s) { append_string(out, s); }
void append_json_double(std::string& out, double d) { append_double(out, d); }
void append_json_integer(std::string& out, int64_t v) { append_integer(out, v); }

std::string render_json(const JsonValue& value) {
  std::string out;
  out.reserve(128);
  append_json(out, value);
  return out;
}

}  // namespace dravino::json
