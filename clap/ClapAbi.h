// The CLAP plug-in interface as this host speaks it: the plain C records,
// ids and numbers that cross between host and plug-in, written from the
// interface's published description. Only what the adapter uses is here;
// sizes and offsets are pinned below so a mismatch fails the build.
#pragma once

#include <cstddef>
#include <cstdint>

// The interface's calling convention: the C one on every system.
#if defined(_WIN32) && !defined(_WIN64)
#define CLAP_CALL __cdecl
#else
#define CLAP_CALL
#endif

typedef uint32_t clap_id;
// The highest 32-bit value is set aside to mean "no id", for instance in in_place_pair when a port
// has no partner.
const clap_id ClapInvalidId = 0xFFFFFFFFu;
// These sizes are part of the binary layout. In a 64-bit clap_param_info, 16 bytes of id, flags
// and cookie plus 256 and 1024 put min_value at 1296; changing either size would move the fields
// behind it.
const size_t ClapNameSize = 256;
const size_t ClapPathSize = 1024;

// At 12 bytes, this leaves a 4-byte gap before the pointer that follows it in 64-bit records.
struct clap_version_t {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
// What the host declares it speaks; plug-ins of major version 1 are served.
const clap_version_t ClapHostVersion = {1, 2, 0};

// Declared ahead because the factory's functions take and return pointers to these records before
// they are defined.
struct clap_host;
struct clap_plugin;

// ---- Entry and factory ----

struct clap_plugin_entry {
    clap_version_t clap_version;
    bool(CLAP_CALL* init)(const char* plugin_path);
    void(CLAP_CALL* deinit)();
    // The result is untyped: the id asked for decides which record to cast it to.
    // ClapPluginFactoryId leads to a clap_plugin_factory, and null means the library has no such
    // factory.
    const void*(CLAP_CALL* get_factory)(const char* factory_id);
};

const char ClapEntrySymbol[] = "clap_entry";
const char ClapPluginFactoryId[] = "clap.plugin-factory";

// The strings belong to the plug-in library, so a host that wants them after unloading it has to
// copy them.
struct clap_plugin_descriptor {
    clap_version_t clap_version;
    // This is the string that create_plugin takes as plugin_id.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // null-terminated
};

// Features have to be compared by their characters, since the plug-in's list points to strings of
// its own.
const char ClapFeatureInstrument[] = "instrument";

// Descriptors are fetched by index, from 0 to the count minus 1, but a plug-in is created by its
// id. Each function takes the table itself as its first argument, as plain C has no object to call
// it on.
struct clap_plugin_factory {
    uint32_t(CLAP_CALL* get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor*(CLAP_CALL* get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                                    uint32_t index);
    const clap_plugin*(CLAP_CALL* create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                                 const char* plugin_id);
};

// ---- Events ----

struct clap_event_header {
    uint32_t size;
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

const uint16_t ClapCoreEventSpace = 0;
// The numbers have meaning only together with ClapCoreEventSpace; another space may use the same
// ones for other events. The 16-bit base type matches the header's type field.
enum ClapEventType : uint16_t {
    ClapEventNoteOn = 0,
    ClapEventNoteOff = 1,
    ClapEventParamValue = 5,
    ClapEventTransport = 9,
    ClapEventMidi = 10,
};
const uint32_t ClapEventIsLive = 1u << 0;

// A -1 in note_id, port_index, channel or key stands for "not given" or "any", which is why these
// fields are signed.
struct clap_event_note {
    clap_event_header header;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity;
};

struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    // An opaque pointer that the plug-in gave in clap_param_info and that is handed back with the
    // value. The host passes it on without looking into it.
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    // A plain value in the parameter's own range, between min_value and max_value, not one scaled
    // to 0 to 1.
    double value;
};

// The port index is unsigned here, unlike in note events, so it has no -1 for "any". Header, index
// and data come to 21 bytes, which alignment rounds up to 24.
struct clap_event_midi {
    clap_event_header header;
    uint16_t port_index;
    uint8_t data[3];
};

// Beats and seconds as fixed point with 31 fraction bits.
typedef int64_t clap_beattime;
typedef int64_t clap_sectime;
// Multiply by this to store a time and divide to read it back: 1.5 beats are stored as 3221225472.
// A double holds the factor exactly, as it is a power of two.
const double ClapTimeFactor = 2147483648.0;

// The first four bits say which fields of the transport event hold real values; the others give
// the transport's state. A playing transport that knows only its tempo has flags 1 + 16 = 17.
enum ClapTransportFlags : uint32_t {
    ClapTransportHasTempo = 1u << 0,
    ClapTransportHasBeatsTimeline = 1u << 1,
    ClapTransportHasSecondsTimeline = 1u << 2,
    ClapTransportHasTimeSignature = 1u << 3,
    ClapTransportIsPlaying = 1u << 4,
    ClapTransportIsRecording = 1u << 5,
    ClapTransportIsLoopActive = 1u << 6,
};

// The flags end at byte 20, so 4 bytes of padding bring the first 64-bit field to 24. Nine fields
// of 8 bytes then put bar_number at 96.
struct clap_event_transport {
    clap_event_header header;
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;
    double tempo_inc;
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
};

// The functions receive the list itself, and the list's owner finds its own data through ctx.
// Events have to be in order of time, and an index is valid only below size.
struct clap_input_events {
    void* ctx;
    uint32_t(CLAP_CALL* size)(const clap_input_events* list);
    const clap_event_header*(CLAP_CALL* get)(const clap_input_events* list, uint32_t index);
};

struct clap_output_events {
    void* ctx;
    // The receiver takes a copy, so the event need only live for the call. False means it was not
    // taken.
    bool(CLAP_CALL* try_push)(const clap_output_events* list, const clap_event_header* event);
};

// ---- Processing ----

struct clap_audio_buffer {
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;
};

// The pointers are lent for the length of one process call. transport may be null when the host
// has no transport to report, and steady_time is -1 when there is no running count.
struct clap_process {
    int64_t steady_time;
    uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

typedef int32_t clap_process_status;
// Zero is the failure, contrary to many C status codes, so a result must not be tested as "zero is
// fine".
const clap_process_status ClapProcessError = 0;

// ---- Plug-in and host ----

struct clap_plugin {
    const clap_plugin_descriptor* desc;
    void* plugin_data;
    bool(CLAP_CALL* init)(const clap_plugin* plugin);
    void(CLAP_CALL* destroy)(const clap_plugin* plugin);
    // Later process calls must keep frames_count within these limits, because a plug-in may size
    // its buffers from them here. Another sample rate or a larger block needs a deactivate first.
    bool(CLAP_CALL* activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                              uint32_t max_frames_count);
    void(CLAP_CALL* deactivate)(const clap_plugin* plugin);
    bool(CLAP_CALL* start_processing)(const clap_plugin* plugin);
    void(CLAP_CALL* stop_processing)(const clap_plugin* plugin);
    void(CLAP_CALL* reset)(const clap_plugin* plugin);
    clap_process_status(CLAP_CALL* process)(const clap_plugin* plugin, const clap_process* process);
    // Returns the table for an extension id, or null if the plug-in lacks it. The caller casts it
    // to the plug-in's record for that id.
    const void*(CLAP_CALL* get_extension)(const clap_plugin* plugin, const char* id);
    void(CLAP_CALL* on_main_thread)(const clap_plugin* plugin);
};

// The host fills this in, and the plug-in keeps the pointer it got from create_plugin, so the
// record and its strings must outlive the plug-in. host_data leads the callbacks back to the
// host's own object.
struct clap_host {
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void*(CLAP_CALL* get_extension)(const clap_host* host, const char* extension_id);
    void(CLAP_CALL* request_restart)(const clap_host* host);
    void(CLAP_CALL* request_process)(const clap_host* host);
    // Asks for a later call of the plug-in's on_main_thread; the work is not done inside this
    // call.
    void(CLAP_CALL* request_callback)(const clap_host* host);
};

// ---- Extensions: ids ----

const char ClapExtAudioPorts[] = "clap.audio-ports";
const char ClapExtNotePorts[] = "clap.note-ports";
// One id can name two tables, depending on which side is asked: the plug-in answers this one with
// clap_plugin_params, the host with clap_host_params.
const char ClapExtParams[] = "clap.params";
const char ClapExtState[] = "clap.state";
const char ClapExtGui[] = "clap.gui";
const char ClapExtLatency[] = "clap.latency";
const char ClapExtThreadCheck[] = "clap.thread-check";
const char ClapExtLog[] = "clap.log";
const char ClapExtTimerSupport[] = "clap.timer-support";
const char ClapExtPosixFdSupport[] = "clap.posix-fd-support";

// ---- Audio ports ----

struct clap_audio_port_info {
    clap_id id;
    char name[ClapNameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
};

// Ports are fetched by index and direction, so input 0 and output 0 are different ports. The id in
// the returned info is a separate number.
struct clap_plugin_audio_ports {
    uint32_t(CLAP_CALL* count)(const clap_plugin* plugin, bool is_input);
    bool(CLAP_CALL* get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

struct clap_host_audio_ports {
    bool(CLAP_CALL* is_rescan_flag_supported)(const clap_host* host, uint32_t flag);
    void(CLAP_CALL* rescan)(const clap_host* host, uint32_t flags);
};

// ---- Note ports ----

enum ClapNoteDialect : uint32_t {
    ClapNoteDialectClap = 1u << 0,
    ClapNoteDialectMidi = 1u << 1,
};

struct clap_note_port_info {
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[ClapNameSize];
};

struct clap_plugin_note_ports {
    uint32_t(CLAP_CALL* count)(const clap_plugin* plugin, bool is_input);
    bool(CLAP_CALL* get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_note_port_info* info);
};

struct clap_host_note_ports {
    uint32_t(CLAP_CALL* supported_dialects)(const clap_host* host);
    void(CLAP_CALL* rescan)(const clap_host* host, uint32_t flags);
};

// ---- Parameters ----

enum ClapParamFlags : uint32_t {
    // The jump from bit 0 to bit 3 belongs to the interface's numbering, so the values must not be
    // closed up.
    ClapParamIsStepped = 1u << 0,
    ClapParamIsReadonly = 1u << 3,
};

struct clap_param_info {
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[ClapNameSize];
    char module[ClapPathSize];
    double min_value;
    double max_value;
    double default_value;
};

// get_info takes an index from 0 to the count minus 1, while the other functions take the id found
// in clap_param_info. The two need not be equal, so passing one for the other can reach the wrong
// parameter.
struct clap_plugin_params {
    uint32_t(CLAP_CALL* count)(const clap_plugin* plugin);
    bool(CLAP_CALL* get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* info);
    bool(CLAP_CALL* get_value)(const clap_plugin* plugin, clap_id param_id, double* value);
    bool(CLAP_CALL* value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* buffer,
                                   uint32_t capacity);
    bool(CLAP_CALL* text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* text, double* value);
    // Carries parameter changes in both directions when no process call is there to do it, and
    // must not run at the same time as process.
    void(CLAP_CALL* flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

struct clap_host_params {
    void(CLAP_CALL* rescan)(const clap_host* host, uint32_t flags);
    void(CLAP_CALL* clear)(const clap_host* host, clap_id param_id, uint32_t flags);
    void(CLAP_CALL* request_flush)(const clap_host* host);
};

// ---- State ----

struct clap_ostream {
    void* ctx;
    // The result is the number of bytes taken, which may be less than size, or -1 on an error. A
    // writer has to go on with the rest until all is written.
    int64_t(CLAP_CALL* write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};

struct clap_istream {
    void* ctx;
    // A short count is no error, 0 means the end of the data and -1 a failure. A reader therefore
    // repeats the call until it gets 0 or has what it needs.
    int64_t(CLAP_CALL* read)(const clap_istream* stream, void* buffer, uint64_t size);
};

struct clap_plugin_state {
    bool(CLAP_CALL* save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool(CLAP_CALL* load)(const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_host_state {
    void(CLAP_CALL* mark_dirty)(const clap_host* host);
};

// ---- Editor ----

const char ClapWindowApiX11[] = "x11";
const char ClapWindowApiWin32[] = "win32";

// api says which union member is valid: with "x11" it is the window number, with "win32" the
// handle. Strings from the other side must be compared by content.
struct clap_window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// create comes before the calls that size, attach or show the editor, and destroy ends it. An
// embedded editor is given its window through set_parent, a floating one uses set_transient.
struct clap_plugin_gui {
    bool(CLAP_CALL* is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool(CLAP_CALL* get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool(CLAP_CALL* create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void(CLAP_CALL* destroy)(const clap_plugin* plugin);
    bool(CLAP_CALL* set_scale)(const clap_plugin* plugin, double scale);
    bool(CLAP_CALL* get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool(CLAP_CALL* can_resize)(const clap_plugin* plugin);
    bool(CLAP_CALL* get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // width and height go both ways: the plug-in changes the wanted size to one it can take, which
    // is then passed to set_size.
    bool(CLAP_CALL* adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool(CLAP_CALL* set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool(CLAP_CALL* set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool(CLAP_CALL* set_transient)(const clap_plugin* plugin, const clap_window* window);
    void(CLAP_CALL* suggest_title)(const clap_plugin* plugin, const char* title);
    bool(CLAP_CALL* show)(const clap_plugin* plugin);
    bool(CLAP_CALL* hide)(const clap_plugin* plugin);
};

struct clap_host_gui {
    void(CLAP_CALL* resize_hints_changed)(const clap_host* host);
    bool(CLAP_CALL* request_resize)(const clap_host* host, uint32_t width, uint32_t height);
    bool(CLAP_CALL* request_show)(const clap_host* host);
    bool(CLAP_CALL* request_hide)(const clap_host* host);
    void(CLAP_CALL* closed)(const clap_host* host, bool was_destroyed);
};

// ---- Latency ----

struct clap_plugin_latency {
    uint32_t(CLAP_CALL* get)(const clap_plugin* plugin);
};

struct clap_host_latency {
    void(CLAP_CALL* changed)(const clap_host* host);
};

// ---- The host's services ----

struct clap_host_thread_check {
    bool(CLAP_CALL* is_main_thread)(const clap_host* host);
    bool(CLAP_CALL* is_audio_thread)(const clap_host* host);
};

struct clap_host_log {
    void(CLAP_CALL* log)(const clap_host* host, int32_t severity, const char* message);
};

struct clap_plugin_timer_support {
    void(CLAP_CALL* on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support {
    // The host chooses the id and writes it to timer_id. The same id comes back in on_timer and is
    // needed to unregister the timer.
    bool(CLAP_CALL* register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool(CLAP_CALL* unregister_timer)(const clap_host* host, clap_id timer_id);
};

// Bits that can be combined, both when registering and in on_fd: reading with errors is 1 + 4 = 5.
enum ClapPosixFdFlags : uint32_t {
    ClapFdRead = 1u << 0,
    ClapFdWrite = 1u << 1,
    ClapFdError = 1u << 2,
};

struct clap_plugin_posix_fd_support {
    void(CLAP_CALL* on_fd)(const clap_plugin* plugin, int fd, uint32_t flags);
};

struct clap_host_posix_fd_support {
    bool(CLAP_CALL* register_fd)(const clap_host* host, int fd, uint32_t flags);
    bool(CLAP_CALL* modify_fd)(const clap_host* host, int fd, uint32_t flags);
    bool(CLAP_CALL* unregister_fd)(const clap_host* host, int fd);
};

static_assert(sizeof(clap_version_t) == 12, "three 32-bit numbers");
static_assert(sizeof(clap_event_header) == 16, "the event header is 16 bytes");
// The key ends at byte 26, which rounds up to 32 only where a double is aligned to 8. With 4-byte
// alignment velocity would land at 28 and the build would stop here.
static_assert(offsetof(clap_event_note, velocity) == 32, "the note's velocity after key and padding");
static_assert(sizeof(clap_event_midi) == 24, "port index and three bytes after the header, padded");
static_assert(offsetof(clap_event_transport, flags) == 16, "transport flags after the header");
static_assert(offsetof(clap_event_transport, song_pos_beats) == 24, "beat time aligned to 8");
static_assert(offsetof(clap_event_transport, bar_number) == 96, "bar number after the bar start");
static_assert(sizeof(clap_event_transport) == 104, "transport event size");
static_assert(sizeof(clap_audio_buffer) == 2 * sizeof(void*) + 16, "audio buffer");
static_assert(offsetof(clap_param_info, name) == 8 + sizeof(void*), "name after id, flags and cookie");
static_assert(offsetof(clap_param_info, min_value) == 1296, "ranges after the name and module");
static_assert(sizeof(clap_audio_port_info) == (sizeof(void*) == 8 ? 288 : 276), "audio port info");
static_assert(sizeof(clap_note_port_info) == 12 + ClapNameSize, "note port info");
#if UINTPTR_MAX == 0xFFFFFFFFu
// 12 bytes of version and three 4-byte pointers, with no gap between them.
static_assert(sizeof(clap_plugin_entry) == 24, "32-bit entry");
static_assert(sizeof(clap_host) == 12 + 9 * 4, "32-bit host record");
static_assert(sizeof(clap_process) == 40, "32-bit process record");
static_assert(offsetof(clap_event_param_value, value) == 40, "32-bit parameter value event");
#else
// The version's 12 bytes are padded to 16, then three 8-byte pointers follow.
static_assert(sizeof(clap_plugin_entry) == 40, "64-bit entry");
static_assert(offsetof(clap_host, host_data) == 16, "64-bit host record");
static_assert(sizeof(clap_host) == 88, "64-bit host record");
static_assert(sizeof(clap_process) == 64, "64-bit process record");
// The cookie is aligned to 24, so the key ends at 42 and the value moves up to 48. With a 4-byte
// cookie at 20 the key ends at 34, which gives the 40 above.
static_assert(offsetof(clap_event_param_value, value) == 48, "64-bit parameter value event");
#endif
