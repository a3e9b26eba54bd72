#include "core/engine/index/vector/lane_sums.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/kernel/cpu_features.h"
#include "core/kernel/le_bytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define DRAVINO_LANES_AVX2 __attribute__((target("avx2")))
#define DRAVINO_LANES_AVX512 __attribute__((target("avx2,avx512f")))
#endif

namespace dravino::engine::index::vector {

namespace {

// The lanes of one int8 head.
struct Int8Lanes {
  const int8_t* lanes;
  double scale;
  double at(size_t i) const { return static_cast<double>(lanes[i]) * scale; }
};

// The lanes of one stored f32 vector.
struct F32Lanes {
  const uint8_t* bytes;
  double at(size_t i) const { return kernel::load_f32(bytes + 4 * i); }
};

// The sums of N vectors over lanes [from, to), continued from `first` and
// `second`, one lane at a time.
template <VectorMetric M, size_t N, typename S>
void scalar_sums(const S* source, const double* query, size_t from, size_t to, double* first, double* second) {
  double a[N], b[N];
  std::copy_n(first, N, a);
  std::copy_n(second, N, b);
  for (size_t i = from; i < to; ++i) {
    const double q = query[i];
    for (size_t c = 0; c < N; ++c) {
      const double v = source[c].at(i);
      if constexpr (M == VectorMetric::L2) {
        const double d = v - q;
        a[c] += d * d;
      } else {
        a[c] += v * q;
        if constexpr (M == VectorMetric::Cosine) b[c] += v * v;
      }
    }
  }
  std::copy_n(a, N, first);
  std::copy_n(b, N, second);
}

#if defined(__x86_64__)
// Four lanes of one vector from lane i on, as f64.
DRAVINO_LANES_AVX2 inline __m256d four_lanes(const Int8Lanes& s, size_t i) {
  int32_t raw;
  std::memcpy(&raw, s.lanes + i, sizeof raw);
  const __m256d v = _mm256_cvtepi32_pd(_mm_cvtepi8_epi32(_mm_cvtsi32_si128(raw)));
  return _mm256_mul_pd(v, _mm256_set1_pd(s.scale));
}

DRAVINO_LANES_AVX2 inline __m256d four_lanes(const F32Lanes& s, size_t i) {
  return _mm256_cvtps_pd(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.bytes + 4 * i))));
}

// Adds four vectors' terms of four lanes (t[c] holds vector c's) to `sum`
// (lane c for vector c), lane by lane in lane order.
DRAVINO_LANES_AVX2 inline __m256d add_in_lane_order(__m256d sum, const __m256d t[4]) {
  const __m256d lo01 = _mm256_unpacklo_pd(t[0], t[1]), hi01 = _mm256_unpackhi_pd(t[0], t[1]);
  const __m256d lo23 = _mm256_unpacklo_pd(t[2], t[3]), hi23 = _mm256_unpackhi_pd(t[2], t[3]);
  sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(lo01, lo23, 0x20));
  sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(hi01, hi23, 0x20));
  sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(lo01, lo23, 0x31));
  return _mm256_add_pd(sum, _mm256_permute2f128_pd(hi01, hi23, 0x31));
}

// One group of four vectors' sums over four lanes from lane i.
template <VectorMetric M, typename S>
DRAVINO_LANES_AVX2 inline void group_step(const S* source, size_t i, __m256d q, __m256d& a, __m256d& b) {
  __m256d t[4], u[4];
  for (size_t c = 0; c < 4; ++c) {
    const __m256d v = four_lanes(source[c], i);
    if constexpr (M == VectorMetric::L2) {
      const __m256d d = _mm256_sub_pd(v, q);
      t[c] = _mm256_mul_pd(d, d);
    } else {
      t[c] = _mm256_mul_pd(v, q);
      if constexpr (M == VectorMetric::Cosine) u[c] = _mm256_mul_pd(v, v);
    }
  }
  a = add_in_lane_order(a, t);
  if constexpr (M == VectorMetric::Cosine) b = add_in_lane_order(b, u);
}

