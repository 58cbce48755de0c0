// The one door into a plug-in's dispatcher: a fault inside the plug-in is
// absorbed and answered as 0.
#include "host/Host.h"

namespace {

struct DispatchCall {
    AEffect* effect;
    int32_t opcode;
    int32_t index;
    VstIntPtr value;
    void* ptr;
    float opt;
    VstIntPtr result;
};

void RunDispatch(void* context) {
    DispatchCall* call = (DispatchCall*)context;
    call->result = call->effect->dispatcher(call->effect, call->opcode, call->index, call->value, call->ptr,
                                            call->opt);
}

}  // namespace

VstIntPtr CallDispatcher(AEffect* effect, uint8_t opcode, int32_t index, VstIntPtr value, void* ptr,
                         double opt) {
    if (!effect) return 0;
    DispatchCall call = {effect, (int32_t)opcode, index, value, ptr, (float)opt, 0};
    if (!Platform_CallGuarded(RunDispatch, &call)) return 0;
    return call.result;
}
