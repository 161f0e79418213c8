// Hot whole-frame loops get an AVX2 copy picked at load time; the plain copy runs anywhere.
#pragma once

#if defined(__x86_64__) && !defined(VX_SANITIZED) && defined(__GNUC__) && !defined(__clang__)
#define VX_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VX_KERNEL
#endif
