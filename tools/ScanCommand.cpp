// orvane scan: the plug-ins of the standard folders (or the folders given),
// of all three formats, each loaded once to learn its name, vendor and kind.
//
// Loading a plug-in runs its code, and a scan meets every plug-in a user has
// ever installed, the broken ones too: each file is loaded in a process of
// its own (`orvane scan-file`), which may crash or hang without ending the
// scan, and what the files said is kept in a cache keyed by path, size and
// time, so the next scan loads only what changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "song/Json.h"
#include "tools/Commands.h"
#include "tools/Options.h"
#include "tools/OrvaneApi.h"
#include "tools/ProgramFile.h"
#include "tools/Session.h"
#include "tools/ToolPlatform.h"

const char ScanHelpText[] =
    "orvane scan: list the VST 2, VST 3 and CLAP plug-ins of the standard folders, or of\n"
    "the folders (and plug-in files) given, with name, vendor, format, kind, bitness\n"
    "and whether it needs a bridge.\n"
    "\n"
    "Usage:\n"
    "  orvane scan [FOLDER...] [--json] [--rescan] [-j N] [--timeout SECONDS]\n"
    "\n"
    "Without folders: VST 2 in VST_PATH, ~/.vst, /usr/local/lib/vst, /usr/lib/vst and\n"
    "the same with lxvst (Windows: VST_PATH, %PROGRAMFILES%\\VSTPlugins,\n"
    "%PROGRAMFILES%\\Steinberg\\VSTPlugins, %COMMONPROGRAMFILES%\\VST2), VST 3 in ~/.vst3,\n"
    "/usr/local/lib/vst3, /usr/lib/vst3 (%COMMONPROGRAMFILES%\\VST3), CLAP in CLAP_PATH,\n"
    "~/.clap, /usr/local/lib/clap, /usr/lib/clap (CLAP_PATH, %COMMONPROGRAMFILES%\\CLAP,\n"
    "%LOCALAPPDATA%\\Programs\\Common\\CLAP).\n"
    "Folders are searched to the bottom. Each file is loaded in a process of its own:\n"
    "one that crashes or hangs is listed as failed, with the reason, and the scan goes\n"
    "on. A file holding several plug-ins (a CLAP factory, a VST 3 module of several\n"
    "classes) gives a line for each, with the path that loads it (file#id).\n"
    "\n"
    "What each file said is cached in $XDG_CACHE_HOME/orvane/scan.json (~/.cache;\n"
    "Windows: %LOCALAPPDATA%\\orvane\\scan.json), keyed by path, size and time: only new\n"
    "and changed files are loaded again.\n"
    "\n"
    "Options:\n"
    "  --json               one JSON object on standard output: {\"plugins\": [...]}, one\n"
    "                       record per plug-in (path, file, name, vendor, format, kind,\n"
    "                       bits, machine, binary, needs_bridge, status, error, cached, ...)\n"
    "  --rescan             load every file again, whatever the cache holds\n"
    "  -j N, --jobs N       files loaded at once (default: the cores, at most 8)\n"
    "  --timeout SECONDS    how long one file may take before it counts as hung\n"
    "                       (default 30)\n"
    "  --quiet, -q          no summary on standard error\n"
    "\n"
    "Exit status: 0 when the scan went through (failed plug-ins are listed, not fatal),\n"
    "1 when none of the folders given could be read, 2 a wrong command line,\n"
    "130 interrupted.\n";

namespace {

const int CacheVersion = 1;

struct ScanOptions {
    std::vector<std::string> folders;
    bool json = false;
    bool rescan = false;
    bool quiet = false;
    bool help = false;
    int jobs = 0;  // 0: the cores, at most 8
    double timeoutSeconds = 30;
};

bool Scan_ParseNumber(const std::string& text, double low, double high, double* value) {
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(number >= low && number <= high)) return false;
    *value = number;
    return true;
}

bool Scan_ParseOptions(const std::vector<std::string>& args, ScanOptions* options, std::string* error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "--") {
            if (optionsEnded) options->folders.push_back(arg);
            optionsEnded = true;
            continue;
        }
        bool valued = arg == "-j" || arg == "--jobs" || arg == "--timeout";
        if (valued && i + 1 >= args.size()) {
            *error = arg + " needs a value";
            return false;
        }
        double number = 0;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--rescan") {
            options->rescan = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options->quiet = true;
        } else if (arg == "-j" || arg == "--jobs") {
            if (!Scan_ParseNumber(args[++i], 1, 64, &number) || number != (int)number) {
                *error = arg + " takes a whole number from 1 to 64, not '" + args[i] + "'";
                return false;
            }
            options->jobs = (int)number;
        } else if (arg == "--timeout") {
            if (!Scan_ParseNumber(args[++i], 0.1, 86400, &number)) {
                *error = "--timeout takes seconds from 0.1 to 86400, not '" + args[i] + "'";
                return false;
            }
            options->timeoutSeconds = number;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option '" + arg + "'";
            return false;
        } else {
            options->folders.push_back(arg);
        }
    }
    return true;
}

