// The real-time player: a thread of its own keeps two rendered buffers
// queued on the wave-out device and replaces each one the device hands back.
// The device's callback only marks the buffer returned and posts a notice to
// that thread; rendering, preparing, queueing and releasing all happen on
// the player thread. The mark, not the notice, is what counts: a notice the
// full queue refuses loses nothing, since a full queue wakes the player
// anyway and every message it handles first takes the returned buffers.
//
// Who owns what: Playing and the thread handle belong to the caller's side
// (a stop closes the handle after its wait, a start closes one left by a
// thread that has ended); the device, the thread id and the buffer pool
// belong to the player thread, which clears its own device and id as it
// ends. The pool is allocated when the thread starts and released when it
// ends, so steady playback allocates nothing.
#include <atomic>
#include <cstring>
#include <new>

#include "host/Host.h"
#include "host/Transport.h"
#include "output/Output.h"
#include "output/PlayerTesting.h"
#include "platform/Platform.h"
#include "render/Render.h"

const char PlayerErrorCaption[] = "\xB3\xF6\xB4\xED\xC0\xB2!";

namespace {

const int32_t PlayerBufferBytes = 8192;  // one host block: 2048 stereo 16-bit frames
const uint32_t PlayerStopMessage = 0x5000;
const uint32_t PlayerStopWaitMilliseconds = 5000;
const uint32_t PlayerOpenWaitMilliseconds = 5000;
// Lets the device play out what it holds before the reset cuts it off.
const uint32_t PlayerShutdownPauseMilliseconds = 35;
// Two queued, plus the one handed back while its successor is filled.
const int PlayerPoolSize = 3;
const uint32_t WaveErrorTextSize = 128;
const uint32_t WaveErrorNoMemory = 7;
const uint16_t WaveFormatPcm = 1;

typedef int32_t (*PlayerFillProc)(void* block, int32_t byteCount);

struct PlayerBuffer {
    PlatformWaveHeader Header;
    bool Taken;        // out of the pool
    bool InFlight;     // handed to the device and not yet released
    int64_t Sequence;  // BuffersFilled when it was filled: the order queued
    alignas(16) int16_t Data[PlayerBufferBytes / 2];
};

static_assert(PlayerPoolSize <= 32, "one bit of PlayerSession::Returned per buffer");

// What one player thread owns; the device's callback gets its address.
struct PlayerSession {
    PlatformWaveOut Device;
    PlayerBuffer* Pool;
    uint32_t ThreadId;
    // Bit i: Pool[i] has come back from the device and waits to be finished.
    std::atomic<uint32_t> Returned;
};

enum PlayerOpenState { PlayerOpenPending = 0, PlayerOpenSucceeded = 1, PlayerOpenFailed = 2 };

struct PlayerState {
    PlatformWaveFormat PlaybackFormat;
    std::atomic<PlayerFillProc> FillFunction;
    bool Playing;  // the caller's thread only
    std::atomic<PlatformWaveOut> WaveOutDevice;
    std::atomic<PlatformThread> PlayerThread;
    std::atomic<uint32_t> PlayerThreadId;
    std::atomic<int> OpenState;
    PlatformEvent* OpenDecided;  // set with OpenState; made at the first start, kept
    // Set by a stop along with its message: a modal box running its own
    // loop on the player thread may swallow the message, never the flag.
    std::atomic<bool> StopRequested;
    std::atomic<PlayerErrorBoxProc> ErrorBox;
    std::atomic<int32_t> PoolsAllocated;
    std::atomic<int32_t> BuffersTaken;
    std::atomic<int64_t> FillsStarted;
    std::atomic<int64_t> BuffersFilled;
    std::atomic<int64_t> OldestQueued;
    std::atomic<int64_t> NoticesUnposted;
};

PlayerState g_player{};

// The event kept from the first start goes with the library, so a caller
// that loads and unloads it again and again leaves none behind. No player
// thread runs at an unload (one holds the library), and one still playing
// when the process exits is long past the event.
struct OpenEventRelease {
    ~OpenEventRelease() { Platform_EventDestroy(g_player.OpenDecided); }
};

OpenEventRelease g_openEventRelease;

// ---- The buffer pool ----

PlayerBuffer* Pool_Create() {
    PlayerBuffer* pool = new (std::nothrow) PlayerBuffer[PlayerPoolSize]();
    if (pool) g_player.PoolsAllocated.fetch_add(1);
    return pool;
}

void Pool_Destroy(PlayerBuffer* pool) {
    if (!pool) return;
    delete[] pool;
    g_player.PoolsAllocated.fetch_sub(1);
}

PlayerBuffer* Pool_Take(PlayerBuffer* pool) {
    for (int i = 0; i < PlayerPoolSize; ++i) {
        PlayerBuffer* buffer = &pool[i];
        if (buffer->Taken) continue;
        buffer->Taken = true;
        buffer->InFlight = false;
        std::memset(&buffer->Header, 0, sizeof buffer->Header);
        g_player.BuffersTaken.fetch_add(1);
        return buffer;
    }
    return nullptr;
}

void Pool_Release(PlayerBuffer* buffer) {
    buffer->Taken = false;
    buffer->InFlight = false;
    g_player.BuffersTaken.fetch_sub(1);
}

// Compares addresses only: the device's thread may ask while the player
// thread uses the buffers.
int Pool_IndexOf(const PlayerBuffer* pool, const PlatformWaveHeader* header) {
    for (int i = 0; i < PlayerPoolSize; ++i)
        if (&pool[i].Header == header) return i;
    return -1;
}

// The oldest buffer still on the device, for a test to see that none is
// forgotten there; 0 when none is.
void Pool_PublishOldestQueued(const PlayerBuffer* pool) {
    int64_t oldest = 0;
    for (int i = 0; i < PlayerPoolSize; ++i)
        if (pool[i].InFlight && (oldest == 0 || pool[i].Sequence < oldest)) oldest = pool[i].Sequence;
    g_player.OldestQueued.store(oldest);
}

// ---- The error box ----

void ShowWaveOutError(uint32_t code) {
    if (code == 0) return;
    char text[WaveErrorTextSize] = {};
    Platform_WaveOutGetErrorText(code, text, WaveErrorTextSize);
    text[WaveErrorTextSize - 1] = '\0';
    PlayerErrorBoxProc box = g_player.ErrorBox.load();
    if (box)
        box(text, PlayerErrorCaption);
    else
        Platform_ShowErrorBox(text, PlayerErrorCaption);
    // A stop that came while the box was up may have lost its message.
    if (g_player.StopRequested.load())
        Platform_PostThreadMessage(Platform_CurrentThreadId(), PlayerStopMessage, 0, 0);
}

// ---- The player thread ----

// Runs on the device's thread (or inside one of the player's wave-out
// calls): nothing but the mark and the notice may happen here.
void Player_DeviceCallback(PlatformWaveOut device, uint32_t message, uintptr_t instance, uintptr_t param1,
                           uintptr_t) {
    if (message != PlatformWaveDoneMessage) return;
    PlayerSession* session = (PlayerSession*)instance;
    int index = Pool_IndexOf(session->Pool, (const PlatformWaveHeader*)param1);
    if (index < 0) return;
    session->Returned.fetch_or(1u << index);
    if (!Platform_PostThreadMessage(session->ThreadId, PlatformWaveDoneMessage, (uintptr_t)device, param1))
        g_player.NoticesUnposted.fetch_add(1);
}

void Player_SubmitBuffer(PlayerSession* session) {
    PlayerBuffer* buffer = Pool_Take(session->Pool);
    if (!buffer) return;
    PlayerFillProc fill = g_player.FillFunction.load();
    g_player.FillsStarted.fetch_add(1);
    int32_t filled = fill ? fill(buffer->Data, PlayerBufferBytes) : 0;
    if (filled <= 0) {
        g_player.FillsStarted.fetch_sub(1);
        Pool_Release(buffer);
        return;
    }
    if (filled > PlayerBufferBytes) filled = PlayerBufferBytes;
    buffer->Sequence = g_player.BuffersFilled.fetch_add(1) + 1;
    buffer->Header.data = (char*)buffer->Data;
    buffer->Header.bufferLength = (uint32_t)filled;
    ShowWaveOutError(Platform_WaveOutPrepareHeader(session->Device, &buffer->Header, sizeof(PlatformWaveHeader)));
    ShowWaveOutError(Platform_WaveOutWrite(session->Device, &buffer->Header, sizeof(PlatformWaveHeader)));
    // Also after a failed call: the stop releases it.
    buffer->InFlight = true;
    Pool_PublishOldestQueued(session->Pool);
}

void Player_FinishBuffer(PlayerSession* session, PlayerBuffer* finished) {
    finished->InFlight = false;
    ShowWaveOutError(Platform_WaveOutUnprepareHeader(session->Device, &finished->Header, sizeof(PlatformWaveHeader)));
    Player_SubmitBuffer(session);
    Pool_Release(finished);
    Pool_PublishOldestQueued(session->Pool);
}

// Every buffer the device has handed back, oldest first, so each refill
// queues behind the one before. Marks that come meanwhile are taken too:
// their notices may have been swallowed by the modal loop of an error box.
// A mark for a buffer not in flight is stale.
void Player_FinishReturned(PlayerSession* session) {
    uint32_t returned;
    while (!g_player.StopRequested.load() && (returned = session->Returned.exchange(0)) != 0) {
        while (returned != 0) {
            int oldest = -1;
            for (int i = 0; i < PlayerPoolSize; ++i)
                if ((returned & (1u << i)) &&
                    (oldest < 0 || session->Pool[i].Sequence < session->Pool[oldest].Sequence))
                    oldest = i;
            returned &= ~(1u << oldest);
            if (session->Pool[oldest].InFlight) Player_FinishBuffer(session, &session->Pool[oldest]);
        }
    }
}

void Player_RunMessageLoop(PlayerSession* session) {
    PlatformMessage message;
    // A failing queue ends the loop as its quit message does, instead of spinning.
    while (!g_player.StopRequested.load() && Platform_GetMessage(&message) > 0) {
        if (message.message == PlayerStopMessage) break;
        Player_FinishReturned(session);
        if (message.message != PlatformWaveDoneMessage) Platform_DispatchMessage(&message);
    }
}

void Player_ReleaseInFlight(PlayerSession* session) {
    for (int i = 0; i < PlayerPoolSize; ++i) {
        PlayerBuffer* buffer = &session->Pool[i];
        if (!buffer->InFlight) continue;
        Platform_WaveOutUnprepareHeader(session->Device, &buffer->Header, sizeof(PlatformWaveHeader));
        Pool_Release(buffer);
    }
}

// Clears what this thread published, unless a newer player has already
// replaced it.
void Player_ClearOwnState(PlatformWaveOut device, uint32_t threadId) {
    if (device) g_player.WaveOutDevice.compare_exchange_strong(device, nullptr);
    g_player.PlayerThreadId.compare_exchange_strong(threadId, 0);
}

void Player_Shutdown(PlayerSession* session, uint32_t threadId) {
    Platform_Sleep(PlayerShutdownPauseMilliseconds);
    Platform_WaveOutReset(session->Device);
    Player_ReleaseInFlight(session);
    Platform_WaveOutClose(session->Device);
    // The notices the reset produced are for buffers already released.
    Platform_DrainMessages();
    Pool_Destroy(session->Pool);
    g_player.OldestQueued.store(0);
    Player_ClearOwnState(session->Device, threadId);
}

// The mix is at the engine rate: a caller that passes the 44100 every
// caller was told to pass gets the device opened at the rate the engine
// renders at. Any other rate is opened as asked, as ever.
PlatformWaveFormat Format_AtEngineRate(PlatformWaveFormat format) {
    if (format.samplesPerSec != (uint32_t)HostSampleRate) return format;
    format.samplesPerSec = (uint32_t)Host_SampleRate();
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
    return format;
}

uint32_t Player_OpenDevice(PlayerSession* session) {
    if (!session->Pool) return WaveErrorNoMemory;
    PlatformWaveFormat format = Format_AtEngineRate(g_player.PlaybackFormat);
    return Platform_WaveOutOpen(&session->Device, 0, &format, Player_DeviceCallback, (uintptr_t)session,
                                PlatformWaveCallbackFunction | PlatformWaveMapped);
}

void Player_DecideOpen(PlayerOpenState state) {
    g_player.OpenState.store(state);
    Platform_EventSet(g_player.OpenDecided);
}

void Player_ThreadMain(void*) {
    Platform_FpApplyDefault();
    Platform_EnsureMessageQueue();
    uint32_t threadId = Platform_CurrentThreadId();
    // Published by the thread itself, after its queue exists: a stop may post
    // to this id from now on.
    g_player.PlayerThreadId.store(threadId);
    PlayerSession session;
    session.Device = nullptr;
    session.Pool = Pool_Create();
    session.ThreadId = threadId;
    session.Returned.store(0);
    uint32_t result = Player_OpenDevice(&session);
    if (result != 0) {
        session.Device = nullptr;
        Player_DecideOpen(PlayerOpenFailed);
        ShowWaveOutError(result);
        Pool_Destroy(session.Pool);
        Player_ClearOwnState(nullptr, threadId);
        return;
    }
    g_player.WaveOutDevice.store(session.Device);
    Player_DecideOpen(PlayerOpenSucceeded);
    Player_SubmitBuffer(&session);
    Player_SubmitBuffer(&session);
    Player_RunMessageLoop(&session);
    Player_Shutdown(&session, threadId);
}

// ---- Start and stop (the caller's thread) ----

PlayerOpenState Player_AwaitOpen() {
    Platform_EventWait(g_player.OpenDecided, PlayerOpenWaitMilliseconds);
    return (PlayerOpenState)g_player.OpenState.load();
}

// True when no player thread is left; closes the handle of one that has ended.
bool Player_CloseEndedThread() {
    PlatformThread thread = g_player.PlayerThread.load();
    if (!thread) return true;
    if (!Platform_ThreadWait(thread, 0)) return false;
    Platform_ThreadClose(g_player.PlayerThread.exchange(nullptr));
    return true;
}

void Player_Start() {
    // Nothing to play before a format and fill function are set.
    if (!g_player.FillFunction.load()) {
        g_player.Playing = false;
        return;
    }
    // A player still running (or still starting) keeps its device.
    if (g_player.WaveOutDevice.load() || !Player_CloseEndedThread()) return;
    if (!g_player.OpenDecided) g_player.OpenDecided = Platform_EventCreate();
    if (!g_player.OpenDecided) {
        g_player.Playing = false;
        return;
    }
    g_player.OpenState.store(PlayerOpenPending);
    Platform_EventReset(g_player.OpenDecided);
    g_player.StopRequested.store(false);
    uint32_t threadId = 0;
    // The player thread holds the library: one unloaded while it plays stays
    // loaded, and playing, until a stop (the device cannot be closed from
    // inside the system's loader, where an unload would have to end it).
    PlatformThread thread = Platform_ThreadStartHoldingLibrary(Player_ThreadMain, nullptr, &threadId);
    if (!thread) {
        g_player.Playing = false;
        return;
    }
    g_player.PlayerThread.store(thread);
    // Returning only once the device is open (or refused) means a stop that
    // follows at once always finds a player to stop.
    if (Player_AwaitOpen() == PlayerOpenFailed) {
        // The thread shows the box and ends; waiting for it, as a stop would,
        // leaves no thread behind and lets a later start try again.
        g_player.Playing = false;
        thread = g_player.PlayerThread.exchange(nullptr);
        Platform_ThreadWait(thread, PlayerStopWaitMilliseconds);
        Platform_ThreadClose(thread);
    }
}

void Player_Stop() {
    // Posted whenever a player thread is known, so even one that is still
    // opening its device ends as soon as it reaches its loop.
    g_player.StopRequested.store(true);
    uint32_t threadId = g_player.PlayerThreadId.load();
    if (threadId != 0) Platform_PostThreadMessage(threadId, PlayerStopMessage, 0, 0);
    PlatformThread thread = g_player.PlayerThread.exchange(nullptr);
    if (!thread) return;
    Platform_ThreadWait(thread, PlayerStopWaitMilliseconds);
    Platform_ThreadClose(thread);
}

}  // namespace

