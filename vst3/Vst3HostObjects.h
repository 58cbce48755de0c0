// The objects a VST 3 host hands to a plug-in that do not depend on which
// plug-in it is: the host application (with its message and attribute
// objects), memory streams for state, and the event list and parameter
// changes of one process call. Each is a plain record whose first word is
// its method table, so a pointer to it is the interface pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vst3/Vst3Interfaces.h"

bool Vst3_UidIs(const uint8_t* iid, const Vst3Uid& uid);

// Calls an interface method through the object's table.
#define VST3_CALL_METHOD(object, method, ...) ((object)->table->method((object), ##__VA_ARGS__))

// The host application given to initialize() and the factory: its name,
// and the messages and attribute lists a plug-in makes for itself. Lives
// as long as the library.
Vst3Unknown* Vst3Host_Application();

// A stream over memory: reading a block the caller keeps, or writing into
// a vector the caller owns.
struct Vst3Stream {
    const Vst3StreamTable* table;
    const uint8_t* data;     // reading
    std::vector<uint8_t>* sink;  // writing
    size_t size;
    size_t position;
};
void Vst3Stream_ForReading(Vst3Stream* stream, const uint8_t* data, size_t size);
void Vst3Stream_ForWriting(Vst3Stream* stream, std::vector<uint8_t>* sink);
inline Vst3Unknown* Vst3Stream_Interface(Vst3Stream* stream) { return (Vst3Unknown*)stream; }

// The events of one process call, at most capacity of them.
struct Vst3EventList {
    const Vst3EventListTable* table;
    Vst3Event* events;
    int32_t count;
    int32_t capacity;
};
// False when memory for the events cannot be had.
bool Vst3EventList_Create(Vst3EventList* list, int32_t capacity);
void Vst3EventList_Destroy(Vst3EventList* list);
// False when the list is full.
bool Vst3EventList_Add(Vst3EventList* list, const Vst3Event& event);

// One parameter's changes in one process call.
const int32_t Vst3QueuePoints = 128;
struct Vst3ParamQueue {
    const Vst3ParamValueQueueTable* table;
    Vst3ParamId id;
    int32_t count;
    int32_t offsets[Vst3QueuePoints];
    double values[Vst3QueuePoints];
};
// A point at offset; one past the last point a queue holds replaces it, so
// the value the block ends on is kept.
void Vst3ParamQueue_Add(Vst3ParamQueue* queue, int32_t offset, double value);

// The parameter changes of one process call: up to a fixed number of
// parameters, each with a queue of its own from the pool.
const int32_t Vst3ChangedParameters = 64;
struct Vst3ParameterChanges {
    const Vst3ParameterChangesTable* table;
    int32_t count;
    Vst3ParamQueue queues[Vst3ChangedParameters];
};
void Vst3ParameterChanges_Init(Vst3ParameterChanges* changes);
// The queue of id, taken from the pool for it when it has none; null when
// the pool is spent.
Vst3ParamQueue* Vst3ParameterChanges_QueueOf(Vst3ParameterChanges* changes, Vst3ParamId id);
inline void Vst3ParameterChanges_Clear(Vst3ParameterChanges* changes) { changes->count = 0; }
