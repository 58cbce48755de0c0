// The host's side of the plug-in-independent VST 3 interfaces. The objects
// the adapter owns (streams, the process call's events and changes) count
// no references: they live as long as their owner, and a plug-in may only
// use them during the call it was handed them in. Messages and attribute
// lists are the plug-in's own, made and released by it.
#include "vst3/Vst3HostObjects.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Unknown is accepted beside the object's own id because each object is its own base interface:
// both queries can answer with the same pointer.
bool Iid_IsOneOf(const uint8_t* iid, const Vst3Uid& own) {
    return Vst3_UidIs(iid, Vst3IidUnknown) || Vst3_UidIs(iid, own);
}

// ---- Objects the owner keeps: no counting ----

uint32_t VST3_CALL Kept_AddRef(void*) { return 1; }
// Never reports 0, so a plug-in that releases one of these objects frees nothing; the owner alone
// decides when the memory goes.
uint32_t VST3_CALL Kept_Release(void*) { return 1; }

// The id is a template argument, so each method table gets a query function of its own while the
// body is written once. No count is raised on success, as these objects keep none.
template <const Vst3Uid* Own>
Vst3Result VST3_CALL Kept_Query(void* self, const uint8_t* iid, void** object) {
    if (!object) return Vst3InvalidArgument;
    *object = Iid_IsOneOf(iid, *Own) ? self : nullptr;
    // A null iid matches no id, so it ends here as an unsupported interface with *object set to
    // null.
    return *object ? Vst3Ok : Vst3NoInterface;
}

// ---- Streams ----

Vst3Result VST3_CALL Stream_Read(void* self, void* buffer, int32_t bytes, int32_t* done) {
    // The sink decides the mode: when it is set, reads come from the vector as it stands now,
    // otherwise from the caller's fixed block.
    Vst3Stream* stream = (Vst3Stream*)self;
    if (done) *done = 0;
    if (bytes < 0 || (!buffer && bytes > 0)) return Vst3InvalidArgument;
    const uint8_t* data = stream->sink ? stream->sink->data() : stream->data;
    size_t size = stream->sink ? stream->sink->size() : stream->size;
    // A seek may leave the position past the end; the test keeps the unsigned subtraction from
    // wrapping and gives 0 bytes left.
    size_t left = stream->position < size ? size - stream->position : 0;
    // With 10 bytes in the stream, the position at 8 and 4 asked for, left is 2, so 2 bytes are
    // copied and the position becomes 10. The next read gives 0 bytes and still succeeds.
    size_t count = (size_t)bytes < left ? (size_t)bytes : left;
    // Skipped for a count of 0, when buffer or data may be null.
    if (count > 0) std::memcpy(buffer, data + stream->position, count);
    stream->position += count;
    if (done) *done = (int32_t)count;
    // A short read is no failure: the count read tells the plug-in.
    return Vst3Ok;
}

Vst3Result VST3_CALL Stream_Write(void* self, void* buffer, int32_t bytes, int32_t* done) {
    Vst3Stream* stream = (Vst3Stream*)self;
    if (done) *done = 0;
    // A stream made for reading has no sink, so every write to it is refused here.
    if (!stream->sink || bytes < 0 || (!buffer && bytes > 0)) return Vst3InvalidArgument;
    try {
        // The vector only ever grows: writing 4 bytes at position 8 of 10 resizes it to 12, while
        // writing inside it overwrites in place. After a seek past the end, resize fills the gap
        // with zeros.
        if (stream->sink->size() < stream->position + (size_t)bytes) stream->sink->resize(stream->position + (size_t)bytes);
    } catch (const std::bad_alloc&) {
        // The exception must not cross into the plug-in. Position and *done are still untouched by
        // this write, so it counts as not having happened.
        return Vst3False;
    }
    if (bytes > 0) std::memcpy(stream->sink->data() + stream->position, buffer, (size_t)bytes);
    stream->position += (size_t)bytes;
    if (done) *done = bytes;
    return Vst3Ok;
}

Vst3Result VST3_CALL Stream_Seek(void* self, int64_t position, int32_t mode, int64_t* result) {
    Vst3Stream* stream = (Vst3Stream*)self;
    int64_t size = (int64_t)(stream->sink ? stream->sink->size() : stream->size);
    // An unknown mode also falls through to size here, but the next line rejects it before the
    // base is used.
    int64_t base = mode == Vst3SeekSet ? 0 : mode == Vst3SeekCurrent ? (int64_t)stream->position : size;
    // Landing before the start is refused, landing past the end is allowed. From the end of 10
    // bytes, -4 gives position 6 and -11 fails with the position unchanged.
    if (mode < Vst3SeekSet || mode > Vst3SeekEnd || base + position < 0) return Vst3InvalidArgument;
    stream->position = (size_t)(base + position);
    if (result) *result = (int64_t)stream->position;
    return Vst3Ok;
}

