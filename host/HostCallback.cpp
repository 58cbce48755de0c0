// The host callback every plug-in receives: fixed answers from the host
// constants and the shared time information, and three requests turned back
// into calls on the asking plug-in.
#include <cmath>
#include <cstring>

#include "host/Host.h"

namespace {

const char HostVendorName[] = "Velmora";
const VstIntPtr HostVendorVersion = 16842752;  // 1.1.0.0

struct HostRequest {
    AEffect* effect;
    int32_t opcode;
    int32_t index;
    VstIntPtr value;
    void* ptr;
    float opt;
    VstIntPtr result;
};

VstIntPtr CopyVendorName(void* ptr) {
    if (ptr) std::memcpy(ptr, HostVendorName, sizeof HostVendorName);
    return 0;
}

VstIntPtr Answer(const HostRequest& request) {
    // Only the low byte selects the request: 257 is asked as 1.
    switch ((uint8_t)request.opcode) {
    case audioMasterVersion: return HostVstVersion;
    case audioMasterCurrentId:
        CallDispatcher(request.effect, effIdentify, 0, 0, nullptr, 0.0);
        return 0;
    case audioMasterIdle:
        CallDispatcher(request.effect, effEditIdle, 0, 0, nullptr, 0.0);
        return 0;
    case audioMasterGetTime: return (VstIntPtr)&HostTimeInfo;
    case audioMasterTempoAt: return (VstIntPtr)std::lround(HostTempo) * 10000;
    case audioMasterNeedIdle:
        CallDispatcher(request.effect, effIdle, 0, 0, nullptr, 0.0);
        return 0;
    case audioMasterGetSampleRate: return (VstIntPtr)std::lround(HostSampleRate);
    case audioMasterGetBlockSize: return HostBlockSize;
    case audioMasterGetVendorString:
    case audioMasterGetProductString: return CopyVendorName(request.ptr);
    case audioMasterGetVendorVersion: return HostVendorVersion;
    case audioMasterVendorSpecific:
        return HostVendorSpecific(request.effect, request.opcode, request.index, request.value, request.ptr,
                                  request.opt);
    default: return 0;
    }
}

void RunAnswer(void* context) {
    HostRequest* request = (HostRequest*)context;
    request->result = Answer(*request);
}

}  // namespace

VstIntPtr HostVendorSpecific(AEffect*, int32_t, int32_t, VstIntPtr, void*, float) { return 0; }

VstIntPtr VST_CALL HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                float opt) {
    HostRequest request = {effect, opcode, index, value, ptr, opt, 0};
    if (!Platform_CallGuarded(RunAnswer, &request)) return 0;
    return request.result;
}
