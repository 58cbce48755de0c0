// The plug-in's own editor, shown inside a window the caller owns. The
// library makes no window: it passes the caller's handle on and reports the
// size the plug-in asks for. Nothing here takes EngineLock.
#include "control/Control.h"
#include "host/Host.h"

namespace {

// A rectangle narrower than this is reported this wide, so the caller's
// window never collapses around a plug-in that claims no width.
const int32_t EditorMinimumWidth = 60;

// Asks the plug-in afresh for its rectangle; false when it gave none. The
// rectangle stays the plug-in's; it is read under the fault guard because
// the address is whatever the plug-in stored.
bool Editor_AskRect(int32_t index, ERect* rect) {
    SlotCall call(index);
    PluginSlot* slot = call.slot;
    if (!slot) return false;
    ERect* holder = nullptr;
    CallDispatcher(slot->Effect, effEditGetRect, 0, 0, &holder, 0.0);
    if (!holder) return false;
    ERect copy = {0, 0, 0, 0};
    if (!Guarded_Call([&] { copy = *holder; })) return false;
    *rect = copy;
    return true;
}

}  // namespace

// Sent every time, with or without an editor flag and even when the editor
// is open already: EditorOpen records what was asked, not what happened.
// On Linux the handle is the X11 window id, passed on as it came.
int32_t Editor_Open(int32_t index, void* window) {
    SlotCall call(index);
    PluginSlot* slot = call.slot;
    if (!slot) return 0;
    CallDispatcher(slot->Effect, effEditOpen, 0, 0, window, 0.0);
    slot->EditorOpen = 1;
    return -1;
}

int32_t Editor_Close(int32_t index) {
    SlotCall call(index);
    PluginSlot* slot = call.slot;
    if (!slot || !slot->EditorOpen) return 0;
    CallDispatcher(slot->Effect, effEditClose, 0, 0, nullptr, 0.0);
    slot->EditorOpen = 0;
    return -1;
}

int32_t Editor_Idle(int32_t index) {
    SlotCall call(index);
    PluginSlot* slot = call.slot;
    if (!slot) return 0;
    if (slot->EditorOpen) CallDispatcher(slot->Effect, effEditIdle, 0, 0, nullptr, 0.0);
    CallDispatcher(slot->Effect, effIdle, 0, 0, nullptr, 0.0);
    return -1;
}

// The fields are signed 16-bit; their difference is taken in 32 bits, so it
// is neither wrapped nor bounded below.
int32_t Editor_GetHeight(int32_t index) {
    ERect rect;
    if (!Editor_AskRect(index, &rect)) return 0;
    return (int32_t)rect.bottom - (int32_t)rect.top;
}

int32_t Editor_GetWidth(int32_t index) {
    ERect rect;
    if (!Editor_AskRect(index, &rect)) return 0;
    int32_t width = (int32_t)rect.right - (int32_t)rect.left;
    return width > EditorMinimumWidth ? width : EditorMinimumWidth;
}
