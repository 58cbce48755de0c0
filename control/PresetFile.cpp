// See PresetFile.h. Besides the rule itself: a program file read the way a
// load reads it, for a caller that wants to know what it holds before
// handing it to a plug-in (VstHost_ReadPresetFile).
#include "control/PresetFile.h"

#include <cstring>

#include "control/Control.h"
#include "include/OrvaneTypes.h"
#include "platform/ByteOrder.h"

namespace {

// Only this byte tells the kinds apart on load.
const int64_t KindMarkerOffset = 9;
const uint8_t ParameterKindMarker = 'x';

const int32_t LargestCount = 0x7FFFFFFF;

// The marks a save writes, which a load does not test: a file without them
// was not written as a program file, whatever a load would make of it.
bool Header_IsMarked(const uint8_t* header, PresetKind kind) {
    const char* fxMagic = kind == PresetKindParameters ? "FxCk" : "FPCh";
    return std::memcmp(header, "CcnK", 4) == 0 && std::memcmp(header + OffsetFxMagic, fxMagic, 4) == 0;
}

// What a load hands over: the values the file announces, or every byte
// behind a chunk file's header.
int32_t Header_Values(PlatformFile file, const uint8_t* header, PresetKind kind) {
    if (kind == PresetKindParameters) return (int32_t)Get32BE(header + OffsetNumParams);
    int64_t end = Platform_FileSeek(file, 0, PlatformSeekEnd);
    if (end < (int64_t)ChunkHeaderSize) return 0;
    int64_t block = end - ChunkHeaderSize;
    return block > LargestCount ? LargestCount : (int32_t)block;
}

void Info_Fill(OrvanePresetFileInfo* info, PlatformFile file, const uint8_t* header, PresetKind kind) {
    info->Kind = kind == PresetKindParameters ? ORVANE_PRESET_PARAMETERS : ORVANE_PRESET_CHUNK;
    info->Marked = Header_IsMarked(header, kind) ? 1 : 0;
    info->UniqueId = (int32_t)Get32BE(header + OffsetFxId);
    info->Values = Header_Values(file, header, kind);
    std::memset(info->Name, 0, sizeof info->Name);
    std::memcpy(info->Name, header + OffsetProgramName, ProgramNameFieldSize);
}

}  // namespace

PresetKind PresetFile_Kind(PlatformFile file) {
    uint8_t marker = 0;
    if (Platform_FileSeek(file, KindMarkerOffset, PlatformSeekBegin) != KindMarkerOffset) return PresetKindUnreadable;
    if (Platform_FileRead(file, &marker, 1) != 1) return PresetKindUnreadable;
    if (Platform_FileSeek(file, 0, PlatformSeekBegin) != 0) return PresetKindUnreadable;
    return marker == ParameterKindMarker ? PresetKindParameters : PresetKindChunk;
}

uint32_t PresetFile_HeaderSize(PresetKind kind) {
    return kind == PresetKindParameters ? ParameterHeaderSize : ChunkHeaderSize;
}

int32_t Preset_ReadFile(const char* path, OrvanePresetFileInfo* info) {
    if (!path || !info || info->Size < (int32_t)sizeof(OrvanePresetFileInfo)) return 0;
    PlatformFile file = Platform_FileOpenExisting(path);
    if (!file) return 0;
    uint8_t header[ChunkHeaderSize];
    PresetKind kind = PresetFile_Kind(file);
    uint32_t size = PresetFile_HeaderSize(kind);
    bool whole = kind != PresetKindUnreadable && Platform_FileRead(file, header, size) == size;
    if (whole) {
        Info_Fill(info, file, header, kind);
        info->Size = (int32_t)sizeof(OrvanePresetFileInfo);
    }
    Platform_FileClose(file);
    return whole ? 1 : 0;
}
