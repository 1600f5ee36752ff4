// Script-level classes over byte streams: the methods `blob` and `file` share live in one
// base class, `stream`, so both answer readn/writen/seek/... with the same code.
#pragma once

#include "squirrel/squirrel.h"
#include "stdlib/stream.h"

namespace sqstd {

// Type tags; a blob's or file's class carries its own tag, the shared base class the stream
// tag, so sq_getinstanceup(v, idx, &p, streamTypeTag()) accepts both.
SQUserPointer streamTypeTag();
SQUserPointer blobTypeTag();
SQUserPointer fileTypeTag();

// Pushes a new class deriving from the shared stream base (made once per VM and kept in the
// registry table), tagged with `typetag`, holding `methods` and the metamethod `_typeof`
// answering `typeName`. Instances own their Stream through the release hook. The table
// below the class's name on the stack, which the class is meant for, gets the base as
// `stream`.
SQRESULT newStreamClass(HSQUIRRELVM v, const char* typeName, SQUserPointer typetag,
                        const SQRegFunction* methods);

// Gives the instance at `idx`, which must pass isInstanceOf for `typetag`, ownership of
// `stream` (deleted when the instance goes; a stream it already held goes now). Otherwise
// `stream` is deleted and "invalid type tag" raised.
SQRESULT adoptStream(HSQUIRRELVM v, SQInteger idx, Stream* stream, SQUserPointer typetag);

// The live stream of the instance at `idx` whose class carries `typetag`; nullptr after
// raising an error when it is not one (or was closed).
Stream* streamAt(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);

} // namespace sqstd
