// Standard libraries of the Squirrel VM and the default error reporting.
#pragma once

#include "squirrel/squirrel.h"

// Each registers its library in the table on top of the stack (normally the root table).
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);
SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);

// Installs the default runtime and compile error handlers, which report through the VM's
// error print function.
void sqstd_seterrorhandlers(HSQUIRRELVM v);
// Prints the call stack and the locals of the innermost frames through the error function.
void sqstd_printcallstack(HSQUIRRELVM v);
