// Program files: a plug-in's current program saved as the values of its
// parameters ("FxCk") or as the opaque block it hands out ("FPCh"), and
// either kind loaded back. The layout and the rule that tells the kinds
// apart are in PresetFile.h.
#include <cstring>
#include <new>

#include "control/Control.h"
#include "control/PresetFile.h"
#include "host/Host.h"
#include "platform/ByteOrder.h"

namespace {

const size_t ProgramNameStoredLength = 26;
// byteSize counts what follows its own field: the rest of the header.
const uint32_t ParameterByteSizeBase = ParameterHeaderSize - 8;
const uint32_t ChunkByteSizeBase = ChunkHeaderSize - 8;
const uint32_t FormatVersion = 1;

// Values go between plug-in and file in batches, so no list of numParams
// values is ever allocated.
const int32_t ValueBatch = 256;
// The file's sizes are 32-bit fields and a block's size reaches the plug-in
// as a signed 32-bit value: nothing larger can be saved or loaded.
const uint32_t BlockSizeLimit = 0x7FFFFFFFu - ChunkByteSizeBase;
const uint32_t FileTransferPiece = 1u << 30;

void PutMagic(uint8_t* at, const char* magic) { std::memcpy(at, magic, 4); }

uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FloatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool File_WriteAll(PlatformFile file, const void* data, size_t size) {
    const uint8_t* at = (const uint8_t*)data;
    while (size > 0) {
        uint32_t piece = size > FileTransferPiece ? FileTransferPiece : (uint32_t)size;
        uint32_t done = Platform_FileWrite(file, at, piece);
        if (done != piece) return false;
        at += piece;
        size -= piece;
    }
    return true;
}

// Bytes actually read; fewer than size only at the end of the file or on an error.
size_t File_ReadAll(PlatformFile file, void* data, size_t size) {
    uint8_t* at = (uint8_t*)data;
    size_t total = 0;
    while (total < size) {
        size_t left = size - total;
        uint32_t piece = left > FileTransferPiece ? FileTransferPiece : (uint32_t)left;
        uint32_t done = Platform_FileRead(file, at + total, piece);
        total += done;
        if (done != piece) break;
    }
    return total;
}

// ---- Parameters, called directly but inside the fault guard ----

// 0.0 for a parameter whose read faulted, so the save carries on.
float Parameter_Get(AEffect* effect, int32_t index) {
    float value = 0.0f;
    CallGetParameter(effect, index, &value);
    return value;
}


// ---- Save ----

// The current program's name, cut to 26 characters; empty when the plug-in
// declines the request. The field's remaining bytes are zero.
void ProgramName_Fill(AEffect* effect, uint8_t* field) {
    std::memset(field, 0, ProgramNameFieldSize);
    char* name = new (std::nothrow) char[PluginTextBufferSize]();
    if (!name) return;
    if (CallDispatcher(effect, effGetProgramName, 0, 0, name, 0.0) == 0) {
        size_t length = strnlen(name, ProgramNameLimit);
        if (length > ProgramNameStoredLength) length = ProgramNameStoredLength;
        std::memcpy(field, name, length);
    }
    delete[] name;
}

void Header_Fill(uint8_t* header, const char* fxMagic, const AEffect* effect, uint32_t byteSize) {
    PutMagic(header, "CcnK");
    Put32BE(header + OffsetByteSize, byteSize);
    PutMagic(header + OffsetFxMagic, fxMagic);
    Put32BE(header + OffsetVersion, FormatVersion);
    Put32BE(header + OffsetFxId, (uint32_t)effect->uniqueID);
    Put32BE(header + OffsetFxVersion, (uint32_t)effect->version);
    Put32BE(header + OffsetNumParams, (uint32_t)Plugin_ParameterCount(effect));
}

// The block stays the plug-in's: it is written straight from where the
// plug-in keeps it. A size the plug-in gives without a block, a negative
// size, or one too large for the format's fields, is saved as no block.
uint32_t Chunk_Ask(AEffect* effect, const void** block) {
    void* cell = nullptr;
    VstIntPtr size = CallDispatcher(effect, effGetChunk, 1, 0, &cell, 0.0);
    *block = cell;
    if (size <= 0 || !cell || (uint64_t)size > BlockSizeLimit) return 0;
    return (uint32_t)size;
}

void Save_Chunk(AEffect* effect, PlatformFile file) {
    uint8_t header[ChunkHeaderSize] = {};
    Header_Fill(header, "FPCh", effect, ChunkByteSizeBase);
    ProgramName_Fill(effect, header + OffsetProgramName);
    const void* block = nullptr;
    uint32_t size = Chunk_Ask(effect, &block);
    Put32BE(header + OffsetByteSize, ChunkByteSizeBase + size);
    Put32BE(header + OffsetChunkSize, size);
    if (!File_WriteAll(file, header, sizeof header)) return;
    if (size > 0) File_WriteAll(file, block, size);
}

void Save_Parameters(AEffect* effect, PlatformFile file) {
    // Selecting the current program once more lets the plug-in settle it
    // before its values are read.
    VstIntPtr program = CallDispatcher(effect, effGetProgram, 0, 0, nullptr, 0.0);
    CallDispatcher(effect, effSetProgram, 0, program, nullptr, 0.0);
    int32_t count = Plugin_ParameterCount(effect);
    uint8_t header[ParameterHeaderSize] = {};
    Header_Fill(header, "FxCk", effect, ParameterByteSizeBase + 4u * (uint32_t)count);
    ProgramName_Fill(effect, header + OffsetProgramName);
    bool writing = File_WriteAll(file, header, sizeof header);
    uint8_t values[ValueBatch * 4];
    for (int32_t first = 0; first < count; first += ValueBatch) {
        int32_t batch = count - first < ValueBatch ? count - first : ValueBatch;
        for (int32_t i = 0; i < batch; ++i) Put32BE(values + 4 * i, FloatBits(Parameter_Get(effect, first + i)));
        // A failed write ends the file, but every value is still asked for.
        if (writing) writing = File_WriteAll(file, values, 4 * (size_t)batch);
    }
}

// ---- Load ----

// The name field's text, at most its 28 bytes, zero-terminated.
void ProgramName_Send(AEffect* effect, const uint8_t* header) {
    char name[ProgramNameFieldSize + 1];
    std::memcpy(name, header + OffsetProgramName, ProgramNameFieldSize);
    name[ProgramNameFieldSize] = 0;
    CallDispatcher(effect, effSetProgramName, 0, 0, name, 0.0);
}

bool Header_Read(PlatformFile file, uint8_t* header, uint32_t size) {
    return Platform_FileRead(file, header, size) == size;
}

bool Header_MatchesPlugin(const uint8_t* header, const AEffect* effect) {
    return Get32BE(header + OffsetFxId) == (uint32_t)effect->uniqueID;
}

// The block is everything behind the header, whatever chunkSize says. It is
// read whole before anything is sent, so a block that cannot be held is
// refused with nothing sent.
int32_t Load_Chunk(AEffect* effect, PlatformFile file) {
    uint8_t header[ChunkHeaderSize];
    if (!Header_Read(file, header, sizeof header)) return 1;
    if (!Header_MatchesPlugin(header, effect)) return 2;
    int64_t end = Platform_FileSeek(file, 0, PlatformSeekEnd);
    if (end < (int64_t)ChunkHeaderSize || Platform_FileSeek(file, ChunkHeaderSize, PlatformSeekBegin) < 0) return 1;
    uint64_t size = (uint64_t)end - ChunkHeaderSize;
    if (size > BlockSizeLimit) return 1;
    // Never a null block, even an empty one.
    uint8_t* block = new (std::nothrow) uint8_t[size > 0 ? (size_t)size : 1];
    if (!block) return 1;
    size_t got = File_ReadAll(file, block, (size_t)size);
    ProgramName_Send(effect, header);
    CallDispatcher(effect, effSetChunk, 1, (VstIntPtr)got, block, 0.0);
    delete[] block;
    return 0;
}

// Values go into whatever program the plug-in has selected. Only indices
// below the plug-in's own parameter count are set; a file that ends early
// sets the values it holds whole.
int32_t Load_Parameters(AEffect* effect, PlatformFile file) {
    uint8_t header[ParameterHeaderSize];
    if (!Header_Read(file, header, sizeof header)) return 1;
    if (!Header_MatchesPlugin(header, effect)) return 2;
    int32_t own = Plugin_ParameterCount(effect);
    VstPatchChunkInfo info;
    std::memset(&info, 0, sizeof info);
    info.version = 1;
    info.pluginUniqueID = effect->uniqueID;
    info.pluginVersion = effect->version;
    info.numElements = effect->numParams;
    CallDispatcher(effect, effBeginLoadProgram, 0, 0, &info, 0.0);
    ProgramName_Send(effect, header);
    int32_t announced = (int32_t)Get32BE(header + OffsetNumParams);
    int32_t count = announced < own ? announced : own;
    uint8_t values[ValueBatch * 4];
    for (int32_t first = 0; first < count; first += ValueBatch) {
        int32_t batch = count - first < ValueBatch ? count - first : ValueBatch;
        uint32_t got = Platform_FileRead(file, values, 4u * (uint32_t)batch);
        int32_t whole = (int32_t)(got / 4);
        // A value whose write faulted is skipped, and the load carries on.
        for (int32_t i = 0; i < whole; ++i) CallSetParameter(effect, first + i, FloatFromBits(Get32BE(values + 4 * i)));
        if (whole < batch) break;
    }
    return 0;
}

int32_t Load_FromFile(AEffect* effect, PlatformFile file) {
    PresetKind kind = PresetFile_Kind(file);
    if (kind == PresetKindUnreadable) return 1;
    if (kind == PresetKindParameters) return Load_Parameters(effect, file);
    return Load_Chunk(effect, file);
}

}  // namespace

// A file that cannot be created is not written, and the plug-in is then not
// asked for anything: there is nowhere to put its answers.
void Preset_Save(int32_t index, const char* path) {
    SlotCall call(index);
    PluginSlot* slot = call.slot;
    if (!slot || !path) return;
    PlatformFile file = Platform_FileCreate(path);
    if (!file) return;
    AEffect* effect = slot->Effect;
    if (effect->flags & effFlagsProgramChunks)
        Save_Chunk(effect, file);
    else
        Save_Parameters(effect, file);
    Platform_FileClose(file);
}

// 0 the content was handed over (not that the plug-in took it); 1 no
// plug-in, or no readable file header; 2 the file belongs to another plug-in.
int32_t Preset_Load(int32_t index, const char* path) {
    SlotCall call(index);
    PluginSlot* slot = call.slot;
    if (!slot || !path) return 1;
    PlatformFile file = Platform_FileOpenExisting(path);
    if (!file) return 1;
    int32_t result = Load_FromFile(slot->Effect, file);
    Platform_FileClose(file);
    return result;
}
