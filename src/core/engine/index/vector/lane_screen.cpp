#include "core/engine/index/vector/lane_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/kernel/cpu_features.h"
#include "core/kernel/le_bytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define DRAVINO_SCREEN_AVX2 __attribute__((target("avx2")))
#define DRAVINO_SCREEN_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#define DRAVINO_SCREEN_VNNI __attribute__((target("avx2,avx512f,avx512bw,avx512vnni")))
#endif

namespace dravino::engine::index::vector {

namespace {

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// The f64 chains of up to 16384 lanes round by less than 2^-38 of the sizes
// of their sums; the int8 bounds take off 2^-30 of them.
constexpr double kChainMargin = 0x1p-30;
// Below any term an f64 chain of int8 lanes can hold.
constexpr double kTiny = 0x1p-1000;
// A sum of f32 squares this small may have lost its relative precision to
// underflow; such a cosine is left to the chains.
constexpr double kLeastF32Norm = 0x1p-60;

// The integer sums of one head against the grid: its squared lanes and its
// lanes times the grid's.
struct GridSums {
  int64_t squares = 0;
  int64_t products = 0;
};

GridSums scalar_grid_sums(const int8_t* lanes, const int16_t* grid, size_t from, size_t to) {
  GridSums sums;
  for (size_t i = from; i < to; ++i) {
    sums.squares += int64_t{lanes[i]} * lanes[i];
    sums.products += int64_t{lanes[i]} * grid[i];
  }
  return sums;
}

// The f32 sums of one sidecar: the squared differences under L2, else the
// dot product; and the stored lanes' squares (dot products only).
struct F32Sums {
  float first = 0;
  float second = 0;
};

template <VectorMetric M>
F32Sums scalar_f32_sums(const uint8_t* stored, const float* query, size_t from, size_t to, F32Sums sums) {
  for (size_t i = from; i < to; ++i) {
    const float v = kernel::load_f32(stored + 4 * i);
    if constexpr (M == VectorMetric::L2) {
      const float d = v - query[i];
      sums.first += d * d;
    } else {
      sums.first += v * query[i];
      sums.second += v * v;
    }
  }
  return sums;
}

#if defined(__x86_64__)
DRAVINO_SCREEN_AVX2 int64_t add_up(__m256i v) {
  alignas(32) int32_t parts[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(parts), v);
  int64_t sum = 0;
  for (int32_t p : parts) sum += p;
  return sum;
}

DRAVINO_SCREEN_AVX2 float add_up(__m256 v) {
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(quarter, _mm_movehdup_ps(quarter)));
}

// Sixteen lanes a step; the grid keeps every partial sum within int32.
DRAVINO_SCREEN_AVX2 GridSums avx2_grid_sums(const int8_t* lanes, const int16_t* grid, size_t n) {
  __m256i squares = _mm256_setzero_si256(), products = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i l = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + i)));
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grid + i));
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(l, l));
    products = _mm256_add_epi32(products, _mm256_madd_epi16(l, g));
  }
  GridSums sums = scalar_grid_sums(lanes, grid, i, n);
  sums.squares += add_up(squares);
  sums.products += add_up(products);
  return sums;
}

// Asked once: every group of scored nodes asks.
bool screen_avx512_available() {
  static const bool available = kernel::cpu::avx2() && kernel::cpu::avx512f() && kernel::cpu::avx512bw();
  return available;
}

// Whether the int16 multiply-add that accumulates is offered; asked once.
bool screen_vnni_available() {
  static const bool available = screen_avx512_available() && (__builtin_cpu_init(), __builtin_cpu_supports("avx512vnni"));
  return available;
}

// The two halves of a register added. (Zero-masked extractions that keep
// every element, since the plain extractions and casts trip a false
// uninitialized warning in g++ 12.)
constexpr __mmask8 kFourElements = 0x0F;

DRAVINO_SCREEN_AVX512 __m256i halves_added(__m512i v) {
  return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(kFourElements, v, 0),
                          _mm512_maskz_extracti64x4_epi64(kFourElements, v, 1));
}

