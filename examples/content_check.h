// What the programs that make example content share: after writing a file,
// the check that the copy kept under examples/ has exactly its bytes.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True without a folder to compare with; otherwise whether folder/name has
// the bytes of written/name, with a line naming the program when not.
inline bool MatchesExample(const std::string& written, const char* folder, const char* name,
                           const char* program) {
    if (!folder) return true;
    if (ReadWholeFile(written + "/" + name) == ReadWholeFile(std::string(folder) + "/" + name))
        return true;
    std::fprintf(stderr, "%s differs from what %s makes\n", name, program);
    return false;
}
