// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78): the checksum of
// pages, log frames and catalog records. `crc32c_extend(crc32c(a), b)`
// equals `crc32c(a + b)`, so a checksum can be built over several pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dravino::kernel {

uint32_t crc32c_extend(uint32_t crc, std::span<const std::byte> data);
inline uint32_t crc32c(std::span<const std::byte> data) { return crc32c_extend(0, data); }

}  // namespace dravino::kernel
