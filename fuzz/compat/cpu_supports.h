// Force-included by the fuzzing build into the sources that ask the processor for "lzcnt": clang
// does not know that name in __builtin_cpu_supports (g++ does). The one unknown name is answered
// from CPUID, every other name still goes to the builtin.
#pragma once

#include <cpuid.h>

#include <cstring>

inline bool veilmark_fuzz_cpu_supports(const char* feature) {
    if (std::strcmp(feature, "lzcnt") == 0) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0;
    }
    __builtin_cpu_init();
    if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
    if (std::strcmp(feature, "bmi") == 0) return __builtin_cpu_supports("bmi");
    if (std::strcmp(feature, "bmi2") == 0) return __builtin_cpu_supports("bmi2");
    if (std::strcmp(feature, "popcnt") == 0) return __builtin_cpu_supports("popcnt");
    if (std::strcmp(feature, "fma") == 0) return __builtin_cpu_supports("fma");
    if (std::strcmp(feature, "avx512f") == 0) return __builtin_cpu_supports("avx512f");
    return false;
}

#define __builtin_cpu_supports(feature) veilmark_fuzz_cpu_supports(feature)
