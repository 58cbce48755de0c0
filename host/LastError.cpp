/*
 * Keeps one fixed text per thread, so setters and readers on different threads need no lock.
 */
#include "host/LastError.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const size_t LastErrorSize = 512;
thread_local char t_lastError[LastErrorSize];

}  // namespace

void LastError_Set(const char* text) {
    if (!text) text = "";
    size_t length = strnlen(text, LastErrorSize - 1);
    // Overlap is allowed, since text may be the pointer LastError_Get returned.
    std::memmove(t_lastError, text, length);
    t_lastError[length] = '\0';
}

void LastError_Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(t_lastError, LastErrorSize, format, arguments);
    va_end(arguments);
}

void LastError_Clear() { t_lastError[0] = '\0'; }

const char* LastError_Get() { return t_lastError; }

int32_t LastError_Copy(char* buffer, int32_t len) {
    size_t length = std::strlen(t_lastError);
    if (buffer && len > 0) {
        // One byte is kept for the zero: "abcdef" with len 4 copies "abc" and still returns 6.
        size_t copied = length < (size_t)len - 1 ? length : (size_t)len - 1;
        std::memcpy(buffer, t_lastError, copied);
        buffer[copied] = '\0';
    }
    return (int32_t)length;
}
