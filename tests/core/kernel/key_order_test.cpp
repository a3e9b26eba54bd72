#include "core/kernel/key_order.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace dravino::kernel {
namespace {

using OrderKey = std::vector<uint8_t>;

// The order itself, one byte at a time: the first differing byte decides,
// else the shorter key sorts first.
int byte_loop_order(const OrderKey& a, const OrderKey& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int order_sign(int c) { return (c > 0) - (c < 0); }

OrderKey order_key_of(size_t length, uint8_t seed) {
  OrderKey k(length);
  for (size_t i = 0; i < length; ++i) k[i] = static_cast<uint8_t>(seed * 37 + i * 11);
  return k;
}

// Every length from 0 to 40 on either side, against keys equal, a prefix,
// and differing at each position by 0x00 or 0xFF bytes (so that a word
// compare read as signed or in the wrong byte order, or a tail that skips
// bytes, would misorder some pair).
TEST(KeyOrder, CompareKeysOrdersAsTheByteLoop) {
  std::vector<std::pair<OrderKey, OrderKey>> pairs = {
      {{}, {}}, {{}, {0x00}}, {{0x00}, {0x00, 0x00}}, {{0xFF}, {0x00, 0x00}}, {{0x7F}, {0x80}},
  };
  for (size_t la = 0; la <= 40; ++la) {
    const OrderKey a = order_key_of(la, static_cast<uint8_t>(la));
    pairs.push_back({a, a});
    for (size_t lb = 0; lb <= 40; ++lb) {
      OrderKey b = order_key_of(lb, static_cast<uint8_t>(la));
      pairs.push_back({a, b});
      for (size_t at = 0; at < std::min(la, lb); ++at) {
        for (uint8_t byte : {uint8_t{0x00}, uint8_t{0xFF}}) {
          OrderKey c = a;
          c.resize(lb, 0x00);
          c[at] = byte;
          pairs.push_back({a, c});
          OrderKey d = c;
          for (size_t i = at + 1; i < d.size(); ++i) d[i] = static_cast<uint8_t>(0xFF - byte);
          pairs.push_back({c, d});
        }
      }
    }
  }
  for (const auto& [a, b] : pairs) {
    ASSERT_EQ(order_sign(compare_keys(a, b)), byte_loop_order(a, b)) << ::testing::PrintToString(a) << " vs "
                                                          << ::testing::PrintToString(b);
    ASSERT_EQ(order_sign(compare_keys(b, a)), byte_loop_order(b, a)) << ::testing::PrintToString(b) << " vs "
                                                          << ::testing::PrintToString(a);
  }
}

}  // namespace
}  // namespace dravino::kernel
