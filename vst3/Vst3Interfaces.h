// The VST 3 interfaces as this host speaks them: the records, calling
// convention, result codes, interface ids and method tables that cross the
// boundary between host and module. Written from the published module
// architecture and interface descriptions, as C-style tables: an interface
// pointer points at an object whose first word is its table. Only the
// interfaces and methods the adapter calls or serves are spelled out; a
// table holds every method up to the last one used, in published order.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// In 32-bit Windows code the called function removes its arguments from the stack, so a table
// entry or a host callback declared without this would leave the stack off after the call. 64-bit
// Windows has one ordinary convention, so there the macro is empty.
#define VST3_CALL __stdcall
#else
#define VST3_CALL
#endif

typedef int32_t Vst3Result;
typedef uint8_t Vst3Bool;
typedef char16_t Vst3Char;
// As a function parameter this array decays to a plain Vst3Char pointer, so callees can't see the
// limit of 128 units, terminator included. Each unit is two bytes, which makes the array 256 bytes
// in a record.
typedef Vst3Char Vst3String128[128];
typedef uint32_t Vst3ParamId;
typedef double Vst3ParamValue;
typedef uint64_t Vst3Speakers;

// Windows modules answer in COM's codes; the others in small numbers.
#if defined(_WIN32)
const Vst3Result Vst3NoInterface = (Vst3Result)0x80004002u;
// Compare results with this value instead of testing their sign. Vst3False is 1 on both platforms
// and is no success in the plain sense, and outside Windows the invalid-argument and
// not-implemented codes are positive too, while the Windows failure codes turn negative through
// the cast.
const Vst3Result Vst3Ok = 0;
const Vst3Result Vst3False = 1;
const Vst3Result Vst3InvalidArgument = (Vst3Result)0x80070057u;
const Vst3Result Vst3NotImplemented = (Vst3Result)0x80004001u;
#else
const Vst3Result Vst3NoInterface = -1;
const Vst3Result Vst3Ok = 0;
const Vst3Result Vst3False = 1;
const Vst3Result Vst3InvalidArgument = 2;
const Vst3Result Vst3NotImplemented = 3;
#endif

// An interface or class id. The published form is four 32-bit words; a
// Windows module keeps the first word and the two halves of the second in
// COM's GUID order (little-endian), every other module all four big-endian.
struct Vst3Uid {
    // Raw bytes in the order this platform's modules use. Ids are compared and passed on as 16
    // bytes, never reordered at run time.
    uint8_t bytes[16];
};

// The shift brings the wanted byte to the bottom and the cast drops everything above it:
// 0x22888DDB shifted by 8 is 0x22888D, which leaves 0x8D.
constexpr uint8_t Uid_Byte(uint32_t word, int shift) { return (uint8_t)(word >> shift); }

#if defined(_WIN32)
constexpr Vst3Uid Vst3_Uid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // With the first words of Vst3IidPluginBase, 0x22888DDB and 0x156E45AE, the bytes start DB 8D
    // 88 22 6E 15 AE 45. Each half of the second word is swapped within itself, and the last two
    // words stay big-endian.
    return Vst3Uid{{Uid_Byte(a, 0), Uid_Byte(a, 8), Uid_Byte(a, 16), Uid_Byte(a, 24), Uid_Byte(b, 16),
                    Uid_Byte(b, 24), Uid_Byte(b, 0), Uid_Byte(b, 8), Uid_Byte(c, 24), Uid_Byte(c, 16),
                    Uid_Byte(c, 8), Uid_Byte(c, 0), Uid_Byte(d, 24), Uid_Byte(d, 16), Uid_Byte(d, 8),
                    Uid_Byte(d, 0)}};
}
#else
constexpr Vst3Uid Vst3_Uid(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The same two words, 0x22888DDB and 0x156E45AE, come out here as 22 88 8D DB 15 6E 45 AE,
    // just as they are written.
    return Vst3Uid{{Uid_Byte(a, 24), Uid_Byte(a, 16), Uid_Byte(a, 8), Uid_Byte(a, 0), Uid_Byte(b, 24),
                    Uid_Byte(b, 16), Uid_Byte(b, 8), Uid_Byte(b, 0), Uid_Byte(c, 24), Uid_Byte(c, 16),
                    Uid_Byte(c, 8), Uid_Byte(c, 0), Uid_Byte(d, 24), Uid_Byte(d, 16), Uid_Byte(d, 8),
                    Uid_Byte(d, 0)}};
}
#endif