// The elements added up without leaving the registers: every partial sum
// of a head's terms is within int32.
DRAVINO_SCREEN_AVX2 int32_t added_in_registers(__m256i v) {
  const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i quarter = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
  return _mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 1)));
}

DRAVINO_SCREEN_AVX512 __m256 halves_added(__m512 v) {
  const __m512d d = _mm512_castps_pd(v);
  return _mm256_add_ps(_mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kFourElements, d, 0)),
                       _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kFourElements, d, 1)));
}

// Thirty-two lanes a step; integer sums come out the same in any order.
DRAVINO_SCREEN_AVX512 GridSums avx512_grid_sums(const int8_t* lanes, const int16_t* grid, size_t n) {
  __m512i squares = _mm512_setzero_si512(), products = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i l = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + i)));
    const __m512i g = _mm512_loadu_si512(grid + i);
    squares = _mm512_add_epi32(squares, _mm512_madd_epi16(l, l));
    products = _mm512_add_epi32(products, _mm512_madd_epi16(l, g));
  }
  GridSums sums = scalar_grid_sums(lanes, grid, i, n);
  sums.squares += added_in_registers(halves_added(squares));
  sums.products += added_in_registers(halves_added(products));
  return sums;
}

DRAVINO_SCREEN_AVX512 void avx512_grid_sums_of(std::span<const QuantizedEntry> heads, const int16_t* grid, size_t n,
                                               GridSums* out) {
  for (size_t h = 0; h < heads.size(); ++h) {
    if (heads[h].lanes.size() == n) out[h] = avx512_grid_sums(heads[h].lanes.data(), grid, n);
  }
}

DRAVINO_SCREEN_AVX2 void avx2_grid_sums_of(std::span<const QuantizedEntry> heads, const int16_t* grid, size_t n,
                                           GridSums* out) {
  for (size_t h = 0; h < heads.size(); ++h) {
    if (heads[h].lanes.size() == n) out[h] = avx2_grid_sums(heads[h].lanes.data(), grid, n);
  }
}

template <VectorMetric M>
DRAVINO_SCREEN_AVX2 F32Sums avx2_f32_sums(const uint8_t* stored, const float* query, size_t n) {
  __m256 first = _mm256_setzero_ps(), second = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(stored + 4 * i));
    const __m256 q = _mm256_loadu_ps(query + i);
    if constexpr (M == VectorMetric::L2) {
      const __m256 d = _mm256_sub_ps(v, q);
      first = _mm256_add_ps(first, _mm256_mul_ps(d, d));
    } else {
      first = _mm256_add_ps(first, _mm256_mul_ps(v, q));
      second = _mm256_add_ps(second, _mm256_mul_ps(v, v));
    }
  }
  return scalar_f32_sums<M>(stored, query, i, n, F32Sums{add_up(first), add_up(second)});
}
// Sixteen lanes a step. The margins hold for sums of the terms in any
// order, so the wider steps stay within them.
template <VectorMetric M>
DRAVINO_SCREEN_AVX512 F32Sums avx512_f32_sums(const uint8_t* stored, const float* query, size_t n) {
  __m512 first = _mm512_setzero_ps(), second = _mm512_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 v = _mm512_loadu_ps(stored + 4 * i);
    const __m512 q = _mm512_loadu_ps(query + i);
    if constexpr (M == VectorMetric::L2) {
      const __m512 d = _mm512_sub_ps(v, q);
      first = _mm512_add_ps(first, _mm512_mul_ps(d, d));
    } else {
      first = _mm512_add_ps(first, _mm512_mul_ps(v, q));
      second = _mm512_add_ps(second, _mm512_mul_ps(v, v));
    }
  }
  return scalar_f32_sums<M>(stored, query, i, n,
                            F32Sums{add_up(halves_added(first)), add_up(halves_added(second))});
}
#endif

