// One gate per plug-in library that has an instance starting or closing;
// a gate lives only while someone holds or waits for it.
#include "loader/LibraryGates.h"

#include <new>
#include <vector>

struct LibraryGate {
    PlatformLibrary library;
    PlatformLock* lock;
    int32_t holders;  // holding or waiting; under the table's lock
};

namespace {

struct GateTable {
    PlatformLock* lock;
    std::vector<LibraryGate*> gates;
    LibraryGate shared;  // for when no gate of its own can be had
};

GateTable g_gates = {Platform_LockCreate(), {}, {nullptr, Platform_LockCreate(), 0}};

struct GateRelease {
    ~GateRelease() {
        Platform_LockDestroy(g_gates.shared.lock);
        Platform_LockDestroy(g_gates.lock);
    }
};

GateRelease g_gateRelease;

LibraryGate* Gate_Find(PlatformLibrary library) {
    for (LibraryGate* gate : g_gates.gates)
        if (gate->library == library) return gate;
    return nullptr;
}

LibraryGate* Gate_Create(PlatformLibrary library) {
    LibraryGate* gate = new (std::nothrow) LibraryGate{library, Platform_LockCreate(), 0};
    if (!gate || !gate->lock) {
        delete gate;
        return nullptr;
    }
    try {
        g_gates.gates.push_back(gate);
    } catch (const std::bad_alloc&) {
        Platform_LockDestroy(gate->lock);
        delete gate;
        return nullptr;
    }
    return gate;
}

void Gate_Forget(LibraryGate* gate) {
    for (size_t i = 0; i < g_gates.gates.size(); ++i) {
        if (g_gates.gates[i] != gate) continue;
        g_gates.gates[i] = g_gates.gates.back();
        g_gates.gates.pop_back();
        break;
    }
    if (g_gates.gates.empty()) g_gates.gates.shrink_to_fit();  // nothing left behind once all are gone
    Platform_LockDestroy(gate->lock);
    delete gate;
}

}  // namespace

LibraryGate* LibraryGate_Enter(PlatformLibrary library) ORVANE_NO_THREAD_ANALYSIS {
    Platform_LockEnter(g_gates.lock);
    LibraryGate* gate = Gate_Find(library);
    if (!gate) gate = Gate_Create(library);
    if (!gate) gate = &g_gates.shared;
    ++gate->holders;
    Platform_LockLeave(g_gates.lock);
    Platform_LockEnter(gate->lock);
    return gate;
}

void LibraryGate_Leave(LibraryGate* gate) ORVANE_NO_THREAD_ANALYSIS {
    if (!gate) return;
    Platform_LockLeave(gate->lock);
    Platform_LockEnter(g_gates.lock);
    if (--gate->holders == 0 && gate != &g_gates.shared) Gate_Forget(gate);
    Platform_LockLeave(g_gates.lock);
}