Vst3Result VST3_CALL Stream_Tell(void* self, int64_t* position) {
    if (!position) return Vst3InvalidArgument;
    *position = (int64_t)((Vst3Stream*)self)->position;
    return Vst3Ok;
}

// The entries are positional: their order must match the fields of the table type, since the
// plug-in calls through those slots.
const Vst3StreamTable StreamTable = {Kept_Query<&Vst3IidStream>, Kept_AddRef, Kept_Release,
                                     Stream_Read, Stream_Write, Stream_Seek, Stream_Tell};

// ---- Events ----

int32_t VST3_CALL Events_Count(void* self) { return ((Vst3EventList*)self)->count; }

Vst3Result VST3_CALL Events_Get(void* self, int32_t index, Vst3Event* event) {
    Vst3EventList* list = (Vst3EventList*)self;
    if (!event || index < 0 || index >= list->count) return Vst3InvalidArgument;
    *event = list->events[index];
    return Vst3Ok;
}

Vst3Result VST3_CALL Events_Add(void* self, Vst3Event* event) {
    if (!event) return Vst3InvalidArgument;
    // A full list refuses the event and the plug-in gets Vst3False; the events already held stay
    // as they are.
    return Vst3EventList_Add((Vst3EventList*)self, *event) ? Vst3Ok : Vst3False;
}

const Vst3EventListTable EventListTable = {Kept_Query<&Vst3IidEventList>, Kept_AddRef, Kept_Release,
                                           Events_Count, Events_Get, Events_Add};

// ---- Parameter changes ----

Vst3ParamId VST3_CALL Queue_Id(void* self) { return ((Vst3ParamQueue*)self)->id; }
int32_t VST3_CALL Queue_Count(void* self) { return ((Vst3ParamQueue*)self)->count; }

Vst3Result VST3_CALL Queue_Get(void* self, int32_t index, int32_t* offset, Vst3ParamValue* value) {
    Vst3ParamQueue* queue = (Vst3ParamQueue*)self;
    if (index < 0 || index >= queue->count || !offset || !value) return Vst3InvalidArgument;
    *offset = queue->offsets[index];
    *value = queue->values[index];
    return Vst3Ok;
}

Vst3Result VST3_CALL Queue_AddPoint(void* self, int32_t offset, Vst3ParamValue value, int32_t* index) {
    Vst3ParamQueue* queue = (Vst3ParamQueue*)self;
    Vst3ParamQueue_Add(queue, offset, value);
    // The point just added is at count - 1 even when the queue was full: Vst3ParamQueue_Add then
    // overwrites the last slot, so the index reported is 127 again.
    if (index) *index = queue->count - 1;
    return Vst3Ok;
}

const Vst3ParamValueQueueTable QueueTable = {Kept_Query<&Vst3IidParamValueQueue>, Kept_AddRef, Kept_Release,
                                             Queue_Id, Queue_Count, Queue_Get, Queue_AddPoint};

int32_t VST3_CALL Changes_Count(void* self) { return ((Vst3ParameterChanges*)self)->count; }

Vst3Unknown* VST3_CALL Changes_Data(void* self, int32_t index) {
    Vst3ParameterChanges* changes = (Vst3ParameterChanges*)self;
    if (index < 0 || index >= changes->count) return nullptr;
    // The pointer leads into the pool inside changes, so it is good only as long as that record,
    // and Vst3ParameterChanges_Clear lets the queue be handed out for another parameter.
    return (Vst3Unknown*)&changes->queues[index];
}

Vst3Unknown* VST3_CALL Changes_Add(void* self, const Vst3ParamId* id, int32_t* index) {
    Vst3ParameterChanges* changes = (Vst3ParameterChanges*)self;
    if (!id) return nullptr;
    Vst3ParamQueue* queue = Vst3ParameterChanges_QueueOf(changes, *id);
    // The queue's place in the pool is its index, the same one Changes_Data takes: the third queue
    // in use gives 2. When the pool is spent, index is left unwritten.
    if (queue && index) *index = (int32_t)(queue - changes->queues);
    return (Vst3Unknown*)queue;
}

const Vst3ParameterChangesTable ChangesTable = {Kept_Query<&Vst3IidParameterChanges>, Kept_AddRef, Kept_Release,
                                                Changes_Count, Changes_Data, Changes_Add};

