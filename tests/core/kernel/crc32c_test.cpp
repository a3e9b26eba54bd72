#include "core/kernel/crc32c.h"

#include <gtest/gtest.h>

#include <string_view>

namespace dravino::kernel {
namespace {

std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(Crc32c, KnownValuesAndExtension) {
  EXPECT_EQ(crc32c(bytes("")), 0u);
  EXPECT_EQ(crc32c(bytes("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c_extend(crc32c(bytes("1234")), bytes("56789")), 0xE3069283u);
}

}  // namespace
}  // namespace dravino::kernel
