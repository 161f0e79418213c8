// Hand-written and compiler-made AVX2 copies of the hot per-pixel loops, picked at run time;
// the plain copies give the same bytes on any x86-64 and elsewhere.
#pragma once

// Plain loops the compiler vectorises get an AVX2 clone chosen at load time. The sanitizer
// builds and clang keep one copy.
#if defined(__x86_64__) && !defined(VX_SANITIZED) && defined(__GNUC__) && !defined(__clang__)
#define VX_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VX_KERNEL
#endif

// Intrinsic kernels: functions marked VX_AVX2 may only run when cpu_has_avx2() says so.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VX_HAVE_AVX2 1
#define VX_AVX2 __attribute__((target("avx2")))
#else
#define VX_HAVE_AVX2 0
#endif

namespace vx {

#if VX_HAVE_AVX2
inline bool cpu_has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
// The AVX2 kernel where the machine has it, else the plain one (both take the same arguments).
#define VX_WIDE_OR_PLAIN(wide, plain) (::vx::cpu_has_avx2() ? (wide) : (plain))
// AVX-512 with byte permutes (VBMI): a 256-entry byte table lives in four registers.
#define VX_HAVE_AVX512VBMI 1
#define VX_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
inline bool cpu_has_avx512vbmi() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return yes;
}
#else
#define VX_HAVE_AVX512VBMI 0
inline bool cpu_has_avx512vbmi() { return false; }
inline bool cpu_has_avx2() { return false; }
#define VX_WIDE_OR_PLAIN(wide, plain) (plain)
#endif

}  // namespace vx