// ---- Attribute lists and messages: the plug-in's, counted ----

struct Attribute {
    std::string id;
    int kind;  // 0 integer, 1 float, 2 text, 3 binary
    int64_t integer;
    double number;
    std::u16string text;
    std::vector<uint8_t> binary;
};

// The table must stay the first member, as the plug-in treats a pointer to the list as the
// interface pointer.
struct AttributeList {
    const Vst3AttributeListTable* table;
    // Atomic, so that releases from several threads still see exactly one drop to zero.
    std::atomic<uint32_t> references;
    std::vector<Attribute> attributes;
};

struct Message {
    const Vst3MessageTable* table;
    std::atomic<uint32_t> references;
    std::string id;
    // The message holds one reference to this list, given back in Message_Free.
    AttributeList* attributes;
};

Attribute* Attribute_Find(AttributeList* list, const char* id) {
    for (Attribute& attribute : list->attributes)
        if (attribute.id == id) return &attribute;
    return nullptr;
}

// The attribute of that id, made when it is new; null without memory.
Attribute* Attribute_Set(AttributeList* list, const char* id, int kind) {
    if (!id) return nullptr;
    // Both the search-and-insert and the copy of id into a string may allocate; the catch turns
    // that into null, which the setters report as Vst3False.
    try {
        Attribute* attribute = Attribute_Find(list, id);
        if (!attribute) {
            list->attributes.push_back(Attribute{id, kind, 0, 0.0, {}, {}});
            // push_back may move the whole array, so a pointer from an earlier Attribute_Set or
            // Attribute_Find must not be kept across this call.
            attribute = &list->attributes.back();
        }
        // Setting an id again with another type replaces its kind: after SetInt and then SetFloat
        // on one id, GetInt fails and GetFloat succeeds.
        attribute->kind = kind;
        return attribute;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Attribute* Attribute_Get(void* self, const char* id, int kind) {
    Attribute* attribute = id ? Attribute_Find((AttributeList*)self, id) : nullptr;
    // The stored kind must match exactly; no integer is converted to a float or the reverse.
    return attribute && attribute->kind == kind ? attribute : nullptr;
}

template <typename Counted>
uint32_t VST3_CALL Counted_AddRef(void* self) {
    return ++((Counted*)self)->references;
}

void Attributes_Free(AttributeList* list) { delete list; }
void Message_Free(Message* message) {
    // Released through its table rather than deleted, so a list the plug-in has taken its own
    // reference to outlives the message.
    if (message->attributes) message->attributes->table->release(message->attributes);
    delete message;
}

uint32_t VST3_CALL Attributes_Release(void* self) {
    AttributeList* list = (AttributeList*)self;
    // The result of the decrement is kept in left: once another thread may hold the last
    // reference, the object must not be read again to learn the count.
    uint32_t left = --list->references;
    if (left == 0) Attributes_Free(list);
    return left;
}

uint32_t VST3_CALL Message_Release(void* self) {
    Message* message = (Message*)self;
    uint32_t left = --message->references;
    if (left == 0) Message_Free(message);
    return left;
}

template <typename Counted, const Vst3Uid* Own>
Vst3Result VST3_CALL Counted_Query(void* self, const uint8_t* iid, void** object) {
    if (!object) return Vst3InvalidArgument;
    *object = Iid_IsOneOf(iid, *Own) ? self : nullptr;
    if (!*object) return Vst3NoInterface;
    // The pointer handed out carries a reference of its own, which the caller must release.
    ++((Counted*)self)->references;
    return Vst3Ok;
}

Vst3Result VST3_CALL Attributes_SetInt(void* self, const char* id, int64_t value) {
    Attribute* attribute = Attribute_Set((AttributeList*)self, id, 0);
    if (!attribute) return Vst3False;
    attribute->integer = value;
    return Vst3Ok;
}

Vst3Result VST3_CALL Attributes_GetInt(void* self, const char* id, int64_t* value) {
    Attribute* attribute = Attribute_Get(self, id, 0);
    if (!attribute || !value) return Vst3False;
    *value = attribute->integer;
    return Vst3Ok;
}

Vst3Result VST3_CALL Attributes_SetFloat(void* self, const char* id, double value) {
    Attribute* attribute = Attribute_Set((AttributeList*)self, id, 1);
    if (!attribute) return Vst3False;
    attribute->number = value;
    return Vst3Ok;
}

Vst3Result VST3_CALL Attributes_GetFloat(void* self, const char* id, double* value) {
    Attribute* attribute = Attribute_Get(self, id, 1);
    if (!attribute || !value) return Vst3False;
    *value = attribute->number;
    return Vst3Ok;
}

Vst3Result VST3_CALL Attributes_SetString(void* self, const char* id, const Vst3Char* text) {
    Attribute* attribute = Attribute_Set((AttributeList*)self, id, 2);
    if (!attribute || !text) return Vst3False;
    try {
        attribute->text = text;
    } catch (const std::bad_alloc&) {
        return Vst3False;
    }
    return Vst3Ok;
}

Vst3Result VST3_CALL Attributes_GetString(void* self, const char* id, Vst3Char* text, uint32_t bytes) {
    Attribute* attribute = Attribute_Get(self, id, 2);
    // The size comes in bytes, the text in 16-bit units: 10 bytes give room for 5, that is 4
    // characters and the terminator. A room of 0 is refused below, as room - 1 would wrap.
    size_t room = bytes / sizeof(Vst3Char);
    if (!attribute || !text || room == 0) return Vst3False;
    // Text that does not fit is cut short, still terminated, and reported as success.
    size_t length = attribute->text.size() < room - 1 ? attribute->text.size() : room - 1;
    std::memcpy(text, attribute->text.data(), length * sizeof(Vst3Char));
    text[length] = 0;
    return Vst3Ok;
}

Vst3Result VST3_CALL Attributes_SetBinary(void* self, const char* id, const void* data, uint32_t bytes) {
    Attribute* attribute = Attribute_Set((AttributeList*)self, id, 3);
    if (!attribute || (!data && bytes > 0)) return Vst3False;
    try {
        // The bytes are copied, so the caller's block is free to go once the call returns.
        attribute->binary.assign((const uint8_t*)data, (const uint8_t*)data + bytes);
    } catch (const std::bad_alloc&) {
        return Vst3False;
    }
    return Vst3Ok;
}

// Hands out a pointer into the attribute's own storage, not a copy. It holds until that id is
// given new binary data or the list is freed.
Vst3Result VST3_CALL Attributes_GetBinary(void* self, const char* id, const void** data, uint32_t* bytes) {
    Attribute* attribute = Attribute_Get(self, id, 3);
    if (!attribute || !data || !bytes) return Vst3False;
    *data = attribute->binary.data();
    *bytes = (uint32_t)attribute->binary.size();
    return Vst3Ok;
}

const Vst3AttributeListTable AttributeListTable = {
    Counted_Query<AttributeList, &Vst3IidAttributeList>, Counted_AddRef<AttributeList>, Attributes_Release,
    Attributes_SetInt, Attributes_GetInt, Attributes_SetFloat, Attributes_GetFloat, Attributes_SetString,
    Attributes_GetString, Attributes_SetBinary, Attributes_GetBinary};

// The text belongs to the message: the pointer is good until the id is set again or the message is
// freed.
const char* VST3_CALL Message_GetId(void* self) { return ((Message*)self)->id.c_str(); }

void VST3_CALL Message_SetId(void* self, const char* id) {
    // The method has no result to report a failure with, so when memory runs out the message keeps
    // its former id.
    try {
        ((Message*)self)->id = id ? id : "";
    } catch (const std::bad_alloc&) {
    }
}

// Lends the list without raising its count; a caller that wants it beyond the message's life must
// add a reference.
Vst3Unknown* VST3_CALL Message_Attributes(void* self) { return (Vst3Unknown*)((Message*)self)->attributes; }

const Vst3MessageTable MessageTable = {Counted_Query<Message, &Vst3IidMessage>, Counted_AddRef<Message>,
                                       Message_Release, Message_GetId, Message_SetId, Message_Attributes};

AttributeList* AttributeList_Create() {
    AttributeList* list = new (std::nothrow) AttributeList();
    if (list) {
        list->table = &AttributeListTable;
        // The first reference belongs to whoever asked for the object, so one release with no
        // other references frees it.
        list->references = 1;
    }
    return list;
}

Message* Message_Create() {
    Message* message = new (std::nothrow) Message();
    if (!message) return nullptr;
    message->table = &MessageTable;
    message->references = 1;
    message->attributes = AttributeList_Create();
    if (message->attributes) return message;
    // Plain delete is enough here, as there is no attribute list to give back.
    delete message;
    return nullptr;
}

// ---- The host application ----

const char16_t HostName[] = u"Orvane";

Vst3Result VST3_CALL Application_GetName(void*, Vst3Char* name) {
    if (!name) return Vst3InvalidArgument;
    // sizeof takes in the terminating zero, so the name arrives terminated; the caller's buffer
    // must have room for the whole array.
    std::memcpy(name, HostName, sizeof HostName);
    return Vst3Ok;
}

// The class id is ignored and the interface id alone picks the object. The new object already
// counts one reference for the caller, so none is added. Running out of memory gives the same
// result as an unknown id.
Vst3Result VST3_CALL Application_Create(void*, const uint8_t*, const uint8_t* iid, void** object) {
    if (!object) return Vst3InvalidArgument;
    *object = nullptr;
    if (Vst3_UidIs(iid, Vst3IidMessage)) *object = Message_Create();
    if (Vst3_UidIs(iid, Vst3IidAttributeList)) *object = AttributeList_Create();
    return *object ? Vst3Ok : Vst3NoInterface;
}

const Vst3HostApplicationTable ApplicationTable = {Kept_Query<&Vst3IidHostApplication>, Kept_AddRef, Kept_Release,
                                                   Application_GetName, Application_Create};

struct Application {
    const Vst3HostApplicationTable* table;
};

Application g_application = {&ApplicationTable};

}  // namespace

bool Vst3_UidIs(const uint8_t* iid, const Vst3Uid& uid) {
    // A null iid equals nothing, which lets the query methods pass on the plug-in's pointer
    // unchecked.
    return iid && std::memcmp(iid, uid.bytes, sizeof uid.bytes) == 0;
}

Vst3Unknown* Vst3Host_Application() { return (Vst3Unknown*)&g_application; }

// The block is not copied and must outlive the stream's use. The null sink is what makes the
// stream read-only.
void Vst3Stream_ForReading(Vst3Stream* stream, const uint8_t* data, size_t size) {
    *stream = Vst3Stream{&StreamTable, data, nullptr, size, 0};
}

// What the vector already holds is not cleared: writing starts at position 0 and overwrites it.
// The size of 0 goes unused, because the methods ask the sink for its current size.
void Vst3Stream_ForWriting(Vst3Stream* stream, std::vector<uint8_t>* sink) {
    *stream = Vst3Stream{&StreamTable, nullptr, sink, 0, 0};
}

// Earlier events are not freed here, so a list in use must be destroyed before it is created
// again.
bool Vst3EventList_Create(Vst3EventList* list, int32_t capacity) {
    list->table = &EventListTable;
    list->events = new (std::nothrow) Vst3Event[(size_t)capacity];
    list->count = 0;
    // After a failed allocation the capacity is 0, so Vst3EventList_Add refuses every event
    // instead of writing through null.
    list->capacity = list->events ? capacity : 0;
    return list->events != nullptr;
}

// Leaves an empty list that takes no events, and destroying it a second time does no harm.
void Vst3EventList_Destroy(Vst3EventList* list) {
    delete[] list->events;
    list->events = nullptr;
    list->capacity = 0;
    list->count = 0;
}

bool Vst3EventList_Add(Vst3EventList* list, const Vst3Event& event) {
    if (list->count >= list->capacity) return false;
    list->events[list->count++] = event;
    return true;
}

void Vst3ParamQueue_Add(Vst3ParamQueue* queue, int32_t offset, double value) {
    // The 128th point goes to slot 127 and brings the count to 128; a 129th goes to slot 127 again
    // and the count stays.
    int32_t at = queue->count < Vst3QueuePoints ? queue->count++ : Vst3QueuePoints - 1;
    queue->offsets[at] = offset;
    queue->values[at] = value;
}

void Vst3ParameterChanges_Init(Vst3ParameterChanges* changes) {
    changes->table = &ChangesTable;
    changes->count = 0;
    // Every queue in the pool gets its table once, up front. Vst3ParameterChanges_QueueOf does not
    // set it, so this must run before any queue is handed out; clearing the changes leaves the
    // tables in place.
    for (Vst3ParamQueue& queue : changes->queues) queue.table = &QueueTable;
}

// Searches only the first count queues, since those beyond may still carry ids from an earlier
// call. One parameter thus has at most one queue per call.
Vst3ParamQueue* Vst3ParameterChanges_QueueOf(Vst3ParameterChanges* changes, Vst3ParamId id) {
    for (int32_t k = 0; k < changes->count; ++k)
        if (changes->queues[k].id == id) return &changes->queues[k];
    if (changes->count >= Vst3ChangedParameters) return nullptr;
    Vst3ParamQueue* queue = &changes->queues[changes->count++];
    queue->id = id;
    // A reused queue still holds its old count, so it is reset here; the old points need no
    // wiping, as reads stop at count.
    queue->count = 0;
    return queue;
}
