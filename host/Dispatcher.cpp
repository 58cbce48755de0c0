// The one door into a plug-in's dispatcher: a fault inside the plug-in is
// absorbed and answered as 0.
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
