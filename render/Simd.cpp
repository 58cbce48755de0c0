// Which kernels run: the plain table, and the choice of the widest table
// the processor has and the system saves the registers of (cpuid, then
// xgetbv for the saved state), unless ORVANE_SIMD names a narrower one.
#include "render/Simd.h"

#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
// Publishes one active kernel table through the atomic g_active. The first Simd_Active call that
// finds it empty settles a level from the processor, the tables in the build and ORVANE_SIMD, and
// stores the matching pointer; once it is set, a call costs one load. Simd_Select overwrites the
// same pointer, so a selection made before the first Simd_Active call means the environment is not
// read there.
#define SIMD_HAVE_CPUID 1
#endif

namespace {

size_t Plain_ConvertOutStereo(float*, float*, int16_t*, size_t) { return 0; }

bool Plain_IsPositiveZero(const float* values, size_t count) {
    for (size_t f = 0; f < count; ++f) {
        uint32_t bits;
        // Compares bits because -0.0 equals 0.0 as a float, yet its bits are 0x80000000 and must
        // give false.
        std::memcpy(&bits, values + f, sizeof bits);
        if (bits != 0) return false;
    }
    return true;
}

size_t Plain_MixFloat(const MixSource*, size_t, float*, int16_t*, size_t) { return 0; }
size_t Plain_MixWhole(const MixSource*, size_t, int16_t*, size_t, int32_t) { return 0; }

const SimdKernels g_plain = {SimdPlain, "plain", Plain_ConvertOutStereo, Plain_IsPositiveZero, Plain_MixFloat,
                             Plain_MixWhole};

const char* const LevelNames[SimdLevelCount] = {"plain", "sse2", "avx2", "avx512"};

#if defined(SIMD_HAVE_CPUID)
const uint32_t XcrSse = 1u << 1, XcrAvx = 1u << 2;
const uint32_t XcrAvx512 = (1u << 5) | (1u << 6) | (1u << 7);  // opmask, upper halves of zmm0-15, zmm16-31

uint32_t Cpu_SavedState() {
    uint32_t low, high;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

SimdLevel Cpu_Level() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return SimdPlain;
    bool sse2 = (d & bit_SSE2) != 0;
    if (!sse2) return SimdPlain;
    // The OSXSAVE test has to come before Cpu_SavedState: xgetbv raises an invalid-opcode fault
    // where the system has not enabled it.
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return SimdSse2;
    uint32_t saved = Cpu_SavedState();
    if ((saved & (XcrSse | XcrAvx)) != (XcrSse | XcrAvx)) return SimdSse2;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_AVX2)) return SimdSse2;
    bool avx512 = (b & bit_AVX512F) && (b & bit_AVX512BW) && (saved & XcrAvx512) == XcrAvx512;
    return avx512 ? SimdAvx512 : SimdAvx2;
}
#else
SimdLevel Cpu_Level() { return SimdPlain; }
#endif

const SimdKernels* Table_Of(SimdLevel level) {
    switch (level) {
    case SimdPlain: return &g_plain;
    case SimdSse2: return SimdKernelsSse2;
    case SimdAvx2: return SimdKernelsAvx2;
    case SimdAvx512: return SimdKernelsAvx512;
    default: return nullptr;
    }
}

// The widest table at or below the level.
const SimdKernels* Table_AtMost(SimdLevel level) {
    // Steps down past null tables: level 3 with no AVX-512 table in the build tries 2, then 1,
    // then plain.
    for (int32_t l = level; l > SimdPlain; --l)
        if (const SimdKernels* table = Table_Of((SimdLevel)l)) return table;
    return &g_plain;
}

SimdLevel Level_Chosen() {
    SimdLevel level = Simd_MachineLevel();
    const char* asked = std::getenv("ORVANE_SIMD");
    // SimdLevelCount (4) is above every real level, so an unset or unknown name leaves the
    // machine's level. On an AVX2 machine "sse2" gives 1 < 2 and wins, while "avx512" gives 3 and
    // is ignored.
    SimdLevel named = asked ? Simd_LevelNamed(asked) : SimdLevelCount;
    return named < level ? named : level;
}

std::atomic<const SimdKernels*> g_active{nullptr};

}  // namespace

const SimdKernels* const SimdKernelsPlain = &g_plain;

SimdLevel Simd_MachineLevel() {
    // Takes the level from the table found, not from the processor, so a level the build lacks is
    // not reported.
    static const SimdLevel level = Table_AtMost(Cpu_Level())->level;
    return level;
}

SimdLevel Simd_LevelNamed(const char* name) {
    for (int32_t l = 0; l < SimdLevelCount; ++l)
        if (std::strcmp(name, LevelNames[l]) == 0) return (SimdLevel)l;
    return SimdLevelCount;
}

const SimdKernels* Simd_KernelsOf(SimdLevel level) {
    if (level < SimdPlain || level >= SimdLevelCount || level > Simd_MachineLevel()) return nullptr;
    return Table_Of(level);
}

const SimdKernels* Simd_Active() {
    const SimdKernels* active = g_active.load(std::memory_order_acquire);
    if (active) return active;
    const SimdKernels* chosen = Table_AtMost(Level_Chosen());
    // If another thread stored a table first, the exchange fails and the reload returns that one,
    // so a racing first call does not undo a Simd_Select.
    g_active.compare_exchange_strong(active, chosen, std::memory_order_acq_rel);
    return g_active.load(std::memory_order_acquire);
}

bool Simd_Select(SimdLevel level) {
    const SimdKernels* table = Simd_KernelsOf(level);
    if (!table) return false;
    g_active.store(table, std::memory_order_release);
    return true;
}
