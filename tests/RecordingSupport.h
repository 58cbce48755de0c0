// What the recording tests share: little-endian fields, writing a file, a
// fault on the Nth file write, and a handle on the fixture encoder's
// control exports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Platform.h"
#include "tests/fixtures/FixtureEncoder.h"

inline uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
           (uint32_t)bytes[at + 3] << 24;
}

inline uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint16_t)(bytes[at] | bytes[at + 1] << 8);
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// ---- A fault on the Nth file write ----

enum WriteFaultKind {
    WriteFaultOnce,           // that write fails with a full disk; later ones work
    WriteFaultPersistent,     // that write and every later one fail
    WriteFaultShort,          // that write takes half; the rest goes on normally
    WriteFaultShortThenFail,  // that write takes half, the next fails: the disk filled
};

inline std::atomic<int> g_writeFaultCalls{0};
inline std::atomic<int> g_writeFaultAt{0};
inline std::atomic<int> g_writeFaultKind{WriteFaultOnce};

inline int64_t WriteFault_Write(PlatformFile file, const void* buffer, uint32_t count, uint32_t* error) {
    int call = ++g_writeFaultCalls;
    int at = g_writeFaultAt.load();
    WriteFaultKind kind = (WriteFaultKind)g_writeFaultKind.load();
    bool shortens = kind == WriteFaultShort || kind == WriteFaultShortThenFail;
    if (call == at && shortens && count > 1) return Platform_FileSystemWrite(file, buffer, count / 2, error);
    bool fails = (call == at && kind == WriteFaultOnce) || (call >= at && kind == WriteFaultPersistent) ||
                 (call == at + 1 && kind == WriteFaultShortThenFail);
    if (fails) {
        *error = PlatformFileErrorDiskFull;
        return -1;
    }
    return Platform_FileSystemWrite(file, buffer, count, error);
}

// Arms the fault for the nth system write from now (1: the next one), on
// every thread, and puts the system's own write back when it goes.
struct ScopedWriteFault {
    ScopedWriteFault(int nth, WriteFaultKind kind) {
        g_writeFaultCalls = 0;
        g_writeFaultAt = nth;
        g_writeFaultKind = kind;
        Platform_FileSetWriteProc(WriteFault_Write);
    }
    ~ScopedWriteFault() { Platform_FileSetWriteProc(nullptr); }
    int Calls() const { return g_writeFaultCalls.load(); }
};

inline std::string DiskFullText() {
    char text[256];
    Platform_FileErrorText(PlatformFileErrorDiskFull, text, sizeof text);
    return text;
}

// ---- The fixture encoder ----

// The fixture encoder as the bridge sees it: a reference of our own on the
// library the bridge loads, reset to its defaults.
struct EncoderHandle {
    PlatformLibrary library;
    FixtureEncoderState* state;

    std::vector<FixtureEncoderCall> Calls() const {
        int32_t count = state->count < FixtureEncoderLogCapacity ? state->count : FixtureEncoderLogCapacity;
        return std::vector<FixtureEncoderCall>(state->calls, state->calls + count);
    }
    std::vector<int32_t> Kinds() const {
        std::vector<int32_t> kinds;
        for (const FixtureEncoderCall& call : Calls()) kinds.push_back(call.kind);
        return kinds;
    }
    std::vector<uint32_t> EncodedSamples() const {
        std::vector<uint32_t> samples;
        for (const FixtureEncoderCall& call : Calls())
            if (call.kind == FixtureEncoderEncode) samples.push_back(call.samples);
        return samples;
    }
};

inline EncoderHandle Encoder_Open(const char* name = "fixture_encoder") {
    EncoderHandle encoder{};
    std::string path = FixturePath(name);
    encoder.library = Platform_LibraryLoad(path.c_str());
    EXPECT_NE(encoder.library, nullptr) << path;
    if (!encoder.library) return encoder;
    auto state = (FixtureEncoderStateProc)Platform_LibrarySymbol(encoder.library, "FixtureEncoder_State");
    auto reset = (FixtureEncoderResetProc)Platform_LibrarySymbol(encoder.library, "FixtureEncoder_Reset");
    EXPECT_TRUE(state && reset) << path;
    if (!state || !reset) return encoder;
    reset();
    encoder.state = state();
    return encoder;
}

inline void Encoder_Close(EncoderHandle& encoder) {
    if (encoder.library) Platform_LibraryFree(encoder.library);
    encoder = EncoderHandle{};
}
