// The program file's layout and the one rule by which a load reads a file:
// the byte at offset 9 chooses the kind, and the kind the header it needs.
// Every integer in the file is big-endian.
//
// Layout shared by both kinds (offsets in bytes):
//   0 chunkMagic "CcnK"   4 byteSize (bytes after this field)   8 fxMagic
//  12 version 1   16 fxID (uniqueID)   20 fxVersion   24 numParams
//  28 prgName, 28 bytes, at most 26 characters and a zero
// then either numParams values (IEEE single, big-endian) from offset 56, or
// chunkSize at 56 and the block from 60 to the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

const uint32_t ParameterHeaderSize = 56;
const uint32_t ChunkHeaderSize = 60;
const size_t OffsetByteSize = 4;
const size_t OffsetFxMagic = 8;
const size_t OffsetVersion = 12;
const size_t OffsetFxId = 16;
const size_t OffsetFxVersion = 20;
const size_t OffsetNumParams = 24;
const size_t OffsetProgramName = 28;
const size_t OffsetChunkSize = 56;
const size_t ProgramNameFieldSize = 28;

enum PresetKind {
    PresetKindUnreadable,  // the file ends before the byte that tells
    PresetKindParameters,  // "FxCk" (and "FxBk"): an 'x' at offset 9
    PresetKindChunk,       // anything else is read as a block
};

// The kind a load reads the file as; the file is left at offset 0.
PresetKind PresetFile_Kind(PlatformFile file);
// The header that kind needs whole before anything is sent.
uint32_t PresetFile_HeaderSize(PresetKind kind);