#if defined(__x86_64__)
// Four heads' sums added up together, one in each element: sums of pairs,
// then of pairs of pairs, then the halves.
DRAVINO_SCREEN_AVX2 __m128i four_added(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i all = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  return _mm_add_epi32(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
}

DRAVINO_SCREEN_AVX2 void store_four(__m128i sums, GridSums* out) {
  alignas(16) int32_t parts[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(parts), sums);
  for (int k = 0; k < 4; ++k) out[k].products = parts[k];
}

// Only the products of four heads of `n` lanes each, summed side by side
// so that each of the grid's lanes is loaded once for the four and their
// sums are added up together.
DRAVINO_SCREEN_AVX512 void avx512_four_products(const int8_t* const* lanes, const int16_t* grid, size_t n,
                                                GridSums* out) {
  __m512i p[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i g = _mm512_loadu_si512(grid + i);
    for (int k = 0; k < 4; ++k) {
      const __m512i l = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[k] + i)));
      p[k] = _mm512_add_epi32(p[k], _mm512_madd_epi16(l, g));
    }
  }
  store_four(four_added(halves_added(p[0]), halves_added(p[1]), halves_added(p[2]), halves_added(p[3])), out);
  for (int k = 0; k < 4; ++k) out[k].products += scalar_grid_sums(lanes[k], grid, i, n).products;
}

// The same with the multiply-add that accumulates in one instruction; the
// integer sums are the same.
DRAVINO_SCREEN_VNNI void vnni_four_products(const int8_t* const* lanes, const int16_t* grid, size_t n,
                                            GridSums* out) {
  __m512i p[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512i g = _mm512_loadu_si512(grid + i);
    for (int k = 0; k < 4; ++k) {
      const __m512i l = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[k] + i)));
      p[k] = _mm512_dpwssd_epi32(p[k], l, g);
    }
  }
  store_four(four_added(halves_added(p[0]), halves_added(p[1]), halves_added(p[2]), halves_added(p[3])), out);
  for (int k = 0; k < 4; ++k) out[k].products += scalar_grid_sums(lanes[k], grid, i, n).products;
}

DRAVINO_SCREEN_AVX2 void avx2_four_products(const int8_t* const* lanes, const int16_t* grid, size_t n,
                                            GridSums* out) {
  __m256i p[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grid + i));
    for (int k = 0; k < 4; ++k) {
      const __m256i l = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[k] + i)));
      p[k] = _mm256_add_epi32(p[k], _mm256_madd_epi16(l, g));
    }
  }
  store_four(four_added(p[0], p[1], p[2], p[3]), out);
  for (int k = 0; k < 4; ++k) out[k].products += scalar_grid_sums(lanes[k], grid, i, n).products;
}
#endif

void scalar_four_products(const int8_t* const* lanes, const int16_t* grid, size_t n, GridSums* out) {
  for (int k = 0; k < 4; ++k) out[k].products = scalar_grid_sums(lanes[k], grid, 0, n).products;
}

// out[h].products for each head of `n` lanes, four at a time where four
// such heads stand together; the others' are left as they are.
void grid_products_of(std::span<const QuantizedEntry> heads, const int16_t* grid, size_t n, GridSums* out) {
  auto four = &scalar_four_products;
#if defined(__x86_64__)
  if (screen_vnni_available()) {
    four = &vnni_four_products;
  } else if (screen_avx512_available()) {
    four = &avx512_four_products;
  } else if (kernel::cpu::avx2()) {
    four = &avx2_four_products;
  }
#endif
  size_t h = 0;
  for (; h + 4 <= heads.size(); h += 4) {
    const int8_t* lanes[4];
    bool all_of_n = true;
    for (int k = 0; k < 4; ++k) {
      lanes[k] = heads[h + k].lanes.data();
      all_of_n = all_of_n && heads[h + k].lanes.size() == n;
    }
    if (all_of_n) {
      four(lanes, grid, n, out + h);
    } else {
      for (int k = 0; k < 4; ++k) {
        if (heads[h + k].lanes.size() == n) out[h + k].products = scalar_grid_sums(lanes[k], grid, 0, n).products;
      }
    }
  }
  for (; h < heads.size(); ++h) {
    if (heads[h].lanes.size() == n) out[h].products = scalar_grid_sums(heads[h].lanes.data(), grid, 0, n).products;
  }
}

