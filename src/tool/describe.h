// tool/describe.h -- what kedrotool knows of a KEDRO file: its kind, found from its first bytes
// (and a token file's extension: CAL files are token files of type ABR too), and the description
// `info` prints, as a small tree of named values that prints as text or as JSON.
#pragma once
#include <string>
#include <vector>

#include "tool/tool.h"

enum ToolFileKind : int { KIND_UNKNOWN = 0, KIND_ABR, KIND_CAL, KIND_BIN, KIND_SWEEP, KIND_STIMULUS };

// The kind of a file; KIND_UNKNOWN with *why set when it cannot be read or is none of them.
ToolFileKind tool_file_kind(const std::string& path, std::string* why);
const char* tool_kind_name(ToolFileKind k);

struct InfoNode {
    enum Type { TEXT, NUMBER, OBJECT, ARRAY } type = OBJECT;
    std::string key;
    std::string text;
    double number = 0.0;
    std::vector<InfoNode> kids;

    InfoNode& add_text(const std::string& k, const std::string& v);
    InfoNode& add_number(const std::string& k, double v);
    InfoNode& add_object(const std::string& k);
    InfoNode& add_array(const std::string& k);
};

// The description of a file; kToolOk, or kToolFailed after the message (a file that cannot be
// read whole).
int tool_describe(const std::string& path, InfoNode* out);

void info_print_text(const InfoNode& n, FILE* f, int depth = 0);
void info_print_json(const InfoNode& n, JsonOut& j, const char* key = nullptr);
