// See Automation.h.
#include "song/Automation.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

// Turns the three written forms of automation (option text, CSV file, job JSON) into point lists,
// and writes such lists back as JSON. The parsers only establish that two numbers are present;
// Automation_Check then applies the same rules on time and value to points from each source. A
// failure returns false with a message for the user, and the output vector may by then hold the
// items read so far, so callers should use it only on success. A CSV file named in a job is kept
// as a name by Automation_ParseJson; its contents are checked only when Automation_ReadCsv reads
// it.
const char AutomationUsage[] =
    "option --automate takes NAME=TIME:VALUE,TIME:VALUE,... (times in seconds from 0, in order; values from 0 "
    "to 1) or NAME=@FILE.csv";

namespace {

// For messages only: ten significant digits turn 0.30000000000000004 into 0.3. Automation_Json
// uses Json_ExactNumber instead.
std::string NumberText(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Carriage returns count as blanks, which lets CSV lines ending in CR LF parse although the file
// is read in binary.
std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool ParseNumber(const std::string& text, double* out) {
    std::string trimmed = Trimmed(text);
    if (trimmed.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(trimmed.c_str(), &end);
    // The number must use up the whole text, so "1.5s" fails at the "s", and errno refuses an
    // overflow such as 1e999. The words "inf" and "nan" do pass here; Automation_Check turns them
    // away.
    if (errno || *end) return false;
    *out = value;
    return true;
}

// "2.5:0.75" or "2.5,0.75": one point, unchecked.
bool ParsePair(const std::string& text, char separator, AutomationPoint* point) {
    // Splits at the first separator only. In "1:2:3" the second part is "2:3", which ParseNumber
    // refuses. The point's seconds may already be set when the value fails.
    size_t at = text.find(separator);
    return at != std::string::npos && ParseNumber(text.substr(0, at), &point->seconds) &&
           ParseNumber(text.substr(at + 1), &point->value);
}

}  // namespace

bool Automation_Check(const std::vector<AutomationPoint>& points, std::string* reason) {
    if (points.empty()) {
        *reason = "it has no points";
        return false;
    }
    for (size_t i = 0; i < points.size(); i++) {
        const AutomationPoint& point = points[i];
        if (!std::isfinite(point.seconds) || point.seconds < 0) {
            *reason = "the time " + NumberText(point.seconds) + " is not a number of seconds from 0";
            return false;
        }
        // Written as a negated range so that a value that is not a number, for which every
        // comparison is false, is refused too.
        if (!(point.value >= 0.0 && point.value <= 1.0)) {
            *reason = "the value " + NumberText(point.value) + " at " + NumberText(point.seconds) +
                      " s is not from 0 to 1";
            return false;
        }
        // Equal times pass, since two points at one time make a step; only a smaller time is an
        // error.
        if (i > 0 && point.seconds < points[i - 1].seconds) {
            *reason = "the times go back: " + NumberText(point.seconds) + " after " +
                      NumberText(points[i - 1].seconds);
            return false;
        }
    }
    return true;
}

bool Automation_ParseText(const std::string& text, std::vector<AutomationPoint>* points, std::string* reason) {
    points->clear();
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // In "0:0.2,4:0.9" the comma is at 5, so the first item is "0:0.2" and the next starts at
        // 6, running to the end. Empty text or a trailing comma leaves an empty item, which is
        // reported as not TIME:VALUE.
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        AutomationPoint point;
        if (!ParsePair(item, ':', &point)) {
            *reason = "'" + item + "' is not TIME:VALUE";
            return false;
        }
        points->push_back(point);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return Automation_Check(*points, reason);
}

bool Automation_ReadCsv(const std::string& path, std::vector<AutomationPoint>* points, std::string* error) {
    points->clear();
    std::string where = "automation file '" + path + "'";
    std::error_code ignored;
    // Tested before opening, because on some systems a folder opens as a stream and then yields no
    // lines, which would give a misleading message. The error_code form keeps the test from
    // throwing.
    if (std::filesystem::is_directory(path, ignored)) {
        *error = "cannot read " + where + ": it is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code failure;
        bool there = std::filesystem::exists(path, failure);
        *error = "cannot read " + where + ": " + (there ? "it cannot be opened" : "there is no such file");
        return false;
    }
    std::string line;
    int number = 0;
    // Stays true across blank lines, so a heading may follow them. A heading such as "time,value"
    // fails ParsePair and is skipped once; a second unreadable line is an error.
    bool first = true;
    while (std::getline(in, line)) {
        number++;
        line = Trimmed(line);
        if (line.empty()) continue;
        AutomationPoint point;
        if (!ParsePair(line, ',', &point)) {
            // The first line may name the columns.
            if (first) {
                first = false;
                continue;
            }
            *error = where + ", line " + std::to_string(number) + ": '" + line + "' is not TIME,VALUE";
            return false;
        }
        first = false;
        points->push_back(point);
        std::string reason;
        // Checks the list after each added point. The earlier points have already passed, so a
        // failure belongs to the line just read and the message can give its number.
        if (!Automation_Check(*points, &reason)) {
            *error = where + ", line " + std::to_string(number) + ": " + reason;
            return false;
        }
    }
    // Reached for an empty file, and for one with only blank lines or a heading.
    if (points->empty()) {
        *error = where + " holds no TIME,VALUE lines";
        return false;
    }
    return true;
}

bool Automation_ParseJson(const JsonValue& value, const std::string& which, std::vector<SongAutomation>* out,
                          std::string* error) {
    out->clear();
    if (value.type != JsonObject) {
        *error = which + " must be an object of NAME: [[TIME, VALUE], ...] or NAME: \"FILE.csv\"";
        return false;
    }
    for (const auto& member : value.members) {
        std::string where = which + "." + member.first;
        SongAutomation automation;
        automation.name = member.first;
        if (member.first.empty()) {
            *error = which + " names a parameter with an empty name";
            return false;
        }
        // Names are compared as text, so a parameter given once by name and once by its index is
        // not seen as a duplicate.
        for (const SongAutomation& earlier : *out)
            if (earlier.name == member.first) {
                *error = where + " is given twice";
                return false;
            }
        const JsonValue& points = member.second;
        // An empty file name falls through to the error below, because in SongAutomation an empty
        // file means that the points are used.
        if (points.type == JsonString && !points.string.empty()) {
            automation.file = points.string;
        } else if (points.type == JsonArray) {
            for (const JsonValue& point : points.items) {
                // The size is tested before items[0] and items[1] are read; the order of these
                // conditions keeps the accesses in range.
                if (point.type != JsonArray || point.items.size() != 2 || point.items[0].type != JsonNumber ||
                    point.items[1].type != JsonNumber) {
                    *error = where + " must be a list of [TIME, VALUE] pairs of numbers";
                    return false;
                }
                automation.points.push_back({point.items[0].number, point.items[1].number});
            }
            std::string reason;
            if (!Automation_Check(automation.points, &reason)) {
                *error = where + ": " + reason;
                return false;
            }
        } else {
            *error = where + " must be a list of [TIME, VALUE] pairs or the name of a CSV file";
            return false;
        }
        out->push_back(automation);
    }
    return true;
}

std::string Automation_Json(const std::vector<SongAutomation>& automation) {
    JsonWriter json = JsonWriter_Object();
    for (const SongAutomation& ramp : automation) {
        // A file name takes precedence: when it is set, any points in the same entry are not
        // written.
        if (!ramp.file.empty()) {
            JsonWriter_Add(&json, ramp.name.c_str(), Json_Quote(ramp.file));
            continue;
        }
        // The inner list is finished into text first, then added to the object as a ready value,
        // in the same way as the quoted file name above.
        JsonWriter points = JsonWriter_Array();
        for (const AutomationPoint& point : ramp.points)
            JsonWriter_Add(&points, "", "[" + Json_ExactNumber(point.seconds) + ", " + Json_ExactNumber(point.value) + "]");
        JsonWriter_Add(&json, ramp.name.c_str(), JsonWriter_Finish(&points));
    }
    return JsonWriter_Finish(&json);
}
