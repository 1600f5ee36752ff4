// Shared set-up of tests that read files: a scratch folder that is the only
// place files are found, files from an archive instead on request, and a
// captured log. The file-system state is put back afterwards.
#pragma once

#include "../foundation/archive_writer.h"
#include "../foundation/fs_test_util.h"
#include "foundation/archivefs.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace scratchtest {

class ScratchFixture : public ::testing::Test {
protected:
    ScratchFixture() {
        // The scratch folder is the only search path, so names are relative.
        nList<nString> paths;
        paths.Add(nString(dir.Path().c_str()));
        SetSearchPaths(paths);
    }
    ~ScratchFixture() override {
        if (archive) SetCurrentFileSystem(nullptr);
    }

    std::string Put(const std::string& name, const std::string& bytes) {
        return dir.Put(name, bytes);
    }

    // From now on files come from an archive of the writer's entries only.
    bool UseArchive(archivetest::Writer& writer) {
        const std::string path = Put("resource.ova", writer.Finish());
        archive = std::make_unique<nIOArchiveFS>();
        if (!archive->Connect(path.c_str())) return false;
        SetCurrentFileSystem(archive.get());
        nList<nString> none;
        SetSearchPaths(none);
        return true;
    }

    fstest::ManagerGuard guard;
    std::unique_ptr<nIOArchiveFS> archive;
    fstest::TempDir dir;
    nLogCapture log;
};

} // namespace scratchtest
