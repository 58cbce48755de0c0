// Why the last failing call on this thread failed, in English, for callers
// that ask after a failure result. Each thread has its own fixed buffer:
// setting, formatting and reading the text never allocate.
#pragma once

#include <cstddef>
#include <cstdint>

void LastError_Set(const char* text);
// printf-style; a text longer than the buffer is cut.
void LastError_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LastError_Clear();
// Never null; empty when nothing failed on this thread.
const char* LastError_Get();
// Copies the text into buffer, at most len bytes and zero-terminated within
// them (nothing with a null buffer or len of 0 or less). The text's full length.
int32_t LastError_Copy(char* buffer, int32_t len);
