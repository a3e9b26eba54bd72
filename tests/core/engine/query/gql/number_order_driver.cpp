// Driver of the number-order check: reads lines "A B", each side an Int
// ("i" and a decimal) or a Float ("f" and C hexadecimal float text, inf or
// nan), and answers "<sign of total_cmp(A, B)> <1 when both hash alike>".
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/engine/query/gql/gql_value.h"

namespace number_order_driver {

using dravino::engine::query::gql::GqlHasher;
using dravino::engine::query::gql::GqlValue;

namespace {

GqlValue read_value(std::istream& in) {
  std::string kind, text;
  in >> kind >> text;
  if (kind == "i") return GqlValue::integer(std::stoll(text));
  return GqlValue::floating(std::strtod(text.c_str(), nullptr));
}

uint64_t hash_of(const GqlValue& v) {
  GqlHasher h;
  v.hash(h);
  return h.finish();
}

}  // namespace

int driver_main(int, char**) {
  while (std::cin >> std::ws && !std::cin.eof()) {
    GqlValue a = read_value(std::cin);
    GqlValue b = read_value(std::cin);
    const auto o = GqlValue::total_cmp(a, b);
    const int sign = o < 0 ? -1 : o > 0 ? 1 : 0;
    std::cout << sign << ' ' << (hash_of(a) == hash_of(b) ? 1 : 0) << '\n';
  }
  return 0;
}

}  // namespace number_order_driver
