// The devices this machine offers, as VstHost_ListDevices gives them: one
// line per entry, "KIND<TAB>NAME<TAB>DESCRIPTION", KIND being output,
// midi-in, or note (why a kind has nothing to offer here).
#pragma once

#include <cstdint>
#include <string>

std::string DeviceList_Text();
// Into buffer, at most len bytes, zero-terminated within them; the full length.
int32_t DeviceList_Copy(char* buffer, int32_t len);
