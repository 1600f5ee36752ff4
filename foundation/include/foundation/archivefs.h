// Resource archives: one file holding a game's data as named entries,
// stored as they are or compressed with zlib, and the read-only file system
// that serves those entries through the file-system manager.
//
// Archive layout (numbers are unsigned 32-bit little-endian; "pad" skips to
// the next multiple of the alignment A when A is not 0):
//     "DRAN" | A | pad, padding granularity      (current format)
//     "CRAN"                                     (old format, A = 0)
// then entries: pad, name length (above 511 ends the archive), name, pad,
// method byte (bit 0: zlib), pad, length, [pad, compressed length], pad,
// data. An optional NML index (<Index> of <Entry> tags with ID, CompLen,
// Len, Offset and Method "Raw" or "Zlib") replaces the scan.
//
// Every size and offset read from an archive or its index is checked
// against the archive file before it is used; an entry that does not fit,
// or that claims more bytes than its compressed data can inflate to, is
// left out of the index with a logged error.
//
// Reading a file of an archive the player ships, for example:
//     nIOArchiveFS archive;
//     if (archive.Connect("resource.ova")) {
//         nIOBaseFS* previous = SetCurrentFileSystem(&archive);
//         nMetaFile bootstrap;
//         bool loaded = LoadMetaFile("bootstrap.txt", &bootstrap);
//         SetCurrentFileSystem(previous);
//     }
// A file system that is destroyed leaves the current slot and the fallback
// queue by itself.
#pragma once

#include "foundation/containers.h"
#include "foundation/filesystem.h"
#include "foundation/strings.h"
#include "foundation/thread.h"

#include <cstdint>
#include <memory>

// One entry of an archive's index.
struct nArchiveEntry {
    static constexpr uint8_t kMethodStored = 0;
    static constexpr uint8_t kMethodZlib = 1;

    nString name;
    uint8_t method = kMethodStored;
    uint32_t offset = 0; // absolute position of the data in the archive file
    uint32_t length = 0; // uncompressed length
    // Stored data bytes of a compressed entry; equals the length for stored
    // entries found by scanning.
    uint32_t compressed_length = 0;
};

// The file object archives read through by default. Only one archive at a
// time can use it; an archive opened while another holds it gets a stream
// of its own.
nIOFile& GetArchiveStream();

class nArchive {
public:
    static constexpr uint32_t kMagic = 0x4E415244;    // "DRAN"
    static constexpr uint32_t kMagicOld = 0x4E415243; // "CRAN"
    static constexpr uint32_t kMaxNameLength = 511;

    nArchive();
    ~nArchive();
    nArchive(const nArchive&) = delete;
    nArchive& operator=(const nArchive&) = delete;

    // Opens an archive for reading, through the file-system manager (path)
    // or from an open stream of the caller (rewound first; it stays the
    // caller's). With an index path the entries come from that NML index,
    // otherwise from scanning the archive. False, with the archive closed,
    // when the archive cannot be opened, is of an unknown type, or its
    // first entry is cut short.
    bool OpenRead(const char* path, const char* index_path = nullptr, nIOFile* stream = nullptr);
    // Closes the stream (unless it is the caller's) and frees the index.
    void Close();

    // Frees the index and reads it from an NML index file.
    bool ReadIndex(const char* index_path);
    // The first entry with exactly this name (letter case counts), or null.
    const nArchiveEntry* FindEntry(const char* name) const;
    // Reads an entry whole into buffer, which holds the entry's length.
    // False when the entry is missing, cannot be read or does not inflate
    // to exactly its length.
    bool LoadEntry(const char* name, void* buffer);
    bool LoadEntry(const nArchiveEntry* entry, void* buffer);
    // Reads stored bytes at an absolute position of the archive file;
    // returns how many were read. Safe to call from several threads.
    uint32_t ReadStored(uint32_t position, void* buffer, uint32_t count);

