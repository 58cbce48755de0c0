// A loaded plug-in's names, its programs and the switch that lets the render
// pass run it. Nothing here takes EngineLock: the caller keeps these calls
// apart from loading and unloading.
#include <cstring>
#include <new>

#include "control/Control.h"
#include "host/Host.h"

namespace {

// The plug-in is given no length with a name request, so it writes into a
// buffer of ours (PluginTextBufferSize) that is far larger than any name,
// never into the caller's.
// At this length or more the plug-in is not asked and the buffer not touched.
const int32_t NameLengthLimit = 256;

// Asks the plug-in for one of its names and copies at most len bytes of it
// into the caller's buffer, always ending with a zero byte within them. The
// scratch buffer starts zeroed, so a plug-in that leaves its first byte zero
// wrote no name (or an empty one): the caller's buffer keeps what it held.
void Name_Ask(AEffect* effect, uint8_t opcode, char* buffer, int32_t len) {
    char* scratch = new (std::nothrow) char[PluginTextBufferSize]();
    if (!scratch) return;
    CallDispatcher(effect, opcode, 0, 0, scratch, 0.0);
    // A plug-in that filled the whole buffer still yields a terminated text.
    scratch[PluginTextBufferSize - 1] = 0;
    if (scratch[0] != 0 && len > 0) {
        size_t length = strnlen(scratch, (size_t)len - 1);
        std::memcpy(buffer, scratch, length);
        buffer[length] = 0;
    }
    delete[] scratch;
}

int32_t Name_Get(int32_t index, uint8_t opcode, char* buffer, int32_t len) {
    SlotCall call(index);
    PluginSlot* slot = call.slot;
    if (!slot || !buffer) return 0;
    if (len < NameLengthLimit) Name_Ask(slot->Effect, opcode, buffer, len);
    return -1;
}

}  // namespace

int32_t PluginInfo_GetVendorString(int32_t index, char* buffer, int32_t len) {
    return Name_Get(index, effGetVendorString, buffer, len);
}

int32_t PluginInfo_GetEffectName(int32_t index, char* buffer, int32_t len) {
    return Name_Get(index, effGetEffectName, buffer, len);
}

int32_t PluginInfo_GetProgramCount(int32_t index) {
    SlotHold hold(index);
    PluginSlot* slot = hold.slot;
    if (!slot) return -1;
    return (int32_t)slot->ProgramNames.size();
}

// program is a position in the list read at load, which skips programs whose
// name request failed; it is not necessarily the plug-in's program number.
// A name of count characters or more arrives without a terminating zero.
int32_t PluginInfo_GetProgramName(int32_t index, int32_t program, char* buffer, int32_t count) {
    SlotHold hold(index);
    PluginSlot* slot = hold.slot;
    if (!slot || !buffer) return 0;
    if (program < 0 || (size_t)program >= slot->ProgramNames.size()) return 0;
    int32_t limit = count > (int32_t)ProgramNameLimit ? (int32_t)ProgramNameLimit : count;
    if (limit <= 0) return -1;
    const std::string& name = slot->ProgramNames[(size_t)program];
    size_t withZero = name.size() + 1;
    std::memcpy(buffer, name.c_str(), withZero < (size_t)limit ? withZero : (size_t)limit);
    return -1;
}

// The number is the plug-in's to judge: it is neither checked against the
// program count nor refused when the plug-in ignores it.
int32_t PluginInfo_SetProgram(int32_t index, int32_t program) {
    SlotCall call(index);
    PluginSlot* slot = call.slot;
    if (!slot) return 0;
    CallDispatcher(slot->Effect, effSetProgram, 0, program, nullptr, 0.0);
    slot->CurrentProgram = program;
    return -1;
}

int32_t PluginInfo_GetCurrentProgram(int32_t index) {
    SlotHold hold(index);
    PluginSlot* slot = hold.slot;
    if (!slot) return -1;
    return slot->CurrentProgram;
}

// Only the low byte of the argument is the Boolean.
int32_t PluginInfo_SetActive(int32_t index, int32_t active) {
    SlotHold hold(index);
    PluginSlot* slot = hold.slot;
    if (!slot) return 0;
    slot->Active = (uint8_t)((uint32_t)active & 0xFFu);
    return 1;
}

int32_t PluginInfo_GetActive(int32_t index) {
    SlotHold hold(index);
    PluginSlot* slot = hold.slot;
    if (!slot) return 0;
    return slot->Active != 0 ? 1 : 0;
}