// The sums of 4 x G vectors over all n lanes; G groups keep the adder
// busy while each group's chains wait on their last addition.
template <VectorMetric M, size_t G, typename S>
DRAVINO_LANES_AVX2 void avx2_sums(const S* source, const double* query, size_t n, double* first, double* second) {
  __m256d a[G], b[G];
  for (size_t g = 0; g < G; ++g) a[g] = b[g] = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d q = _mm256_loadu_pd(query + i);
    for (size_t g = 0; g < G; ++g) group_step<M>(source + 4 * g, i, q, a[g], b[g]);
  }
  for (size_t g = 0; g < G; ++g) {
    _mm256_storeu_pd(first + 4 * g, a[g]);
    _mm256_storeu_pd(second + 4 * g, b[g]);
  }
  scalar_sums<M, 4 * G>(source, query, i, n, first, second);
}

bool avx512_available() { return kernel::cpu::avx2() && kernel::cpu::avx512f(); }

// Eight lanes of one vector from lane i on, as 32-bit values: the int8
// lanes sign-extended, the f32 lanes as they are.
DRAVINO_LANES_AVX512 inline __m256 eight_lanes(const Int8Lanes& s, size_t i) {
  return _mm256_castsi256_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.lanes + i))));
}

DRAVINO_LANES_AVX512 inline __m256 eight_lanes(const F32Lanes& s, size_t i) {
  return _mm256_loadu_ps(reinterpret_cast<const float*>(s.bytes + 4 * i));
}

// One lane of eight vectors (element c of vector c) as f64 values. (The
// zero-masked conversions with every element kept are the plain ones; the
// plain intrinsics trip a false uninitialized warning in g++ 12.)
constexpr __mmask8 kEveryElement = 0xFF;

DRAVINO_LANES_AVX512 inline __m512d lane_values(const Int8Lanes*, __m256 lane, __m512d scales) {
  return _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(kEveryElement, _mm256_castps_si256(lane)), scales);
}

DRAVINO_LANES_AVX512 inline __m512d lane_values(const F32Lanes*, __m256 lane, __m512d) {
  return _mm512_maskz_cvtps_pd(kEveryElement, lane);
}

DRAVINO_LANES_AVX512 inline __m512d group_scales(const Int8Lanes* s) {
  return _mm512_setr_pd(s[0].scale, s[1].scale, s[2].scale, s[3].scale, s[4].scale, s[5].scale, s[6].scale,
                        s[7].scale);
}

DRAVINO_LANES_AVX512 inline __m512d group_scales(const F32Lanes*) { return _mm512_setzero_pd(); }

// Rows r[c] (eight lanes of vector c) turned into columns: r[j] ends up
// holding lane j of the eight vectors.
DRAVINO_LANES_AVX512 inline void transpose_eight(__m256 r[8]) {
  __m256 t[8], s[8];
  for (size_t c = 0; c < 8; c += 2) {
    t[c] = _mm256_unpacklo_ps(r[c], r[c + 1]);
    t[c + 1] = _mm256_unpackhi_ps(r[c], r[c + 1]);
  }
  for (size_t h = 0; h < 8; h += 4) {
    s[h] = _mm256_shuffle_ps(t[h], t[h + 2], 0x44);
    s[h + 1] = _mm256_shuffle_ps(t[h], t[h + 2], 0xEE);
    s[h + 2] = _mm256_shuffle_ps(t[h + 1], t[h + 3], 0x44);
    s[h + 3] = _mm256_shuffle_ps(t[h + 1], t[h + 3], 0xEE);
  }
  for (size_t j = 0; j < 4; ++j) {
    r[j] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x20);
    r[j + 4] = _mm256_permute2f128_ps(s[j], s[j + 4], 0x31);
  }
}