    bool IsOpen() const { return m_open; }
    const nList<nArchiveEntry*>& GetIndex() const { return m_index; }
    uint32_t GetEntryCount() const { return m_index.GetCount(); }
    int32_t GetVersion() const { return m_version; }
    uint32_t GetAlignment() const { return m_alignment; }
    uint32_t GetPaddingGranularity() const { return m_padding; }
    bool GetVerbose() const { return m_verbose; }
    void SetVerbose(bool verbose) { m_verbose = verbose; }
    bool GetWriteMode() const { return m_write_mode; }
    // The path the archive was opened from.
    const nString& GetPath() const { return m_path; }

private:
    class Lookup;

    bool OpenStream(const char* path, nIOFile* stream);
    bool ReadHeader(const char* path);
    // False when the first entry is cut short by the end of the file.
    bool ScanEntries();
    // Checks an entry against the archive file and appends it; false (with
    // a logged error) when it does not fit.
    bool AppendEntry(nArchiveEntry* entry);
    void LogEntry(const nArchiveEntry* entry) const;
    // "cannot inflate to" for an entry whose length exceeds what its
    // compressed bytes can give.
    void LogInflateBound(const nArchiveEntry* entry) const;
    void FreeIndex();
    // Whole reads inside the archive file, for the header and the scan.
    bool ReadAt(uint64_t position, void* buffer, uint32_t count);
    // Small reads come from a window of the file read in one large block;
    // reads of a window's size or more go to the stream directly.
    uint32_t ReadFromStream(uint64_t position, void* buffer, uint32_t count);
    uint32_t ReadFromStreamDirect(uint64_t position, void* buffer, uint32_t count);

    bool m_verbose = false;
    nList<nArchiveEntry*> m_index; // owned
    nIOFile* m_stream;
    int32_t m_version = 0;
    uint32_t m_alignment = 0;
    uint32_t m_padding = 0;
    bool m_write_mode = false;

    nString m_path;
    bool m_open = false;
    uint32_t m_file_size = 0;
    uint64_t m_header_end = 0;
    // Where the stream stands, so a scan seeks only when it has to.
    uint64_t m_stream_position = 0;
    std::unique_ptr<uint8_t[]> m_window;
    uint64_t m_window_start = 0;
    uint32_t m_window_length = 0;
    uint32_t m_window_step = 0;
    bool m_claimed_shared = false;
    std::unique_ptr<nIOFile> m_own_stream;
    std::unique_ptr<Lookup> m_lookup;
    // Seek and read of the one stream form one step; handles of several
    // threads share the stream. Taken after g_io_mutex, before the log's.
    mutable nMutex m_stream_mutex;
};

// The read-only file system of one resource archive.
class nIOArchiveFS : public nIOBaseFS {
public:
    nIOArchiveFS() = default;
    // Closes every handle, then the archive.
    ~nIOArchiveFS() override;

    // Closes every handle and the current archive, then opens an archive
    // (see nArchive::OpenRead). The player passes only the path.
    bool Connect(const char* path, const char* index_path = nullptr, bool write = false,
                 nIOFile* stream = nullptr, bool verbose = false);

    const char* GetName() const override { return "Archive"; }
    int32_t GetTypeId() const override { return 75; }
    // Archives have no folders: the base's refusals of SetCurrentDirectory
    // and ListDirectory stand.
    // Reading only; the path is an entry name, matched exactly.
    nIOHandle* Open(const char* path, bool read, bool write, bool append) override;
    uint32_t Read(nIOHandle* handle, void* buffer, uint32_t count) override;
    uint32_t Write(nIOHandle* handle, const void* data, uint32_t count) override;
    bool Exists(const char* path) override;
    uint32_t GetSize(nIOHandle* handle) override;
    bool Seek(nIOHandle* handle, int32_t offset, int origin) override;
    uint32_t Rewind(nIOHandle* handle) override;
    uint32_t Tell(nIOHandle* handle) override;
    bool Close(nIOHandle* handle) override;

    // Closing the archive or reading another index through this frees the
    // entries open handles read from; Connect closes the handles first.
    nArchive& GetArchive() { return m_archive; }
    const nArchive& GetArchive() const { return m_archive; }
    bool GetWriteMode() const { return m_write; }

private:
    nArchive m_archive;
    bool m_write = false;
    // The handle closed last, with its buffer, for the next Open; owned.
    nIOHandle* m_spare = nullptr;
};
