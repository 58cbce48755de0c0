// See SongFiles.h. The questions go through the standard library's file
// system, the probes through the platform's own file calls, so that their
// words are the ones a failing recording reports.
#include "song/SongFiles.h"

#include <filesystem>
#include <vector>

#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

const uint32_t ProbeChunk = 64 * 1024;
const int ProbeChunks = 4;

std::string SystemText(uint32_t code) {
    char text[256];
    Platform_FileErrorText(code, text, sizeof text);
    return text;
}

// One name a process uses for its probes: nothing else writes it.
std::string ProbeName() {
    static int counter = 0;
    return ".orvane-probe-" + std::to_string((unsigned long long)(Platform_NowSeconds() * 1e6)) + "-" +
           std::to_string(++counter);
}

}  // namespace

bool SongFiles_Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::u8path(path), error);
}

bool SongFiles_IsFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(fs::u8path(path), error);
}

int64_t SongFiles_Size(const std::string& path) {
    std::error_code error;
    uintmax_t size = fs::file_size(fs::u8path(path), error);
    return error ? -1 : (int64_t)size;
}

void SongFiles_Remove(const std::string& path) {
    std::error_code error;
    fs::remove(fs::u8path(path), error);
}

std::string SongFiles_FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string SongFiles_TempFolder() {
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    return error ? std::string(".") : folder.u8string();
}

std::string SongFiles_WriteProbe(const std::string& folder) {
    std::string path = (fs::u8path(folder) / ProbeName()).u8string();
    PlatformFile file = Platform_FileCreate(path.c_str());
    if (!file) return SystemText(Platform_FileLastError());
    std::vector<char> chunk(ProbeChunk, 0);
    std::string reason;
    for (int i = 0; i < ProbeChunks && reason.empty(); i++)
        if (Platform_FileWrite(file, chunk.data(), ProbeChunk) != ProbeChunk)
            reason = SystemText(Platform_FileLastError());
    if (!Platform_FileClose(file) && reason.empty()) reason = SystemText(Platform_FileLastError());
    SongFiles_Remove(path);
    return reason;
}

std::string SongFiles_OpenForWriteProbe(const std::string& path) {
    bool existed = SongFiles_Exists(path);
    std::error_code error;
    if (existed && !fs::is_regular_file(fs::u8path(path), error)) return "it is not a file";
    // Opening an existing file to see whether it may be written must not
    // empty it: only a missing one is created, and removed again.
    if (existed) {
        PlatformFile file = Platform_FileOpenExisting(path.c_str());
        if (!file) return SystemText(Platform_FileLastError());
        Platform_FileClose(file);
        return "";
    }
    PlatformFile file = Platform_FileCreate(path.c_str());
    if (!file) return SystemText(Platform_FileLastError());
    Platform_FileClose(file);
    SongFiles_Remove(path);
    return "";
}
