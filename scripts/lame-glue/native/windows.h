/* The few Windows names the encoder's library front-end uses, so that it
   builds as a Linux shared object. Integer widths follow the Windows ABI, so
   the configuration block keeps its 32-bit fields. */
#ifndef ORVANE_LAME_GLUE_WINDOWS_H
#define ORVANE_LAME_GLUE_WINDOWS_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint32_t DWORD;
typedef DWORD* PDWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef BYTE* PBYTE;
typedef int16_t SHORT;
typedef SHORT* PSHORT;
typedef float FLOAT;
typedef FLOAT* PFLOAT;
typedef int32_t LONG;
typedef int INT;
typedef int BOOL;
typedef char CHAR;
typedef const char* LPCSTR;
typedef void VOID;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* LPVOID;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define APIENTRY
#define MB_OK 0
#define MB_ICONERROR 0
#define MB_ICONHAND 0
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* Exported names are the only visible ones. */
#define __declspec(x) __attribute__((visibility("default")))
#define _vsnprintf vsnprintf

/* Only the debug log's name is derived from this, by replacing the last
   three letters. */
static inline DWORD GetModuleFileNameA(HMODULE module, char* name, DWORD size) {
    (void)module;
    snprintf(name, size, "lame_enc.dll");
    return (DWORD)strlen(name);
}

static inline void OutputDebugStringA(const char* text) { (void)text; }

static inline int MessageBoxA(void* window, const char* text, const char* caption, unsigned type) {
    (void)window;
    (void)caption;
    (void)type;
    fprintf(stderr, "%s\n", text);
    return 0;
}

static inline unsigned GetPrivateProfileIntA(const char* section, const char* key, int fallback,
                                             const char* file) {
    (void)section;
    (void)key;
    (void)file;
    return (unsigned)fallback;
}

#endif
