/*
 * Runs a jackd on its dummy driver for the tests and probes it with two JACK clients, one sending
 * MIDI messages and one recording stereo audio. The test's thread and the process callbacks meet
 * in JackProbe's atomics: a posted message is picked up by the sender's callback, which reports
 * the frame it went out on, and the listener's callback publishes its counts after the samples
 * they cover. Places in the recording are found from JACK frame times relative to CaptureStart, so
 * a sent message and the sound it causes are measured on one clock. The server is started first,
 * then the probe is opened and connected.
 */
#include "tests/JackSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

namespace {

std::atomic<int> g_serverCount{0};

// The condition is tried before the clock is looked at, so it gets at least one chance however
// short the time.
bool Wait_Until(double seconds, bool (*condition)(void*), void* context) {
    double deadline = Platform_NowSeconds() + seconds;
    while (!condition(context)) {
        if (Platform_NowSeconds() > deadline) return false;
        Platform_Sleep(2);
    }
    return true;
}

void Probe_SenderProcess(uint32_t frames, void* context) {
    JackProbe* probe = (JackProbe*)context;
    void* midi = PlatformJack_MidiBuffer(probe->MidiOut, frames);
    if (!midi) return;
    // Cleared in every period, sent or not: JACK does not empty a MIDI output buffer itself, and
    // an old event would go out again.
    PlatformJack_MidiClear(midi);
    uint32_t message = probe->PendingMessage.load(std::memory_order_acquire);
    if (message == 0) return;
    uint32_t offset = probe->PendingOffset.load(std::memory_order_relaxed);
    // An offset past the period is moved to its last frame, as an event must lie within the
    // buffer: 300 in a period of 256 becomes 255.
    if (offset >= frames) offset = frames - 1;
    uint8_t bytes[3] = {(uint8_t)message, (uint8_t)(message >> 8), (uint8_t)(message >> 16)};
    PlatformJack_MidiWrite(midi, offset, bytes, 3);
    // SentFrame and the cleared PendingMessage are both stored before the release on SendsDone.
    // Whoever sees the new count therefore sees the right frame, and can post the next message
    // without this callback wiping it.
    probe->SentFrame.store(PlatformJack_PeriodStartFrame(probe->Sender) + offset, std::memory_order_relaxed);
    probe->PendingMessage.store(0, std::memory_order_relaxed);
    probe->SendsDone.fetch_add(1, std::memory_order_release);
}

void Probe_ListenerProcess(uint32_t frames, void* context) {
    JackProbe* probe = (JackProbe*)context;
    const float* left = PlatformJack_AudioBuffer(probe->InLeft, frames);
    const float* right = PlatformJack_AudioBuffer(probe->InRight, frames);
    uint32_t start = PlatformJack_PeriodStartFrame(probe->Listener);
    if (!probe->CaptureStarted.load(std::memory_order_relaxed)) {
        // CaptureStart is a plain field, written once before the release below. Readers must see
        // CaptureStarted with an acquire before they use it.
        probe->CaptureStart = start;
        probe->CaptureStarted.store(true, std::memory_order_release);
    }
    // Unsigned subtraction stays right when JACK's 32-bit frame counter wraps. Left and Right are
    // filled by time, so a skipped period leaves its stretch at the initial zeros and later sound
    // keeps its true place.
    uint64_t index = (uint32_t)(start - probe->CaptureStart);
    for (uint32_t i = 0; i < frames && index + i < probe->Left.size(); ++i) {
        probe->Left[index + i] = left ? left[i] : 0.0f;
        probe->Right[index + i] = right ? right[i] : 0.0f;
    }
    // Published after the samples, so that a reader who sees the count can read everything below
    // it. It goes on growing once the buffers are full.
    probe->Captured.store(index + frames, std::memory_order_release);
    // The second recording joins the periods end to end, whatever frames they started on, so
    // skipped periods leave no gap. This callback is its only writer while running, hence the
    // relaxed load.
    uint64_t done = probe->InOrder.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frames && done + i < probe->InOrderLeft.size(); ++i) {
        probe->InOrderLeft[done + i] = left ? left[i] : 0.0f;
        probe->InOrderRight[done + i] = right ? right[i] : 0.0f;
    }
    probe->InOrder.store(done + frames, std::memory_order_release);
}

// Opens and closes a throwaway client: the server counts as ready once it accepts one. The unused
// argument is there to fit Wait_Until.
bool Client_CanOpen(void*) {
    char error[256];
    PlatformJackClient* client = PlatformJack_Open(nullptr, "orvane-probe-ready", nullptr, nullptr, error, sizeof error);
    if (!client) return false;
    PlatformJack_Close(client);
    return true;
}

}  // namespace

bool JackServer_Available() { return access("/usr/bin/jackd", X_OK) == 0; }

