/*
 * Checks on which side of a scalar key range an encoded key falls: -1 before it, 0 inside, 1 past
 * it. One table pairs ranges of each form with hex keys, and a loop places each key and compares
 * the side.
 */
#include "core/engine/query/scalar_key_range.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace dravino::engine::query {
namespace {

using testing::from_hex;

// Reduces the ordering to its sign so that the table can hold plain integers.
int placed(const ScalarKeyRange& range, const char* key) {
  const auto o = range.position(from_hex(key));
  return o < 0 ? -1 : o > 0 ? 1 : 0;
}

TEST(ScalarKeyRange, PlacesKeysBytewise) {
  using R = ScalarKeyRange;
  auto in = [](const char* k) { return KeyBound::included(from_hex(k)); };
  auto ex = [](const char* k) { return KeyBound::excluded(from_hex(k)); };
  struct Case {
    ScalarKeyRange range;
    const char* key;
    int where;
  };
  // Excluding 04 61 still admits 04 61 00, because a longer key sorts after its own prefix. An
  // empty range puts even the empty key past it, and Null and Missing both hold the key 00.
  const Case cases[] = {
      {R::Range{in("04 61"), in("04 63")}, "04 61", 0},
      {R::Range{in("04 61"), in("04 63")}, "04", -1},  // a prefix sorts first
      {R::Range{in("04 61"), in("04 63")}, "04 63 00", 1},
      {R::Range{in("04 61"), in("04 63")}, "04 62 FF FF", 0},
      {R::Range{ex("04 61"), ex("04 63")}, "04 61", -1},
      {R::Range{ex("04 61"), ex("04 63")}, "04 61 00", 0},
      {R::Range{ex("04 61"), ex("04 63")}, "04 63", 1},
      {R::Range{in("80"), KeyBound::unbounded()}, "FF FF", 0},
      {R::Range{KeyBound::unbounded(), in("80")}, "", 0},
      {R::Range{KeyBound::unbounded(), KeyBound::unbounded()}, "7F", 0},
      {R::Range{in("05"), in("05")}, "05", 0},
      {R::Empty{}, "", 1},
      {R::Empty{}, "00", 1},
      {R::Exact{from_hex("02 80")}, "02 7F", -1},
      {R::Exact{from_hex("02 80")}, "02 80", 0},
      {R::Exact{from_hex("02 80")}, "02 80 00", 1},
      {R::Null{}, "00", 0},
      {R::Null{}, "", -1},
      {R::Missing{}, "01", 1},
      {R::Missing{}, "00", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(placed(c.range, c.key), c.where) << c.key;
}

}  // namespace
}  // namespace dravino::engine::query