// out[h] for each head of `n` lanes; the others' are left as they are. The
// instructions are chosen once for all the heads.
void grid_sums_of(std::span<const QuantizedEntry> heads, const int16_t* grid, size_t n, GridSums* out) {
#if defined(__x86_64__)
  if (screen_avx512_available()) return avx512_grid_sums_of(heads, grid, n, out);
  if (kernel::cpu::avx2()) return avx2_grid_sums_of(heads, grid, n, out);
#endif
  for (size_t h = 0; h < heads.size(); ++h) {
    if (heads[h].lanes.size() == n) out[h] = scalar_grid_sums(heads[h].lanes.data(), grid, 0, n);
  }
}

template <VectorMetric M>
F32Sums f32_sums(const uint8_t* stored, const float* query, size_t n) {
#if defined(__x86_64__)
  if (screen_avx512_available()) return avx512_f32_sums<M>(stored, query, n);
  if (kernel::cpu::avx2()) return avx2_f32_sums<M>(stored, query, n);
#endif
  return scalar_f32_sums<M>(stored, query, 0, n, {});
}

// out[i] = sqrt(x[i] x factor) and out[i] = (factor x a[i]) / b[i]: the
// roots and quotients of a group of bounds, several at a time where the
// machine has the instructions. Each is one rounded IEEE operation, so
// every width gives the bits of one at a time.
void scalar_roots(const double* x, double factor, double* out, size_t from, size_t n) {
  for (size_t i = from; i < n; ++i) out[i] = std::sqrt(x[i] * factor);
}

void scalar_quotients(const double* a, double factor, const double* b, double* out, size_t from, size_t n) {
  for (size_t i = from; i < n; ++i) out[i] = factor * a[i] / b[i];
}

#if defined(__x86_64__)
// (The zero-masked root that keeps every element is the plain one, which
// trips the same false warning.)
constexpr __mmask8 kEightElements = 0xFF;

DRAVINO_SCREEN_AVX512 void avx512_roots(const double* x, double factor, double* out, size_t n) {
  const __m512d f = _mm512_set1_pd(factor);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm512_storeu_pd(out + i, _mm512_maskz_sqrt_pd(kEightElements, _mm512_mul_pd(_mm512_loadu_pd(x + i), f)));
  }
  scalar_roots(x, factor, out, i, n);
}

DRAVINO_SCREEN_AVX512 void avx512_quotients(const double* a, double factor, const double* b, double* out, size_t n) {
  const __m512d f = _mm512_set1_pd(factor);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm512_storeu_pd(out + i, _mm512_div_pd(_mm512_mul_pd(f, _mm512_loadu_pd(a + i)), _mm512_loadu_pd(b + i)));
  }
  scalar_quotients(a, factor, b, out, i, n);
}

DRAVINO_SCREEN_AVX2 void avx2_roots(const double* x, double factor, double* out, size_t n) {
  const __m256d f = _mm256_set1_pd(factor);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, _mm256_sqrt_pd(_mm256_mul_pd(_mm256_loadu_pd(x + i), f)));
  scalar_roots(x, factor, out, i, n);
}

DRAVINO_SCREEN_AVX2 void avx2_quotients(const double* a, double factor, const double* b, double* out, size_t n) {
  const __m256d f = _mm256_set1_pd(factor);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(out + i, _mm256_div_pd(_mm256_mul_pd(f, _mm256_loadu_pd(a + i)), _mm256_loadu_pd(b + i)));
  }
  scalar_quotients(a, factor, b, out, i, n);
}
#endif

void roots(const double* x, double factor, double* out, size_t n) {
#if defined(__x86_64__)
  if (screen_avx512_available()) return avx512_roots(x, factor, out, n);
  if (kernel::cpu::avx2()) return avx2_roots(x, factor, out, n);
#endif
  scalar_roots(x, factor, out, 0, n);
}

void quotients(const double* a, double factor, const double* b, double* out, size_t n) {
#if defined(__x86_64__)
  if (screen_avx512_available()) return avx512_quotients(a, factor, b, out, n);
  if (kernel::cpu::avx2()) return avx2_quotients(a, factor, b, out, n);
#endif
  scalar_quotients(a, factor, b, out, 0, n);
}

