// A file system that works as the disk or a memory file system does but
// fails one step of what is written through it, as a full or broken storage
// would, for the tests of everything that saves files.
#pragma once

#include "foundation/filesystem.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace failing_fs {

enum class Step {
    None,
    Open,   // every open that writes or appends is refused
    Write,  // writes store a few bytes, then nothing: the storage is full
    Flush,  // flushing reports that buffered bytes were lost
    Close,  // closing reports an error after closing
    Rename, // the file cannot be put in place
};

inline const char* StepName(Step step) {
    switch (step) {
    case Step::None: return "none";
    case Step::Open: return "open";
    case Step::Write: return "write";
    case Step::Flush: return "flush";
    case Step::Close: return "close";
    case Step::Rename: return "rename";
    }
    return "?";
}

// The text the save's failure line gives for the step ("" for None and Open,
// which have no line of their own: the writer reports the open).
inline const char* SaveFailureText(Step step) {
    switch (step) {
    case Step::Write: return "writing it failed";
    case Step::Flush: return "flushing it failed";
    case Step::Close: return "closing it failed";
    case Step::Rename: return "putting it in place failed";
    default: return "";
    }
}

template <class Base> class FailingFS : public Base {
public:
    ~FailingFS() override { this->CloseAll(); }

    Step fail = Step::None;
    // While fail is Write: the bytes writes may still store, spent as they go.
    uint32_t room = 16;

    nIOHandle* Open(const char* path, bool read, bool write, bool append) override {
        if (fail == Step::Open && (write || append)) return nullptr;
        return Base::Open(path, read, write, append);
    }
    uint32_t Write(nIOHandle* handle, const void* data, uint32_t count) override {
        if (fail != Step::Write) return Base::Write(handle, data, count);
        const uint32_t n = count < room ? count : room;
        room -= n;
        return n ? Base::Write(handle, data, n) : 0;
    }
    bool Flush(nIOHandle* handle, bool durable) override {
        const bool flushed = Base::Flush(handle, durable);
        return fail != Step::Flush && flushed;
    }
    bool Close(nIOHandle* handle) override {
        const bool closed = Base::Close(handle);
        return fail != Step::Close && closed;
    }
    bool Rename(const char* from, const char* to) override {
        return fail != Step::Rename && Base::Rename(from, to);
    }
};

// Makes a file system the current one for the life of the object.
class CurrentFileSystem {
public:
    explicit CurrentFileSystem(nIOBaseFS* fs) : m_previous(SetCurrentFileSystem(fs)) {}
    ~CurrentFileSystem() { SetCurrentFileSystem(m_previous); }
    CurrentFileSystem(const CurrentFileSystem&) = delete;
    CurrentFileSystem& operator=(const CurrentFileSystem&) = delete;

private:
    nIOBaseFS* m_previous;
};

// Runs body in a child process that may not write any file beyond limit
// bytes, as on a file system about to fill up (the writes past the limit
// fail with EFBIG), and returns what body returned; a child that did not
// end normally gives "child failed".
inline std::string RunWithFileSizeLimit(rlim_t limit, const std::function<std::string()>& body) {
    int out[2];
    if (pipe(out) != 0) return "child failed";
    const pid_t child = fork();
    if (child < 0) return "child failed";
    if (child == 0) {
        close(out[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limits{limit, limit};
        setrlimit(RLIMIT_FSIZE, &limits);
        const std::string report = body();
        const bool sent = write(out[1], report.data(), report.size()) ==
                          static_cast<ssize_t>(report.size());
        // Nothing of the parent's (its tests, its leak check) runs again here.
        _exit(sent ? 0 : 1);
    }
    close(out[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return report;
}

} // namespace failing_fs
