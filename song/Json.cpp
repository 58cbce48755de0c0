// See Json.h. The parser is recursive descent with a depth limit, so a
// hostile line cannot exhaust the stack.
#include "song/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The outermost container is depth 0 and the test is "greater than", so 65 nested brackets parse
// and the 66th is refused.
const int JsonMaxDepth = 64;

// The whole parser shares this one cursor. The text and error are borrowed from the caller of
// Json_Parse, and at counts bytes, not characters of UTF-8.
struct JsonCursor {
    const std::string* text;
    size_t at;
    std::string* error;
};

// Returns false so that a caller can report and give up in one statement. The position is counted
// from 1: a failure at index 0 reads "at character 1".
bool Fail(JsonCursor& cursor, const std::string& what) {
    *cursor.error = what + " at character " + std::to_string(cursor.at + 1);
    return false;
}

void SkipSpace(JsonCursor& cursor) {
    // strchr also finds the terminating zero of its list, so a NUL byte in the text would pass for
    // a space without the second test.
    while (cursor.at < cursor.text->size() && std::strchr(" \t\r\n", (*cursor.text)[cursor.at]) &&
           (*cursor.text)[cursor.at] != 0)
        cursor.at++;
}

// Moves the cursor only on a match, which lets ParseValue try one word after another from the same
// place.
bool Literal(JsonCursor& cursor, const char* word) {
    size_t length = std::strlen(word);
    if (cursor.text->compare(cursor.at, length, word) != 0) return false;
    cursor.at += length;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point in one to four bytes, the lead byte holding the top bits and each later
// byte six more. 0xE9 takes the second branch and becomes C3 A9; 0x20AC takes the third and
// becomes E2 82 AC.
void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
        *out += (char)code;
    } else if (code < 0x800) {
        *out += (char)(0xC0 | (code >> 6));
        *out += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += (char)(0xE0 | (code >> 12));
        *out += (char)(0x80 | ((code >> 6) & 0x3F));
        *out += (char)(0x80 | (code & 0x3F));
    } else {
        *out += (char)(0xF0 | (code >> 18));
        *out += (char)(0x80 | ((code >> 12) & 0x3F));
        *out += (char)(0x80 | ((code >> 6) & 0x3F));
        *out += (char)(0x80 | (code & 0x3F));
    }
}

bool ReadHex4(JsonCursor& cursor, uint32_t* code) {
    // The length is checked once up front, so the loop can index the text without a test for each
    // digit.
    if (cursor.at + 4 > cursor.text->size()) return Fail(cursor, "a \\u escape is cut short");
    *code = 0;
    for (int i = 0; i < 4; i++) {
        int digit = HexDigit((*cursor.text)[cursor.at++]);
        if (digit < 0) return Fail(cursor, "a \\u escape needs four hex digits");
        *code = *code * 16 + (uint32_t)digit;
    }
    return true;
}

