// The io library: the `file` class and loading, running and storing script files.
#include "squirrel/sqstdlib.h"
#include "stdlib/lib_registry.h"
#include "stdlib/stream_binding.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace {

class FileStream final : public sqstd::Stream {
public:
    // The standard streams are borrowed: closing the script object leaves them open.
    explicit FileStream(std::FILE* file, bool owned = true) : file_(file), owned_(owned) {}
    ~FileStream() override { close(); }

    void close() {
        if (file_ && owned_) std::fclose(file_);
        file_ = nullptr;
    }

    bool valid() const override { return file_ != nullptr; }
    std::size_t read(void* dst, std::size_t size) override {
        return size ? std::fread(dst, 1, size, file_) : 0;
    }
    std::size_t write(const void* src, std::size_t size) override {
        return size ? std::fwrite(src, 1, size, file_) : 0;
    }
    int seek(std::int64_t offset, int origin) override {
        const int whence = origin == 'c' ? SEEK_CUR : origin == 'e' ? SEEK_END : SEEK_SET;
        return fseeko(file_, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
    }
    std::int64_t tell() override { return ftello(file_); }
    std::int64_t len() override {
        const off_t at = ftello(file_);
        if (at < 0 || fseeko(file_, 0, SEEK_END) != 0) return -1;
        const off_t end = ftello(file_);
        fseeko(file_, at, SEEK_SET);
        return end;
    }
    // At the end once the position reaches the length, before any read has failed there;
    // streams that cannot seek only know it from a failed read.
    bool eos() override {
        if (std::feof(file_)) return true;
        const std::int64_t at = tell();
        const std::int64_t end = at < 0 ? -1 : len();
        return end >= 0 && at >= end;
    }
    bool flush() override { return std::fflush(file_) == 0; }

private:
    std::FILE* file_;
    bool owned_;
};

// Content made on Windows names folders with '\\' and may spell a name in another letter
// case than the file on disk. A name that exists as given is always taken as given; only a
// missing one is looked up folder by folder, ignoring case.
std::string localPath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    struct stat st;
    if (out.empty() || ::stat(out.c_str(), &st) == 0) return out;
    std::string resolved = out[0] == '/' ? "/" : "";
    std::size_t at = resolved.size();
    while (at < out.size()) {
        std::size_t end = out.find('/', at);
        if (end == std::string::npos) end = out.size();
        const std::string part = out.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        std::string found = part;
        const std::string candidate = resolved + part;
        if (part != "." && part != ".." && ::stat(candidate.c_str(), &st) != 0) {
            if (DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    if (::strcasecmp(entry->d_name, part.c_str()) == 0) {
                        found = entry->d_name;
                        break;
                    }
                }
                ::closedir(dir);
            }
        }
        resolved += found;
        if (end < out.size()) resolved += '/';
    }
    return resolved;
}

// A name beside path, in its folder, that no other write of this process or of another one
// running beside it picks. It keeps at most 200 bytes of the file's own name: with the suffix
// it stays within the 255 bytes a name may have on common file systems.
std::string temporaryBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::string name = path;
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (name.size() - start > 200) name.resize(start + 200);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~%ld-%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    return name + suffix;
}

// fopen's behaviour for anything but its documented modes is undefined.
bool validMode(std::string_view mode) {
    if (mode.empty() || mode.size() > 3 || std::strchr("rwa", mode[0]) == nullptr) return false;
    for (char c : mode.substr(1))
        if (c != '+' && c != 'b') return false;
    return true;
}

SQInteger fileConstructor(HSQUIRRELVM v) {
    // Refused before anything is opened: a foreign instance must not cost a file.
    if (!sqstd::isInstanceOf(v, 1, sqstd::fileTypeTag()))
        return sq_throwerror(v, "invalid type tag");
    const char* name = sqstd::cStringArg(v, 2);
    const char* mode = sq_gettop(v) > 2 ? sqstd::cStringArg(v, 3) : "r";
    if (!name) return sq_throwerror(v, "invalid file name");
    // A mode fopen does not know is one more file that cannot be opened.
    std::FILE* file = mode && validMode(mode) ? std::fopen(localPath(name).c_str(), mode) : nullptr;
    if (!file) return sq_throwerror(v, "cannot open file");
    return SQ_FAILED(sqstd::adoptStream(v, 1, new FileStream(file), sqstd::fileTypeTag()))
               ? SQ_ERROR
               : 0;
}

// Closing a closed file does nothing.
SQInteger fileClose(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, sqstd::fileTypeTag())))
        return sq_throwerror(v, "invalid type tag");
    if (p) static_cast<FileStream*>(p)->close();
    return 0;
}

