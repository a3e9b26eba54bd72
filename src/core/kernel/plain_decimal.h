// The shortest decimal text that reads back to the same f64, never in
// exponent form: 250.0 gives "250", 1e3 "1000", 0.5 "0.5".
#pragma once

#include <charconv>
#include <string>

namespace dravino::kernel {

inline std::string plain_decimal(double value) {
  char buffer[400];  // the longest fixed form of a double fits
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

}  // namespace dravino::kernel