// The L2 and Cosine bounds of a group from its sums, roots and quotients,
// several heads at a time where the machine has the instructions: the same
// IEEE operations in the same order as one head at a time, so the same
// bits. What every head of a query shares comes in a BoundTerms.
struct BoundTerms {
  double step = 1;
  double qn = 0;
  double residual_spread = 0;  // Cosine only
};

// s^2 L - 2 s (sum of l q) + |q|^2, less the grid's spread and the chains'
// rounding.
double l2_bound(double s, double squares, double products, double root, const BoundTerms& t) {
  const double spread = root * (1 + kChainMargin);
  const double cross = 2 * s * t.step * products;
  const double sizes = s * s * squares + std::abs(cross) + t.qn;
  return (s * s * squares - cross + t.qn) - 2 * s * spread - kChainMargin * sizes - kTiny;
}

// The scale cancels; an all-zero head has no distance to bound.
double cosine_bound(double norms, double cosine, const BoundTerms& t) {
  if (!(norms > 0) || !(t.qn > 0)) return kUnknown;
  return 1 - cosine - t.residual_spread - kChainMargin * (2 + std::abs(cosine));
}

void scalar_l2_bounds(const double* scales, const double* squares, const double* products, const double* roots,
                      const BoundTerms& t, double* lower, size_t from, size_t n) {
  for (size_t i = from; i < n; ++i) lower[i] = l2_bound(scales[i], squares[i], products[i], roots[i], t);
}

void scalar_cosine_bounds(const double* norms, const double* cosines, const BoundTerms& t, double* lower,
                          size_t from, size_t n) {
  for (size_t i = from; i < n; ++i) lower[i] = cosine_bound(norms[i], cosines[i], t);
}

#if defined(__x86_64__)
DRAVINO_SCREEN_AVX512 void avx512_l2_bounds(const double* scales, const double* squares, const double* products,
                                            const double* roots, const BoundTerms& t, double* lower, size_t n) {
  const __m512d two = _mm512_set1_pd(2), step = _mm512_set1_pd(t.step), qn = _mm512_set1_pd(t.qn);
  const __m512d widen = _mm512_set1_pd(1 + kChainMargin), margin = _mm512_set1_pd(kChainMargin);
  const __m512d tiny = _mm512_set1_pd(kTiny);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d s = _mm512_loadu_pd(scales + i);
    const __m512d spread = _mm512_mul_pd(_mm512_loadu_pd(roots + i), widen);
    const __m512d cross = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(two, s), step), _mm512_loadu_pd(products + i));
    const __m512d own = _mm512_mul_pd(_mm512_mul_pd(s, s), _mm512_loadu_pd(squares + i));
    const __m512d sizes = _mm512_add_pd(_mm512_add_pd(own, _mm512_abs_pd(cross)), qn);
    __m512d bound = _mm512_add_pd(_mm512_sub_pd(own, cross), qn);
    bound = _mm512_sub_pd(bound, _mm512_mul_pd(_mm512_mul_pd(two, s), spread));
    bound = _mm512_sub_pd(_mm512_sub_pd(bound, _mm512_mul_pd(margin, sizes)), tiny);
    _mm512_storeu_pd(lower + i, bound);
  }
  scalar_l2_bounds(scales, squares, products, roots, t, lower, i, n);
}

DRAVINO_SCREEN_AVX512 void avx512_cosine_bounds(const double* norms, const double* cosines, const BoundTerms& t,
                                                double* lower, size_t n) {
  const __m512d one = _mm512_set1_pd(1), two = _mm512_set1_pd(2), margin = _mm512_set1_pd(kChainMargin);
  const __m512d spread = _mm512_set1_pd(t.residual_spread), zero = _mm512_setzero_pd();
  const __m512d unknown = _mm512_set1_pd(kUnknown);
  const bool query_known = t.qn > 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d cosine = _mm512_loadu_pd(cosines + i);
    __m512d bound = _mm512_sub_pd(_mm512_sub_pd(one, cosine), spread);
    bound = _mm512_sub_pd(bound, _mm512_mul_pd(margin, _mm512_add_pd(two, _mm512_abs_pd(cosine))));
    // Heads of no positive norm (NaN included) have no bound.
    const __mmask8 known = query_known ? _mm512_cmp_pd_mask(_mm512_loadu_pd(norms + i), zero, _CMP_GT_OQ) : 0;
    _mm512_storeu_pd(lower + i, _mm512_mask_blend_pd(known, unknown, bound));
  }
  scalar_cosine_bounds(norms, cosines, t, lower, i, n);
}
#endif

