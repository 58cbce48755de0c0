// The fault guard around any call: Guarded_Call([&] { ... }) runs the lambda
// inside Platform_CallGuarded, so callers need no context struct and
// trampoline of their own. True when it returned normally, false when a
// fault inside it was absorbed (what the lambda meant to store is then not
// stored). The lambda must own nothing with a destructor: an absorbed fault
// leaves its frame without unwinding it.
#pragma once

#include <type_traits>

#include "platform/Platform.h"

template <typename Call>
bool Guarded_Call(Call&& call) {
    typedef typename std::remove_reference<Call>::type CallType;
    return Platform_CallGuarded([](void* context) { (*(CallType*)context)(); }, (void*)&call);
}
