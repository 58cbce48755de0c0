// The kernels at SSE2's width, the baseline of both x86 targets.
#include "render/Simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace {

#define SIMD_FN inline __attribute__((always_inline))
#define SIMD_KERNEL

typedef __m128 Vf;
typedef __m128i Vi;
typedef __m128d Vd;

const size_t SimdLanes = 4;
#if defined(__x86_64__)
const size_t SimdUnits = 4;  // sixteen registers hold the sums and the work
#else
const size_t SimdUnits = 2;  // the 32-bit build has eight
#endif

SIMD_FN Vf Vf_Load(const float* p) { return _mm_loadu_ps(p); }
SIMD_FN void Vf_Store(float* p, Vf v) { _mm_storeu_ps(p, v); }
SIMD_FN Vf Vf_Zero() { return _mm_setzero_ps(); }
SIMD_FN Vf Vf_Set1(float v) { return _mm_set1_ps(v); }
SIMD_FN Vf Vf_Add(Vf a, Vf b) { return _mm_add_ps(a, b); }
SIMD_FN Vf Vf_Mul(Vf a, Vf b) { return _mm_mul_ps(a, b); }
SIMD_FN Vf Vf_Min(Vf a, Vf b) { return _mm_min_ps(a, b); }  // b when either is not a number
// Gives 0.5 with the sign of v: -3.2 gives -0.5, 7 gives 0.5, and -0.0 gives -0.5 because only the
// sign bit is kept.
SIMD_FN Vf Vf_SignOrHalf(Vf v) { return _mm_or_ps(_mm_and_ps(v, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f)); }
// A value outside the int32 range, or not a number, becomes 0x80000000, so limits must be applied
// before this.
SIMD_FN Vi Vf_Truncate(Vf v) { return _mm_cvttps_epi32(v); }
SIMD_FN Vi Vf_Bits(Vf v) { return _mm_castps_si128(v); }
SIMD_FN Vd Vd_Set1(double v) { return _mm_set1_pd(v); }

// sum + samples x scale, each half in double, rounded back to float.
SIMD_FN Vf Vf_AddWide(Vf sum, Vi samples, Vd scale) {
    __m128d low = _mm_add_pd(_mm_cvtps_pd(sum), _mm_mul_pd(_mm_cvtepi32_pd(samples), scale));
    // The conversions to double read only the two low lanes, so the upper two of sum and samples
    // are moved down first.
    __m128d high = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(sum, sum)),
                              _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(samples, _MM_SHUFFLE(3, 2, 3, 2))), scale));
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

SIMD_FN Vi Vi_Load(const void* p) { return _mm_loadu_si128((const __m128i*)p); }
SIMD_FN void Vi_Store(void* p, Vi v) { _mm_storeu_si128((__m128i*)p, v); }
SIMD_FN Vi Vi_Zero() { return _mm_setzero_si128(); }
SIMD_FN Vi Vi_Set32(int32_t v) { return _mm_set1_epi32(v); }
SIMD_FN Vi Vi_Set16(int16_t v) { return _mm_set1_epi16(v); }
SIMD_FN Vf Vi_ToFloat(Vi v) { return _mm_cvtepi32_ps(v); }
SIMD_FN Vi Vi_Or(Vi a, Vi b) { return _mm_or_si128(a, b); }
SIMD_FN Vi Vi_Xor(Vi a, Vi b) { return _mm_xor_si128(a, b); }
// SSE2 has no whole-register test, so each zero byte sets one of 16 mask bits; 0xFFFF means all
// were zero.
SIMD_FN bool Vi_IsZero(Vi v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
SIMD_FN Vi Vi_UnpackLo16(Vi a, Vi b) { return _mm_unpacklo_epi16(a, b); }
SIMD_FN Vi Vi_UnpackHi16(Vi a, Vi b) { return _mm_unpackhi_epi16(a, b); }
SIMD_FN Vi Vi_UnpackLo32(Vi a, Vi b) { return _mm_unpacklo_epi32(a, b); }
SIMD_FN Vi Vi_UnpackHi32(Vi a, Vi b) { return _mm_unpackhi_epi32(a, b); }
// Saturates rather than wraps: 40000 becomes 32767.
SIMD_FN Vi Vi_Packs32(Vi a, Vi b) { return _mm_packs_epi32(a, b); }
SIMD_FN Vi Vi_Max16(Vi a, Vi b) { return _mm_max_epi16(a, b); }
SIMD_FN Vi Vi_Add16(Vi a, Vi b) { return _mm_add_epi16(a, b); }
SIMD_FN Vi Vi_Sub16(Vi a, Vi b) { return _mm_sub_epi16(a, b); }
SIMD_FN Vi Vi_Add32(Vi a, Vi b) { return _mm_add_epi32(a, b); }
SIMD_FN Vi Vi_Sub32(Vi a, Vi b) { return _mm_sub_epi32(a, b); }
// Multiplies 16-bit pairs and adds neighbours into 32 bits: (3, 4) by (10, 1) gives 34.
SIMD_FN Vi Vi_Madd16(Vi a, Vi b) { return _mm_madd_epi16(a, b); }
// All ones where a > b, else 0.
SIMD_FN Vi Vi_Greater32(Vi a, Vi b) { return _mm_cmpgt_epi32(a, b); }
SIMD_FN Vi Vi_Greater16(Vi a, Vi b) { return _mm_cmpgt_epi16(a, b); }

#include "render/SimdKernels.inc"

SIMD_TABLE(SimdSse2, "sse2");

}  // namespace

const SimdKernels* const SimdKernelsSse2 = &g_table;
#else
// Null makes Table_AtMost step past this level to the plain table.
const SimdKernels* const SimdKernelsSse2 = nullptr;
#endif
