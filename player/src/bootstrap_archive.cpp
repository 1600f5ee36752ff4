#include "bootstrap_archive.h"

#include "foundation/archivefs.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "player/player.h"

bool LoadBootstrapDocument(const char* document_name, nMetaFile* document) {
    const uint32_t size = FileSize(document_name);
    if (size > nStandalonePlayer::kMaxBootstrapBytes) {
        *g_log << "[!] "
               << "Bootstrap document '" << document_name << "' is too large (" << size
               << " bytes, at most " << nStandalonePlayer::kMaxBootstrapBytes << ").\n";
        return false;
    }
    return LoadMetaFile(document_name, document);
}

bool LoadBootstrapFromArchive(const char* archive_path, const char* document_name,
                              nMetaFile* document) {
    nIOArchiveFS archive;
    if (!archive.Connect(archive_path)) return false;
    // The archive only lives for this read: whatever was current before
    // must be current again before it goes away.
    nIOBaseFS* previous = SetCurrentFileSystem(&archive);
    const bool loaded = LoadBootstrapDocument(document_name, document);
    SetCurrentFileSystem(previous);
    return loaded;
}
