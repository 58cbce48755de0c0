// The first write failure of an output file, and its reason in words.
#include <cstdio>

#include "output/Output.h"

void OutputFailure_Note(OutputFailure* failure, uint32_t systemError, const char* reason) {
    if (failure->Happened) return;
    failure->Happened = true;
    failure->SystemError = systemError;
    failure->Reason = reason;
}

void OutputFailure_Describe(const OutputFailure* failure, char* text, uint32_t size) {
    if (!text || size == 0) return;
    text[0] = '\0';
    if (!failure->Happened) return;
    if (failure->Reason)
        std::snprintf(text, size, "%s", failure->Reason);
    else
        Platform_FileErrorText(failure->SystemError, text, size);
}
