// Counts the GL calls a program makes to the functions it links directly
// (GL 1.1, which the renderer calls without its table of fetched entry
// points): gl_call_counter.cpp, linked into a benchmark, puts a counting
// function of each such name before the driver's.
#pragma once

#include <cstdint>

namespace framebench {

// Calls so far.
uint64_t DirectGLCalls();

} // namespace framebench
