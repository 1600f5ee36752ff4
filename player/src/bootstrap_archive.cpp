#include "bootstrap_archive.h"

#include "foundation/archivefs.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"

bool LoadBootstrapFromArchive(const char* archive_path, const char* document_name,
                              nMetaFile* document) {
    nIOArchiveFS archive;
    if (!archive.Connect(archive_path)) return false;
    // The archive only lives for this read: whatever was current before
    // must be current again before it goes away.
    nIOBaseFS* previous = SetCurrentFileSystem(&archive);
    const bool loaded = LoadMetaFile(document_name, document);
    SetCurrentFileSystem(previous);
    return loaded;
}
