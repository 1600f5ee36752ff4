// Keeps what the stored form of a closure needs (see closure_io.cpp).
#pragma once

#include "object.h"

#include <cstddef>

// Records the compiled text on every prototype of a freshly compiled tree.
void sq_keepsource(SQSharedState* ss, SQFunctionProto* root, const char* src, size_t size);
