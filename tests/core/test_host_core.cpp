// The host core alone: built and linked without rendering, recording or
// control, so nothing in it reaches up into them. A fixture plug-in goes
// through a whole life: set-up, load, the list, unload, teardown.
#include <gtest/gtest.h>

#include <string>

#include "host/Host.h"
#include "loader/Loader.h"
#include "platform/Platform.h"

namespace {

#if defined(_WIN32)
const char* FixtureLibrary = "fixtures/fixture_basic.dll";
#else
const char* FixtureLibrary = "fixtures/fixture_basic.so";
#endif

int32_t Core_Init() {
    EngineLock_Enter();
    int32_t result = Host_Init();
    EngineLock_Leave();
    return result;
}

}  // namespace

TEST(HostCore, APluginLivesAndLeavesWithTheHostCoreAlone) {
    ASSERT_EQ(Core_Init(), -1);
    EXPECT_EQ(Loader_LoadPlugin(FixtureLibrary), 0);
    ASSERT_NE(Host_FindSlot(0), nullptr);
    EXPECT_TRUE(KnownEffects_Contains(Host_FindSlot(0)->Effect));
    AEffect* effect = Host_FindSlot(0)->Effect;
    EXPECT_EQ(Loader_LoadPlugin(FixtureLibrary), 1);
    EXPECT_EQ(Loader_FreePlugin(0), -1);
    EXPECT_FALSE(KnownEffects_Contains(effect)) << "an unloaded plug-in stays known to the callback";
    EXPECT_EQ(Host_SlotCount(), 1);
    Loader_FreeAll();
    EXPECT_EQ(Host_SlotCount(), 0);
    EXPECT_EQ(Host_FindSlot(0), nullptr);
    EXPECT_FALSE(Platform_LibraryIsLoaded(FixtureLibrary));
}
