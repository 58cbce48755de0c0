#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "host/Host.h"
#include "include/Orvane.h"
#include "platform/Platform.h"

std::string FixturePath(const char* name) {
#if defined(_WIN32)
    return std::string("fixtures/") + name + ".dll";
#else
    return std::string("fixtures/") + name + ".so";
#endif
}

std::string ScratchPath(const char* name) {
    std::string path = std::string("scratch/") + name;
    std::remove(path.c_str());
    return path;
}

std::vector<uint8_t> File_ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    if (!file) return bytes;
    uint8_t buffer[4096];
    uint32_t got;
    while ((got = Platform_FileRead(file, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    Platform_FileClose(file);
    return bytes;
}

int64_t File_Size(const std::string& path) {
    PlatformFile file = Platform_FileOpenExisting(path.c_str());
    if (!file) return -1;
    int64_t size = Platform_FileSeek(file, 0, PlatformSeekEnd);
    Platform_FileClose(file);
    return size;
}

bool File_Exists(const std::string& path) { return File_Size(path) >= 0; }

FixtureHandle Fixture_Open(const char* name) {
    FixtureHandle fixture{};
    std::string path = FixturePath(name);
    fixture.library = Platform_LibraryLoad(path.c_str());
    EXPECT_NE(fixture.library, nullptr) << path;
    if (!fixture.library) return fixture;
    fixture.Template = (FixtureTemplateProc)Platform_LibrarySymbol(fixture.library, "Fixture_Template");
    fixture.Log = (FixtureLogProc)Platform_LibrarySymbol(fixture.library, "Fixture_Log");
    fixture.Instance = (FixtureInstanceProc)Platform_LibrarySymbol(fixture.library, "Fixture_Instance");
    fixture.Reset = (FixtureResetProc)Platform_LibrarySymbol(fixture.library, "Fixture_Reset");
    fixture.HostCallbackSeen = (FixtureHostProc)Platform_LibrarySymbol(fixture.library, "Fixture_HostCallback");
    EXPECT_TRUE(fixture.Template && fixture.Log && fixture.Instance && fixture.Reset) << path;
    if (fixture.Reset) fixture.Reset();
    return fixture;
}

void Fixture_Close(FixtureHandle& fixture) {
    if (fixture.library) Platform_LibraryFree(fixture.library);
    fixture = FixtureHandle{};
}

std::vector<FixtureCall> Fixture_Calls(const FixtureHandle& fixture, AEffect* effect) {
    std::vector<FixtureCall> calls;
    FixtureLog* log = fixture.Log();
    int count = log->count < FixtureLogCapacity ? log->count : FixtureLogCapacity;
    for (int i = 0; i < count; ++i)
        if (effect == nullptr) {
            calls.push_back(log->calls[i]);
        } else if (log->calls[i].effect == effect && log->calls[i].opcode != FixtureLogEntryMain &&
                   log->calls[i].opcode != FixtureLogEntryVstPluginMain) {
            calls.push_back(log->calls[i]);  // the entry call is no request to the instance
        }
    return calls;
}

std::vector<int32_t> Fixture_Opcodes(const FixtureHandle& fixture, AEffect* effect) {
    std::vector<int32_t> opcodes;
    for (const FixtureCall& call : Fixture_Calls(fixture, effect)) opcodes.push_back(call.opcode);
    return opcodes;
}

void HostWithFixture::SetUp() {
    fixture = Fixture_Open("fixture_basic");
    ASSERT_EQ(VstHost_Init(), -1);
}

void HostWithFixture::TearDown() {
    VstHost_Free();
    Fixture_Close(fixture);
}

AEffect* HostWithFixture::LoadFixture() {
    int32_t index = VstHost_LoadPlugin(FixturePath("fixture_basic").c_str());
    EXPECT_GE(index, 0);
    PluginSlot* slot = Host_FindSlot(index);
    return slot ? slot->Effect : nullptr;
}

void HostWithMidi::SetUp() {
    HostWithFixture::SetUp();
    Eventint(ORVANE_EVENT_GATE);
    CreateMidiEvents(2048);
}

void HostWithMidi::TearDown() {
    HostWithFixture::TearDown();
    Eventint(0);
    CreateMidiEvents(0);
}

AEffect* HostWithFixture::LoadFixtureWithEmptyLog() {
    AEffect* effect = LoadFixture();
    fixture.Log()->count = 0;
    return effect;
}

int16_t PcmModel_Rendered(float value) {
    double clamped = value >= -1.0f ? (value > 1.0f ? 1.0 : (double)value) : -1.0;
    return (int16_t)std::nearbyint(clamped * 32767.0);
}

int16_t PcmModel_Mixed(const std::vector<int16_t>& samples, const std::vector<float>& volumes) {
    float sum = 0.0f;
    for (size_t s = 0; s < samples.size(); ++s) sum = (float)((double)sum + samples[s] / 32768.0 * volumes[s]);
    return PcmModel_Rendered(sum);
}