// The function is constexpr, so these ids are constants before any static constructor runs and can
// be used during start-up. This one has the same bytes in both orders, because its first two words
// are zero.
const Vst3Uid Vst3IidUnknown = Vst3_Uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
const Vst3Uid Vst3IidPluginBase = Vst3_Uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
const Vst3Uid Vst3IidPluginFactory = Vst3_Uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
const Vst3Uid Vst3IidPluginFactory2 = Vst3_Uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
const Vst3Uid Vst3IidPluginFactory3 = Vst3_Uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
const Vst3Uid Vst3IidComponent = Vst3_Uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
const Vst3Uid Vst3IidAudioProcessor = Vst3_Uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
const Vst3Uid Vst3IidEditController = Vst3_Uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
const Vst3Uid Vst3IidComponentHandler = Vst3_Uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
const Vst3Uid Vst3IidConnectionPoint = Vst3_Uid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
const Vst3Uid Vst3IidMessage = Vst3_Uid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
const Vst3Uid Vst3IidAttributeList = Vst3_Uid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
const Vst3Uid Vst3IidStream = Vst3_Uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
const Vst3Uid Vst3IidEventList = Vst3_Uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
const Vst3Uid Vst3IidParameterChanges = Vst3_Uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
const Vst3Uid Vst3IidParamValueQueue = Vst3_Uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
const Vst3Uid Vst3IidMidiMapping = Vst3_Uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
const Vst3Uid Vst3IidUnitInfo = Vst3_Uid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
const Vst3Uid Vst3IidPlugView = Vst3_Uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
const Vst3Uid Vst3IidPlugFrame = Vst3_Uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
const Vst3Uid Vst3IidRunLoop = Vst3_Uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
const Vst3Uid Vst3IidEventHandler = Vst3_Uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
const Vst3Uid Vst3IidTimerHandler = Vst3_Uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
const Vst3Uid Vst3IidHostApplication = Vst3_Uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

// ---- FUnknown: the first three entries of every table ----

#define VST3_UNKNOWN_METHODS                                                              \
    Vst3Result(VST3_CALL* queryInterface)(void* self, const uint8_t* iid, void** object); \
    uint32_t(VST3_CALL* addRef)(void* self);                                              \
    uint32_t(VST3_CALL* release)(void* self)

// The three methods are pasted in by a macro so that every table is one flat run of function
// pointers. A successful queryInterface hands the caller a reference that it must give back with
// release.
struct Vst3UnknownTable {
    VST3_UNKNOWN_METHODS;
};

// Any interface pointer: an object whose first word is its table.
struct Vst3Unknown {
    // One object may have several interface pointers, each with its own table. The self argument
    // must be the very pointer the table was read from; passing another interface of the same
    // object makes the callee work from the wrong address.
    const Vst3UnknownTable* table;
};

// ---- The module's factory ----

struct Vst3FactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

struct Vst3ClassInfo {
    // The module fills this in its own platform's byte order, so it goes back to createInstance
    // unchanged.
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};

