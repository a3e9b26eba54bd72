/*
 * Turns texts and floating-point values into debug literals, and lays a finished one-line debug
 * text out over indented lines. The number writers append to the caller's string, while the two
 * text functions return new ones. pretty_debug relies on the escaping of quote_debug: a quote
 * inside a literal carries a backslash, so the scan can tell where the literal ends and leave the
 * brackets and commas inside it alone.
 */
#include "core/kernel/debug_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace dravino::kernel {

std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    // As a signed char, a byte from 0x80 up would be negative and pass the test for control
    // characters below 0x20.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control characters U+0080..U+009F.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

char closer_of(char c) {
  switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
  }
}

bool is_closer(char c) { return c == ')' || c == ']' || c == '}'; }

void pretty_break(std::string& out, size_t depth) {
  out.push_back('\n');
  out.append(4 * depth, ' ');
}

}  // namespace

std::string pretty_debug(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  size_t depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (quoted) {
      out.push_back(c);
      // A backslash takes the next character along, so an escaped quote does not close the
      // literal.
      if (c == '\\' && i + 1 < compact.size()) {
        out.push_back(compact[++i]);
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      out.push_back(c);
    } else if (const char closer = closer_of(c)) {
      size_t next = compact.find_first_not_of(' ', i + 1);
      if (next != std::string_view::npos && compact[next] == closer) {
        out.push_back(c);
        out.push_back(closer);
        i = next;
        continue;
      }
      out.push_back(c);
      pretty_break(out, ++depth);
      // Stops one short of the group's first character, because the loop's own increment follows.
      i = next == std::string_view::npos ? compact.size() : next - 1;
    } else if (c == ',' && depth > 0) {
      out.push_back(',');
      pretty_break(out, depth);
      while (i + 1 < compact.size() && compact[i + 1] == ' ') ++i;
    } else if (is_closer(c) && depth > 0) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      // The last element gets its comma here: [1, 2] becomes four lines, the two inner ones being
      // 1, and 2, with their commas.
      out.push_back(',');
      pretty_break(out, --depth);
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

template <typename F>
void debug_float(F value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[400];
  F magnitude = std::fabs(value);
  // Zero goes to the plain form, where -0 becomes -0.0.
  if (magnitude >= 1e16 || (magnitude != 0 && magnitude < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, r.ptr - buf);
    size_t e = s.find('e');
    out.append(s.substr(0, e));
    out.push_back('e');
    // to_chars writes a signed exponent of at least two digits; the trip through an int turns
    // 1.5e-05 into 1.5e-5 and 1e+16 into 1e16.
    int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    out += std::to_string(exponent);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string_view s(buf, r.ptr - buf);
  out.append(s);
  if (s.find('.') == std::string_view::npos) out += ".0";
}

void debug_f64(double value, std::string& out) { debug_float(value, out); }
void debug_f32(float value, std::string& out) { debug_float(value, out); }

}  // namespace dravino::kernel
