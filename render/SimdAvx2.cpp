// The kernels at AVX2's width: eight floats, sixteen samples a vector.
// Only these functions are built for AVX2 (a target attribute each, no
// file-wide switch), so nothing shared with the other widths, the inline
// functions of the standard headers above all, is ever built for it.
#include "render/Simd.h"

// 64-bit Windows keeps the stack 16-byte aligned and GCC there does not
// realign it for wider spills (its aligned moves would fault), so these
// kernels are built there only when the build makes the assembler emit
// unaligned moves (-Wa,-muse-unaligned-vector-move, which then defines
// ORVANE_UNALIGNED_VECTOR_MOVES).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !(defined(_WIN64) && !defined(__clang__) && !defined(ORVANE_UNALIGNED_VECTOR_MOVES))
#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace {

#define SIMD_FN inline __attribute__((always_inline, target("avx2")))
#define SIMD_KERNEL __attribute__((target("avx2")))

typedef __m256 Vf;
typedef __m256i Vi;
typedef __m256d Vd;

const size_t SimdLanes = 8;
#if defined(__x86_64__)
const size_t SimdUnits = 4;
#else
const size_t SimdUnits = 2;
#endif

SIMD_FN Vf Vf_Load(const float* p) { return _mm256_loadu_ps(p); }
SIMD_FN void Vf_Store(float* p, Vf v) { _mm256_storeu_ps(p, v); }
SIMD_FN Vf Vf_Zero() { return _mm256_setzero_ps(); }
SIMD_FN Vf Vf_Set1(float v) { return _mm256_set1_ps(v); }
SIMD_FN Vf Vf_Add(Vf a, Vf b) { return _mm256_add_ps(a, b); }
SIMD_FN Vf Vf_Mul(Vf a, Vf b) { return _mm256_mul_ps(a, b); }
SIMD_FN Vf Vf_Min(Vf a, Vf b) { return _mm256_min_ps(a, b); }  // b when either is not a number
SIMD_FN Vf Vf_SignOrHalf(Vf v) {
    return _mm256_or_ps(_mm256_and_ps(v, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(0.5f));
}
SIMD_FN Vi Vf_Truncate(Vf v) { return _mm256_cvttps_epi32(v); }
SIMD_FN Vi Vf_Bits(Vf v) { return _mm256_castps_si256(v); }
SIMD_FN Vd Vd_Set1(double v) { return _mm256_set1_pd(v); }

SIMD_FN Vf Vf_AddWide(Vf sum, Vi samples, Vd scale) {
    __m256d low = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(sum)),
                                _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(samples)), scale));
    __m256d high = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(sum, 1)),
                                 _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(samples, 1)), scale));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

SIMD_FN Vi Vi_Load(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }
SIMD_FN void Vi_Store(void* p, Vi v) { _mm256_storeu_si256((__m256i*)p, v); }
SIMD_FN Vi Vi_Zero() { return _mm256_setzero_si256(); }
SIMD_FN Vi Vi_Set32(int32_t v) { return _mm256_set1_epi32(v); }
SIMD_FN Vi Vi_Set16(int16_t v) { return _mm256_set1_epi16(v); }
SIMD_FN Vf Vi_ToFloat(Vi v) { return _mm256_cvtepi32_ps(v); }
SIMD_FN Vi Vi_Or(Vi a, Vi b) { return _mm256_or_si256(a, b); }
SIMD_FN Vi Vi_Xor(Vi a, Vi b) { return _mm256_xor_si256(a, b); }
SIMD_FN bool Vi_IsZero(Vi v) { return _mm256_testz_si256(v, v) != 0; }
SIMD_FN Vi Vi_UnpackLo16(Vi a, Vi b) { return _mm256_unpacklo_epi16(a, b); }
SIMD_FN Vi Vi_UnpackHi16(Vi a, Vi b) { return _mm256_unpackhi_epi16(a, b); }
SIMD_FN Vi Vi_UnpackLo32(Vi a, Vi b) { return _mm256_unpacklo_epi32(a, b); }
SIMD_FN Vi Vi_UnpackHi32(Vi a, Vi b) { return _mm256_unpackhi_epi32(a, b); }
SIMD_FN Vi Vi_Packs32(Vi a, Vi b) { return _mm256_packs_epi32(a, b); }
SIMD_FN Vi Vi_Max16(Vi a, Vi b) { return _mm256_max_epi16(a, b); }
SIMD_FN Vi Vi_Add16(Vi a, Vi b) { return _mm256_add_epi16(a, b); }
SIMD_FN Vi Vi_Sub16(Vi a, Vi b) { return _mm256_sub_epi16(a, b); }
SIMD_FN Vi Vi_Add32(Vi a, Vi b) { return _mm256_add_epi32(a, b); }
SIMD_FN Vi Vi_Sub32(Vi a, Vi b) { return _mm256_sub_epi32(a, b); }
SIMD_FN Vi Vi_Madd16(Vi a, Vi b) { return _mm256_madd_epi16(a, b); }
SIMD_FN Vi Vi_Greater32(Vi a, Vi b) { return _mm256_cmpgt_epi32(a, b); }
SIMD_FN Vi Vi_Greater16(Vi a, Vi b) { return _mm256_cmpgt_epi16(a, b); }

#include "render/SimdKernels.inc"

SIMD_TABLE(SimdAvx2, "avx2");

}  // namespace

const SimdKernels* const SimdKernelsAvx2 = &g_table;
#else
const SimdKernels* const SimdKernelsAvx2 = nullptr;
#endif