// The first four fields repeat Vst3ClassInfo at the same offsets, and the additions start at byte
// 116.
struct Vst3ClassInfo2 {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// One table type stands for three interfaces. A plain factory's table ends after createInstance,
// so the later entries may be called only through a pointer that queryInterface returned for
// Vst3IidPluginFactory2 or Vst3IidPluginFactory3. On a shorter table they would read whatever
// memory follows it.
struct Vst3FactoryTable {
    VST3_UNKNOWN_METHODS;
    Vst3Result(VST3_CALL* getFactoryInfo)(void* self, Vst3FactoryInfo* info);
    int32_t(VST3_CALL* countClasses)(void* self);
    Vst3Result(VST3_CALL* getClassInfo)(void* self, int32_t index, Vst3ClassInfo* info);
    Vst3Result(VST3_CALL* createInstance)(void* self, const uint8_t* cid, const uint8_t* iid, void** object);
    // IPluginFactory2
    Vst3Result(VST3_CALL* getClassInfo2)(void* self, int32_t index, Vst3ClassInfo2* info);
    // IPluginFactory3
    Vst3Result(VST3_CALL* getClassInfoUnicode)(void* self, int32_t index, void* info);
    Vst3Result(VST3_CALL* setHostContext)(void* self, Vst3Unknown* context);
};

struct Vst3Factory {
    const Vst3FactoryTable* table;
};

const char Vst3AudioModuleCategory[] = "Audio Module Class";

// This export uses VST3_CALL, while the entry and exit functions below use the plain C convention.
// The factory it returns carries a reference, which Vst3Module_Release gives back before it runs
// the module's exit function.
typedef Vst3Factory*(VST3_CALL* Vst3GetFactoryProc)();
typedef bool (*Vst3ModuleEntryProc)(void* libraryHandle);  // Linux
typedef bool (*Vst3ModuleExitProc)();                      // Linux
typedef bool (*Vst3InitDllProc)();                         // Windows
typedef bool (*Vst3ExitDllProc)();                         // Windows

// ---- Streams ----

enum Vst3SeekMode : int32_t { Vst3SeekSet = 0, Vst3SeekCurrent = 1, Vst3SeekEnd = 2 };

struct Vst3StreamTable {
    VST3_UNKNOWN_METHODS;
    // The count may be smaller than the bytes asked for, so a reader advances by what done reports
    // and not by its request.
    Vst3Result(VST3_CALL* read)(void* self, void* buffer, int32_t bytes, int32_t* done);
    Vst3Result(VST3_CALL* write)(void* self, void* buffer, int32_t bytes, int32_t* done);
    Vst3Result(VST3_CALL* seek)(void* self, int64_t position, int32_t mode, int64_t* result);
    Vst3Result(VST3_CALL* tell)(void* self, int64_t* position);
};

// ---- The component and its processor ----

enum Vst3MediaType : int32_t { Vst3MediaAudio = 0, Vst3MediaEvent = 1 };
enum Vst3BusDirection : int32_t { Vst3BusInput = 0, Vst3BusOutput = 1 };

struct Vst3BusInfo {
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    // The name takes 256 of the record's 276 bytes: 12 before it and 8 after it.
    Vst3String128 name;
    int32_t busType;  // 0 main, 1 aux
    uint32_t flags;   // 1: active by default
};

// IPluginBase's two, then IComponent's.
struct Vst3ComponentTable {
    // Calls follow a life cycle: initialize first, then buses and setup, then setActive with 1,
    // and the reverse on the way down, with terminate before the last release.
    VST3_UNKNOWN_METHODS;
    Vst3Result(VST3_CALL* initialize)(void* self, Vst3Unknown* context);
    Vst3Result(VST3_CALL* terminate)(void* self);
    // Writes 16 bytes for the controller's class, which the factory can then create as a second
    // object. A component that is its own controller answers queryInterface for
    // Vst3IidEditController instead.
    Vst3Result(VST3_CALL* getControllerClassId)(void* self, uint8_t* cid);
    Vst3Result(VST3_CALL* setIoMode)(void* self, int32_t mode);
    int32_t(VST3_CALL* getBusCount)(void* self, int32_t type, int32_t direction);
    Vst3Result(VST3_CALL* getBusInfo)(void* self, int32_t type, int32_t direction, int32_t index, Vst3BusInfo* info);
    Vst3Result(VST3_CALL* getRoutingInfo)(void* self, void* in, void* out);
    Vst3Result(VST3_CALL* activateBus)(void* self, int32_t type, int32_t direction, int32_t index, Vst3Bool state);
    Vst3Result(VST3_CALL* setActive)(void* self, Vst3Bool state);
    // The stream arguments are typed as Vst3Unknown, but the callee calls them through
    // Vst3StreamTable, so the object passed must really have that table.
    Vst3Result(VST3_CALL* setState)(void* self, Vst3Unknown* stream);
    Vst3Result(VST3_CALL* getState)(void* self, Vst3Unknown* stream);
};

struct Vst3Component {
    const Vst3ComponentTable* table;
};

// Each speaker is one bit, so the number of set bits is the channel count: 3 has bits 0 and 1, two
// channels. Mono has a bit of its own and is not the left speaker alone.
const Vst3Speakers Vst3SpeakersMono = 1ull << 19;
const Vst3Speakers Vst3SpeakersStereo = 3;

struct Vst3ProcessSetup {
    int32_t processMode;  // 0 real time, 1 prefetch, 2 offline
    int32_t symbolicSampleSize;  // 0: 32-bit float
    // An upper limit for numSamples in every later process call. Larger host blocks have to be
    // split, since the processor sizes its buffers by this.
    int32_t maxSamplesPerBlock;
    double sampleRate;
};

struct Vst3AudioBuffers {
    int32_t numChannels;
    // Bit n marks channel n as silent, so with two channels 3 means both. The 64-bit type also
    // forces four bytes of padding after numChannels.
    uint64_t silenceFlags;
    // Points at numChannels pointers, each to at least numSamples floats. The float type holds
    // only while symbolicSampleSize is 0.
    float** channels;
};

struct Vst3ProcessContext {
    // A combination of Vst3ContextState bits that says which fields below may be read. Playing
    // with a valid tempo is 2 + 1024 = 1026; a field whose bit is clear must not be relied on.
    uint32_t state;
    double sampleRate;
    int64_t projectTimeSamples;
    int64_t systemTime;
    int64_t continuousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    uint8_t chordKeyNote;
    uint8_t chordRootNote;
    int16_t chordMask;
    int32_t smpteOffsetSubframes;
    uint32_t framesPerSecond;
    uint32_t frameRateFlags;
    int32_t samplesToNextClock;
};

enum Vst3ContextState : uint32_t {
    Vst3ContextPlaying = 1u << 1,
    Vst3ContextProjectTimeMusicValid = 1u << 9,
    Vst3ContextTempoValid = 1u << 10,
    Vst3ContextTimeSigValid = 1u << 13,
    Vst3ContextContinuousTimeValid = 1u << 17,
};

struct Vst3ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    // These two point at arrays with numInputs and numOutputs entries, one per bus and not one per
    // channel.
    Vst3AudioBuffers* inputs;
    Vst3AudioBuffers* outputs;
    // The parameter and event members are host objects behind the common pointer type:
    // Vst3ParameterChangesTable for the first two, Vst3EventListTable for the next two.
    Vst3Unknown* inputParameterChanges;
    Vst3Unknown* outputParameterChanges;
    Vst3Unknown* inputEvents;
    Vst3Unknown* outputEvents;
    Vst3ProcessContext* processContext;
};

