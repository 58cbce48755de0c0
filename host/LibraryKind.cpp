/*
 * Null for every path makes ReportUnloadable use the system's error text.
 */
#include "host/LibraryKind.h"

const char* LibraryKind_Describe(const char*, char*, size_t) { return nullptr; }
