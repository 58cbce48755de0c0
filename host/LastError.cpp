#include "host/LastError.h"

#include <cstring>

namespace {

const size_t LastErrorSize = 512;
thread_local char t_lastError[LastErrorSize];

}  // namespace

void LastError_Set(const char* text) {
    if (!text) text = "";
    std::strncpy(t_lastError, text, LastErrorSize - 1);
    t_lastError[LastErrorSize - 1] = '\0';
}

void LastError_Clear() { t_lastError[0] = '\0'; }

const char* LastError_Get() { return t_lastError; }