struct Vst3AudioProcessorTable {
    VST3_UNKNOWN_METHODS;
    // One speaker mask per bus: a stereo effect with one input and one output passes 3 in each
    // array and a count of 1 for each.
    Vst3Result(VST3_CALL* setBusArrangements)(void* self, Vst3Speakers* inputs, int32_t numIns, Vst3Speakers* outputs,
                                              int32_t numOuts);
    Vst3Result(VST3_CALL* getBusArrangement)(void* self, int32_t direction, int32_t index, Vst3Speakers* arrangement);
    Vst3Result(VST3_CALL* canProcessSampleSize)(void* self, int32_t size);
    // This and getTailSamples return sample counts, not result codes, so they must not be compared
    // with Vst3Ok.
    uint32_t(VST3_CALL* getLatencySamples)(void* self);
    Vst3Result(VST3_CALL* setupProcessing)(void* self, Vst3ProcessSetup* setup);
    Vst3Result(VST3_CALL* setProcessing)(void* self, Vst3Bool state);
    Vst3Result(VST3_CALL* process)(void* self, Vst3ProcessData* data);
    uint32_t(VST3_CALL* getTailSamples)(void* self);
};

struct Vst3AudioProcessor {
    const Vst3AudioProcessorTable* table;
};

// ---- Events and parameter changes, served by the host ----

enum Vst3EventType : uint16_t {
    // The type decides which member of the event's union is valid: 0 noteOn, 1 noteOff, 3
    // polyPressure. Reading another member gives mixed-up fields.
    Vst3EventNoteOn = 0,
    Vst3EventNoteOff = 1,
    Vst3EventPolyPressure = 3,
};

struct Vst3NoteOn {
    int16_t channel;
    int16_t pitch;
    float tuning;
    float velocity;
    int32_t length;
    int32_t noteId;
};