bool JackServer_Start(JackServer* server, uint32_t period, uint32_t rate, std::string* error, bool synchronous) {
    // The process id keeps test processes running side by side apart, the counter the servers
    // within one process.
    server->Name = "orvane-" + std::to_string(getpid()) + "-" + std::to_string(g_serverCount.fetch_add(1));
    std::string periodText = std::to_string(period), rateText = std::to_string(rate);
    pid_t pid = fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (synchronous)
            execl("/usr/bin/jackd", "jackd", "--no-realtime", "-S", "-n", server->Name.c_str(), "-d", "dummy", "-r",
                  rateText.c_str(), "-p", periodText.c_str(), (char*)nullptr);
        else
            execl("/usr/bin/jackd", "jackd", "--no-realtime", "-n", server->Name.c_str(), "-d", "dummy", "-r",
                  rateText.c_str(), "-p", periodText.c_str(), (char*)nullptr);
        // Reached only when execl fails. _exit leaves without running the parent's exit handlers
        // or flushing the child's copy of its buffered output. The parent notices through the wait
        // below running out.
        _exit(127);
    }
    server->Pid = (int)pid;
    // JACK clients of this process that name no server now go to this one, which the readiness
    // check below relies on. Starting another server redirects later clients to that one.
    setenv("JACK_DEFAULT_SERVER", server->Name.c_str(), 1);
    if (!Wait_Until(20.0, Client_CanOpen, nullptr)) {
        *error = "jackd -n " + server->Name + " did not answer within 20 s";
        JackServer_Stop(server);
        return false;
    }
    return true;
}

// Asks jackd to end, gives it 10 seconds, then kills it. The process is reaped either way, and Pid
// goes back to 0 so that a second call does nothing.
void JackServer_Stop(JackServer* server) {
    if (server->Pid <= 0) return;
    kill(server->Pid, SIGTERM);
    int status = 0;
    double deadline = Platform_NowSeconds() + 10.0;
    // With WNOHANG, 0 means the process still runs. Any other result ends the wait.
    while (waitpid(server->Pid, &status, WNOHANG) == 0) {
        if (Platform_NowSeconds() > deadline) {
            kill(server->Pid, SIGKILL);
            waitpid(server->Pid, &status, 0);
            break;
        }
        Platform_Sleep(5);
    }
    server->Pid = 0;
}

bool JackProbe_Open(JackProbe* probe, double seconds, std::string* error) {
    // Room for the given time at up to 192 kHz: 10 seconds make 1,920,000 samples a channel. The
    // buffers are sized before the clients are activated because the callback writes into them
    // without a lock.
    probe->Left.assign((size_t)(seconds * 192000.0), 0.0f);
    probe->Right.assign(probe->Left.size(), 0.0f);
    probe->InOrderLeft.assign(probe->Left.size(), 0.0f);
    probe->InOrderRight.assign(probe->Left.size(), 0.0f);
    probe->InOrder.store(0);
    probe->PendingMessage.store(0);
    probe->SendsDone.store(0);
    probe->CaptureStarted.store(false);
    probe->Captured.store(0);
    char text[512] = "";
    probe->Sender = PlatformJack_Open(nullptr, "probe-sender", Probe_SenderProcess, probe, text, sizeof text);
    probe->Listener = PlatformJack_Open(nullptr, "probe-listener", Probe_ListenerProcess, probe, text, sizeof text);
    if (!probe->Sender || !probe->Listener) {
        *error = text;
        JackProbe_Close(probe);
        return false;
    }
    probe->MidiOut = PlatformJack_RegisterPort(probe->Sender, "midi_out", PlatformJackMidi, true);
    probe->InLeft = PlatformJack_RegisterPort(probe->Listener, "in_left", PlatformJackAudio, false);
    probe->InRight = PlatformJack_RegisterPort(probe->Listener, "in_right", PlatformJackAudio, false);
    probe->Period = PlatformJack_BufferSize(probe->Sender);
    // Activation comes last: the callbacks use the ports and buffers as soon as they run.
    if (!probe->MidiOut || !probe->InLeft || !probe->InRight || !PlatformJack_Activate(probe->Sender) ||
        !PlatformJack_Activate(probe->Listener)) {
        *error = "the probe's ports or activation were refused";
        JackProbe_Close(probe);
        return false;
    }
    return true;
}

bool JackProbe_ConnectTo(JackProbe* probe, const char* client, double seconds) {
    std::string name = client;
    double deadline = Platform_NowSeconds() + seconds;
    bool midi = false, left = false, right = false;
    while (!(midi && left && right)) {
        if (Platform_NowSeconds() > deadline) return false;
        // Each connection is remembered once made, so a retry asks only for those still missing.
        // This lets the client under test register its ports at any point before the deadline.
        midi = midi || PlatformJack_Connect(probe->Sender, probe->MidiOut, (name + ":midi_in").c_str());
        left = left || PlatformJack_Connect(probe->Listener, probe->InLeft, (name + ":out_left").c_str());
        right = right || PlatformJack_Connect(probe->Listener, probe->InRight, (name + ":out_right").c_str());
        if (!(midi && left && right)) Platform_Sleep(5);
    }
    return true;
}

