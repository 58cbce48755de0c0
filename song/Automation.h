// A parameter's automation as a producer writes it: points of song time and
// value, linear between them, the first value held before the first point
// and the last after the last. Points come as text ("0:0.2,4:0.9", the
// --automate option's), as a job's [[t, v], ...], or from a CSV file of
// "time,value" lines. Two points at one time make a step.
//
// Everything here is text and numbers: the command checks its options with
// it before it loads the library, and the song render reads the files.
#pragma once

#include <string>
#include <vector>

#include "song/Json.h"

struct AutomationPoint {
    double seconds;  // from the song's start, 0 or more
    double value;    // 0 to 1
};

struct SongAutomation {
    std::string name;  // the parameter, as --param takes it: a name, or an index in decimal
    std::string file;  // a CSV file read when the render starts; empty: the points
    std::vector<AutomationPoint> points;
};

// What --automate takes, for its messages.
extern const char AutomationUsage[];

// "0:0.2,1.5:0.8": the points, checked. False with the reason.
bool Automation_ParseText(const std::string& text, std::vector<AutomationPoint>* points, std::string* reason);
// At least one point, times finite and 0 or more and never going back,
// values from 0 to 1. False with the reason ("the times go back: 1 after 2").
bool Automation_Check(const std::vector<AutomationPoint>& points, std::string* reason);
// A CSV file of "time,value" lines (a header line first is allowed, blank
// lines are skipped), checked. False with a sentence naming the file and
// line.
bool Automation_ReadCsv(const std::string& path, std::vector<AutomationPoint>* points, std::string* error);
// A job's "automation" member: {"NAME": [[t, v], ...] or "FILE.csv"}. which
// names the member in messages ("plugins[0].automation").
bool Automation_ParseJson(const JsonValue& value, const std::string& which, std::vector<SongAutomation>* out,
                          std::string* error);
// The member as a job writes it, the reverse of Automation_ParseJson.
std::string Automation_Json(const std::vector<SongAutomation>& automation);
