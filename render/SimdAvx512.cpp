// The kernels at AVX-512's width: sixteen floats, thirty-two samples a
// vector (the foundation and the byte-and-word instructions). Built per
// function, as the AVX2 ones are. Comparisons answer masks here; they are
// widened back into all-ones lanes so the shared kernels read the same.
//
// The foundation brings fused multiply-add, and GCC contracts a product
// and a sum into one where it can. That leaves the bits as they are: the
// sums' products are exact, and in the conversion the one rounding of
// product + 1/2 toward zero truncates to the same integer as rounding
// twice, since no value at or above a whole number rounds below it.
#include "render/Simd.h"

// On 64-bit Windows only as the AVX2 kernels are (see SimdAvx2.cpp).
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && \
    !(defined(_WIN64) && !defined(__clang__) && !defined(ORVANE_UNALIGNED_VECTOR_MOVES))
#if !defined(__clang__)
// GCC 12's AVX-512 intrinsics start their pass-through operand as a
// variable initialised from itself, which its own check then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace {

#define SIMD_FN inline __attribute__((always_inline, target("avx512f,avx512bw")))
#define SIMD_KERNEL __attribute__((target("avx512f,avx512bw")))

typedef __m512 Vf;
typedef __m512i Vi;
typedef __m512d Vd;

const size_t SimdLanes = 16;
#if defined(__x86_64__)
const size_t SimdUnits = 4;
#else
const size_t SimdUnits = 2;
#endif

SIMD_FN Vf Vf_Load(const float* p) { return _mm512_loadu_ps(p); }
SIMD_FN void Vf_Store(float* p, Vf v) { _mm512_storeu_ps(p, v); }
SIMD_FN Vf Vf_Zero() { return _mm512_setzero_ps(); }
SIMD_FN Vf Vf_Set1(float v) { return _mm512_set1_ps(v); }
SIMD_FN Vf Vf_Add(Vf a, Vf b) { return _mm512_add_ps(a, b); }
SIMD_FN Vf Vf_Mul(Vf a, Vf b) { return _mm512_mul_ps(a, b); }
SIMD_FN Vf Vf_Min(Vf a, Vf b) { return _mm512_min_ps(a, b); }  // b when either is not a number
SIMD_FN Vf Vf_SignOrHalf(Vf v) {
    Vi sign = _mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32((int32_t)0x80000000u));
    return _mm512_castsi512_ps(_mm512_or_si512(sign, _mm512_set1_epi32(0x3F000000)));
}
SIMD_FN Vi Vf_Truncate(Vf v) { return _mm512_cvttps_epi32(v); }
SIMD_FN Vi Vf_Bits(Vf v) { return _mm512_castps_si512(v); }
SIMD_FN Vd Vd_Set1(double v) { return _mm512_set1_pd(v); }

SIMD_FN Vf Vf_AddWide(Vf sum, Vi samples, Vd scale) {
    __m256 sumHigh = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(sum), 1));
    __m512d low = _mm512_add_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(sum)),
                                _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(samples)), scale));
    __m512d high = _mm512_add_pd(_mm512_cvtps_pd(sumHigh),
                                 _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(samples, 1)), scale));
    __m512d joined = _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(low))),
                                        _mm256_castps_pd(_mm512_cvtpd_ps(high)), 1);
    return _mm512_castpd_ps(joined);
}

SIMD_FN Vi Vi_Load(const void* p) { return _mm512_loadu_si512(p); }
SIMD_FN void Vi_Store(void* p, Vi v) { _mm512_storeu_si512(p, v); }
SIMD_FN Vi Vi_Zero() { return _mm512_setzero_si512(); }
SIMD_FN Vi Vi_Set32(int32_t v) { return _mm512_set1_epi32(v); }
SIMD_FN Vi Vi_Set16(int16_t v) { return _mm512_set1_epi16(v); }
SIMD_FN Vf Vi_ToFloat(Vi v) { return _mm512_cvtepi32_ps(v); }
SIMD_FN Vi Vi_Or(Vi a, Vi b) { return _mm512_or_si512(a, b); }
SIMD_FN Vi Vi_Xor(Vi a, Vi b) { return _mm512_xor_si512(a, b); }
SIMD_FN bool Vi_IsZero(Vi v) { return _mm512_test_epi32_mask(v, v) == 0; }
SIMD_FN Vi Vi_UnpackLo16(Vi a, Vi b) { return _mm512_unpacklo_epi16(a, b); }
SIMD_FN Vi Vi_UnpackHi16(Vi a, Vi b) { return _mm512_unpackhi_epi16(a, b); }
SIMD_FN Vi Vi_UnpackLo32(Vi a, Vi b) { return _mm512_unpacklo_epi32(a, b); }
SIMD_FN Vi Vi_UnpackHi32(Vi a, Vi b) { return _mm512_unpackhi_epi32(a, b); }
SIMD_FN Vi Vi_Packs32(Vi a, Vi b) { return _mm512_packs_epi32(a, b); }
SIMD_FN Vi Vi_Max16(Vi a, Vi b) { return _mm512_max_epi16(a, b); }
SIMD_FN Vi Vi_Add16(Vi a, Vi b) { return _mm512_add_epi16(a, b); }
SIMD_FN Vi Vi_Sub16(Vi a, Vi b) { return _mm512_sub_epi16(a, b); }
SIMD_FN Vi Vi_Add32(Vi a, Vi b) { return _mm512_add_epi32(a, b); }
SIMD_FN Vi Vi_Sub32(Vi a, Vi b) { return _mm512_sub_epi32(a, b); }
SIMD_FN Vi Vi_Madd16(Vi a, Vi b) { return _mm512_madd_epi16(a, b); }
SIMD_FN Vi Vi_Greater32(Vi a, Vi b) { return _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(a, b), _mm512_set1_epi32(-1)); }
SIMD_FN Vi Vi_Greater16(Vi a, Vi b) { return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a, b)); }

#include "render/SimdKernels.inc"

SIMD_TABLE(SimdAvx512, "avx512");

}  // namespace

const SimdKernels* const SimdKernelsAvx512 = &g_table;
#else
const SimdKernels* const SimdKernelsAvx512 = nullptr;
#endif
