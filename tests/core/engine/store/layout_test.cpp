/*
 * Pins the byte format of layout descriptors and the rules that decide which layouts and
 * descriptors are accepted. The tests encode a layout into a fixed-size block, compare or decode
 * it, and damage copies of a good block to see which refusal comes out. A wrong checksum is
 * reported before faults in the columns, so tests aiming at a later check edit the bytes first and
 * reseal last. Refusals are compared as text, with an empty string for success.
 */
#include "core/engine/store/layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/kernel/crc32c.h"
#include "support/bytes.h"

namespace dravino::engine::store {
namespace {

using testing::to_hex;

std::string refusal(const RecordResult<void>& r) { return r ? "" : r.error().message; }
template <typename T>
std::string refusal(const RecordResult<T>& r) {
  return r ? "" : r.error().message;
}

// Names run from c0 to c(n-1), so many_columns(2) already holds c1 and a further column called c1
// is a duplicate.
Layout many_columns(size_t n) {
  Layout layout{{}, 9};
  for (size_t i = 0; i < n; ++i) layout.columns.push_back({"c" + std::to_string(i), Kind::Int});
  return layout;
}

// Rewrites the checksum so that only the content decides the outcome.
void reseal(std::vector<uint8_t>& d) {
  // The checksum covers the content but not itself, and is stored lowest byte first right after
  // it. Call this after the last edit, since a later change would make it stale.
  const uint32_t crc = kernel::crc32c::value(std::span(d).first(Layout::kDescriptorContentLimit));
  for (int i = 0; i < 4; ++i) d[Layout::kDescriptorContentLimit + i] = static_cast<uint8_t>((crc >> (8 * i)) & 0xFF);
}

TEST(Kind, Display) {
  EXPECT_EQ(Kind::Text.display(), "Text");
  EXPECT_EQ(Kind::Point.display(), "Point");
  EXPECT_EQ(Kind::vector(3).display(), "Vector(3)");
  EXPECT_NE(Kind::vector(3), Kind::vector(4));
}

TEST(LayoutDescriptor, HoldsColumnsInOrderAndItsChecksumAtTheEnd) {
  const Layout layout{{{"__zq_key", Kind::Text}, {"p", Kind::Point}, {"v", Kind::vector(300)}, {"j", Kind::Json}}, 7};
  auto d = layout.encode_descriptor();
  ASSERT_TRUE(d) << refusal(d);
  ASSERT_EQ(d->size(), 2081u);
  // Each column is a name length, the name and a kind code; a vector adds its dimension as a
  // varint, so 300 is AC 02, from 0x2C + 2 * 128. The columns end at byte 31, and the last three
  // zeros begin the padding.
  EXPECT_EQ(to_hex(std::span(*d).first(34)),
            "5A 51 50 30 4C 41 59 00 07 04 "              // magic, id 7, four columns
            "08 5F 5F 7A 71 5F 6B 65 79 00 "              // __zq_key Text
            "01 70 07 "                                   // p Point
            "01 76 06 AC 02 "                             // v Vector(300)
            "01 6A 04 "                                   // j Json
            "00 00 00");
  const uint32_t crc = kernel::crc32c::value(std::span(*d).first(2077));
  EXPECT_EQ(to_hex(std::span(*d).subspan(2077)), to_hex(std::span(reinterpret_cast<const uint8_t*>(&crc), 4)));
  auto back = Layout::decode_descriptor(*d);
  ASSERT_TRUE(back) << refusal(back);
  EXPECT_EQ(*back, layout);
}

TEST(LayoutDescriptor, EveryKindRoundTrips) {
  // Covers both ends of the dimension range, 1 and 16384, and the largest id. The names a and A
  // must stay two different columns.
  const Layout layout{{{"t", Kind::Text},
                       {"i", Kind::Int},
                       {"r", Kind::Real},
                       {"b", Kind::Bool},
                       {"j", Kind::Json},
                       {"g", Kind::Geo},
                       {"p", Kind::Point},
                       {"v1", Kind::vector(1)},
                       {"vmax", Kind::vector(16384)},
                       {"a", Kind::Int},
                       {"A", Kind::Int}},
                      UINT64_MAX};
  auto back = Layout::decode_descriptor(*layout.encode_descriptor());
  ASSERT_TRUE(back) << refusal(back);
  EXPECT_EQ(*back, layout);
  EXPECT_EQ(*Layout::decode_descriptor(*Layout{}.encode_descriptor()), Layout{});
}

TEST(Layout, Validation) {
  struct Case {
    Layout layout;
    const char* refusal;
  };
  auto with = [](size_t n, Column extra) {
    Layout l = many_columns(n);
    l.columns.push_back(std::move(extra));
    return l;
  };
  // Three columns count as short and forty as long, so the dimension and duplicate refusals are
  // tried on both. In the layout a, a, v the repeated name comes before the bad dimension and is
  // reported first.
  const Case cases[] = {
      {many_columns(256), ""},
      {many_columns(257), "P0 max 256 columns"},
      {with(2, {"v", Kind::vector(0)}), "vector dimension limit"},
      {with(2, {"v", Kind::vector(16385)}), "vector dimension limit"},
      {with(39, {"v", Kind::vector(16385)}), "vector dimension limit"},
      {with(2, {"c1", Kind::Text}), "duplicate field"},
      {with(39, {"c1", Kind::Text}), "duplicate field"},
      // Short layouts check in column order, long ones all dimensions first.
      {Layout{{{"a", Kind::Int}, {"a", Kind::Int}, {"v", Kind::vector(0)}}, 1}, "duplicate field"},
      {with(39, {"c1", Kind::vector(0)}), "vector dimension limit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.layout.validate()), c.refusal) << c.layout.columns.size();
    EXPECT_EQ(refusal(c.layout.encode_descriptor()), c.refusal) << c.layout.columns.size();
  }
}

TEST(LayoutDescriptor, ContentBeyondItsRoomIsRefusedWhole) {
  Layout layout{{}, 1};
  // Three names of 700 bytes make 2100, more than the 2077 bytes of content, though the column
  // count and the names themselves are in order.
  for (int i = 0; i < 3; ++i) layout.columns.push_back({std::string(700, char('a' + i)), Kind::Text});
  EXPECT_EQ(refusal(layout.encode_descriptor()), "P0 descriptor size limit");
}

TEST(LayoutDescriptor, DamageIsRefused) {
  const Layout layout{{{"__zq_key", Kind::Text}, {"v", Kind::vector(3)}}, 5};
  const auto good = *layout.encode_descriptor();
  // Where the vector's kind code sits: magic, id, count, key column, name.
  const size_t code_at = 8 + 1 + 1 + 10 + 2;
  // Guards the offset, 22: if the encoding shifts, the test stops here instead of damaging some
  // other byte.
  ASSERT_EQ(good[code_at], uint8_t{6});

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* refusal;
  };
  // Byte 8 is the id, 9 the count, 10 the length of the first name and 11 its first byte. The
  // count 81 02 reads as 1 + 2 * 128 = 257, just over the limit, while FF 7F reads as 16383 and is
  // refused earlier for exceeding the bytes left. The id 80 00 spells zero in two bytes where one
  // is enough. The flipped bit is not resealed, so the checksum itself must catch it.
  const Case cases[] = {
      {"short", [](auto& d) { d.pop_back(); }, "invalid descriptor checksum/magic/length"},
      {"long", [](auto& d) { d.push_back(0); }, "invalid descriptor checksum/magic/length"},
      {"magic", [](auto& d) { d[0] = 'X'; reseal(d); }, "invalid descriptor checksum/magic/length"},
      {"flipped bit", [](auto& d) { d[9] ^= 0x10; }, "invalid descriptor checksum/magic/length"},
      {"padding", [](auto& d) { d[1000] = 1; reseal(d); }, "descriptor padding"},
      {"zero dimension", [&](auto& d) { d[code_at + 1] = 0; reseal(d); }, "vector dimension limit"},
      {"unknown code", [&](auto& d) { d[code_at] = 8; reseal(d); }, "unknown layout type"},
      {"257 columns", [](auto& d) { d[9] = 0x81; d[10] = 0x02; d[11] = 0; reseal(d); },
       "column limit"},
      {"count beyond the bytes",
       [](auto& d) { d[9] = 0xFF; d[10] = 0x7F; reseal(d); },
       "length/count exceeds remaining bytes"},
      {"name not UTF-8", [](auto& d) { d[11] = 0xFF; reseal(d); },
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"noncanonical id", [](auto& d) { d[8] = 0x80; d[9] = 0; reseal(d); },
       "noncanonical varint"},
  };
  for (const auto& c : cases) {
    auto d = good;
    c.damage(d);
    EXPECT_EQ(refusal(Layout::decode_descriptor(d)), c.refusal) << c.what;
  }
}

TEST(LayoutDescriptor, RandomContentUnderAValidChecksumNeverReadsOutside) {
  std::mt19937_64 rng(13);
  const auto good = *Layout{{{"__zq_key", Kind::Text}, {"n", Kind::Int}, {"v", Kind::vector(4)}}, 3}.encode_descriptor();
  for (int i = 0; i < 2000; ++i) {
    auto d = good;
    // Damage starts after the 8 magic bytes and reaches byte 46 at most, past the 27 bytes of
    // content into the padding.
    const size_t span = 8 + rng() % 40;
    for (size_t k = 8; k < span; ++k) {
      if (rng() % 3 == 0) d[k] = static_cast<uint8_t>(rng());
    }
    if (rng() % 4 == 0) std::fill(d.begin() + 8, d.begin() + 2077, static_cast<uint8_t>(rng()));
    reseal(d);
    auto r = Layout::decode_descriptor(d);
    if (r) {
      // Random bytes may form a good descriptor, so success is allowed, but the decoded layout
      // must then pass the same rules as one built in memory.
      EXPECT_TRUE(r->validate());
    }
  }
}

}  // namespace
}  // namespace dravino::engine::store