// ---- What a scan finds ----

// One plug-in as the scan reports it: what its file is, and what the
// plug-in said of itself when it was loaded (or why it could not be).
struct ScanEntry {
    std::string path;  // what loads it: the file, or file#id
    std::string file;
    std::string format;  // "VST 2", "VST 3", "CLAP"
    std::string name, vendor;
    bool haveInfo = false;
    bool instrument = false;
    int inputs = 0, outputs = 0, parameters = 0, programs = 0, version = 0;
    std::string uniqueId;
    std::string binary;  // the library's words for the file ("a 64-bit ELF library (x86-64)")
    int bits = 0;        // 0: unknown
    std::string machine;  // "x86-64", "x86", "ARM64"
    bool needsBridge = false;
    bool ok = false;
    std::string error;
    bool cached = false;
};

// A file of plug-ins as found in a folder, and what stands for its version.
struct ScanFile {
    std::string path;
    std::string format;
    int64_t size = -1;
    int64_t modified = -1;
};

bool Text_EndsWithNoCase(const std::string& text, const char* suffix) {
    size_t length = std::strlen(suffix);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; i++) {
        char a = text[text.size() - length + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Whether a name ends in the suffix after a name of its own: ~/.vst3 is
// the folder of VST 3 plug-ins, not one of them.
bool Name_HasSuffix(const std::string& name, const char* suffix) {
    return name.size() > std::strlen(suffix) && Text_EndsWithNoCase(name, suffix);
}

// The format a file's name tells, or "" for a file no plug-in is in.
std::string Format_OfName(const std::string& path, bool folder) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    if (Name_HasSuffix(name, ".vst3")) return "VST 3";
    if (folder) return "";
    if (Name_HasSuffix(name, ".clap")) return "CLAP";
#if !defined(_WIN32)
    if (Name_HasSuffix(name, ".so")) return "VST 2";
#endif
    // Windows plug-ins, also on Linux, where a bridge may serve them.
    if (Name_HasSuffix(name, ".dll")) return "VST 2";
    return "";
}

// A bundle's module changes inside it while the bundle folder keeps its
// time, so a bundle's size and time are its files' sum and latest.
void Folder_Measure(const std::string& path, int depth, int64_t* size, int64_t* modified) {
    std::vector<ToolFolderEntry> entries;
    if (depth > 8 || !Tool_ListFolder(path, &entries)) return;
    for (const ToolFolderEntry& entry : entries) {
        std::string inner = Tool_JoinPath(path, entry.name);
        if (entry.folder) {
            Folder_Measure(inner, depth + 1, size, modified);
            continue;
        }
        int64_t bytes = Tool_FileSize(inner.c_str());
        if (bytes > 0) *size += bytes;
        *modified = std::max(*modified, Tool_FileModified(inner.c_str()));
    }
}

ScanFile File_Measured(const std::string& path, const std::string& format, bool folder) {
    ScanFile file;
    file.path = path;
    file.format = format;
    if (folder) {
        file.size = 0;
        file.modified = Tool_FileModified(path.c_str());
        Folder_Measure(path, 0, &file.size, &file.modified);
    } else {
        file.size = Tool_FileSize(path.c_str());
        file.modified = Tool_FileModified(path.c_str());
    }
    return file;
}

// Links may lead back up the tree; so deep a tree of plug-ins is none.
const int FolderDepthLimit = 16;

void Folder_Collect(const std::string& folder, int depth, std::vector<std::string>* seen,
                    std::vector<ScanFile>* files) {
    std::vector<ToolFolderEntry> entries;
    // A folder reached again through a link is searched once.
    std::string canonical = Tool_CanonicalPath(folder);
    if (std::find(seen->begin(), seen->end(), canonical) != seen->end()) return;
    seen->push_back(canonical);
    if (depth > FolderDepthLimit || !Tool_ListFolder(folder, &entries)) return;
    std::sort(entries.begin(), entries.end(),
              [](const ToolFolderEntry& a, const ToolFolderEntry& b) { return a.name < b.name; });
    for (const ToolFolderEntry& entry : entries) {
        std::string path = Tool_JoinPath(folder, entry.name);
        std::string format = Format_OfName(entry.name, entry.folder);
        if (!format.empty())
            files->push_back(File_Measured(path, format, entry.folder));
        else if (entry.folder && entry.name[0] != '.')
            Folder_Collect(path, depth + 1, seen, files);
    }
}

// ---- The standard folders ----

#if defined(_WIN32)
const char PathListSeparator = ';';
#else
const char PathListSeparator = ':';
#endif

void Folders_AddList(const std::string& list, std::vector<std::string>* folders) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(PathListSeparator, start);
        if (end == std::string::npos) end = list.size();
        if (end > start) folders->push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

void Folders_AddBelow(const std::string& base, const char* below, std::vector<std::string>* folders) {
    if (!base.empty()) folders->push_back(Tool_JoinPath(base, below));
}

std::vector<std::string> Folders_Standard() {
    std::vector<std::string> folders;
    Folders_AddList(Tool_Environment("VST_PATH"), &folders);
    Folders_AddList(Tool_Environment("CLAP_PATH"), &folders);
#if defined(_WIN32)
    std::string programs = Tool_Environment("PROGRAMFILES");
    std::string common = Tool_Environment("COMMONPROGRAMFILES");
    Folders_AddBelow(programs, "VSTPlugins", &folders);
    Folders_AddBelow(programs, "Steinberg\\VSTPlugins", &folders);
    Folders_AddBelow(common, "VST2", &folders);
    Folders_AddBelow(common, "VST3", &folders);
    Folders_AddBelow(common, "CLAP", &folders);
    Folders_AddBelow(Tool_Environment("LOCALAPPDATA"), "Programs\\Common\\CLAP", &folders);
#else
    std::string home = Tool_Environment("HOME");
    // lxvst: where Linux packages (Debian's among them) also put VST 2 plug-ins.
    for (const char* kind : {"vst", "lxvst", "vst3", "clap"}) {
        Folders_AddBelow(home, (std::string(".") + kind).c_str(), &folders);
        folders.push_back(std::string("/usr/local/lib/") + kind);
        folders.push_back(std::string("/usr/lib/") + kind);
    }
#endif
    return folders;
}

// The files of plug-ins in the folders, each once, in order. Folders given
// on the command line that cannot be read are named in *unreadable.
std::vector<ScanFile> Files_Find(const std::vector<std::string>& folders, bool given,
                                 std::vector<std::string>* unreadable) {
    std::vector<ScanFile> files;
    std::vector<std::string> seen;
    for (const std::string& folder : folders) {
        bool isFolder = Tool_IsDirectory(folder.c_str());
        std::string format = Format_OfName(folder, isFolder);
        if (!isFolder || !format.empty()) {
            // A plug-in named by itself: taken whatever its name.
            if (given && (isFolder || Tool_FileExists(folder.c_str())))
                files.push_back(File_Measured(folder, format.empty() ? "VST 2" : format, isFolder));
            else if (given)
                unreadable->push_back(folder);
            continue;
        }
        Folder_Collect(folder, 0, &seen, &files);
    }
    std::vector<ScanFile> unique;
    for (const ScanFile& file : files) {
        bool seen = std::any_of(unique.begin(), unique.end(),
                                [&](const ScanFile& other) { return other.path == file.path; });
        if (!seen) unique.push_back(file);
    }
    return unique;
}

// ---- Records as JSON ----

std::string Entry_Json(const ScanEntry& entry, bool withCached) {
    JsonWriter json = JsonWriter_Object();
    JsonWriter_Add(&json, "path", Json_Quote(entry.path));
    JsonWriter_Add(&json, "file", Json_Quote(entry.file));
    JsonWriter_Add(&json, "format", Json_Quote(entry.format));
    JsonWriter_Add(&json, "status", Json_Quote(entry.ok ? "ok" : "failed"));
    JsonWriter_Add(&json, "error", entry.ok ? "null" : Json_Quote(entry.error));
    JsonWriter_Add(&json, "name", Json_Quote(entry.name));
    JsonWriter_Add(&json, "vendor", Json_Quote(entry.vendor));
    JsonWriter_Add(&json, "kind", entry.haveInfo ? Json_Quote(entry.instrument ? "instrument" : "effect") : "null");
    JsonWriter_Add(&json, "instrument", entry.haveInfo ? Json_Bool(entry.instrument) : "null");
    JsonWriter_Add(&json, "inputs", entry.haveInfo ? Json_Number(entry.inputs) : "null");
    JsonWriter_Add(&json, "outputs", entry.haveInfo ? Json_Number(entry.outputs) : "null");
    JsonWriter_Add(&json, "parameters", entry.haveInfo ? Json_Number(entry.parameters) : "null");
    JsonWriter_Add(&json, "programs", entry.haveInfo ? Json_Number(entry.programs) : "null");
    JsonWriter_Add(&json, "unique_id", entry.haveInfo ? Json_Quote(entry.uniqueId) : "null");
    JsonWriter_Add(&json, "version", entry.haveInfo ? Json_Number(entry.version) : "null");
    JsonWriter_Add(&json, "bits", entry.bits ? Json_Number(entry.bits) : "null");
    JsonWriter_Add(&json, "machine", entry.machine.empty() ? "null" : Json_Quote(entry.machine));
    JsonWriter_Add(&json, "binary", Json_Quote(entry.binary));
    JsonWriter_Add(&json, "needs_bridge", Json_Bool(entry.needsBridge));
    if (withCached) JsonWriter_Add(&json, "cached", Json_Bool(entry.cached));
    return JsonWriter_Finish(&json);
}

std::string Json_Text(const JsonValue& value, const char* name) {
    const JsonValue* member = Json_Member(value, name);
    return member && member->type == JsonString ? member->string : "";
}

int Json_Int(const JsonValue& value, const char* name) {
    const JsonValue* member = Json_Member(value, name);
    return member && member->type == JsonNumber ? (int)member->number : 0;
}

bool Json_True(const JsonValue& value, const char* name) {
    const JsonValue* member = Json_Member(value, name);
    return member && member->type == JsonBool && member->boolean;
}

ScanEntry Entry_FromJson(const JsonValue& value) {
    ScanEntry entry;
    entry.path = Json_Text(value, "path");
    entry.file = Json_Text(value, "file");
    entry.format = Json_Text(value, "format");
    entry.ok = Json_Text(value, "status") == "ok";
    entry.error = Json_Text(value, "error");
    entry.name = Json_Text(value, "name");
    entry.vendor = Json_Text(value, "vendor");
    const JsonValue* instrument = Json_Member(value, "instrument");
    entry.haveInfo = instrument && instrument->type == JsonBool;
    entry.instrument = entry.haveInfo && instrument->boolean;
    entry.inputs = Json_Int(value, "inputs");
    entry.outputs = Json_Int(value, "outputs");
    entry.parameters = Json_Int(value, "parameters");
    entry.programs = Json_Int(value, "programs");
    entry.uniqueId = Json_Text(value, "unique_id");
    entry.version = Json_Int(value, "version");
    entry.bits = Json_Int(value, "bits");
    entry.machine = Json_Text(value, "machine");
    entry.binary = Json_Text(value, "binary");
    entry.needsBridge = Json_True(value, "needs_bridge");
    return entry;
}

// ---- The cache ----

// What one file gave at one size and time, for the build that loaded it.
struct CacheRecord {
    std::string path, build;
    int64_t size = -1, modified = -1;
    std::vector<ScanEntry> entries;
};

std::string Cache_Path() {
#if defined(_WIN32)
    std::string base = Tool_Environment("LOCALAPPDATA");
    if (base.empty() && !Tool_Environment("USERPROFILE").empty())
        base = Tool_JoinPath(Tool_Environment("USERPROFILE"), "AppData\\Local");
#else
    std::string base = Tool_Environment("XDG_CACHE_HOME");
    if (base.empty() && !Tool_Environment("HOME").empty()) base = Tool_JoinPath(Tool_Environment("HOME"), ".cache");
#endif
    if (base.empty()) return "";
    return Tool_JoinPath(Tool_JoinPath(base, "orvane"), "scan.json");
}

bool File_ReadAll(const std::string& path, std::string* text) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text->append(block, got);
    std::fclose(file);
    return true;
}

