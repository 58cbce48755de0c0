// What the POSIX process and shared-memory code shares with its Wine side
// (WinePosix.cpp): the handles' insides and the spawn itself.
#pragma once

#include <sys/types.h>

#include "platform/Platform.h"

const int InheritedLifelineDescriptor = 4;
// Descriptors of ours are kept above the ones a child is given, so the
// spawn's duplications can never overwrite their own sources.
const int DescriptorsAboveInherited = 10;

struct PlatformSharedMemory {
    int descriptor = -1;
    void* address = nullptr;
    size_t size = 0;
    size_t limit = 0;    // 0: none
    bool owner = false;  // made here: its length is ours to set
    // For a Windows program under Wine, which maps a named file and cannot
    // reach a futex: the file's name until the child has mapped it, our
    // ends of the wake-up pipes (a byte wakes the other side), and the
    // child's ends until it has them.
    char name[96] = {0};
    int wakeChild = -1;
    int childWakes = -1;
    int childEnds[2] = {-1, -1};  // its standard input and output
};

struct PlatformProcess {
    pid_t pid;
    int lifeline;  // our end of the pipe; its closing tells the child we are gone
    bool ended;
};

struct ProcessDescriptor {
    int descriptor;  // ours
    int number;      // the child's
};

// A copy of the descriptor above the ones a child is given, close-on-exec;
// the original is closed. -1 on failure.
int Descriptor_Lift(int descriptor);
// Starts program (looked up on PATH when it has no slash) with the
// environment, the descriptors handed and the lifeline. Null on failure.
PlatformProcess* Process_Spawn(const char* program, const char* const* arguments, char* const* environment,
                               const ProcessDescriptor* handed, int handedCount);
