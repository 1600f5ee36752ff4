// Command-line runner: executes one script file with the base and standard libraries.
#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

void PrintOut(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
}

void PrintErr(HSQUIRRELVM, const SQChar* fmt, ...) {
    fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

bool ReadFile(const char* path, std::string& out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sq file.nut\n");
        return 1;
    }
    std::string src;
    if (!ReadFile(argv[1], src)) {
        fprintf(stderr, "Error: cannot open '%s'\n", argv[1]);
        return 1;
    }
    HSQUIRRELVM v = sq_open(1024);
    if (!v) return 1;
    sq_setprintfunc(v, PrintOut, PrintErr);
    sqstd_seterrorhandlers(v);
    sq_pushroottable(v);
    sq_registerbaselib(v);
    sqstd_register_stdlibs(v);
    sq_pop(v, 1);

    int status = 0;
    if (SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), argv[1], SQTrue))) {
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)))
            status = 0; // the error handler has reported it
        sq_pop(v, 1);
    } else {
        sq_getlasterror(v);
        const SQChar* err = "unknown";
        sq_getstring(v, -1, &err);
        printf("Error [%s]\n", err);
        sq_pop(v, 1);
        status = 254;
    }
    fflush(stdout);
    sq_close(v);
    return status;
}