// A cache that cannot be read, or was written by a later version, is
// started afresh: it holds nothing that a scan cannot find again.
std::vector<CacheRecord> Cache_Read(const std::string& path) {
    std::vector<CacheRecord> records;
    std::string text, error;
    JsonValue root;
    if (path.empty() || !File_ReadAll(path, &text) || !Json_Parse(text, &root, &error)) return records;
    if (Json_Int(root, "version") != CacheVersion) return records;
    const JsonValue* files = Json_Member(root, "files");
    if (!files || files->type != JsonArray) return records;
    for (const JsonValue& item : files->items) {
        CacheRecord record;
        record.path = Json_Text(item, "path");
        record.build = Json_Text(item, "build");
        const JsonValue* size = Json_Member(item, "size");
        const JsonValue* modified = Json_Member(item, "modified");
        const JsonValue* plugins = Json_Member(item, "plugins");
        if (record.path.empty() || !size || !modified || size->type != JsonString ||
            modified->type != JsonString || !plugins || plugins->type != JsonArray)
            continue;
        record.size = std::strtoll(size->string.c_str(), nullptr, 10);
        record.modified = std::strtoll(modified->string.c_str(), nullptr, 10);
        for (const JsonValue& plugin : plugins->items) record.entries.push_back(Entry_FromJson(plugin));
        records.push_back(record);
    }
    return records;
}