void JackProbe_Close(JackProbe* probe) {
    PlatformJack_Close(probe->Sender);
    PlatformJack_Close(probe->Listener);
    probe->Sender = nullptr;
    probe->Listener = nullptr;
}

bool JackProbe_Send(JackProbe* probe, uint8_t status, uint8_t data1, uint8_t data2, uint32_t offset,
                    uint32_t* frame) {
    // The count is read before the message is posted, or a quick callback could send it unnoticed.
    // There is one slot, so messages go one at a time, and the status byte must not be 0 with both
    // data bytes 0, as an all-zero word means nothing is waiting.
    uint32_t before = probe->SendsDone.load();
    probe->PendingOffset.store(offset);
    // Packed with the status lowest: 0x90, 0x3C, 0x64 become 0x643C90. The release makes the
    // offset stored above visible to the callback that takes the message.
    probe->PendingMessage.store((uint32_t)status | (uint32_t)data1 << 8 | (uint32_t)data2 << 16,
                                std::memory_order_release);
    double deadline = Platform_NowSeconds() + 5.0;
    while (probe->SendsDone.load(std::memory_order_acquire) == before) {
        if (Platform_NowSeconds() > deadline) return false;
        Platform_Sleep(1);
    }
    *frame = probe->SentFrame.load();
    return true;
}

int64_t JackProbe_IndexOf(const JackProbe* probe, uint32_t frame) {
    if (!probe->CaptureStarted.load(std::memory_order_acquire)) return -1;
    // The signed difference tells earlier from later across a counter wrap, for distances below
    // 2^31 frames. With a capture start of 1000, frame 1480 is index 480, while frame 900 gives
    // -100 and so -1.
    int32_t index = (int32_t)(frame - probe->CaptureStart);
    return index < 0 ? -1 : index;
}

bool JackProbe_WaitCaptured(JackProbe* probe, uint32_t frame, double seconds) {
    double deadline = Platform_NowSeconds() + seconds;
    for (;;) {
        int64_t index = JackProbe_IndexOf(probe, frame);
        // Captured is a count, so it must exceed the index: index 479 is there once 480 frames
        // are. The index is worked out anew each round, since the capture may not have begun yet.
        if (index >= 0 && probe->Captured.load(std::memory_order_acquire) > (uint64_t)index) return true;
        if (Platform_NowSeconds() > deadline) return false;
        Platform_Sleep(1);
    }
}

bool JackProbe_FindOnset(JackProbe* probe, uint32_t from, uint32_t span, float threshold, uint32_t* onset) {
    // Waits for the whole stretch first, so the scan reads only samples the callback has finished
    // writing.
    if (!JackProbe_WaitCaptured(probe, from + span, 10.0)) return false;
    int64_t start = JackProbe_IndexOf(probe, from);
    if (start < 0) return false;
    // The first frame with either channel above the threshold wins, and its distance from start is
    // added to from: start 4000, found at 4032 and from 5000 give 5032.
    for (int64_t i = start; i < start + span && i < (int64_t)probe->Left.size(); ++i) {
        if (std::fabs(probe->Left[(size_t)i]) > threshold || std::fabs(probe->Right[(size_t)i]) > threshold) {
            *onset = from + (uint32_t)(i - start);
            return true;
        }
    }
    return false;
}

bool JackProbe_AwaitQuiet(JackProbe* probe, float threshold) {
    const uint32_t Window = 4096;
    double deadline = Platform_NowSeconds() + 15.0;
    while (Platform_NowSeconds() < deadline) {
        uint32_t end = JackProbe_HeardUpTo(probe);
        uint32_t onset;
        // More than a window must have been recorded, or end - Window would lie before the capture
        // began. As end is one past the newest frame, the search waits for a further period before
        // it scans.
        if (probe->Captured.load(std::memory_order_acquire) > Window &&
            !JackProbe_FindOnset(probe, end - Window, Window, threshold, &onset))
            return true;
        Platform_Sleep(10);
    }
    return false;
}

// Silence here is exact: one sample other than zero in either channel fails it, with no threshold
// as in JackProbe_FindOnset.
bool JackProbe_Silent(JackProbe* probe, uint32_t from, uint32_t count) {
    if (!JackProbe_WaitCaptured(probe, from + count, 10.0)) return false;
    int64_t start = JackProbe_IndexOf(probe, from);
    if (start < 0) return false;
    for (int64_t i = start; i < start + count && i < (int64_t)probe->Left.size(); ++i)
        if (probe->Left[(size_t)i] != 0.0f || probe->Right[(size_t)i] != 0.0f) return false;
    return true;
}

// The frame just after the newest one recorded, in JACK's wrapping 32-bit time, or 0 before the
// first period.
uint32_t JackProbe_HeardUpTo(const JackProbe* probe) {
    if (!probe->CaptureStarted.load(std::memory_order_acquire)) return 0;
    return probe->CaptureStart + (uint32_t)probe->Captured.load(std::memory_order_acquire);
}

int64_t JackProbe_Xruns(const JackProbe* probe) { return PlatformJack_XrunCount(probe->Sender); }
