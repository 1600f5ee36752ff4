// Shared set-up of the archive tests: a scratch folder for archive files, a
// captured log and the manager's globals put back afterwards.
#pragma once

#include "archive_writer.h"
#include "fs_test_util.h"

#include "foundation/archivefs.h"

#include <gtest/gtest.h>

#include <string>

class ArchiveFixture : public ::testing::Test {
protected:
    // Writes an archive (or any bytes) into the scratch folder.
    std::string Put(const std::string& name, const std::string& bytes) {
        return m_dir.Put(name, bytes);
    }

    // Reads an entry whole through the file system's own interface.
    static std::string ReadEntry(nIOBaseFS& fs, const char* path) {
        nIOHandle* handle = fs.Open(path, true, false, false);
        if (!handle) return "<missing>";
        std::string out(fs.GetSize(handle), '\0');
        const uint32_t got = fs.Read(handle, out.data(), static_cast<uint32_t>(out.size()));
        out.resize(got);
        fs.Close(handle);
        return out;
    }

    // Reads a file whole through the manager.
    static std::string ReadManaged(const char* path) {
        nIOFile file;
        if (!file.Open(path, true, false)) return "<missing>";
        std::string out(static_cast<size_t>(file.GetSize()), '\0');
        const int32_t got = file.Read(out.data(), static_cast<int32_t>(out.size()));
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }

    fstest::ManagerGuard m_guard;
    fstest::TempDir m_dir;
    nLogCapture m_log;
};