// Written beside itself and renamed over the old one, so a scan that is
// interrupted, or two at once, never leave half a cache.
bool Cache_Write(const std::string& path, const std::vector<CacheRecord>& records) {
    if (path.empty()) return false;
    std::string folder = path.substr(0, path.find_last_of("/\\"));
    if (!Tool_MakeFolders(folder).empty()) return false;
    JsonWriter files = JsonWriter_Array();
    for (const CacheRecord& record : records) {
        JsonWriter item = JsonWriter_Object();
        JsonWriter_Add(&item, "path", Json_Quote(record.path));
        JsonWriter_Add(&item, "build", Json_Quote(record.build));
        // As text: nanosecond times lose their last digits as JSON numbers.
        JsonWriter_Add(&item, "size", Json_Quote(std::to_string(record.size)));
        JsonWriter_Add(&item, "modified", Json_Quote(std::to_string(record.modified)));
        JsonWriter plugins = JsonWriter_Array();
        for (const ScanEntry& entry : record.entries) JsonWriter_Add(&plugins, "", Entry_Json(entry, false));
        JsonWriter_Add(&item, "plugins", JsonWriter_Finish(&plugins));
        JsonWriter_Add(&files, "", JsonWriter_Finish(&item));
    }
    JsonWriter root = JsonWriter_Object();
    JsonWriter_Add(&root, "version", Json_Number(CacheVersion));
    JsonWriter_Add(&root, "files", JsonWriter_Finish(&files));
    std::string temporary = path + "." + std::to_string(Tool_ProcessId());
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    std::string text = JsonWriter_Finish(&root) + "\n";
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    if (written && Tool_RenameFile(temporary.c_str(), path.c_str())) return true;
    Tool_RemoveFile(temporary.c_str());
    return false;
}

