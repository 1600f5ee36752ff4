#include "bootstrap_archive.h"

#include "foundation/log.h"

// The archive file system is not part of this build yet, so an archive can
// never be connected. Once it is, the body becomes (foundation/archivefs.h,
// foundation/filesystem.h, foundation/nml.h):
//     nIOArchiveFS archive;
//     if (!archive.Connect(archive_path)) return false;
//     SetCurrentFileSystem(&archive);
//     const bool loaded = LoadMetaFile(document_name, document);
//     SetCurrentFileSystem(nullptr);
//     return loaded;
bool LoadBootstrapFromArchive(const char* archive_path, const char* document_name,
                              nMetaFile* document) {
    *g_log << "[*] "
           << "Cannot read '" << document_name << "' from the archive '" << archive_path
           << "': resource archives are not supported by this build yet.\n";
    return false;
}