// Every so many lanes the L2 sums are compared with the bound.
constexpr size_t kBoundStride = 32;

template <size_t G>
DRAVINO_LANES_AVX512 inline bool all_above(const __m512d a[G], __m512d limit) {
  for (size_t g = 0; g < G; ++g) {
    if (_mm512_cmp_pd_mask(a[g], limit, _CMP_GT_OQ) != kEveryElement) return false;
  }
  return true;
}

// The sums of 8 x G vectors over all n lanes, eight vectors to a register
// so that each register lane is one vector's chain: eight lanes of each
// vector are loaded and transposed, then added one lane at a time.
template <VectorMetric M, size_t G, typename S>
DRAVINO_LANES_AVX512 void avx512_sums(const S* source, const double* query, size_t n, double* first,
                                      double* second, double bound) {
  __m512d a[G], b[G], scales[G];
  for (size_t g = 0; g < G; ++g) {
    a[g] = b[g] = _mm512_setzero_pd();
    scales[g] = group_scales(source + 8 * g);
  }
  const __m512d limit = _mm512_set1_pd(bound);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if constexpr (M == VectorMetric::L2) {
      // Every sum past the bound already: the partial sums stand in.
      if (i % kBoundStride == 0 && i != 0 && all_above<G>(a, limit)) break;
    }
    for (size_t g = 0; g < G; ++g) {
      __m256 r[8];
      for (size_t c = 0; c < 8; ++c) r[c] = eight_lanes(source[8 * g + c], i);
      transpose_eight(r);
      for (size_t j = 0; j < 8; ++j) {
        const __m512d v = lane_values(source, r[j], scales[g]);
        const __m512d q = _mm512_set1_pd(query[i + j]);
        if constexpr (M == VectorMetric::L2) {
          const __m512d d = _mm512_sub_pd(v, q);
          a[g] = _mm512_add_pd(a[g], _mm512_mul_pd(d, d));
        } else {
          a[g] = _mm512_add_pd(a[g], _mm512_mul_pd(v, q));
          if constexpr (M == VectorMetric::Cosine) b[g] = _mm512_add_pd(b[g], _mm512_mul_pd(v, v));
        }
      }
    }
  }
  for (size_t g = 0; g < G; ++g) {
    _mm512_storeu_pd(first + 8 * g, a[g]);
    _mm512_storeu_pd(second + 8 * g, b[g]);
  }
  if (i + 8 > n) scalar_sums<M, 8 * G>(source, query, i, n, first, second);
}
#endif

// A lane is infinite or NaN when its exponent bits are all set.
constexpr uint32_t kF32Exponent = 0x7F800000;

bool scalar_finite(const uint8_t* lanes, size_t from, size_t count) {
  bool non_finite = false;
  for (size_t i = from; i < count; ++i) non_finite |= (kernel::load_u32(lanes + 4 * i) & kF32Exponent) == kF32Exponent;
  return !non_finite;
}

#if defined(__x86_64__)
DRAVINO_LANES_AVX2 bool avx2_finite(const uint8_t* lanes, size_t count) {
  const __m256i exponent = _mm256_set1_epi32(static_cast<int32_t>(kF32Exponent));
  __m256i any = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 4 * i));
    any = _mm256_or_si256(any, _mm256_cmpeq_epi32(_mm256_and_si256(v, exponent), exponent));
  }
  return _mm256_testz_si256(any, any) && scalar_finite(lanes, i, count);
}
#endif

