// Untrusted paths through the file-system manager and the disk's letter-case
// matching, and untrusted bytes through the file object's readers.
//
// Input: a path, a newline, then file contents. The path's bytes also steer
// a sequence of reads and seeks over the contents.
//
// The disk is only reached inside a scratch folder: "disc:" paths and the
// letter-case matching are pointed into it, and paths with ".." (which could
// leave it) stay away from the disk. Everything else is served from memory.
#include "../support/log_capture.h"
#include "foundation/filesystem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Setup {
    nQuietLog quiet;
    nIOMemoryFS memory;
    std::string root;

    nList<nString> search_paths;

    Setup() {
        search_paths.Add(nString("data"), true, true);
        search_paths.Add(nString("Base\\"), true, true);
        SetSearchPaths(search_paths);
        nIOHandle* handle = memory.Open("data/a.tga", false, true, false);
        memory.Write(handle, "a", 1);
        memory.Close(handle);
        char pattern[] = "/tmp/ov_fs_fuzz_XXXXXX";
        if (const char* made = mkdtemp(pattern)) root = made;
        std::filesystem::create_directories(root + "/Data/Sub");
        std::ofstream(root + "/Data/Sub/File.TXT") << "x";
    }
    ~Setup() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};

Setup& Fixture() {
    static Setup setup;
    return setup;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& setup = Fixture();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string path_text = input.substr(0, newline);
    const std::string contents = newline == std::string::npos ? "" : input.substr(newline + 1);
    if (path_text.find('\0') != std::string::npos) return 0;

    // Manager paths, served from memory.
    SetCurrentFileSystem(&setup.memory);
    nString stripped(path_text.c_str());
    nString normalised(stripped);
    normalised.NormalizePath();
    if (StripSearchPath(stripped)) {
        const char* whole = normalised.CStr() ? normalised.CStr() : "";
        const char* rest = stripped.CStr() ? stripped.CStr() : "";
        const size_t whole_length = std::strlen(whole);
        const size_t rest_length = std::strlen(rest);
        if (rest_length > whole_length ||
            std::strcmp(whole + whole_length - rest_length, rest) != 0)
            __builtin_trap();
    }
    const bool on_disk = path_text.compare(0, 5, "disc:") == 0;
    if (!on_disk) {
        nString located(path_text.c_str());
        LocateFile(located);
    } else if (!setup.root.empty() && path_text.find("..") == std::string::npos) {
        // Within the scratch folder, and without the search paths, which
        // are relative to the working folder.
        nString located(("disc:" + setup.root + "/" + path_text.substr(5)).c_str());
        SetSearchPaths(nList<nString>());
        LocateFile(located);
        SetSearchPaths(setup.search_paths);
    }
    nIOBaseFS* fs = nullptr;
    const char* resolved = nullptr;
    ResolveFileSystem(path_text.c_str(), &fs, &resolved);

    // Letter-case matching on disk; ".." could leave the scratch folder.
    if (!setup.root.empty() && path_text.find("..") == std::string::npos) {
        const std::string on_disk = setup.root + "/" + path_text;
        g_disk_fs.Exists(on_disk.c_str());
        if (nIOHandle* handle = g_disk_fs.Open(on_disk.c_str(), true, false, false))
            g_disk_fs.Close(handle);
    }

    // The readers over arbitrary contents.
    nIOHandle* handle = setup.memory.Open("contents", false, true, false);
    if (!handle) __builtin_trap();
    setup.memory.Write(handle, contents.data(), static_cast<uint32_t>(contents.size()));
    setup.memory.Close(handle);
    nIOFile file(path_text.empty() ? 1 : path_text[0] & 1);
    if (!file.Open("contents", true, false)) __builtin_trap();
    for (size_t i = 0; i < path_text.size() && i < 64; ++i) {
        const uint8_t op = static_cast<uint8_t>(path_text[i]);
        uint16_t u16;
        uint32_t u32;
        float f;
        nString line;
        switch (op % 6) {
        case 0:
            file.ReadLine(line);
            if (line.GetLength() > 1023) __builtin_trap();
            break;
        case 1: file.ReadU16(u16); break;
        case 2: file.ReadU32(u32); break;
        case 3: file.ReadFloat(f); break;
        case 4: file.Seek(static_cast<int8_t>(op) * 37, (op >> 3) % 4); break;
        default: {
            char buffer[300];
            file.Read(buffer, op + 1);
        }
        }
        if (file.Tell() > file.GetSize()) __builtin_trap();
    }
    file.Close();
    SetCurrentFileSystem(nullptr);
    return 0;
}
