// Parser and code generator: turns source text into a function prototype.
#pragma once

#include "object.h"

#include <string>

struct SQVM;

struct SQCompileResult {
    SQObjectPtr proto; // OT_FUNCPROTO on success
    std::string error;
    SQInteger line = 0;
    SQInteger column = 0;
};

// Compiles a whole buffer (no terminating zero needed). Constants declared by the source are
// added to the VM's const table as compilation proceeds, like the language requires.
bool sq_compile_source(SQVM* v, const char* src, size_t size, const char* sourcename,
                       SQCompileResult& result);
