// config/choice.h -- the record behind every choice setting and choice row.
// The settings store owns the records; the strings are static texts, shown only.
#pragma once
#include <cstdint>

// index is what the program reads and the INI file sets; the strings are only shown.
struct MenuChoice {
    int32_t index;                 // current choice, counted from 0
    const char* choices[9];        // 2 to 8 texts, ended by a null entry
};
