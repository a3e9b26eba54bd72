#include "core/kernel/crc32c.h"

#include <array>
#include <memory>

#include "core/kernel/cpu_features.h"
#include "core/kernel/le_bytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dravino::kernel::crc32c {

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;  // reflected Castagnoli

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Slicing-by-8: tables[k][b] is the CRC of byte b followed by k zero bytes.
constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
    t[0][b] = crc;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = make_tables();

// The register after zero bytes is a linear function of the register
// before: four byte tables hold it.
using ShiftTable = std::array<std::array<uint32_t, 256>, 4>;

// The shift over one zero byte.
ShiftTable make_byte_shift() {
  ShiftTable t{};
  for (size_t k = 0; k < 4; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t c = b << (8 * k);
      t[k][b] = kTables[0][c & 0xFF] ^ (c >> 8);
    }
  }
  return t;
}

uint32_t shifted(const ShiftTable& t, uint32_t c) {
  return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
}

#if defined(__x86_64__)
// Each crc32 instruction waits for the one before; three streams over
// adjacent blocks keep the unit busy, and are joined by shifting.
constexpr size_t kStreamBlock = 336;

// Carry-less folding, for long inputs where the processor can multiply
// four 16-byte lanes at once. Folding a lane L forward by D bytes is
// lo(L) x K1 ^ hi(L) x K2, a lane whose register (from zero) equals that of
// L followed by D zero bytes; added into the lane D bytes on, it leaves the
// checksum as it was. K1 and K2 are x^(8D+63) and x^(8D-1) modulo the
// polynomial, bit-reflected, in the upper half of a quadword.
constexpr size_t kFoldBlock = 256;
constexpr size_t kFoldMinimum = 2 * kFoldBlock;

uint64_t fold_constant(uint32_t exponent) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < exponent; ++i) {
    r <<= 1;
    if ((r >> 32) != 0) r ^= 0x11EDC6F41;  // the polynomial, unreflected
  }
  uint32_t reflected = 0;
  for (int bit = 0; bit < 32; ++bit) reflected |= static_cast<uint32_t>((r >> bit) & 1) << (31 - bit);
  return uint64_t{reflected} << 32;
}

struct FoldPair {
  uint64_t lo, hi;
};

FoldPair fold_pair(size_t distance) {
  const auto bits = static_cast<uint32_t>(8 * distance);
  return {fold_constant(bits + 63), fold_constant(bits - 1)};
}

bool folding_available() { return cpu::avx512f() && cpu::vpclmulqdq() && cpu::sse42(); }

__attribute__((target("avx512f,vpclmulqdq"))) __m512i fold(__m512i lanes, __m512i constants, __m512i into) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, constants, 0x00),
                                   _mm512_clmulepi64_epi128(lanes, constants, 0x11), into, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq"))) __m512i constants_of(FoldPair pair) {
  const auto lo = static_cast<long long>(pair.lo), hi = static_cast<long long>(pair.hi);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Folds the whole blocks of `p` (n >= kFoldMinimum) into one 64-byte block,
// the register `c` taken in by xoring it into the first four bytes; returns
// the register after that block, read from zero, and moves `p` and `n` past
// what was folded.
__attribute__((target("avx512f,vpclmulqdq,sse4.2"))) uint64_t fold_blocks(uint64_t c, const uint8_t*& p,
                                                                           size_t& n) {
  static const FoldPair by_block = fold_pair(kFoldBlock), by_192 = fold_pair(192), by_128 = fold_pair(128),
                        by_64 = fold_pair(64);
  __m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(c)))));
  __m512i a1 = _mm512_loadu_si512(p + 64), a2 = _mm512_loadu_si512(p + 128), a3 = _mm512_loadu_si512(p + 192);
  p += kFoldBlock;
  n -= kFoldBlock;
  const __m512i k = constants_of(by_block);
  for (; n >= kFoldBlock; n -= kFoldBlock, p += kFoldBlock) {
    a0 = fold(a0, k, _mm512_loadu_si512(p));
    a1 = fold(a1, k, _mm512_loadu_si512(p + 64));
    a2 = fold(a2, k, _mm512_loadu_si512(p + 128));
    a3 = fold(a3, k, _mm512_loadu_si512(p + 192));
  }
  a3 = fold(a0, constants_of(by_192), a3);
  a3 = fold(a1, constants_of(by_128), a3);
  a3 = fold(a2, constants_of(by_64), a3);
  alignas(64) uint8_t last[64];
  _mm512_store_si512(last, a3);
  uint64_t r = 0;
  for (size_t i = 0; i < sizeof last; i += 8) r = _mm_crc32_u64(r, load_u64(last + i));
  return r;
}

