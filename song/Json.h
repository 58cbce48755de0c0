// The little JSON of the song pipeline: job descriptions in, one-line
// outcomes out. The orvane command reads the outcomes with it too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum JsonType { JsonNull, JsonBool, JsonNumber, JsonString, JsonArray, JsonObject };

struct JsonValue {
    JsonType type = JsonNull;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> items;                             // JsonArray
    std::vector<std::pair<std::string, JsonValue>> members;  // JsonObject, in the text's order
};

// Parses one whole JSON text. False with a sentence in *error otherwise.
bool Json_Parse(const std::string& text, JsonValue* value, std::string* error);
// A member of an object, or null when there is none (or value is no object).
const JsonValue* Json_Member(const JsonValue& value, const char* name);

// Text of a value: a quoted and escaped string, a number (null when it is
// not finite, as JSON has no infinities), true or false.
std::string Json_Quote(const std::string& text);
std::string Json_Number(double number);
// Every digit a double needs to come back as itself (%.17g): for values a
// job written here is read back with.
std::string Json_ExactNumber(double number);
std::string Json_Bool(bool value);

// Builds one object or array on one line, members in the order added.
struct JsonWriter {
    std::string text;
    bool first = true;
};
JsonWriter JsonWriter_Object();
JsonWriter JsonWriter_Array();
// Adds a member whose value is already JSON text (for arrays, name is ignored).
void JsonWriter_Add(JsonWriter* writer, const char* name, const std::string& json);
std::string JsonWriter_Finish(JsonWriter* writer);
