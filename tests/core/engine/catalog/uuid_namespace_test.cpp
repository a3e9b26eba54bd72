/*
 * Checks which texts are read as a namespace UUID. After an optional lowercase urn:uuid: prefix,
 * hyphens are ignored wherever they stand, and exactly 32 hexadecimal digits of either case must
 * remain.
 */
#include "core/engine/catalog/uuid_namespace.h"

#include <gtest/gtest.h>

namespace dravino::engine::catalog {
namespace {

// The DNS namespace of RFC 4122.
constexpr UuidBytes kDns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                            0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

TEST(UuidNamespace, SpellingsOfOneUuid) {
  // The last spelling has hyphens at both ends and in odd places, which still count for nothing.
  for (std::string_view text : {
           "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "urn:uuid:6BA7B8109DAD11D180B400C04FD430C8",
           "6ba7b8109dad11d180b400c04fd430c8",
           "-6ba7-b8109dad11d180b400c04fd430c8---",
       }) {
    auto r = parse_uuid_namespace(text);
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    EXPECT_EQ(*r, kDns) << text;
  }
}

TEST(UuidNamespace, RefusalsNameTheWholeText) {
  // An uppercase prefix, 31 or 33 digits, a letter g and braces are all refused. The message
  // quotes the text as given, prefix included.
  for (std::string_view text : {
           "URN:UUID:6ba7b8109dad11d180b400c04fd430c8",
           "urn:uuid:",
           "6ba7b8109dad11d180b400c04fd430c",
           "6ba7b8109dad11d180b400c04fd430c8a",
           "6ba7b8109dad11d180b400c04fd430cg",
           "",
           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
       }) {
    auto r = parse_uuid_namespace(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), store::Error::Kind::InvalidInput);
    EXPECT_EQ(r.error().message(),
              fmt::format("`{}` is not a UUID: a namespace is 32 hexadecimal digits, hyphenated as 8-4-4-4-12", text));
  }
}

}  // namespace
}  // namespace dravino::engine::catalog
