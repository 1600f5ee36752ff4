// Checks and readers for the values of command-line options.
#pragma once

#include "foundation/strings.h"

#include <cstdint>

// True when value is at most nStandalonePlayer::kMaxValueLength characters
// long; otherwise logs an error line naming the option (null: none) and what
// the value is. Values are taken as they stand, empty ones included: what
// they name is checked where it is used.
bool CheckCommandLineValue(const char* option, const char* what, const char* value);

// The text as it goes into a log line: control characters are escaped, and
// long arguments are cut so that the line stays whole.
nString QuoteCommandLineValue(const char* text);

// A decimal integer read as the C library's atoi reads it (blanks, an
// optional sign, digits up to the first other character; none gives 0). A
// value beyond 32 bits is clamped with a warning naming the option.
int32_t ReadCommandLineInt(const char* option, const char* text);

// A number read as the C library's atof reads it, stored as a 32-bit float.
// A finite value beyond the float range is clamped with a warning.
float ReadCommandLineFloat(const char* option, const char* text);
