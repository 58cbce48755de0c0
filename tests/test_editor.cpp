// The plug-in editor: opening it in the caller's window, idle time, closing
// it, and the size read from the plug-in's rectangle.
#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "host/Host.h"
#include "include/Orvane.h"

namespace {

class EditorTest : public HostWithFixture {
protected:
    void SetUp() override {
        HostWithFixture::SetUp();
        effect = LoadFixture();
        ASSERT_NE(effect, nullptr);
        instance = fixture.Instance(effect);
        fixture.Log()->count = 0;
    }
    std::vector<int32_t> Sent() {
        std::vector<int32_t> opcodes = Fixture_Opcodes(fixture, effect);
        fixture.Log()->count = 0;
        return opcodes;
    }

    AEffect* effect = nullptr;
    FixtureInstance* instance = nullptr;
};

std::vector<int32_t> Opcodes(std::initializer_list<int32_t> opcodes) { return opcodes; }

struct RectCase {
    const char* label;
    ERect rect;
    int32_t height;
    int32_t width;
};

}  // namespace

// Each size is asked afresh from the plug-in; the fields are signed 16-bit
// and their difference is not wrapped; the width is at least 60.
TEST_F(EditorTest, SizesComeFromTheRectangleAskedEachTime) {
    const RectCase cases[] = {
        {"300 tall, 40 wide", {0, 0, 300, 40}, 300, 60},
        {"500 wide", {0, 0, 300, 500}, 300, 500},
        {"exactly 60 wide", {0, 0, 1, 60}, 1, 60},
        {"offset", {20, 30, 220, 430}, 200, 400},
        {"bottom above top", {10, 0, 5, 100}, -5, 100},
        {"full width range", {0, -32768, 0, 32767}, 0, 65535},
        {"full height range", {-32768, 0, 32767, -200}, 65535, 60},
    };
    for (const RectCase& row : cases) {
        SCOPED_TRACE(row.label);
        instance->config.editorRect = row.rect;
        EXPECT_EQ(VstPlugin_GetEditorHeight(0), row.height);
        EXPECT_EQ(VstPlugin_GetEditorWidth(0), row.width);
        std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
        ASSERT_EQ(calls.size(), 2u) << "one request per size";
        for (const FixtureCall& call : calls) {
            EXPECT_EQ(call.opcode, effEditGetRect);
            EXPECT_NE(call.ptr, nullptr);
            EXPECT_EQ(call.index, 0);
            EXPECT_EQ(call.value, 0);
        }
        fixture.Log()->count = 0;
    }
}

TEST_F(EditorTest, NoRectangleGivesZeroForBothSizes) {
    instance->config.editorRectNull = true;
    EXPECT_EQ(VstPlugin_GetEditorHeight(0), 0);
    EXPECT_EQ(VstPlugin_GetEditorWidth(0), 0) << "0, not the minimum of 60";

    instance->config.editorRectNull = false;
    instance->config.faultSite = effEditGetRect;
    instance->config.faultKind = FixtureFaultAccessViolation;
    EXPECT_EQ(VstPlugin_GetEditorHeight(0), 0) << "a fault leaves the holder empty";
    EXPECT_EQ(VstPlugin_GetEditorWidth(0), 0);
}

// Opening is asked of any plug-in, editor flag or not, again when already
// open; idle time reaches the editor only while it is open.
TEST_F(EditorTest, OpenIdleAndCloseFollowTheEditorFlag) {
    ASSERT_EQ(effect->flags & effFlagsHasEditor, 0);
    EXPECT_EQ(VstPlugin_EditIdle(0), -1);
    EXPECT_EQ(Sent(), Opcodes({effIdle}));

    void* window = (void*)(uintptr_t)0x3a00007;  // an X11 window id travels as a pointer-sized value
    EXPECT_EQ(VstPlugin_OpenEditor(0, window), -1);
    std::vector<FixtureCall> calls = Fixture_Calls(fixture, effect);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, effEditOpen);
    EXPECT_EQ(calls[0].ptr, window);
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_EQ(calls[0].value, 0);
    fixture.Log()->count = 0;
    EXPECT_EQ(Host_FindSlot(0)->EditorOpen, 1);
    EXPECT_EQ(VstPlugin_OpenEditor(0, window), -1);
    EXPECT_EQ(Sent(), Opcodes({effEditOpen}));

    EXPECT_EQ(VstPlugin_EditIdle(0), -1);
    EXPECT_EQ(Sent(), Opcodes({effEditIdle, effIdle}));

    EXPECT_EQ(VstPlugin_CloseEditor(0), -1);
    EXPECT_EQ(Sent(), Opcodes({effEditClose}));
    EXPECT_EQ(VstPlugin_CloseEditor(0), 0);
    EXPECT_EQ(VstPlugin_EditIdle(0), -1);
    EXPECT_EQ(Sent(), Opcodes({effIdle}));
}

// The flag records what was asked: a plug-in that faults while opening is
// still closed before it is unloaded.
TEST_F(EditorTest, EditorOpenedDespiteAFaultIsClosedAtUnload) {
    instance->config.faultSite = effEditOpen;
    instance->config.faultKind = FixtureFaultAccessViolation;
    EXPECT_EQ(VstPlugin_OpenEditor(0, nullptr), -1);
    EXPECT_EQ(Host_FindSlot(0)->EditorOpen, 1);
    fixture.Log()->count = 0;
    EXPECT_EQ(VstPlugin_Free(0), -1);
    EXPECT_EQ(Sent(), Opcodes({effEditClose, effClose}));
}
