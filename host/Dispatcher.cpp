// The doors into a plug-in: its dispatcher and its parameters. A fault
// inside the plug-in is absorbed and answered as 0.
#include "host/Host.h"

VstIntPtr CallDispatcher(AEffect* effect, uint8_t opcode, int32_t index, VstIntPtr value, void* ptr,
                         double opt) {
    if (!effect) return 0;
    VstIntPtr result = 0;
    float single = (float)opt;
    if (!Guarded_Call([&] { result = effect->dispatcher(effect, (int32_t)opcode, index, value, ptr, single); }))
        return 0;
    return result;
}

bool CallGetParameter(AEffect* effect, int32_t index, float* value) {
    *value = 0.0f;
    if (!effect || !effect->getParameter) return false;
    float read = 0.0f;
    if (!Guarded_Call([&] { read = effect->getParameter(effect, index); })) return false;
    *value = read;
    return true;
}

bool CallSetParameter(AEffect* effect, int32_t index, float value) {
    if (!effect || !effect->setParameter) return false;
    return Guarded_Call([&] { effect->setParameter(effect, index, value); });
}
