// The instruction sets this processor offers, each asked once: the paths
// that choose vector or checksum instructions at run time ask here, and
// keep a plain path for processors without them.
#pragma once

#if defined(__x86_64__)

namespace dravino::kernel::cpu {

inline bool sse42() {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.2") != 0);
  return offered;
}

inline bool avx2() {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return offered;
}

inline bool avx512f() {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
  return offered;
}

inline bool avx512bw() {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("avx512bw") != 0);
  return offered;
}

inline bool pclmul() {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") != 0);
  return offered;
}

inline bool vpclmulqdq() {
  static const bool offered = (__builtin_cpu_init(), __builtin_cpu_supports("vpclmulqdq") != 0);
  return offered;
}

}  // namespace dravino::kernel::cpu

#endif