// Not a shortened Vst3NoteOn: velocity is at byte 4 here and at byte 8 there, where tuning comes
// first. Convert between the two field by field, never by copying the bytes.
struct Vst3NoteOff {
    int16_t channel;
    int16_t pitch;
    float velocity;
    int32_t noteId;
    float tuning;
};

struct Vst3PolyPressure {
    int16_t channel;
    int16_t pitch;
    float pressure;
    int32_t noteId;
};

struct Vst3Event {
    int32_t busIndex;
    int32_t sampleOffset;
    double ppqPosition;
    uint16_t flags;  // 1: played live
    uint16_t type;
    union {
        Vst3NoteOn noteOn;
        Vst3NoteOff noteOff;
        Vst3PolyPressure polyPressure;
        // Sets the union's size. Note-on needs only 20 bytes, but a callee may copy a whole event;
        // 16 bytes plus a pointer, rounded up to eight-byte alignment, give 24, and with the union
        // at offset 24 the event is 48 bytes.
        struct {
            double spacer[2];
            void* pointer;
        } widest;  // the largest of the other kinds, which hold a pointer after 16 bytes at most
    };
};

struct Vst3EventListTable {
    VST3_UNKNOWN_METHODS;
    int32_t(VST3_CALL* getEventCount)(void* self);
    Vst3Result(VST3_CALL* getEvent)(void* self, int32_t index, Vst3Event* event);
    Vst3Result(VST3_CALL* addEvent)(void* self, Vst3Event* event);
};

// A queue holds the points of one parameter within one block, with sampleOffset counted from the
// block's start.
struct Vst3ParamValueQueueTable {
    VST3_UNKNOWN_METHODS;
    Vst3ParamId(VST3_CALL* getParameterId)(void* self);
    int32_t(VST3_CALL* getPointCount)(void* self);
    Vst3Result(VST3_CALL* getPoint)(void* self, int32_t index, int32_t* sampleOffset, Vst3ParamValue* value);
    Vst3Result(VST3_CALL* addPoint)(void* self, int32_t sampleOffset, Vst3ParamValue value, int32_t* index);
};

struct Vst3ParameterChangesTable {
    VST3_UNKNOWN_METHODS;
    int32_t(VST3_CALL* getParameterCount)(void* self);
    // The returned pointer is a queue to be called through Vst3ParamValueQueueTable. Valid indexes
    // run from 0 to getParameterCount minus 1.
    Vst3Unknown*(VST3_CALL* getParameterData)(void* self, int32_t index);
    Vst3Unknown*(VST3_CALL* addParameterData)(void* self, const Vst3ParamId* id, int32_t* index);
};

// ---- The edit controller ----

enum Vst3ParameterFlags : int32_t {
    // These are bits to be tested with a mask, since one parameter may carry several of them.
    Vst3ParamCanAutomate = 1 << 0,
    Vst3ParamReadOnly = 1 << 1,
    Vst3ParamIsList = 1 << 3,
    Vst3ParamHidden = 1 << 4,
    Vst3ParamIsProgramChange = 1 << 15,
    Vst3ParamIsBypass = 1 << 16,
};

struct Vst3ParameterInfo {
    Vst3ParamId id;
    Vst3String128 title;
    Vst3String128 shortTitle;
    Vst3String128 units;
    // The number of steps between values, not the number of values: 0 is continuous, 1 is a switch
    // with two states, and n gives n + 1 values.
    int32_t stepCount;
    Vst3ParamValue defaultNormalizedValue;
    int32_t unitId;
    int32_t flags;
};