const CacheRecord* Cache_Find(const std::vector<CacheRecord>& records, const ScanFile& file, const std::string& build) {
    for (const CacheRecord& record : records)
        if (record.path == file.path && record.build == build && record.size == file.size &&
            record.modified == file.modified)
            return &record;
    return nullptr;
}

// ---- Probing one file in a process of its own ----

struct Probe {
    size_t file;  // index into the files found
    ToolProcess process;
    double started;
    std::string resultPath, outputPath, errorPath;
};

// The last line a process wrote on standard error: what a plug-in that
// aborts usually says last.
std::string LastLine(const std::string& path) {
    std::string text;
    if (!File_ReadAll(path, &text)) return "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    size_t start = text.find_last_of('\n');
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    return line;
}

std::string ExitReason(int code) {
#if defined(_WIN32)
    if ((unsigned)code >= 0xC0000000u) {
        char text[96];
        std::snprintf(text, sizeof text, "it crashed the process that loaded it (exception 0x%08X)", (unsigned)code);
        return text;
    }
#else
    if (code > 128 && code < 128 + 65) {
        const char* name = code == 128 + 6    ? ", SIGABRT"
                           : code == 128 + 11 ? ", SIGSEGV"
                           : code == 128 + 9  ? ", SIGKILL"
                                              : "";
        return "it crashed the process that loaded it (signal " + std::to_string(code - 128) + name + ")";
    }
#endif
    return "it ended the process that loaded it (exit status " + std::to_string(code) + ")";
}

// The bits the library's words for a file name: "a 64-bit Windows DLL".
int Bits_OfDescription(const std::string& text) {
    size_t mark = text.find("-bit");
    if (mark == std::string::npos || mark < 2) return 0;
    size_t start = mark;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') start--;
    return std::atoi(text.substr(start, mark - start).c_str());
}

