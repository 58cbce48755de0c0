// The host callback every plug-in receives: answers from the host
// constants, the engine clock and the shared time information, and three requests turned back
// into calls on the asking plug-in.
#include <cmath>
#include <cstring>

#include "host/Host.h"
#include "host/Transport.h"

namespace {

const char HostVendorName[] = "Velmora";
const VstIntPtr HostVendorVersion = 16908288;  // 1.2.0.0

VstIntPtr CopyVendorName(void* ptr) {
    if (ptr) std::memcpy(ptr, HostVendorName, sizeof HostVendorName);
    return 0;
}

// The three requests that turn into calls on the asking plug-in are sent
// only to a plug-in of ours: a pointer from anywhere else (a plug-in's
// thread calling back after its unload) is never read through. They are
// hints a plug-in cannot count on, so one that asks from a thread of its
// own while another thread is inside it is not called back.
void SendBack(AEffect* effect, uint8_t opcode) {
    KnownEffects_CallBack(effect, opcode);
}

VstIntPtr Answer(AEffect* effect, int32_t opcode, void* ptr) {
    // Only the low byte selects the request: 257 is asked as 1.
    switch ((uint8_t)opcode) {
    case audioMasterVersion: return HostVstVersion;
    case audioMasterCurrentId:
        SendBack(effect, effIdentify);
        return 0;
    case audioMasterIdle:
        SendBack(effect, effEditIdle);
        return 0;
    case audioMasterGetTime: return (VstIntPtr)&HostTimeInfo;
    case audioMasterTempoAt: return (VstIntPtr)std::lround(HostTimeInfo.tempo * 10000.0);
    case audioMasterNeedIdle:
        SendBack(effect, effIdle);
        return 0;
    case audioMasterGetSampleRate: return Host_SampleRate();
    case audioMasterGetBlockSize: return HostBlockSize;
    case audioMasterGetVendorString:
    case audioMasterGetProductString: return CopyVendorName(ptr);
    case audioMasterGetVendorVersion: return HostVendorVersion;
    default: return 0;
    }
}

}  // namespace

VstIntPtr VST_CALL HostCallback(AEffect* effect, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    VstIntPtr result = 0;
    if (!Guarded_Call([&] { result = Answer(effect, opcode, ptr); })) return 0;
    return result;
}
