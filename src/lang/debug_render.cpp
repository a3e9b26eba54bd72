#include "lang/debug_render.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/kernel/debug_text.h"

namespace dravino::lang {

void debug_str(std::string_view text, std::string& out) { out += kernel::quote_debug(text); }

void debug_bool(bool value, std::string& out) { out += value ? "true" : "false"; }

void debug_f64(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[400];
  double magnitude = std::fabs(value);
  if (magnitude >= 1e16 || (magnitude != 0 && magnitude < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, r.ptr - buf);
    size_t e = s.find('e');
    out.append(s.substr(0, e));
    out.push_back('e');
    int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    out += std::to_string(exponent);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string_view s(buf, r.ptr - buf);
  out.append(s);
  if (s.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace dravino::lang
