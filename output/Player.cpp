// The real-time player: a thread of its own keeps its rendered buffers (two
// by default) queued on the sound device and replaces each one the device
// hands back. The device is wave-out unless the caller chose another
// (output/PlayerDevice.h); the buffers are one period each.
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
//
// Live timing: each block's first frame is known (the frames rendered
// before it), and so is the device's own clock. With stamped timing an
// event the caller sends is due at the clock's frame when it arrives plus
// the player's lead: every frame up to there is already rendered or being
// rendered, as each buffer goes back to be refilled only once played.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/Host.h"
#include "host/LastError.h"
#include "host/Transport.h"
#include "output/Output.h"
#include "output/PlayerTesting.h"
#include "platform/Platform.h"
#include "render/Render.h"

const char PlayerErrorCaption[] = "\xB3\xF6\xB4\xED\xC0\xB2!";

namespace {

// A block holds a period of stereo 16-bit frames, whatever the device's format.
const int32_t PlayerBlockFrameBytes = 4;
const uint32_t PlayerStopMessage = 0x5000;
const uint32_t PlayerStopWaitMilliseconds = 5000;
const uint32_t PlayerOpenWaitMilliseconds = 5000;
// Lets the device play out what it holds before the reset cuts it off.
const uint32_t PlayerShutdownPauseMilliseconds = 35;
// The buffers queued, plus the one handed back while its successor is filled.
const int PlayerPoolMost = LiveBuffersMost + 1;
const uint32_t WaveErrorTextSize = 128;
const size_t OpenFailureSize = 256;
const size_t BufferAlignment = 16;
const uint32_t WaveErrorNoMemory = 7;
const uint16_t WaveFormatPcm = 1;

typedef int32_t (*PlayerFillProc)(void* block, int32_t byteCount);

struct PlayerBuffer {
    PlatformWaveHeader Header;
    bool Taken;        // out of the pool
    bool InFlight;     // handed to the device and not yet released
    int64_t Sequence;  // BuffersFilled when it was filled: the order queued
    int16_t* Data;     // one period, in the pool's storage
};

static_assert(PlayerPoolMost <= 32, "one bit of PlayerSession::Returned per buffer");

// The buffers of one player thread, and the storage of their blocks.
struct PlayerPool {
    PlayerBuffer Buffers[PlayerPoolMost];
    int Count;
    char* Storage;
};

// What one player thread owns; the device's callback gets its address.
struct PlayerSession {
    const PlayerDeviceOps* Ops;
    void* Device;
    PlayerPool* Pool;
    uint32_t ThreadId;
    LiveConfig Config;
    int32_t BlockBytes;
    // Device frames to block frames: the device's frame is blockAlign bytes.
    uint32_t DeviceFrameBytes;
    int64_t LeadFrames;  // from an event's stamp to its due frame
    int64_t NextFrame;   // the first frame of the next block to render
    uint32_t Rate;       // the device's, as opened
    PlatformRealTimeGrant RealTime;
    // Bit i: Pool[i] has come back from the device and waits to be finished.
    std::atomic<uint32_t> Returned;
};

// What the last player opened, under EngineLock: what VstHost_GetLiveInfo
// tells while it plays, and after.
struct PlayerFacts {
    LiveConfig Config;
    int32_t SampleRate;
    int32_t LatencyFrames;
    int32_t RealTime;
    PlayerDeviceStatus Status;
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
    // The open player's session, under EngineLock: for the stamp, the live
    // blocks and the facts. Null while none has its device open.
    PlayerSession* LiveSession;
    bool FactsKnown;
    PlayerFacts Facts;
    // The player thread's own: the first frame of the block it renders now.
    int64_t RenderingFrame;
    // Why the last open failed, and on which device, written before
    // OpenDecided is set.
    char OpenFailure[OpenFailureSize];
    char OpenFailedDevice[PlayerDeviceNameSize];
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

PlayerPool* Pool_Create(int count, int32_t blockBytes) {
    PlayerPool* pool = new (std::nothrow) PlayerPool();
    if (!pool) return nullptr;
    pool->Count = count;
    size_t stride = ((size_t)blockBytes + BufferAlignment - 1) / BufferAlignment * BufferAlignment;
    pool->Storage = new (std::nothrow) char[stride * (size_t)count + BufferAlignment]();
    if (!pool->Storage) {
        delete pool;
        return nullptr;
    }
    char* aligned = pool->Storage + (BufferAlignment - (uintptr_t)pool->Storage % BufferAlignment) % BufferAlignment;
    for (int i = 0; i < count; ++i) pool->Buffers[i].Data = (int16_t*)(aligned + stride * (size_t)i);
    g_player.PoolsAllocated.fetch_add(1);
    return pool;
}

void Pool_Destroy(PlayerPool* pool) {
    if (!pool) return;
    delete[] pool->Storage;
    delete pool;
    g_player.PoolsAllocated.fetch_sub(1);
}

PlayerBuffer* Pool_Take(PlayerPool* pool) {
    for (int i = 0; i < pool->Count; ++i) {
        PlayerBuffer* buffer = &pool->Buffers[i];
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
int Pool_IndexOf(const PlayerPool* pool, const PlatformWaveHeader* header) {
    for (int i = 0; i < pool->Count; ++i)
        if (&pool->Buffers[i].Header == header) return i;
    return -1;
}

// The oldest buffer still on the device, for a test to see that none is
// forgotten there; 0 when none is.
void Pool_PublishOldestQueued(const PlayerPool* pool) {
    int64_t oldest = 0;
    for (int i = 0; i < pool->Count; ++i) {
        const PlayerBuffer& buffer = pool->Buffers[i];
        if (buffer.InFlight && (oldest == 0 || buffer.Sequence < oldest)) oldest = buffer.Sequence;
    }
    g_player.OldestQueued.store(oldest);
}

// ---- The error box ----

void ShowPlayerError(const char* text) {
    PlayerErrorBoxProc box = g_player.ErrorBox.load();
    if (box)
        box(text, PlayerErrorCaption);
    else
        Platform_ShowErrorBox(text, PlayerErrorCaption);
    // A stop that came while the box was up may have lost its message.
    if (g_player.StopRequested.load())
        Platform_PostThreadMessage(Platform_CurrentThreadId(), PlayerStopMessage, 0, 0);
}

// The device's own words for a result code; a kind this build has not got
// is named.
void DeviceError_Text(const PlayerSession* session, uint32_t code, char* text, size_t size) {
    if (code == PlayerDeviceUnavailable) {
        char name[PlayerDeviceNameSize];
        PlayerDevice_Describe(&session->Config.Device, name, sizeof name);
        std::snprintf(text, size, "The sound device \"%s\" is not available in this build of the library.", name);
        return;
    }
    char own[WaveErrorTextSize] = {};
    session->Ops->ErrorText(code, own, WaveErrorTextSize);
    own[WaveErrorTextSize - 1] = '\0';
    std::snprintf(text, size, "%s", own);
}

void ShowDeviceError(const PlayerSession* session, uint32_t code) {
    if (code == 0) return;
    char text[OpenFailureSize];
    DeviceError_Text(session, code, text, sizeof text);
    ShowPlayerError(text);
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
    g_player.RenderingFrame = session->NextFrame;
    int32_t filled = fill ? fill(buffer->Data, session->BlockBytes) : 0;
    if (filled <= 0) {
        g_player.FillsStarted.fetch_sub(1);
        Pool_Release(buffer);
        return;
    }
    if (filled > session->BlockBytes) filled = session->BlockBytes;
    session->NextFrame += filled / PlayerBlockFrameBytes;
    buffer->Sequence = g_player.BuffersFilled.fetch_add(1) + 1;
    buffer->Header.data = (char*)buffer->Data;
    buffer->Header.bufferLength = (uint32_t)filled;
    ShowDeviceError(session, session->Ops->Prepare(session->Device, &buffer->Header));
    ShowDeviceError(session, session->Ops->Write(session->Device, &buffer->Header));
    // Also after a failed call: the stop releases it.
    buffer->InFlight = true;
    Pool_PublishOldestQueued(session->Pool);
}

void Player_FinishBuffer(PlayerSession* session, PlayerBuffer* finished) {
    finished->InFlight = false;
    ShowDeviceError(session, session->Ops->Unprepare(session->Device, &finished->Header));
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
            PlayerBuffer* buffers = session->Pool->Buffers;
            int oldest = -1;
            for (int i = 0; i < session->Pool->Count; ++i)
                if ((returned & (1u << i)) && (oldest < 0 || buffers[i].Sequence < buffers[oldest].Sequence))
                    oldest = i;
            if (oldest < 0) break;  // a mark of no buffer of this pool
            returned &= ~(1u << oldest);
            if (buffers[oldest].InFlight) Player_FinishBuffer(session, &buffers[oldest]);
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
    for (int i = 0; i < session->Pool->Count; ++i) {
        PlayerBuffer* buffer = &session->Pool->Buffers[i];
        if (!buffer->InFlight) continue;
        session->Ops->Unprepare(session->Device, &buffer->Header);
        Pool_Release(buffer);
    }
}

// ---- Live timing ----

// Under EngineLock (SendFixData holds it): the frame an event sent at
// sentAt with offset 0 is due at: the device's clock now, less what it ran
// while the event waited for the lock. None while silenced: the live
// player renders nothing then, and a silenced caller renders offline.
bool Player_Stamp(double sentAt, int64_t* due) {
    PlayerSession* session = g_player.LiveSession;
    if (!session || Recording_IsLiveSilenced()) return false;
    PlayerDeviceStatus status;
    if (!session->Ops->Status(session->Device, &status)) return false;
    double now = Platform_NowSeconds();
    int64_t consumed = (int64_t)(status.FramesConsumed * session->DeviceFrameBytes / PlayerBlockFrameBytes);
    double waited = sentAt > 0 && now > sentAt ? now - sentAt : 0.0;
    int64_t waitedFrames = (int64_t)(waited * session->Rate);
    *due = consumed - (waitedFrames < consumed ? waitedFrames : consumed) + session->LeadFrames;
    return true;
}

void Player_Publish(PlayerSession* session) {
    PlayerDeviceStatus status;
    std::memset(&status, 0, sizeof status);
    session->Ops->Status(session->Device, &status);
    session->LeadFrames = (int64_t)session->Config.PeriodFrames * session->Config.Buffers + status.LatencyFrames;
    EngineLock_Enter();
    g_player.LiveSession = session;
    g_player.FactsKnown = true;
    g_player.Facts.Config = session->Config;
    g_player.Facts.SampleRate = (int32_t)session->Rate;
    g_player.Facts.LatencyFrames = (int32_t)session->LeadFrames;
    g_player.Facts.RealTime = session->RealTime.kind;
    g_player.Facts.Status = status;
    MidiQueue_ResetLateEvents();
    if (session->Config.Timing == LiveTimingStamped) MidiQueue_SetLiveStamp(Player_Stamp);
    EngineLock_Leave();
}

// Before the device goes: no stamp may read its clock from here on, and the
// events still waiting for a block are handed to the next pass.
void Player_Unpublish(PlayerSession* session) {
    EngineLock_Enter();
    session->Ops->Status(session->Device, &g_player.Facts.Status);
    g_player.LiveSession = nullptr;
    MidiQueue_SetLiveStamp(nullptr);
    EngineLock_Leave();
}

// Clears what this thread published, unless a newer player has already
// replaced it.
void Player_ClearOwnState(void* device, uint32_t threadId) {
    if (device) g_player.WaveOutDevice.compare_exchange_strong(device, nullptr);
    g_player.PlayerThreadId.compare_exchange_strong(threadId, 0);
}

void Player_Shutdown(PlayerSession* session, uint32_t threadId) {
    Platform_Sleep(PlayerShutdownPauseMilliseconds);
    Player_Unpublish(session);
    session->Ops->Reset(session->Device);
    Player_ReleaseInFlight(session);
    session->Ops->Close(session->Device);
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
    session->Rate = format.samplesPerSec;
    return session->Ops->Open(&session->Device, &session->Config.Device, &format,
                              (uint32_t)session->Config.PeriodFrames, (uint32_t)session->Config.Buffers,
                              Player_DeviceCallback, (uintptr_t)session);
}

void Player_DecideOpen(PlayerOpenState state) {
    g_player.OpenState.store(state);
    Platform_EventSet(g_player.OpenDecided);
}

bool Player_SessionStart(PlayerSession* session, uint32_t threadId) {
    session->Config = Live_Resolve();
    session->Ops = PlayerDevice_Ops(session->Config.Device.Kind);
    session->Device = nullptr;
    session->BlockBytes = session->Config.PeriodFrames * PlayerBlockFrameBytes;
    session->Pool = Pool_Create(session->Config.Buffers + 1, session->BlockBytes);
    session->ThreadId = threadId;
    uint32_t frameBytes = g_player.PlaybackFormat.blockAlign;
    session->DeviceFrameBytes = frameBytes > 0 ? frameBytes : PlayerBlockFrameBytes;
    session->LeadFrames = 0;
    session->NextFrame = 0;
    session->Rate = g_player.PlaybackFormat.samplesPerSec;
    session->Returned.store(0);
    uint32_t result = Player_OpenDevice(session);
    if (result == 0) return true;
    session->Device = nullptr;
    DeviceError_Text(session, result, g_player.OpenFailure, sizeof g_player.OpenFailure);
    PlayerDevice_Describe(&session->Config.Device, g_player.OpenFailedDevice, sizeof g_player.OpenFailedDevice);
    Player_DecideOpen(PlayerOpenFailed);
    ShowPlayerError(g_player.OpenFailure);
    Pool_Destroy(session->Pool);
    Player_ClearOwnState(nullptr, threadId);
    return false;
}

void Player_ThreadMain(void*) {
    Platform_FpApplyDefault();
    Platform_EnsureMessageQueue();
    uint32_t threadId = Platform_CurrentThreadId();
    // Published by the thread itself, after its queue exists: a stop may post
    // to this id from now on.
    g_player.PlayerThreadId.store(threadId);
    PlayerSession session;
    session.RealTime = Platform_ThreadEnterRealTime();
    if (Player_SessionStart(&session, threadId)) {
        Player_Publish(&session);
        g_player.WaveOutDevice.store(session.Device);
        Player_DecideOpen(PlayerOpenSucceeded);
        for (int32_t i = 0; i < session.Config.Buffers; ++i) Player_SubmitBuffer(&session);
        Player_RunMessageLoop(&session);
        Player_Shutdown(&session, threadId);
    }
    Platform_ThreadLeaveRealTime(session.RealTime);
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
        LastError_Format("The sound device \"%s\" did not open: %s", g_player.OpenFailedDevice, g_player.OpenFailure);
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
        // The player's own blocks are live blocks: stamped events wait for theirs.
        bool live = g_player.LiveSession && Platform_CurrentThreadId() == g_player.PlayerThreadId.load();
        if (live) MidiQueue_BeginLiveBlock(g_player.RenderingFrame);
        Recording_MixLiveBlock((int16_t*)block, byteCount);
        if (live) MidiQueue_EndLiveBlock();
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

int32_t Player_GetOutputLatency() {
    EngineLock_Enter();
    int32_t latency = g_player.LiveSession ? (int32_t)g_player.LiveSession->LeadFrames : -1;
    EngineLock_Leave();
    if (latency >= 0) return latency;
    LiveConfig config = Live_Resolve();
    return config.PeriodFrames * config.Buffers;
}

int32_t Player_GetLiveInfo(OrvaneLiveInfo* info) {
    if (!info || info->Size < (int32_t)sizeof(OrvaneLiveInfo)) return 0;
    std::memset(info, 0, sizeof *info);
    info->Size = (int32_t)sizeof *info;
    EngineLock_Enter();
    bool playing = g_player.LiveSession != nullptr;
    EngineLock_Leave();
    // The settings are read (orvane.conf among them) only while no player plays.
    LiveConfig config = playing ? LiveConfig() : Live_Resolve();
    EngineLock_Enter();
    PlayerSession* session = g_player.LiveSession;
    if (session) {
        session->Ops->Status(session->Device, &g_player.Facts.Status);
        config = session->Config;
    }
    const PlayerFacts& facts = g_player.Facts;
    if (session) {
        info->SampleRate = facts.SampleRate;
        info->LatencyFrames = facts.LatencyFrames;
        int64_t due = 0;
        info->StampFrame = Player_Stamp(0.0, &due) ? due : 0;
    } else {
        info->SampleRate = (int32_t)g_player.PlaybackFormat.samplesPerSec;
        info->LatencyFrames = config.PeriodFrames * config.Buffers;
    }
    if (g_player.FactsKnown) {
        info->RealTime = facts.RealTime;
        info->Underruns = facts.Status.Underruns;
        info->FramesConsumed = (int64_t)facts.Status.FramesConsumed;
        info->DevicePeriodFrames = (int32_t)facts.Status.PeriodFrames;
        info->DeviceBufferFrames = (int32_t)facts.Status.BufferFrames;
        info->ThroughPlug = facts.Status.ThroughPlug ? 1 : 0;
        std::snprintf(info->Opened, sizeof info->Opened, "%s", facts.Status.Name);
    }
    info->Playing = session ? 1 : 0;
    EngineLock_Leave();
    info->Timing = config.Timing;
    info->PeriodFrames = config.PeriodFrames;
    info->Buffers = config.Buffers;
    info->LateEvents = MidiQueue_LateEvents();
    PlayerDevice_Describe(&config.Device, info->Device, sizeof info->Device);
    return 1;
}
