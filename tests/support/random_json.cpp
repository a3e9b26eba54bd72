/*
 * Draws strings and JSON values from the caller's generator, so a seed repeats them. Containers
 * draw their members by recursion with one level less, and strings are built from code points
 * encoded by hand.
 */
#include "support/random_json.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace dravino::testing {

namespace {

// The first byte holds the top bits and each later one six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

double random_double(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return static_cast<double>(static_cast<int64_t>(rng()) >> (rng() % 64));  // integral
    // Multiples of 1/64 from -15625 up to just below 15625, exact in binary.
    case 1: return (static_cast<double>(rng() % 2000000) - 1000000) / 64;
    default:
      for (;;) {
        const double d = std::bit_cast<double>(rng());
        // Random bits can spell an infinity or a NaN, which JSON cannot hold.
        if (std::isfinite(d)) return d;
      }
  }
}

}  // namespace

std::string random_utf8(std::mt19937_64& rng, size_t max_chars) {
  std::string out;
  const size_t n = rng() % (max_chars + 1);
  for (size_t i = 0; i < n; ++i) {
    char32_t cp;
    switch (rng() % 6) {
      case 0: cp = static_cast<char32_t>(rng() % 0x20); break;  // control characters and NUL
      case 1: cp = static_cast<char32_t>(0x80 + rng() % 0x780); break;
      case 2:
        do cp = static_cast<char32_t>(0x800 + rng() % 0xF800);
        while (cp >= 0xD800 && cp <= 0xDFFF);
        break;
      case 3: cp = static_cast<char32_t>(0x10000 + rng() % 0x100000); break;
      default: cp = static_cast<char32_t>(0x20 + rng() % 0x60); break;
    }
    append_utf8(out, cp);
  }
  return out;
}

JsonValue random_json(std::mt19937_64& rng, int max_depth) {
  // At depth 0 only kinds 0 to 6 remain, which leaves out containers and ends the recursion.
  const unsigned kinds = max_depth > 0 ? 9 : 7;
  switch (rng() % kinds) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return rng() >> (rng() % 64);  // unsigned, up to 2^64 - 1
    // Shifting by at least 1 keeps the value within int64_t, so the subtraction cannot overflow.
    case 3: return -1 - static_cast<int64_t>(rng() >> (1 + rng() % 63));  // negative, down to -2^63
    case 4:
    case 5: return random_double(rng);
    case 6: return random_utf8(rng, 12);
    case 7: {
      JsonValue array = JsonValue::array();
      for (size_t n = rng() % 5; n > 0; --n) array.push_back(random_json(rng, max_depth - 1));
      return array;
    }
    default: {
      JsonValue object = JsonValue::object();
      // A repeated name replaces the earlier member, so fewer than n may remain.
      for (size_t n = rng() % 5; n > 0; --n) object[random_utf8(rng, 4)] = random_json(rng, max_depth - 1);
      return object;
    }
  }
}

JsonValue nested_arrays(size_t levels) {
  // 0 levels give [] too, the same as 1.
  JsonValue v = JsonValue::array();
  for (size_t i = 1; i < levels; ++i) v = JsonValue::array({std::move(v)});
  return v;
}

}  // namespace dravino::testing
