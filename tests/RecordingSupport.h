// What the recording tests share: reading back a file, little-endian fields,
// and a handle on the fixture encoder's control exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Platform.h"
#include "tests/fixtures/FixtureEncoder.h"

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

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
