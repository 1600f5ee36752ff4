// Registration entry points of the standard libraries not written yet. Registering one is a
// no-op so that hosts can call them already; each goes away when its library arrives.
#include "squirrel/sqstdlib.h"

SQRESULT sqstd_register_bloblib(HSQUIRRELVM) { return SQ_OK; }
SQRESULT sqstd_register_iolib(HSQUIRRELVM) { return SQ_OK; }