struct Vst3EditControllerTable {
    VST3_UNKNOWN_METHODS;
    Vst3Result(VST3_CALL* initialize)(void* self, Vst3Unknown* context);
    Vst3Result(VST3_CALL* terminate)(void* self);
    // Takes the state the component wrote with its own getState, so that the controller shows the
    // same values. The controller's private state goes through setState and getState below.
    Vst3Result(VST3_CALL* setComponentState)(void* self, Vst3Unknown* stream);
    Vst3Result(VST3_CALL* setState)(void* self, Vst3Unknown* stream);
    Vst3Result(VST3_CALL* getState)(void* self, Vst3Unknown* stream);
    int32_t(VST3_CALL* getParameterCount)(void* self);
    Vst3Result(VST3_CALL* getParameterInfo)(void* self, int32_t index, Vst3ParameterInfo* info);
    // The callee writes up to a full Vst3String128, so the buffer must have 128 units even when a
    // short text is expected.
    Vst3Result(VST3_CALL* getParamStringByValue)(void* self, Vst3ParamId id, Vst3ParamValue value, Vst3Char* text);
    Vst3Result(VST3_CALL* getParamValueByString)(void* self, Vst3ParamId id, Vst3Char* text, Vst3ParamValue* value);
    Vst3ParamValue(VST3_CALL* normalizedParamToPlain)(void* self, Vst3ParamId id, Vst3ParamValue value);
    Vst3ParamValue(VST3_CALL* plainParamToNormalized)(void* self, Vst3ParamId id, Vst3ParamValue value);
    Vst3ParamValue(VST3_CALL* getParamNormalized)(void* self, Vst3ParamId id);
    // Changes only what the controller shows. The processor hears of a new value through
    // inputParameterChanges in the process data.
    Vst3Result(VST3_CALL* setParamNormalized)(void* self, Vst3ParamId id, Vst3ParamValue value);
    Vst3Result(VST3_CALL* setComponentHandler)(void* self, Vst3Unknown* handler);
    Vst3Unknown*(VST3_CALL* createView)(void* self, const char* name);
};

struct Vst3EditController {
    const Vst3EditControllerTable* table;
};

struct Vst3ComponentHandlerTable {
    VST3_UNKNOWN_METHODS;
    // The plug-in brackets a gesture with beginEdit and endEdit and sends any number of
    // performEdit calls between them, all with the same id.
    Vst3Result(VST3_CALL* beginEdit)(void* self, Vst3ParamId id);
    Vst3Result(VST3_CALL* performEdit)(void* self, Vst3ParamId id, Vst3ParamValue value);
    Vst3Result(VST3_CALL* endEdit)(void* self, Vst3ParamId id);
    Vst3Result(VST3_CALL* restartComponent)(void* self, int32_t flags);
};

enum Vst3RestartFlags : int32_t {
    // Several reasons can arrive in one restartComponent call, so test each bit: both of these
    // together are 4 + 32 = 36.
    Vst3RestartParamValuesChanged = 1 << 2,
    Vst3RestartMidiMappingChanged = 1 << 5,
};

// ---- Component and controller as two objects ----

struct Vst3ConnectionPointTable {
    VST3_UNKNOWN_METHODS;
    // A link is made in both directions, each point being given the other, and is undone with
    // disconnect before either object is released.
    Vst3Result(VST3_CALL* connect)(void* self, Vst3Unknown* other);
    Vst3Result(VST3_CALL* disconnect)(void* self, Vst3Unknown* other);
    Vst3Result(VST3_CALL* notify)(void* self, Vst3Unknown* message);
};

struct Vst3ConnectionPoint {
    const Vst3ConnectionPointTable* table;
};

struct Vst3MessageTable {
    VST3_UNKNOWN_METHODS;
    const char*(VST3_CALL* getMessageId)(void* self);
    void(VST3_CALL* setMessageId)(void* self, const char* id);
    Vst3Unknown*(VST3_CALL* getAttributes)(void* self);
};

struct Vst3AttributeListTable {
    VST3_UNKNOWN_METHODS;
    Vst3Result(VST3_CALL* setInt)(void* self, const char* id, int64_t value);
    Vst3Result(VST3_CALL* getInt)(void* self, const char* id, int64_t* value);
    Vst3Result(VST3_CALL* setFloat)(void* self, const char* id, double value);
    Vst3Result(VST3_CALL* getFloat)(void* self, const char* id, double* value);
    Vst3Result(VST3_CALL* setString)(void* self, const char* id, const Vst3Char* text);
    // The size is in bytes, not characters: a 128-unit buffer is passed as 256. Passing 128 would
    // cut the text at half the room.
    Vst3Result(VST3_CALL* getString)(void* self, const char* id, Vst3Char* text, uint32_t bytes);
    Vst3Result(VST3_CALL* setBinary)(void* self, const char* id, const void* data, uint32_t bytes);
    // Unlike getString, this hands out a pointer to the list's own data instead of filling a
    // buffer, so the data lasts no longer than the list's entry does.
    Vst3Result(VST3_CALL* getBinary)(void* self, const char* id, const void** data, uint32_t* bytes);
};

