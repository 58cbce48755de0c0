// Child processes on Windows: not there yet. Everything fails, so the host
// loads every plug-in in its own process as before.
#include "platform/Platform.h"

bool Platform_ProcessSupported() { return false; }

PlatformSharedMemory* Platform_SharedMemoryCreate(size_t) { return nullptr; }
void* Platform_SharedMemoryAddress(PlatformSharedMemory*) { return nullptr; }
void Platform_SharedMemoryDestroy(PlatformSharedMemory*) {}
void* Platform_SharedMemoryInherited(size_t) { return nullptr; }

PlatformProcess* Platform_ProcessStart(const char*, const char* const*, PlatformSharedMemory*) { return nullptr; }
bool Platform_ProcessIsRunning(PlatformProcess*) { return false; }
void Platform_ProcessKill(PlatformProcess*) {}
bool Platform_ProcessWait(PlatformProcess*, uint32_t) { return true; }
uint32_t Platform_ProcessId(PlatformProcess*) { return 0; }
void Platform_ProcessClose(PlatformProcess*) {}
bool Platform_ProcessWatchParent() { return false; }

void Platform_WordWait(const uint32_t*, uint32_t, uint32_t) {}
void Platform_WordWake(const uint32_t*) {}

bool Platform_OwnModulePath(char*, size_t) { return false; }
