// The floating-point setting the library runs plug-ins with. Both targets
// are x86, so one implementation serves both platforms.
#include "platform/Platform.h"

void Platform_FpSet(uint16_t controlWord, uint32_t sseControl) {
    // Pending flags are cleared first: loading a control word that unmasks an
    // exception whose flag is already set would trap at the next FP instruction.
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(controlWord));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(sseControl));
}

void Platform_FpApplyDefault() { Platform_FpSet(PlatformFpControlWord, PlatformFpSseControl); }

uint16_t Platform_FpGetControlWord() {
    uint16_t controlWord = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(controlWord));
    return controlWord;
}

uint32_t Platform_FpGetSseControl() {
    uint32_t sseControl = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(sseControl));
    // The sticky exception flags (bits 0-5) say what happened, not how the
    // unit is set: leave them out so the setting compares stably.
    return sseControl & ~0x3Fu;
}
