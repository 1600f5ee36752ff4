// Registration of every standard library, and default error reporting: the runtime error
// handler and the call stack listing.
#include "squirrel/sqstdlib.h"

#include <cctype>
#include <initializer_list>
#include <string>

namespace {

std::string UpperTypeName(SQObjectType t) {
    switch (t) {
    case OT_TABLE: return "TABLE";
    case OT_ARRAY: return "ARRAY";
    case OT_CLOSURE: return "CLOSURE";
    case OT_NATIVECLOSURE: return "NATIVECLOSURE";
    case OT_GENERATOR: return "GENERATOR";
    case OT_USERDATA: return "USERDATA";
    case OT_USERPOINTER: return "USERPOINTER";
    case OT_THREAD: return "THREAD";
    case OT_CLASS: return "CLASS";
    case OT_INSTANCE: return "INSTANCE";
    case OT_WEAKREF: return "WEAKREF";
    default: return "UNKNOWN";
    }
}

SQInteger PrintRuntimeError(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (pf && sq_gettop(v) >= 1) {
        const SQChar* err = nullptr;
        if (SQ_SUCCEEDED(sq_getstring(v, 2, &err)))
            pf(v, "\nAN ERROR HAS OCCURRED [%s]\n", err);
        else
            pf(v, "\nAN ERROR HAS OCCURRED [unknown]\n");
        sqstd_printcallstack(v);
    }
    return 0;
}

void PrintCompileError(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line,
                       SQInteger column) {
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (pf)
        pf(v, "%s line = (%d) column = (%d) : error %s\n", source, (int)line, (int)column, desc);
}

} // namespace

void sqstd_printcallstack(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (!pf) return;
    SQStackInfos si;
    pf(v, "\nCALLSTACK\n");
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
        const char* fn = si.funcname ? si.funcname : "unknown";
        pf(v, "*FUNCTION [%s()] %s line [%d]\n", fn, si.source ? si.source : "unknown",
           (int)si.line);
    }
    pf(v, "\nLOCALS\n");
    for (SQInteger level = 0; level < 10; level++) {
        for (SQUnsignedInteger seq = 0;; seq++) {
            const SQChar* name = sq_getlocal(v, (SQUnsignedInteger)level, seq);
            if (!name) break;
            HSQOBJECT o;
            sq_getstackobj(v, -1, &o);
            switch (o._type) {
            case OT_NULL: pf(v, "[%s] NULL\n", name); break;
            case OT_INTEGER: pf(v, "[%s] %d\n", name, (int)o._unVal.nInteger); break;
            case OT_FLOAT: pf(v, "[%s] %.14g\n", name, (double)o._unVal.fFloat); break;
            case OT_BOOL: pf(v, "[%s] %s\n", name, o._unVal.nInteger ? "true" : "false"); break;
            case OT_STRING: pf(v, "[%s] \"%s\"\n", name, sq_objtostring(&o)); break;
            default: pf(v, "[%s] %s\n", name, UpperTypeName(o._type).c_str()); break;
            }
            sq_pop(v, 1);
        }
    }
}

void sqstd_seterrorhandlers(HSQUIRRELVM v) {
    sq_setcompilererrorhandler(v, PrintCompileError);
    sq_newclosure(v, PrintRuntimeError, 0);
    sq_setnativeclosurename(v, -1, "printerror");
    sq_seterrorhandler(v);
}

SQRESULT sqstd_register_stdlibs(HSQUIRRELVM v) {
    for (SQRESULT (*reg)(HSQUIRRELVM) :
         {sqstd_register_bloblib, sqstd_register_iolib, sqstd_register_systemlib,
          sqstd_register_mathlib, sqstd_register_stringlib}) {
        if (SQ_FAILED(reg(v))) return SQ_ERROR;
    }
    return SQ_OK;
}
