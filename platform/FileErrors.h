// Inside the platform layer only: where both implementations leave the code
// of a failing file call for Platform_FileLastError.
#pragma once

#include <cstdint>

void PlatformFile_NoteError(uint32_t code);