// The machine in those words: "... ELF library for x86-64", "... Windows
// DLL (x86-64)"; empty when they name none.
std::string Machine_OfDescription(const std::string& text) {
    size_t start = text.find(" for ");
    if (start != std::string::npos) {
        start += 5;
    } else {
        start = text.find("Windows ");
        start = start == std::string::npos ? start : text.find('(', start);
        if (start == std::string::npos) return "";
        start++;
    }
    size_t end = text.find_first_of("),;", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// What the parent knows of a file without loading it, on every record.
void Entry_SetFileFacts(ScanEntry* entry, const ScanFile& file, const std::string& binary, int32_t kind) {
    entry->file = file.path;
    entry->format = file.format;
    entry->binary = binary;
    entry->bits = Bits_OfDescription(binary);
    entry->machine = Machine_OfDescription(binary);
    entry->needsBridge = kind == ORVANE_FILE_FOREIGN_LIBRARY;
    if (entry->name.empty()) entry->name = file.path.substr(file.path.find_last_of("/\\") + 1);
}

ScanEntry Entry_Failed(const std::string& path, const std::string& error) {
    ScanEntry entry;
    entry.path = path;
    entry.error = error;
    return entry;
}

// The records of a probe that ended: what the child wrote, or one failed
// record saying how it ended.
std::vector<ScanEntry> Probe_Entries(const Probe& probe, const ScanFile& file, int exitCode, bool late,
                                     double timeoutSeconds) {
    std::vector<ScanEntry> entries;
    std::string text, error;
    JsonValue root;
    const JsonValue* plugins = nullptr;
    // A result written whole was written after every plug-in was freed and
    // the host taken down: what the process does on its way out (a leak
    // checker's verdict, a plug-in's static destructors) is not the scan's.
    bool written = File_ReadAll(probe.resultPath, &text) && Json_Parse(text, &root, &error);
    if (!late && written) plugins = Json_Member(root, "plugins");
    if (plugins && plugins->type == JsonArray && !plugins->items.empty()) {
        for (const JsonValue& item : plugins->items) entries.push_back(Entry_FromJson(item));
        return entries;
    }
    if (late) {
        entries.push_back(Entry_Failed(file.path, "it did not finish loading within " + Json_Number(timeoutSeconds) +
                                                      " s: the process that loaded it was ended"));
        return entries;
    }
    std::string said = written ? Json_Text(root, "error") : "";
    bool ownReason = !said.empty();
    if (!ownReason) said = ExitReason(exitCode);
    std::string last = ownReason ? "" : LastLine(probe.errorPath);
    if (!last.empty()) said += "; it said: " + last;
    entries.push_back(Entry_Failed(file.path, said));
    return entries;
}

void Probe_Remove(const Probe& probe) {
    Tool_RemoveFile(probe.resultPath.c_str());
    Tool_RemoveFile(probe.outputPath.c_str());
    Tool_RemoveFile(probe.errorPath.c_str());
}

struct ScanRun {
    const ScanOptions* options;
    OrvaneApi* api;
    std::string build;
    std::vector<ScanFile> files;
    std::vector<std::vector<ScanEntry>> found;  // per file
    std::vector<bool> done;
    std::vector<bool> late;  // per file: ended for taking too long
    size_t probed = 0, fromCache = 0;
};

void Run_Finish(ScanRun* run, size_t index, std::vector<ScanEntry> entries) {
    const ScanFile& file = run->files[index];
    std::string binary;
    int32_t kind = OrvaneApi_DescribeFile(*run->api, file.path.c_str(), &binary);
    for (ScanEntry& entry : entries) Entry_SetFileFacts(&entry, file, binary, kind);
    run->found[index] = entries;
    run->done[index] = true;
}

// Every file not taken from the cache, a few at a time. False when
// interrupted (what was finished is kept).
bool Run_Probe(ScanRun* run, const std::vector<size_t>& pending) {
    std::string program = Tool_ExecutablePath();
    std::string scratch = Tool_JoinPath(Tool_TempFolder(), "orvane-scan-" + std::to_string(Tool_ProcessId()));
    int workers = run->options->jobs > 0 ? run->options->jobs : std::min(8, std::max(1, Tool_CoreCount()));
    std::vector<Probe> running;
    size_t next = 0;
    bool interrupted = false;
    while (next < pending.size() || !running.empty()) {
        interrupted = interrupted || Tool_Interrupted();
        while (!interrupted && next < pending.size() && (int)running.size() < workers) {
            size_t index = pending[next++];
            std::string stem = scratch + "-" + std::to_string(index);
            Probe probe = {index, {}, Tool_NowSeconds(), stem + ".json", stem + ".out", stem + ".err"};
            const ScanFile& file = run->files[index];
            // What a probe of an earlier scan of the same process id left.
            Probe_Remove(probe);
            if (!Tool_ProcessStart(program, {"scan-file", file.path, probe.resultPath}, probe.outputPath,
                                   probe.errorPath, &probe.process)) {
                Run_Finish(run, index, {Entry_Failed(file.path, "could not start " + program + " to load it")});
                continue;
            }
            running.push_back(probe);
        }
        double now = Tool_NowSeconds();
        for (size_t i = 0; i < running.size();) {
            Probe& probe = running[i];
            int exitCode = 0;
            bool ended = Tool_ProcessPoll(&probe.process, &exitCode);
            bool late = !ended && now - probe.started > run->options->timeoutSeconds;
            // The interrupt key reaches the probes too: one it ended is no
            // crash of its plug-in, and is neither reported nor cached.
            interrupted = interrupted || Tool_Interrupted();
            if (!ended && (late || interrupted)) Tool_ProcessKill(&probe.process);
            if ((ended || late) && !interrupted) {
                Run_Finish(run, probe.file,
                           Probe_Entries(probe, run->files[probe.file], exitCode, late, run->options->timeoutSeconds));
                run->late[probe.file] = late;
                run->probed++;
            }
            if (ended || late || interrupted) {
                Probe_Remove(probe);
                running.erase(running.begin() + (long)i);
                continue;
            }
            i++;
        }
        if (!running.empty()) Tool_Sleep(0.002);
    }
    return !interrupted;
}

// ---- Output ----

std::string Entry_Bits(const ScanEntry& entry) { return entry.bits ? std::to_string(entry.bits) + "-bit" : "?"; }

void Table_Print(const std::vector<ScanEntry>& entries) {
    size_t nameWidth = 4, vendorWidth = 6;
    for (const ScanEntry& entry : entries) {
        nameWidth = std::max(nameWidth, std::min<size_t>(32, entry.name.size()));
        vendorWidth = std::max(vendorWidth, std::min<size_t>(24, entry.vendor.size()));
    }
    std::printf("%-*s  %-*s  %-6s  %-10s  %-6s  %-6s  %s\n", (int)nameWidth, "NAME", (int)vendorWidth, "VENDOR",
                "FORMAT", "KIND", "BITS", "BRIDGE", "PATH");
    for (const ScanEntry& entry : entries) {
        std::string kind = !entry.ok ? "FAILED" : entry.haveInfo ? (entry.instrument ? "instrument" : "effect") : "?";
        std::printf("%-*s  %-*s  %-6s  %-10s  %-6s  %-6s  %s\n", (int)nameWidth, entry.name.c_str(), (int)vendorWidth,
                    entry.vendor.c_str(), entry.format.c_str(), kind.c_str(), Entry_Bits(entry).c_str(),
                    entry.needsBridge ? "yes" : "no", entry.path.c_str());
        if (!entry.ok) std::printf("%*s  %s\n", (int)nameWidth, "", entry.error.c_str());
    }
}

std::string Entries_Json(const std::vector<ScanEntry>& entries) {
    JsonWriter list = JsonWriter_Array();
    for (const ScanEntry& entry : entries) JsonWriter_Add(&list, "", Entry_Json(entry, true));
    JsonWriter root = JsonWriter_Object();
    JsonWriter_Add(&root, "plugins", JsonWriter_Finish(&list));
    return JsonWriter_Finish(&root);
}

// The cache afterwards: every record of a file that still is, its new one
// where it was loaded again. A crash is kept, so the next scan does not
// crash on it again; a file that took too long is not, as a busy machine
// or a Wine prefix set up on first use may have been the cause.
std::vector<CacheRecord> Cache_Merge(const std::vector<CacheRecord>& old, const ScanRun& run) {
    std::vector<CacheRecord> records;
    for (size_t i = 0; i < run.files.size(); i++) {
        if (!run.done[i] || run.late[i]) continue;
        CacheRecord record;
        record.path = run.files[i].path;
        record.build = run.build;
        record.size = run.files[i].size;
        record.modified = run.files[i].modified;
        record.entries = run.found[i];
        records.push_back(record);
    }
    for (const CacheRecord& record : old) {
        bool replaced = std::any_of(records.begin(), records.end(), [&](const CacheRecord& other) {
            return other.path == record.path && other.build == record.build;
        });
        bool late = false;
        for (size_t i = 0; i < run.files.size(); i++)
            late = late || (run.late[i] && run.files[i].path == record.path && record.build == run.build);
        bool there = Tool_FileExists(record.path.c_str()) || Tool_IsDirectory(record.path.c_str());
        if (!replaced && !late && there) records.push_back(record);
    }
    return records;
}

}  // namespace

int Command_Scan(const std::vector<std::string>& args) {
    ScanOptions options;
    std::string error;
    if (!Scan_ParseOptions(args, &options, &error)) return Command_UsageError("scan", error);
    if (options.help) {
        std::fputs(ScanHelpText, stdout);
        return ExitOk;
    }
    OrvaneApi api{};
    if (!OrvaneApi_Load(Tool_ExecutableFolder(), &api, &error)) return Command_Fail(ExitFailure, error);
    double started = Tool_NowSeconds();
    bool given = !options.folders.empty();
    std::vector<std::string> unreadable;
    ScanRun run;
    run.options = &options;
    run.api = &api;
    OrvaneApi_DescribeFile(api, nullptr, &run.build);
    run.files = Files_Find(given ? options.folders : Folders_Standard(), given, &unreadable);
    for (const std::string& folder : unreadable) std::fprintf(stderr, "orvane: cannot read '%s'\n", folder.c_str());
    if (given && unreadable.size() == options.folders.size())
        return Command_Fail(ExitFailure, "none of the folders given could be read");
    run.found.resize(run.files.size());
    run.done.resize(run.files.size(), false);
    run.late.resize(run.files.size(), false);

    std::string cachePath = Cache_Path();
    std::vector<CacheRecord> cache = Cache_Read(cachePath);
    std::vector<size_t> pending;
    for (size_t i = 0; i < run.files.size(); i++) {
        const CacheRecord* record = options.rescan ? nullptr : Cache_Find(cache, run.files[i], run.build);
        if (!record) {
            pending.push_back(i);
            continue;
        }
        run.found[i] = record->entries;
        for (ScanEntry& entry : run.found[i]) entry.cached = true;
        run.done[i] = true;
        run.fromCache++;
    }
    Tool_CatchInterrupt();
    bool whole = Run_Probe(&run, pending);
    if (!Cache_Write(cachePath, Cache_Merge(cache, run)) && !options.quiet)
        std::fprintf(stderr, "orvane: could not write the scan cache '%s'\n", cachePath.c_str());

    std::vector<ScanEntry> entries;
    for (size_t i = 0; i < run.files.size(); i++)
        entries.insert(entries.end(), run.found[i].begin(), run.found[i].end());
    size_t failed = (size_t)std::count_if(entries.begin(), entries.end(), [](const ScanEntry& e) { return !e.ok; });
    if (options.json)
        std::printf("%s\n", Entries_Json(entries).c_str());
    else
        Table_Print(entries);
    std::fflush(stdout);
    size_t left = (size_t)std::count(run.done.begin(), run.done.end(), false);
    if (!options.quiet)
        std::fprintf(stderr,
                     "orvane scan: %zu plug-ins in %zu files (%zu loaded, %zu from the cache), %zu failed, in %.1f s%s\n",
                     entries.size() - failed, run.files.size(), run.probed, run.fromCache, failed,
                     Tool_NowSeconds() - started,
                     whole ? "" : ("; interrupted, " + std::to_string(left) + " files not scanned").c_str());
    return whole ? ExitOk : ExitInterrupted;
}

// ---- orvane scan-file: one file, in the process the scan starts for it ----

namespace {

ScanEntry Plugin_Read(Session& session, const std::string& path) {
    OrvaneApi& api = session.api;
    ScanEntry entry;
    entry.path = path;
    int32_t index = api.VstHost_LoadPlugin(Tool_LibraryPath(path).c_str());
    if (index < 0) {
        entry.error = OrvaneApi_LastError(api);
        if (entry.error.empty()) entry.error = "it does not load";
        return entry;
    }
    entry.ok = true;
    entry.name = Session_PluginName(&session, index, path);
    char vendor[4096];
    std::memset(vendor, 0, sizeof vendor);
    api.VstPlugin_GetVendorString(index, vendor, 255);
    vendor[sizeof vendor - 1] = 0;
    entry.vendor = vendor;
    OrvanePluginInfo info = {};
    info.Size = (int32_t)sizeof info;
    entry.haveInfo = api.VstPlugin_GetInfo && api.VstPlugin_GetInfo(index, &info) == 1;
    if (entry.haveInfo) {
        entry.instrument = (info.Flags & ORVANE_PLUGIN_INSTRUMENT) != 0;
        entry.inputs = info.Inputs;
        entry.outputs = info.Outputs;
        entry.parameters = info.Parameters;
        entry.programs = info.Programs;
        entry.version = info.Version;
        entry.uniqueId = ProgramFile_IdText((uint32_t)info.UniqueId);
    }
    api.VstPlugin_Free(index);
    return entry;
}

// The paths of the plug-ins of a file, one a line as the library gives them.
bool File_ListPlugins(const OrvaneApi& api, const std::string& path, std::vector<std::string>* paths,
                      std::string* error) {
    if (!api.VstHost_ListFilePlugins) {
        paths->push_back(path);
        return true;
    }
    std::string loadable = Tool_LibraryPath(path);
    std::vector<char> buffer(4096);
    int32_t length = api.VstHost_ListFilePlugins(loadable.c_str(), buffer.data(), (int32_t)buffer.size());
    if (length >= (int32_t)buffer.size()) {
        buffer.resize((size_t)length + 1);
        length = api.VstHost_ListFilePlugins(loadable.c_str(), buffer.data(), (int32_t)buffer.size());
    }
    if (length <= 0) {
        *error = OrvaneApi_LastError(api);
        if (error->empty()) *error = "no plug-in in it";
        return false;
    }
    std::string text(buffer.data());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) paths->push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The library answers with the path it was given: give back the user's.
    for (std::string& each : *paths)
        if (each.compare(0, loadable.size(), loadable) == 0) each = path + each.substr(loadable.size());
    return true;
}

bool Result_Write(const std::string& path, const std::string& json) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool written = std::fputs(json.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written;
}

}  // namespace

