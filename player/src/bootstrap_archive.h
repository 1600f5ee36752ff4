// Reading the bootstrap document, from the current file system or out of a
// resource archive.
#pragma once

class nMetaFile;

// Loads the document through the current file system, unless it is larger
// than nStandalonePlayer::kMaxBootstrapBytes (refused with an error line).
bool LoadBootstrapDocument(const char* document_name, nMetaFile* document);

// Connects a temporary archive file system to archive_path for reading,
// loads document_name from it into document and makes the disk file system
// current again. False when the archive cannot be connected or the document
// cannot be loaded from it; the archive and NML layers log why.
bool LoadBootstrapFromArchive(const char* archive_path, const char* document_name,
                              nMetaFile* document);