void l2_bounds(const double* scales, const double* squares, const double* products, const double* roots,
               const BoundTerms& t, double* lower, size_t n) {
#if defined(__x86_64__)
  if (screen_avx512_available()) return avx512_l2_bounds(scales, squares, products, roots, t, lower, n);
#endif
  scalar_l2_bounds(scales, squares, products, roots, t, lower, 0, n);
}

void cosine_bounds(const double* norms, const double* cosines, const BoundTerms& t, double* lower, size_t n) {
#if defined(__x86_64__)
  if (screen_avx512_available()) return avx512_cosine_bounds(norms, cosines, t, lower, n);
#endif
  scalar_cosine_bounds(norms, cosines, t, lower, 0, n);
}

// The f32 bound of a sidecar from its sums. The f32 sums are within
// (n + 11) x 2^-24 of the real ones relative to the sizes of their terms
// (and n x 2^-150 where terms underflow); `margin` is twice that, which
// covers the f64 chains too.
template <VectorMetric M>
double f32_lower_bound(F32Sums sums, double query_squared_norm, double margin, double underflow) {
  const double first = sums.first, second = sums.second;
  if (!std::isfinite(first) || !std::isfinite(second)) return kUnknown;
  if constexpr (M == VectorMetric::L2) {
    return first * (1 - margin) - underflow;
  } else if constexpr (M == VectorMetric::NegativeDot) {
    // The dot product's error is measured against sqrt(|v|^2 |q|^2).
    const double sizes = std::sqrt((second + underflow) * (1 + margin) * query_squared_norm) * (1 + kChainMargin);
    return -first - margin * sizes - underflow;
  } else {
    if (!(second >= kLeastF32Norm) || !(query_squared_norm >= kLeastF32Norm)) return kUnknown;
    const double cosine = first / std::sqrt(second * query_squared_norm);
    return 1 - cosine - 4 * margin;
  }
}

}  // namespace

int32_t head_lane_squares(std::span<const int8_t> lanes) {
  int32_t sum = 0;
  for (int8_t lane : lanes) sum += int32_t{lane} * lane;
  return sum;
}

LaneScreen::LaneScreen(std::span<const double> query, double query_squared_norm)
    : dimension_(query.size()), squared_norm_(query_squared_norm) {
  double largest = 0;
  for (double q : query) largest = std::max(largest, std::abs(q));
  // 127 x grid x lanes stays within int32, and the grid within int16.
  const double grid_max =
      std::min(32767.0, std::floor(std::numeric_limits<int32_t>::max() / (127.0 * double(std::max<size_t>(1, dimension_)))));
  if (std::isfinite(largest)) {
    if (largest > 0) {
      int exponent = 0;
      std::frexp(largest / grid_max, &exponent);
      step_ = std::ldexp(1.0, exponent);  // above largest / grid_max
    }
    grid_.reserve(dimension_);
    for (double q : query) {
      const double on_grid = std::nearbyint(q / step_);
      grid_.push_back(static_cast<int16_t>(on_grid));
      const double residual = q - on_grid * step_;
      residual_squares_ += residual * residual;
    }
  }
  const bool all_f32 = std::all_of(query.begin(), query.end(), [](double q) {
    return std::isfinite(q) && static_cast<double>(static_cast<float>(q)) == q;
  });
  if (all_f32) f32_lanes_.assign(query.begin(), query.end());
}

