// Reads doubles as the 16 hexadecimal digits of their bits, one a line, and
// prints the text of CAST(x AS TEXT) for each, one a line, for
// float_text_vs_python.py.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "lang/gql/scalar.h"

namespace float_text_driver {

int driver_main(int, char**) {
  using dravino::lang::gql::GqlCastType;
  using dravino::lang::gql::GqlValue;
  std::string line;
  while (std::getline(std::cin, line)) {
    const double x = std::bit_cast<double>(std::stoull(line, nullptr, 16));
    auto text = dravino::lang::gql::gql_cast(GqlValue::floating(x), GqlCastType::Text);
    if (!text) {
      std::fprintf(stderr, "%s: %s\n", line.c_str(), text.error().display().c_str());
      return 1;
    }
    std::cout << text->as_text() << '\n';
  }
  return 0;
}

}  // namespace float_text_driver
