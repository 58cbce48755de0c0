// What both platforms share of file writing: the loop that finishes short
// writes, the swappable single write beneath it, and the last error code.
#include <atomic>

#include "platform/FileErrors.h"
#include "platform/Platform.h"

namespace {

std::atomic<PlatformFileWriteProc> g_writeProc{nullptr};  // null: the system's own
thread_local uint32_t t_lastError = 0;

}  // namespace

void PlatformFile_NoteError(uint32_t code) { t_lastError = code; }

uint32_t Platform_FileLastError() { return t_lastError; }

PlatformFileWriteProc Platform_FileSetWriteProc(PlatformFileWriteProc proc) {
    PlatformFileWriteProc previous = g_writeProc.exchange(proc);
    return previous ? previous : Platform_FileSystemWrite;
}

uint32_t Platform_FileWrite(PlatformFile file, const void* buffer, uint32_t count) {
    if (!file) return 0;
    PlatformFileWriteProc write = g_writeProc.load();
    if (!write) write = Platform_FileSystemWrite;
    uint32_t done = 0;
    while (done < count) {
        uint32_t error = 0;
        int64_t put = write(file, (const char*)buffer + done, count - done, &error);
        if (put <= 0) {
            // A write that takes nothing and names no error would repeat
            // forever; a full device is the one way a system does that.
            PlatformFile_NoteError(put < 0 && error != 0 ? error : PlatformFileErrorDiskFull);
            break;
        }
        done += put > (int64_t)(count - done) ? count - done : (uint32_t)put;
    }
    return done;
}