__attribute__((target("sse4.2"))) uint32_t extend_sse42(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = ~crc;
  if (n >= kFoldMinimum && folding_available()) c = fold_blocks(c, p, n);
  if (n >= 3 * kStreamBlock) {
    // Aligned loads pay off over the long stretch only; a short input (a
    // spill record's key) would spend more on the byte steps than it saves.
    while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
      c = _mm_crc32_u8(static_cast<uint32_t>(c), *p++);
      --n;
    }
    static const Shift shift(kStreamBlock);
    for (; n >= 3 * kStreamBlock; n -= 3 * kStreamBlock, p += 3 * kStreamBlock) {
      uint64_t a = c, b = 0, d = 0;
      for (size_t i = 0; i < kStreamBlock; i += 8) {
        a = _mm_crc32_u64(a, load_u64(p + i));
        b = _mm_crc32_u64(b, load_u64(p + kStreamBlock + i));
        d = _mm_crc32_u64(d, load_u64(p + 2 * kStreamBlock + i));
      }
      c = shift.combine(shift.combine(static_cast<uint32_t>(a), static_cast<uint32_t>(b)), static_cast<uint32_t>(d));
    }
  }
  for (; n >= 8; n -= 8, p += 8) c = _mm_crc32_u64(c, load_u64(p));
  if (n >= 4) {
    c = _mm_crc32_u32(static_cast<uint32_t>(c), load_u32(p));
    n -= 4;
    p += 4;
  }
  for (; n > 0; --n) c = _mm_crc32_u8(static_cast<uint32_t>(c), *p++);
  return ~static_cast<uint32_t>(c);
}

// a(x) b(x) modulo the polynomial, each word laid out as the register holds
// it (bit 31 the constant term). Their carry-less product has the constant
// term at bit 62; one bit up, its high half holds the terms below x^32, and
// its low half, read as crc32 data, the terms from x^32 on, which the crc32
// instruction reduces.
__attribute__((target("pclmul,sse4.2"))) uint32_t multiply(uint32_t a, uint32_t b) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                               _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
  const uint64_t r = static_cast<uint64_t>(_mm_cvtsi128_si64(product)) << 1;
  return _mm_crc32_u32(0, static_cast<uint32_t>(r)) ^ static_cast<uint32_t>(r >> 32);
}

// x^(8 * 2^k) modulo the polynomial: the shift over 2^k zero bytes.
const std::array<uint32_t, 64>& byte_powers() {
  static const auto powers = [] {
    std::array<uint32_t, 64> p{};
    p[0] = uint32_t{1} << 23;  // x^8
    for (size_t k = 1; k < p.size(); ++k) p[k] = multiply(p[k - 1], p[k - 1]);
    return p;
  }();
  return powers;
}
#endif

using ExtendFn = uint32_t (*)(uint32_t, std::span<const uint8_t>);

// The zero-byte shifts by 1, 2, 4, ... 4096 bytes, each built from the one
// before applied twice.
constexpr size_t kShiftLevels = 13;