#if defined(__x86_64__)
// Runs `sums` (the sums of W x G vectors, G given as a constant) over the
// sources 2 x W at a time. The last few run as a group padded with copies
// of the last one: a lone chain would wait on each of its additions in turn.
template <size_t W, typename S, typename Sums>
void in_groups(std::span<const S> source, double* first, double* second, Sums sums) {
  size_t c = 0;
  for (; c + 2 * W <= source.size(); c += 2 * W) {
    sums(&source[c], first + c, second + c, std::integral_constant<size_t, 2>{});
  }
  if (c == source.size()) return;
  S padded[2 * W];
  const size_t rest = source.size() - c;
  std::copy_n(&source[c], rest, padded);
  std::fill(padded + rest, padded + 2 * W, source.back());
  double a[2 * W], b[2 * W];
  if (rest <= W) {
    sums(padded, a, b, std::integral_constant<size_t, 1>{});
  } else {
    sums(padded, a, b, std::integral_constant<size_t, 2>{});
  }
  std::copy_n(a, rest, first + c);
  std::copy_n(b, rest, second + c);
}
#endif

template <VectorMetric M, typename S>
void batch_sums(std::span<const S> source, const double* query, size_t n, double* first, double* second,
                double bound) {
  std::fill_n(first, source.size(), 0.0);
  std::fill_n(second, source.size(), 0.0);
#if defined(__x86_64__)
  if (avx512_available()) {
    return in_groups<8>(source, first, second, [&](const S* s, double* a, double* b, auto groups) {
      avx512_sums<M, groups()>(s, query, n, a, b, bound);
    });
  }
  if (kernel::cpu::avx2()) {
    return in_groups<4>(source, first, second, [&](const S* s, double* a, double* b, auto groups) {
      avx2_sums<M, groups()>(s, query, n, a, b);
    });
  }
#endif
  size_t c = 0;
  for (; c + 8 <= source.size(); c += 8) scalar_sums<M, 8>(&source[c], query, 0, n, first + c, second + c);
  for (; c + 4 <= source.size(); c += 4) scalar_sums<M, 4>(&source[c], query, 0, n, first + c, second + c);
  for (; c < source.size(); ++c) scalar_sums<M, 1>(&source[c], query, 0, n, first + c, second + c);
}

template <typename S>
void metric_sums(VectorMetric metric, std::span<const S> source, std::span<const double> query, double* first,
                 double* second, double bound) {
  switch (metric) {
    case VectorMetric::Cosine:
      return batch_sums<VectorMetric::Cosine>(source, query.data(), query.size(), first, second, bound);
    case VectorMetric::L2:
      return batch_sums<VectorMetric::L2>(source, query.data(), query.size(), first, second, bound);
    case VectorMetric::NegativeDot:
      return batch_sums<VectorMetric::NegativeDot>(source, query.data(), query.size(), first, second, bound);
  }
}

// Sources are gathered this many at a time.
constexpr size_t kSourceChunk = 64;

}  // namespace

bool f32_lanes_finite(const uint8_t* lanes, size_t count) {
#if defined(__x86_64__)
  if (kernel::cpu::avx2()) return avx2_finite(lanes, count);
#endif
  return scalar_finite(lanes, 0, count);
}

void int8_lane_sums(VectorMetric metric, std::span<const QuantizedEntry> heads, std::span<const double> query,
                    double* first, double* second, double bound) {
  Int8Lanes source[kSourceChunk];
  for (size_t start = 0; start < heads.size(); start += kSourceChunk) {
    const size_t n = std::min(kSourceChunk, heads.size() - start);
    for (size_t c = 0; c < n; ++c) source[c] = {heads[start + c].lanes.data(), heads[start + c].scale};
    metric_sums(metric, std::span<const Int8Lanes>(source, n), query, first + start, second + start, bound);
  }
}

void f32_lane_sums(VectorMetric metric, std::span<const uint8_t* const> vectors, std::span<const double> query,
                   double* first, double* second, double bound) {
  F32Lanes source[kSourceChunk];
  for (size_t start = 0; start < vectors.size(); start += kSourceChunk) {
    const size_t n = std::min(kSourceChunk, vectors.size() - start);
    for (size_t c = 0; c < n; ++c) source[c] = {vectors[start + c]};
    metric_sums(metric, std::span<const F32Lanes>(source, n), query, first + start, second + start, bound);
  }
}

}  // namespace dravino::engine::index::vector
