#include "core/engine/geometry/coordinate_text.h"

#include <charconv>
#include <cmath>

namespace dravino::engine::geometry {

std::string coordinate_text(double x, int decimals) {
  if (std::isnan(x)) return "nan";  // whatever its sign bit
  // Plain notation of the widest f64 (309 digits) or the narrowest (a point
  // and 323 zeros before its digits) fits.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  std::string text(buffer, end);
  if (!std::isfinite(x)) return text;

  bool negative = text.front() == '-';
  if (negative) text.erase(0, 1);
  size_t limit = decimals < 0 ? 0 : static_cast<size_t>(decimals);
  size_t point = text.find('.');
  if (point != std::string::npos && text.size() - point - 1 > limit) {
    size_t keep = point + 1 + limit;
    bool round_up = text[keep] >= '5';
    text.resize(keep);
    if (round_up) {
      // Carry through nines, skipping the point; a 1 goes in front when
      // every kept digit was a nine.
      size_t i = text.size();
      while (i > 0) {
        --i;
        if (text[i] == '.') continue;
        if (text[i] != '9') {
          ++text[i];
          break;
        }
        text[i] = '0';
        if (i == 0) text.insert(0, 1, '1');
      }
    }
    while (text.back() == '0' && text.find('.') != std::string::npos) text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (negative && text.find_first_of("123456789") != std::string::npos) text.insert(0, 1, '-');
  return text;
}

}  // namespace dravino::engine::geometry