const SQRegFunction kFileMethods[] = {
    {"constructor", fileConstructor, -2, "xss"},
    {"close", fileClose, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

bool readWholeFile(const char* path, std::string& out) {
    std::FILE* f = std::fopen(localPath(path).c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

struct ReadCursor {
    std::string_view data;
};

SQInteger readFromCursor(SQUserPointer up, SQUserPointer dst, SQInteger size) {
    auto* cursor = static_cast<ReadCursor*>(up);
    const std::size_t n = std::min(cursor->data.size(), static_cast<std::size_t>(size));
    std::memcpy(dst, cursor->data.data(), n);
    cursor->data.remove_prefix(n);
    return static_cast<SQInteger>(n);
}

SQInteger writeToFile(SQUserPointer up, SQUserPointer src, SQInteger size) {
    return static_cast<SQInteger>(std::fwrite(src, 1, static_cast<std::size_t>(size),
                                              static_cast<std::FILE*>(up)));
}

SQInteger ioLoadfile(HSQUIRRELVM v) {
    const char* name = sqstd::cStringArg(v, 2);
    if (!name) return sq_throwerror(v, "invalid file name");
    SQBool printerror = SQFalse;
    if (sq_gettop(v) > 2) sq_getbool(v, 3, &printerror);
    return SQ_SUCCEEDED(sqstd_loadfile(v, name, printerror)) ? 1 : SQ_ERROR;
}

SQInteger ioDofile(HSQUIRRELVM v) {
    const char* name = sqstd::cStringArg(v, 2);
    if (!name) return sq_throwerror(v, "invalid file name");
    SQBool printerror = SQFalse;
    if (sq_gettop(v) > 2) sq_getbool(v, 3, &printerror);
    sq_push(v, 1); // `this` of the caller becomes the file's `this`
    return SQ_SUCCEEDED(sqstd_dofile(v, name, SQTrue, printerror)) ? 1 : SQ_ERROR;
}

SQInteger ioWriteclosuretofile(HSQUIRRELVM v) {
    const char* name = sqstd::cStringArg(v, 2);
    if (!name) return sq_throwerror(v, "invalid file name");
    sq_push(v, 3);
    const SQRESULT r = sqstd_writeclosuretofile(v, name);
    sq_poptop(v);
    return SQ_SUCCEEDED(r) ? 0 : SQ_ERROR;
}

const sqstd::NativeFunction kGlobals[] = {
    {"loadfile", ioLoadfile, -2, ".sb"},
    {"dofile", ioDofile, -2, ".sb"},
    {"writeclosuretofile", ioWriteclosuretofile, 3, ".sc"},
};

// Adds `name` = a file object over the borrowed `stream` to the table two slots below the
// file class on top (the class's own name sits between them).
SQRESULT addStandardFile(HSQUIRRELVM v, const char* name, std::FILE* stream) {
    sq_pushstring(v, name, -1);
    if (SQ_FAILED(sq_createinstance(v, -2))) return SQ_ERROR;
    if (SQ_FAILED(sqstd::adoptStream(v, -1, new FileStream(stream, false), sqstd::fileTypeTag())))
        return SQ_ERROR;
    return sq_newslot(v, -5, SQFalse);
}

} // namespace

SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
    const SQInteger top = sq_gettop(v);
    sq_pushstring(v, "file", -1);
    if (SQ_FAILED(sqstd::newStreamClass(v, "file", sqstd::fileTypeTag(), kFileMethods)) ||
        SQ_FAILED(addStandardFile(v, "stdout", stdout)) ||
        SQ_FAILED(addStandardFile(v, "stderr", stderr)) ||
        SQ_FAILED(addStandardFile(v, "stdin", stdin)) || SQ_FAILED(sq_newslot(v, -3, SQFalse)) ||
        SQ_FAILED(sqstd::registerFunctions(v, kGlobals, std::size(kGlobals)))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    return SQ_OK;
}

SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
    std::string text;
    if (!filename || !readWholeFile(filename, text)) return sq_throwerror(v, "cannot open the file");
    std::string_view data(text);
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == (SQ_BYTECODE_STREAM_TAG & 0xff) &&
        static_cast<unsigned char>(data[1]) == (SQ_BYTECODE_STREAM_TAG >> 8)) {
        ReadCursor cursor{data};
        return sq_readclosure(v, readFromCursor, &cursor);
    }
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3); // UTF-8 byte order mark
    return sq_compilebuffer(v, data.data(), static_cast<SQInteger>(data.size()), filename,
                            printerror);
}

SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror) {
    if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
    sq_push(v, -2);
    if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
        sq_poptop(v);
        return SQ_ERROR;
    }
    sq_remove(v, retval ? -2 : -1);
    return SQ_OK;
}

// The closure goes to a temporary beside the file it replaces, which takes the file's place
// only once all of it is written: a closure that cannot be stored, or a disk that fills up,
// leaves the old file as it was.
SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename) {
    if (!filename) return sq_throwerror(v, "cannot open the file");
    const std::string target = localPath(filename);
    // A folder's name, or a file that refuses writes as it stands, is refused as when the
    // file was written in place; opening it to append changes none of its bytes.
    if (target.empty() || target.back() == '/') return sq_throwerror(v, "cannot open the file");
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        std::FILE* probe = std::fopen(target.c_str(), "ab");
        if (!probe) return sq_throwerror(v, "cannot open the file");
        std::fclose(probe);
    }
    const std::string temporary = temporaryBeside(target);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return sq_throwerror(v, "cannot open the file");
    SQRESULT r = sq_writeclosure(v, writeToFile, file);
    // Synced before the rename, so that a crash just after it cannot lose the old bytes.
    if (SQ_SUCCEEDED(r) && (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0))
        r = sq_throwerror(v, "io error");
    if (std::fclose(file) != 0 && SQ_SUCCEEDED(r)) r = sq_throwerror(v, "io error");
    if (SQ_SUCCEEDED(r) && std::rename(temporary.c_str(), target.c_str()) != 0)
        r = sq_throwerror(v, "io error");
    if (SQ_FAILED(r)) std::remove(temporary.c_str());
    return r;
}
