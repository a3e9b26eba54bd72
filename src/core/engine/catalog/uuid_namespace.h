// The namespace argument of DEFAULT uuid5(namespace, name): a UUID written
// as 32 hexadecimal digits, hyphenated anywhere (8-4-4-4-12 by custom) and
// optionally prefixed by "urn:uuid:", turned into its 16 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

using UuidBytes = std::array<uint8_t, 16>;

// InvalidInput naming the whole text when it is not such a UUID.
store::Result<UuidBytes> parse_uuid_namespace(std::string_view text);

}  // namespace dravino::engine::catalog
