// The library's own module, for the thread and unload functions of the Win32
// platform files: how a thread holds it, and whether its unload has begun.
#pragma once

#include <windows.h>

// One more reference to the module this code was linked into, for a thread
// to give back with FreeLibraryAndExitThread as it ends; null when that
// module is the program itself, which is never unloaded.
HMODULE Module_Hold();
// True from the moment an unload of the library by its caller begins.
bool Module_Unloading();