// A head's lanes are l(i) x s, the query's g(i) x step + r(i). With L the
// sum of l(i)^2 and P the sum of l(i) g(i), both exact integers, the sum of
// l(i) q(i) is P x step within sqrt(L x sum r(i)^2) (Cauchy-Schwarz).
void LaneScreen::int8_lower_bounds(VectorMetric metric, std::span<const QuantizedEntry> heads, double* lower,
                                   std::span<const int32_t> squares_known) const {
  constexpr size_t kGroup = 64;
  const double qn = squared_norm_;
  if (grid_.size() != dimension_) {
    std::fill_n(lower, heads.size(), kUnknown);
    return;
  }
  // What every head's bound shares, the Cosine bounds' spread among it.
  const BoundTerms terms{step_, qn, std::sqrt(residual_squares_ / qn) * (1 + kChainMargin)};
  for (size_t start = 0; start < heads.size(); start += kGroup) {
    const auto group = heads.subspan(start, std::min(kGroup, heads.size() - start));
    GridSums group_sums[kGroup];
    const bool known = squares_known.size() == heads.size();
    if (known) {
      grid_products_of(group, grid_.data(), dimension_, group_sums);
    } else {
      grid_sums_of(group, grid_.data(), dimension_, group_sums);
    }
    // The group's sums as f64, then its roots, quotients and bounds in bulk,
    // each as one head's arithmetic would give it.
    const size_t n = group.size();
    double scales[kGroup], squares[kGroup], products[kGroup], spreads[kGroup], norms[kGroup], cosines[kGroup];
    bool all_fit = true;
    for (size_t g = 0; g < n; ++g) {
      const bool fits = group[g].lanes.size() == dimension_;
      all_fit &= fits;
      scales[g] = group[g].scale;
      squares[g] = fits ? static_cast<double>(known ? squares_known[start + g] : group_sums[g].squares) : 0;
      products[g] = fits ? static_cast<double>(group_sums[g].products) : 0;
    }
    switch (metric) {
      case VectorMetric::L2:
        roots(squares, residual_squares_, spreads, n);
        l2_bounds(scales, squares, products, spreads, terms, lower + start, n);
        break;
      case VectorMetric::NegativeDot:
        roots(squares, residual_squares_, spreads, n);
        roots(squares, qn, norms, n);
        for (size_t g = 0; g < n; ++g) {
          const double s = group[g].scale;
          const double spread = spreads[g] * (1 + kChainMargin);
          const double dot = s * step_ * products[g];
          lower[start + g] = -dot - s * spread - kChainMargin * (s * norms[g] + std::abs(dot)) - kTiny;
        }
        break;
      case VectorMetric::Cosine:
        roots(squares, qn, norms, n);
        quotients(products, step_, norms, cosines, n);
        cosine_bounds(norms, cosines, terms, lower + start, n);
        break;
    }
    // Heads of another length were given no sums; their bounds say so.
    for (size_t g = 0; !all_fit && g < n; ++g) {
      if (group[g].lanes.size() != dimension_) lower[start + g] = kUnknown;
    }
  }
}

void LaneScreen::f32_lower_bounds(VectorMetric metric, std::span<const uint8_t* const> sidecars,
                                  double* lower) const {
  if (f32_lanes_.size() != dimension_ || dimension_ == 0) {
    std::fill_n(lower, sidecars.size(), kUnknown);
    return;
  }
  const double n = static_cast<double>(dimension_);
  const double margin = (n + 16) * 0x1p-23;
  const double underflow = n * 0x1p-146;
  const float* query = f32_lanes_.data();
  for (size_t i = 0; i < sidecars.size(); ++i) {
    switch (metric) {
      case VectorMetric::L2:
        lower[i] = f32_lower_bound<VectorMetric::L2>(f32_sums<VectorMetric::L2>(sidecars[i], query, dimension_),
                                                     squared_norm_, margin, underflow);
        break;
      case VectorMetric::NegativeDot:
        lower[i] = f32_lower_bound<VectorMetric::NegativeDot>(
            f32_sums<VectorMetric::NegativeDot>(sidecars[i], query, dimension_), squared_norm_, margin, underflow);
        break;
      case VectorMetric::Cosine:
        lower[i] = f32_lower_bound<VectorMetric::Cosine>(
            f32_sums<VectorMetric::Cosine>(sidecars[i], query, dimension_), squared_norm_, margin, underflow);
        break;
    }
  }
}

}  // namespace dravino::engine::index::vector