// Loads each plug-in of one file and writes what it said into the result
// file the scan names, as {"plugins": [...]}, or {"error": "..."} when the
// file offers none. Standard output is left to the plug-ins, which print
// there as they please.
int Command_ScanFile(const std::vector<std::string>& args) {
    if (args.size() != 2) return Command_UsageError("scan", "scan-file takes FILE RESULT");
    Session session;
    std::string error;
    if (!Session_Open(&session, &error)) return Command_Fail(ExitFailure, error);
    std::vector<std::string> paths;
    std::string json;
    if (!File_ListPlugins(session.api, args[0], &paths, &error)) {
        JsonWriter root = JsonWriter_Object();
        JsonWriter_Add(&root, "error", Json_Quote(error));
        json = JsonWriter_Finish(&root);
    } else {
        std::vector<ScanEntry> entries;
        for (const std::string& path : paths) entries.push_back(Plugin_Read(session, path));
        JsonWriter list = JsonWriter_Array();
        for (const ScanEntry& entry : entries) JsonWriter_Add(&list, "", Entry_Json(entry, false));
        JsonWriter root = JsonWriter_Object();
        JsonWriter_Add(&root, "plugins", JsonWriter_Finish(&list));
        json = JsonWriter_Finish(&root);
    }
    // Written after the host is taken down, so a plug-in that crashes as it
    // is unloaded is caught too.
    Session_Close(&session);
    bool written = Result_Write(args[1], json + "\n");
    return written ? ExitOk : Command_Fail(ExitFailure, "cannot write '" + args[1] + "'");
}
