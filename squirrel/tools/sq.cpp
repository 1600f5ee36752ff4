// Command-line runner: executes one script file with the base and standard libraries.
#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// A script that builds a string piece by piece frees each string for one a
// little longer. Left to itself, the C heap serves any block over its
// current threshold straight from the system and raises the threshold to
// the size of each such block freed, so every next, longer string is again
// fresh pages, faulted in one by one: past a few hundred kilobytes a loop
// of `s += piece` ran a hundred times slower than its copying. Fixed
// thresholds keep blocks up to 32 MB, and the pages of those freed, in the
// heap, as the player's heap does.
void KeepLargeBlocksInTheHeap() {
#if defined(__GLIBC__)
    constexpr int kLargestHeapBlock = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sq file.nut [argument ...]\n");
        return 1;
    }
    KeepLargeBlocksInTheHeap();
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
        // The words after the file reach the script as its vargv.
        for (int i = 2; i < argc; ++i) sq_pushstring(v, argv[i], -1);
        if (SQ_FAILED(sq_call(v, argc - 1, SQFalse, SQTrue)))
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
