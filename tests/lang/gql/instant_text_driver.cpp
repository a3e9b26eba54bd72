// Reads lines "T micros" or "D micros" and prints, one a line, the JSON text
// a GQL result column of type Timestamp (T) or Date (D) holding that Int
// leaves as, for instant_text_vs_python.py.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "lang/gql/result_row.h"

namespace instant_text_driver {

int driver_main(int, char**) {
  using dravino::lang::gql::GqlType;
  using dravino::lang::gql::GqlValue;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    char kind = 0;
    int64_t micros = 0;
    in >> kind >> micros;
    const GqlType type = GqlType::of(kind == 'D' ? GqlType::Tag::Date : GqlType::Tag::Timestamp);
    auto json = dravino::lang::gql::gql_value_to_json(GqlValue::integer(micros), type, "t");
    if (!json) {
      std::fprintf(stderr, "%s: %s\n", line.c_str(), json.error().display().c_str());
      return 1;
    }
    std::cout << json->dump() << '\n';
  }
  return 0;
}

}  // namespace instant_text_driver