// Must be entered with the cursor on the opening quote, which is skipped unchecked. On success the
// cursor stands just past the closing quote.
bool ParseString(JsonCursor& cursor, std::string* out) {
    cursor.at++;  // the opening quote
    out->clear();
    while (cursor.at < cursor.text->size()) {
        char c = (*cursor.text)[cursor.at++];
        if (c == '"') return true;
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and be refused as control characters.
        if ((unsigned char)c < 0x20) return Fail(cursor, "a control character inside a string");
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (cursor.at >= cursor.text->size()) break;
        char escape = (*cursor.text)[cursor.at++];
        // The two lists are paired by position: 'n' is at index 5 of from, and index 5 of to is
        // the line feed. A new escape needs an entry at the same place in both.
        const char* from = "\"\\/bfnrt";
        const char* to = "\"\\/\b\f\n\r\t";
        // A NUL after the backslash is kept away from strchr, which would match the list's own
        // terminator; it ends as an unknown escape instead.
        const char* found = escape ? std::strchr(from, escape) : nullptr;
        if (found) {
            *out += to[found - from];
        } else if (escape == 'u') {
            uint32_t code;
            if (!ReadHex4(cursor, &code)) return false;
            if (code >= 0xD800 && code < 0xDC00 && cursor.text->compare(cursor.at, 2, "\\u") == 0) {
                cursor.at += 2;
                uint32_t low;
                if (!ReadHex4(cursor, &low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return Fail(cursor, "a broken surrogate pair");
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, code);
        } else {
            return Fail(cursor, "an unknown escape in a string");
        }
    }
    return Fail(cursor, "a string without its closing quote");
}

bool ParseNumber(JsonCursor& cursor, double* out) {
    const char* start = cursor.text->c_str() + cursor.at;
    // Takes the longest run of characters a number may contain and leaves its grammar to strtod.
    // For "1-2" the run is all three, strtod stops at the '-', and the leftover text makes it an
    // error.
    size_t length = std::strspn(start, "+-0123456789.eE");
    std::string digits(start, length);
    char* end = nullptr;
    *out = std::strtod(digits.c_str(), &end);
    // An overflow such as 1e999 comes back from strtod as infinity and is refused here, so a
    // parsed number is finite.
    if (length == 0 || *end || !std::isfinite(*out)) return Fail(cursor, "a number that cannot be read");
    cursor.at += length;
    return true;
}

bool ParseValue(JsonCursor& cursor, JsonValue* value, int depth);

// Reads objects and arrays with one loop, differing in the closing bracket and the member name. It
// and ParseValue call each other, and depth grows by one on each round trip.
bool ParseContainer(JsonCursor& cursor, JsonValue* value, int depth, bool object) {
    if (depth > JsonMaxDepth) return Fail(cursor, "nesting too deep");
    value->type = object ? JsonObject : JsonArray;
    char close = object ? '}' : ']';
    cursor.at++;
    SkipSpace(cursor);
    // Only here may the closing bracket come without a value before it. After a comma the loop
    // demands another item, so "[1,]" fails with "expected a value".
    if (cursor.at < cursor.text->size() && (*cursor.text)[cursor.at] == close) {
        cursor.at++;
        return true;
    }
    for (;;) {
        SkipSpace(cursor);
        std::string name;
        if (object) {
            if (cursor.at >= cursor.text->size() || (*cursor.text)[cursor.at] != '"')
                return Fail(cursor, "expected a quoted member name");
            if (!ParseString(cursor, &name)) return false;
            SkipSpace(cursor);
            if (cursor.at >= cursor.text->size() || (*cursor.text)[cursor.at] != ':')
                return Fail(cursor, "expected ':' after a member name");
            cursor.at++;
        }
        JsonValue item;
        if (!ParseValue(cursor, &item, depth + 1)) return false;
        if (object)
            value->members.push_back({name, item});
        else
            value->items.push_back(item);
        SkipSpace(cursor);
        if (cursor.at >= cursor.text->size()) return Fail(cursor, object ? "an object without its '}'" : "an array without its ']'");
        char c = (*cursor.text)[cursor.at++];
        if (c == close) return true;
        if (c != ',') return Fail(cursor, "expected ',' or the closing bracket");
    }
}

bool ParseValue(JsonCursor& cursor, JsonValue* value, int depth) {
    SkipSpace(cursor);
    if (cursor.at >= cursor.text->size()) return Fail(cursor, "expected a value");
    char c = (*cursor.text)[cursor.at];
    if (c == '{' || c == '[') return ParseContainer(cursor, value, depth, c == '{');
    if (c == '"') {
        value->type = JsonString;
        return ParseString(cursor, &value->string);
    }
    if (Literal(cursor, "true") || Literal(cursor, "false")) {
        value->type = JsonBool;
        // c was read before Literal moved the cursor, so it still holds the first letter of the
        // word.
        value->boolean = c == 't';
        return true;
    }
    if (Literal(cursor, "null")) {
        value->type = JsonNull;
        return true;
    }
    // A number must start with a digit or a minus: "+1" and ".5" are refused here although
    // ParseNumber's character set includes both signs and the point.
    if (c == '-' || (c >= '0' && c <= '9')) {
        value->type = JsonNumber;
        return ParseNumber(cursor, &value->number);
    }
    return Fail(cursor, "expected a value");
}

}  // namespace

// Clears *value first, so nothing of an earlier parse survives. After a failure it may hold the
// part read so far and should not be used.
bool Json_Parse(const std::string& text, JsonValue* value, std::string* error) {
    *value = JsonValue();
    JsonCursor cursor = {&text, 0, error};
    if (!ParseValue(cursor, value, 0)) return false;
    SkipSpace(cursor);
    if (cursor.at != text.size()) return Fail(cursor, "more text after the value");
    return true;
}

const JsonValue* Json_Member(const JsonValue& value, const char* name) {
    if (value.type != JsonObject) return nullptr;
    // With duplicate names the first in the text is found. The pointer leads into value itself, so
    // it is good only while that object lives unchanged.
    for (const auto& member : value.members)
        if (member.first == name) return &member.second;
    return nullptr;
}

std::string Json_Quote(const std::string& text) {
    std::string out = "\"";
    // Looping over unsigned char keeps bytes of 0x80 and up out of the control character branch;
    // UTF-8 text passes through as it is.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string Json_ExactNumber(double number) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", number);
    return text;
}

std::string Json_Number(double number) {
    if (!std::isfinite(number)) return "null";
    // Whole numbers below 9e15, which is under 2^53, print in full without an exponent: 1500000
    // stays "1500000" where %.6g would give "1.5e+06". Other values are rounded to six significant
    // digits.
    if (number == std::floor(number) && std::fabs(number) < 9e15) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", number);
        return text;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", number);
    return text;
}

std::string Json_Bool(bool value) { return value ? "true" : "false"; }

JsonWriter JsonWriter_Object() {
    JsonWriter writer;
    writer.text = "{";
    return writer;
}

JsonWriter JsonWriter_Array() {
    JsonWriter writer;
    writer.text = "[";
    return writer;
}

// The opening bracket in text[0] is the only record of whether this is an object, so the writer
// must come from JsonWriter_Object or JsonWriter_Array. Adding a = 1 and b = 2 to an object gives
// {"a": 1, "b": 2 before the finish.
void JsonWriter_Add(JsonWriter* writer, const char* name, const std::string& json) {
    if (!writer->first) writer->text += ", ";
    writer->first = false;
    if (writer->text[0] == '{') writer->text += Json_Quote(name) + ": ";
    writer->text += json;
}

std::string JsonWriter_Finish(JsonWriter* writer) {
    // The bracket goes on the returned copy; the writer's own text stays open.
    return writer->text + (writer->text[0] == '{' ? "}" : "]");
}