struct Vst3HostApplicationTable {
    VST3_UNKNOWN_METHODS;
    Vst3Result(VST3_CALL* getName)(void* self, Vst3Char* name);
    // Lets the plug-in ask the host for objects, such as a message or an attribute list, by the
    // ids above.
    Vst3Result(VST3_CALL* createInstance)(void* self, const uint8_t* cid, const uint8_t* iid, void** object);
};

// ---- MIDI controllers and programs ----

const int16_t Vst3ControllerAfterTouch = 128;
// MIDI's own controller numbers end at 127. Values above that let pitch bend and channel pressure
// use the same assignment query.
const int16_t Vst3ControllerPitchBend = 129;

struct Vst3MidiMappingTable {
    VST3_UNKNOWN_METHODS;
    // The id is meaningful only when the result is Vst3Ok; another result means that this
    // controller drives no parameter.
    Vst3Result(VST3_CALL* getMidiControllerAssignment)(void* self, int32_t busIndex, int16_t channel,
                                                       int16_t controller, Vst3ParamId* id);
};

struct Vst3MidiMapping {
    const Vst3MidiMappingTable* table;
};

struct Vst3UnitInfoRecord {
    int32_t id;
    int32_t parentUnitId;
    Vst3String128 name;
    // Links a unit to a list by the list's id. A program-change parameter leads to its names
    // through its unitId, then this field, then getProgramName.
    int32_t programListId;  // -1: none
};

struct Vst3ProgramListInfo {
    int32_t id;
    Vst3String128 name;
    int32_t programCount;
};

struct Vst3UnitInfoTable {
    VST3_UNKNOWN_METHODS;
    int32_t(VST3_CALL* getUnitCount)(void* self);
    Vst3Result(VST3_CALL* getUnitInfo)(void* self, int32_t index, Vst3UnitInfoRecord* info);
    int32_t(VST3_CALL* getProgramListCount)(void* self);
    Vst3Result(VST3_CALL* getProgramListInfo)(void* self, int32_t index, Vst3ProgramListInfo* info);
    // Takes the list's id, not its index in getProgramListInfo, while program is an index below
    // programCount. The name buffer needs the full 128 units.
    Vst3Result(VST3_CALL* getProgramName)(void* self, int32_t listId, int32_t program, Vst3Char* name);
};

struct Vst3UnitInfo {
    const Vst3UnitInfoTable* table;
};

// ---- The editor ----

