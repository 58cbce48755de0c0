// A loaded plug-in's parameters (count, name, unit, display text, value) and
// the facts it declares about itself. Nothing here takes EngineLock. Every
// failure leaves its reason in the calling thread's last-error text.
#include <cstddef>
#include <cstring>

#include "bridge/Bridge.h"
#include "control/Control.h"
#include "host/Host.h"
#include "host/LastError.h"
#include "include/OrvaneTypes.h"

namespace {

// The plug-in is given no length with a text request: it writes into a
// buffer of ours (PluginTextBufferSize) far larger than the interface's own
// limits, and the caller gets at most len bytes of it.
// As for the vendor and effect names: from this length on the plug-in is not asked.
const int32_t ParameterTextLengthLimit = 256;
const int32_t PluginInfoFirstSize = 36;  // up to and including Category
static_assert(offsetof(OrvanePluginInfo, Category) + sizeof(int32_t) == PluginInfoFirstSize,
              "the first record's fields keep their places on every target");

// The slot an index named, or null with the reason set.
PluginSlot* Slot_Found(PluginSlot* slot, int32_t index) {
    if (!slot) {
        if (Host_SlotCount() == 0)
            LastError_Format("no plug-in at index %d: no plug-in is loaded", (int)index);
        else
            LastError_Format("no plug-in at index %d: plug-ins are 0 to %d", (int)index,
                             (int)Host_SlotCount() - 1);
    }
    return slot;
}

// The plug-in's effect when the index names a plug-in and param one of its
// parameters; null, with the reason set, otherwise.
AEffect* Parameter_Find(PluginSlot* found, int32_t index, int32_t param) {
    PluginSlot* slot = Slot_Found(found, index);
    if (!slot) return nullptr;
    AEffect* effect = slot->Effect;
    int32_t count = effect->numParams;
    if (param < 0 || param >= count) {
        if (count <= 0)
            LastError_Format("plug-in %d has no parameters; there is no parameter %d", (int)index, (int)param);
        else
            LastError_Format("plug-in %d has parameters 0 to %d; there is no parameter %d", (int)index,
                             (int)count - 1, (int)param);
        return nullptr;
    }
    return effect;
}

int32_t ParameterText_Get(int32_t index, int32_t param, uint8_t opcode, char* buffer, int32_t len) {
    SlotCall call(index);
    AEffect* effect = Parameter_Find(call.slot, index, param);
    if (!effect) return 0;
    if (!buffer || len <= 0 || len >= ParameterTextLengthLimit) {
        LastError_Format("a parameter's text needs a buffer of 1 to %d bytes, not %d",
                         (int)ParameterTextLengthLimit - 1, buffer ? (int)len : 0);
        return 0;
    }
    char scratch[PluginTextBufferSize];
    std::memset(scratch, 0, sizeof scratch);
    CallDispatcher(effect, opcode, param, 0, scratch, 0.0);
    // A plug-in that filled the whole buffer still yields a terminated text.
    scratch[PluginTextBufferSize - 1] = 0;
    size_t length = strnlen(scratch, (size_t)len - 1);
    std::memcpy(buffer, scratch, length);
    buffer[length] = 0;
    return 1;
}

float Value_Clamped(float value) {
    if (!(value >= 0.0f)) return 0.0f;  // NaN and negatives
    return value > 1.0f ? 1.0f : value + 0.0f;  // -0.0 arrives as +0.0
}

int32_t Flags_Of(const AEffect* effect) {
    int32_t flags = 0;
    if (effect->flags & effFlagsIsSynth) flags |= ORVANE_PLUGIN_INSTRUMENT;
    if (effect->flags & effFlagsHasEditor) flags |= ORVANE_PLUGIN_EDITOR;
    if (effect->flags & effFlagsProgramChunks) flags |= ORVANE_PLUGIN_CHUNKS;
    if (Bridge_IsProxy(effect)) flags |= ORVANE_PLUGIN_OWN_PROCESS;
    return flags;
}

}  // namespace

int32_t Parameters_GetCount(int32_t index) {
    SlotHold hold(index);
    PluginSlot* slot = Slot_Found(hold.slot, index);
    if (!slot) return -1;
    return Plugin_ParameterCount(slot->Effect);
}

int32_t Parameters_GetName(int32_t index, int32_t param, char* buffer, int32_t len) {
    return ParameterText_Get(index, param, effGetParamName, buffer, len);
}

int32_t Parameters_GetLabel(int32_t index, int32_t param, char* buffer, int32_t len) {
    return ParameterText_Get(index, param, effGetParamLabel, buffer, len);
}

int32_t Parameters_GetDisplay(int32_t index, int32_t param, char* buffer, int32_t len) {
    return ParameterText_Get(index, param, effGetParamDisplay, buffer, len);
}

// Both call the plug-in directly, through the host's guarded doors, and
// outside its call lock: plug-ins take their parameters from any thread
// while they render, and a caller's automation must not wait for a block.
float Parameters_Get(int32_t index, int32_t param) {
    SlotHold hold(index);
    AEffect* effect = Parameter_Find(hold.slot, index, param);
    if (!effect) return 0.0f;
    float value = 0.0f;
    if (!CallGetParameter(effect, param, &value)) {
        if (!effect->getParameter)
            LastError_Format("plug-in %d gives no way to read its parameters", (int)index);
        else
            LastError_Format("plug-in %d faulted while reading parameter %d", (int)index, (int)param);
        return 0.0f;
    }
    return value;
}

int32_t Parameters_Set(int32_t index, int32_t param, float value) {
    SlotHold hold(index);
    AEffect* effect = Parameter_Find(hold.slot, index, param);
    if (!effect) return 0;
    if (!CallSetParameter(effect, param, Value_Clamped(value))) {
        if (!effect->setParameter)
            LastError_Format("plug-in %d gives no way to set its parameters", (int)index);
        else
            LastError_Format("plug-in %d faulted while setting parameter %d", (int)index, (int)param);
        return 0;
    }
    return 1;
}

int32_t PluginInfo_Get(int32_t index, OrvanePluginInfo* info) {
    SlotCall call(index);
    PluginSlot* slot = Slot_Found(call.slot, index);
    if (!slot) return 0;
    if (!info || info->Size < PluginInfoFirstSize) {
        LastError_Format("the plug-in information record needs its Size set, at least %d bytes",
                         (int)PluginInfoFirstSize);
        return 0;
    }
    AEffect* effect = slot->Effect;
    OrvanePluginInfo facts;
    facts.UniqueId = effect->uniqueID;
    facts.Version = effect->version;
    facts.Inputs = effect->numInputs;
    facts.Outputs = effect->numOutputs;
    facts.Parameters = Plugin_ParameterCount(effect);
    facts.Programs = effect->numPrograms;
    facts.Flags = Flags_Of(effect);
    facts.Category = (int32_t)CallDispatcher(effect, effGetPlugCategory, 0, 0, nullptr, 0.0);
    int32_t filled = info->Size < (int32_t)sizeof facts ? info->Size : (int32_t)sizeof facts;
    facts.Size = filled;
    std::memcpy(info, &facts, (size_t)filled);
    return 1;
}