void Player_InitSound(int32_t sampleRate, int32_t channels, int32_t bitsPerSample, int32_t startNow) {
    PlatformWaveFormat& format = g_player.PlaybackFormat;
    format.formatTag = WaveFormatPcm;
    format.channels = (uint16_t)channels;
    format.bitsPerSample = (uint16_t)bitsPerSample;
    format.blockAlign = (uint16_t)(((uint32_t)format.channels * format.bitsPerSample) / 8);
    format.samplesPerSec = (uint32_t)sampleRate;
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
    format.cbSize = 0;
    g_player.FillFunction.store(PlaybackRender);
    if ((uint8_t)startNow != 0) Player_SetPlaying(true);
}

bool Player_IsPlaying() { return g_player.Playing; }

void Player_SetPlaying(bool playing) {
    if (playing == g_player.Playing) return;
    g_player.Playing = playing;
    if (playing)
        Player_Start();
    else
        Player_Stop();
}

// Whole frames only are played and recorded; a block of no whole frame still
// runs the render passes, so its queued events are handed over.
int32_t PlaybackRender(void* block, int32_t byteCount) {
    if (!block || byteCount < 0) return 0;
    const int32_t wholeFrames = byteCount & ~3;
    if (!EngineLock_EnterIfReady()) {
        std::memset(block, 0, (size_t)byteCount);
        return wholeFrames;
    }
    // A fault inside a plug-in is absorbed by the render pass, so this path
    // always comes back here to leave the lock.
    if (Recording_IsLiveSilenced()) {
        std::memset(block, 0, (size_t)byteCount);
    } else {
        Recording_MixLiveBlock((int16_t*)block, byteCount);
    }
    EngineLock_Leave();
    return wholeFrames;
}

PlayerProbe Player_Probe() {
    PlayerProbe probe;
    probe.Format = g_player.PlaybackFormat;
    probe.FillInstalled = g_player.FillFunction.load() != nullptr;
    probe.Playing = g_player.Playing;
    probe.Device = g_player.WaveOutDevice.load();
    probe.Thread = g_player.PlayerThread.load();
    probe.ThreadId = g_player.PlayerThreadId.load();
    probe.PoolsAllocated = g_player.PoolsAllocated.load();
    probe.BuffersTaken = g_player.BuffersTaken.load();
    probe.FillsStarted = g_player.FillsStarted.load();
    probe.BuffersFilled = g_player.BuffersFilled.load();
    probe.OldestQueued = g_player.OldestQueued.load();
    probe.NoticesUnposted = g_player.NoticesUnposted.load();
    return probe;
}

void Player_SetErrorBox(PlayerErrorBoxProc box) { g_player.ErrorBox.store(box); }