struct Vst3ViewRect {
    // Edges, not sizes: the width is right minus left, so 10 and 410 give 400.
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct Vst3PlugViewTable {
    VST3_UNKNOWN_METHODS;
    Vst3Result(VST3_CALL* isPlatformTypeSupported)(void* self, const char* type);
    // The type string must match what parent holds, and is one of the strings named
    // Vst3PlatformWindow below. Call removed before the parent window is destroyed and before the
    // view's last release.
    Vst3Result(VST3_CALL* attached)(void* self, void* parent, const char* type);
    Vst3Result(VST3_CALL* removed)(void* self);
    Vst3Result(VST3_CALL* onWheel)(void* self, float distance);
    Vst3Result(VST3_CALL* onKeyDown)(void* self, Vst3Char key, int16_t keyCode, int16_t modifiers);
    Vst3Result(VST3_CALL* onKeyUp)(void* self, Vst3Char key, int16_t keyCode, int16_t modifiers);
    Vst3Result(VST3_CALL* getSize)(void* self, Vst3ViewRect* size);
    Vst3Result(VST3_CALL* onSize)(void* self, Vst3ViewRect* size);
    Vst3Result(VST3_CALL* onFocus)(void* self, Vst3Bool state);
    // Set before attached, since a view may ask for its frame or a new size while it is opening.
    Vst3Result(VST3_CALL* setFrame)(void* self, Vst3Unknown* frame);
    Vst3Result(VST3_CALL* canResize)(void* self);
    // The callee may alter the rectangle in place to the nearest size it accepts, so read it again
    // after the call.
    Vst3Result(VST3_CALL* checkSizeConstraint)(void* self, Vst3ViewRect* rect);
};

struct Vst3PlugView {
    const Vst3PlugViewTable* table;
};

struct Vst3PlugFrameTable {
    VST3_UNKNOWN_METHODS;
    // The plug-in asks and the host decides: the host resizes its own window and then tells the
    // view through onSize.
    Vst3Result(VST3_CALL* resizeView)(void* self, Vst3Unknown* view, Vst3ViewRect* size);
};

#if defined(_WIN32)
const char Vst3PlatformWindow[] = "HWND";
#else
// Here the parent passed to attached is an X11 window number carried in the pointer's value, not
// the address of anything.
const char Vst3PlatformWindow[] = "X11EmbedWindowID";
#endif

// Linux: the editor's timers and file descriptors, served from the host's
// idle calls.
struct Vst3RunLoopTable {
    VST3_UNKNOWN_METHODS;
    // The handler is called back through Vst3EventHandlerTable, and a timer's handler through
    // Vst3TimerHandlerTable. Its pointer is also the key for unregistering.
    Vst3Result(VST3_CALL* registerEventHandler)(void* self, Vst3Unknown* handler, int fd);
    Vst3Result(VST3_CALL* unregisterEventHandler)(void* self, Vst3Unknown* handler);
    Vst3Result(VST3_CALL* registerTimer)(void* self, Vst3Unknown* handler, uint64_t milliseconds);
    Vst3Result(VST3_CALL* unregisterTimer)(void* self, Vst3Unknown* handler);
};

struct Vst3EventHandlerTable {
    VST3_UNKNOWN_METHODS;
    void(VST3_CALL* onFdIsSet)(void* self, int fd);
};

struct Vst3TimerHandlerTable {
    VST3_UNKNOWN_METHODS;
    void(VST3_CALL* onTimer)(void* self);
};

// Sizes and offsets pinned, so a mismatch fails the build rather than a
// plug-in's memory.
static_assert(sizeof(Vst3ClassInfo) == 116, "PClassInfo");
// 116 bytes shared with the older record, 4 of flags, 128 of subcategories and three texts of 64
// make 440.
static_assert(sizeof(Vst3ClassInfo2) == 440, "PClassInfo2");
static_assert(sizeof(Vst3FactoryInfo) == 452, "PFactoryInfo");
static_assert(sizeof(Vst3BusInfo) == 276, "BusInfo");
static_assert(offsetof(Vst3ParameterInfo, stepCount) == 772, "ParameterInfo");
// The id and three 256-byte texts end at 772 and stepCount at 776, already a multiple of eight, so
// the double needs no padding.
static_assert(offsetof(Vst3ParameterInfo, defaultNormalizedValue) == 776, "ParameterInfo");
static_assert(sizeof(Vst3ParameterInfo) == 792, "ParameterInfo");
static_assert(sizeof(Vst3ProcessSetup) == 24, "ProcessSetup");
static_assert(sizeof(Vst3AudioBuffers) == 24, "AudioBusBuffers");
static_assert(sizeof(Vst3Event) == 48, "Event");
static_assert(offsetof(Vst3Event, type) == 18, "Event");
static_assert(offsetof(Vst3Event, noteOn) == 24, "Event");
static_assert(offsetof(Vst3ProcessContext, tempo) == 72, "ProcessContext");
static_assert(offsetof(Vst3ProcessContext, samplesToNextClock) == 104, "ProcessContext");
// The last field ends at byte 108, and the record is padded to 112 because it holds eight-byte
// members.
static_assert(sizeof(Vst3ProcessContext) == 112, "ProcessContext");
static_assert(sizeof(Vst3UnitInfoRecord) == 268, "UnitInfo");
static_assert(sizeof(Vst3ProgramListInfo) == 264, "ProgramListInfo");
#if UINTPTR_MAX == 0xFFFFFFFFu
// Five integers and seven pointers of four bytes each: 20 + 28 = 48, without padding.
static_assert(sizeof(Vst3ProcessData) == 48, "32-bit ProcessData");
#else
// The five integers end at 20 and are padded to 24 for the first pointer; seven pointers of eight
// bytes then bring it to 80.
static_assert(sizeof(Vst3ProcessData) == 80, "64-bit ProcessData");
#endif