const std::array<ShiftTable, kShiftLevels>& power_shifts() {
  static const auto tables = [] {
    auto t = std::make_unique<std::array<ShiftTable, kShiftLevels>>();
    (*t)[0] = make_byte_shift();
    for (size_t level = 1; level < kShiftLevels; ++level) {
      for (size_t k = 0; k < 4; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
          const ShiftTable& half = (*t)[level - 1];
          (*t)[level][k][b] = shifted(half, shifted(half, b << (8 * k)));
        }
      }
    }
    return t;
  }();
  return *tables;
}

}  // namespace

uint32_t extend_table(uint32_t crc, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  uint32_t c = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo = load_u32(p) ^ c;
    uint32_t hi = load_u32(p + 4);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
  }
  for (; n > 0; --n) c = kTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

bool hardware_available() {
#if defined(__x86_64__)
  return cpu::sse42();
#else
  return false;
#endif
}

uint32_t extend_hardware(uint32_t crc, std::span<const uint8_t> bytes) {
#if defined(__x86_64__)
  return extend_sse42(crc, bytes.data(), bytes.size());
#else
  return extend_table(crc, bytes);
#endif
}

bool multiply_available() {
#if defined(__x86_64__)
  return cpu::pclmul() && cpu::sse42();
#else
  return false;
#endif
}

// With R(r, m) the register after m from r, and Z the shift over zeros:
// value(a b) = ~R(~value(a), b) = Z(value(a)) ^ value(b).
uint32_t combine_table(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  const auto& shifts = power_shifts();
  constexpr uint64_t kLargest = uint64_t{1} << (kShiftLevels - 1);
  uint32_t c = crc_a;
  for (; length_b > 2 * kLargest - 1; length_b -= kLargest) c = shifted(shifts[kShiftLevels - 1], c);
  for (size_t level = 0; length_b != 0; ++level, length_b >>= 1) {
    if (length_b & 1) c = shifted(shifts[level], c);
  }
  return c ^ crc_b;
}

// Z is multiplication by x^(8 length_b), taken one set bit of the length at
// a time: no table is read, so a join costs the same in a cold cache.
uint32_t combine_multiply(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
#if defined(__x86_64__)
  const auto& powers = byte_powers();
  uint32_t c = crc_a;
  for (size_t k = 0; length_b != 0; ++k, length_b >>= 1) {
    if (length_b & 1) c = multiply(c, powers[k]);
  }
  return c ^ crc_b;
#else
  return combine_table(crc_a, crc_b, length_b);
#endif
}

uint32_t combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  static const bool multiplies = multiply_available();
  return multiplies ? combine_multiply(crc_a, crc_b, length_b) : combine_table(crc_a, crc_b, length_b);
}

uint32_t extend(uint32_t crc, std::span<const uint8_t> bytes) {
  static const ExtendFn chosen = hardware_available() ? extend_hardware : extend_table;
  return chosen(crc, bytes);
}

// The shift is linear, so each byte's table entry is combine's shift of
// that byte alone; and it is multiplication by the shift of x^0.
Shift::Shift(uint64_t length_b) {
  if (multiply_available()) {
    power_ = combine_multiply(uint32_t{1} << 31, 0, length_b);
    return;
  }
  table_.resize(4);
  for (size_t k = 0; k < 4; ++k) {
    for (uint32_t b = 0; b < 256; ++b) table_[k][b] = combine_table(b << (8 * k), 0, length_b);
  }
}

uint32_t Shift::combine(uint32_t crc_a, uint32_t crc_b) const {
#if defined(__x86_64__)
  if (table_.empty()) return multiply(crc_a, power_) ^ crc_b;
#endif
  return (table_[0][crc_a & 0xFF] ^ table_[1][(crc_a >> 8) & 0xFF] ^ table_[2][(crc_a >> 16) & 0xFF] ^
          table_[3][crc_a >> 24]) ^
         crc_b;
}

}  // namespace dravino::kernel::crc32c
