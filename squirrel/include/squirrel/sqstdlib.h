// Standard libraries of the Squirrel VM and the default error reporting.
#pragma once

#include "squirrel/squirrel.h"

// Each registers its library in the table on top of the stack (normally the root table).
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);
SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);
// All of the above, stopping at the first failure.
SQRESULT sqstd_register_stdlibs(HSQUIRRELVM v);

// Blobs for natives: a new blob of `size` zero bytes pushed on the stack (its data, or
// nullptr on failure with nothing pushed), and the data and length of the blob at `idx`.
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr);
SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);

// Script files. loadfile pushes the compiled main function of a source or compiled file;
// dofile also calls it with the value on top of the stack as `this` (popping nothing) and
// pushes its result when retval is set; writeclosuretofile stores the closure on top of the
// stack in compiled form.
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror);
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror);
SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename);

// Installs the default runtime and compile error handlers, which report through the VM's
// error print function.
void sqstd_seterrorhandlers(HSQUIRRELVM v);
// Prints the call stack and the locals of the innermost frames through the error function.
void sqstd_printcallstack(HSQUIRRELVM v);
