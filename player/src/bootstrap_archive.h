// Reading the bootstrap document out of a resource archive.
#pragma once

class nMetaFile;

// Connects a temporary archive file system to archive_path for reading,
// loads document_name from it into document and makes the disk file system
// current again. False when the archive cannot be connected or the document
// cannot be loaded from it; the archive and NML layers log why.
bool LoadBootstrapFromArchive(const char* archive_path, const char* document_name,
                              nMetaFile* document);
