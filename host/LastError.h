// Why the last failing call on this thread failed, in English, for callers
// that ask after a failure result.
#pragma once

void LastError_Set(const char* text);
void LastError_Clear();
// Never null; empty when nothing failed on this thread.
const char* LastError_Get();
