// File access: the file-system interface, its disk and memory
// implementations, the manager that decides which file system serves a
// path, the byte-order-aware file object of format readers and writers, and
// the byte and bit helpers they share.
//
// Reading a path through the manager tries, in order: the memory cache
// (exact spelling), the current file system with the path as given and then
// under each search path, and then each fallback file system the same way.
// A "disc:" prefix always selects the disk file system and never falls back.
// Writing goes to the resolved file system with the path as given. Whatever
// saves a file (documents, pictures, raw data) writes it through
// nIOFile::OpenForSave, so that a failed save never leaves a cut file where
// the old one was.
//
// Locking: every manager operation, nIOFile::Open and nIOFile::Close hold
// g_io_mutex (recursive). The file systems keep their handle lists and tables
// under it too. Reads, writes and seeks of one open file run without it, on
// the one thread that uses that file. The log's mutex is always taken after
// g_io_mutex.
#pragma once

#include "foundation/containers.h"
#include "foundation/strings.h"
#include "foundation/thread.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Handles and the file-system interface

// The record of one open file. Each file system derives its own handle.
class nIOHandle {
public:
    nIOHandle() = default;
    virtual ~nIOHandle() = default;
    nIOHandle(const nIOHandle&) = delete;
    nIOHandle& operator=(const nIOHandle&) = delete;

    // The path the handle was opened on; file systems that do not need it
    // leave it empty.
    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }

private:
    nString m_name;
};

// Seek origins.
enum nSeekOrigin : int {
    kSeekSet = 0,
    kSeekCurrent = 1,
    kSeekEnd = 2,
};

class nIOBaseFS : public nLinkedListEntry {
public:
    nIOBaseFS() = default;
    // Implementations close every handle (CloseAll) in their own destructor;
    // the base frees what is left of the handle list. A file system that is
    // destroyed leaves the fallback queue and stops being current.
    ~nIOBaseFS() override;
    nIOBaseFS(const nIOBaseFS&) = delete;
    nIOBaseFS& operator=(const nIOBaseFS&) = delete;

    // "Disc", "Memory", "Archive".
    virtual const char* GetName() const = 0;
    // 15 for disk and memory, 75 for archives.
    virtual int32_t GetTypeId() const = 0;
    // Every file system of the engine answers the empty string.
    virtual nString GetCurrentDirectory() const { return nString(); }
    virtual bool SetCurrentDirectory(const char* path) { return false; }
    virtual bool ListDirectory(const char* pattern, nList<nString>& names) { return false; }
    // A new handle recorded in the handle list, or null.
    virtual nIOHandle* Open(const char* path, bool read, bool write, bool append) = 0;
    // Bytes transferred; 0 for a null handle.
    virtual uint32_t Read(nIOHandle* handle, void* buffer, uint32_t count) = 0;
    virtual uint32_t Write(nIOHandle* handle, const void* data, uint32_t count) = 0;
    virtual bool Exists(const char* path) = 0;
    virtual uint32_t GetSize(nIOHandle* handle) = 0;
    // origin: kSeekSet, kSeekCurrent or kSeekEnd (new position size + offset).
    virtual bool Seek(nIOHandle* handle, int32_t offset, int origin) = 0;
    // Returns the new position, 0.
    virtual uint32_t Rewind(nIOHandle* handle) = 0;
    virtual uint32_t Tell(nIOHandle* handle) = 0;
    // Removes the handle from the handle list and ends it.
    virtual bool Close(nIOHandle* handle) = 0;
    // Closes every listed handle through Close, in list order.
    virtual bool CloseAll();
    // Pushes what was written through the handle out of any buffer; with
    // durable, onto the storage itself, so that it survives a crash. False
    // when some of it could not be stored. A file system that buffers
    // nothing has nothing to push.
    virtual bool Flush(nIOHandle* handle, bool durable) { return handle != nullptr; }
    // Puts the file from in place of to, replacing what to held in one step
    // where the storage allows. False when this file system cannot rename.
    virtual bool Rename(const char* from, const char* to) { return false; }
    // Deletes a file; false when this file system cannot.
    virtual bool Remove(const char* path) { return false; }
    // A system descriptor of its own onto the open file, for reading at
    // offsets from any thread (the caller closes it); -1 where the file
    // system keeps its files elsewhere than on disk.
    virtual int DuplicateDescriptor(nIOHandle* handle) { return -1; }

    // Normalises path in place; true when this file system has it as it is
    // or under a search path, path then naming the file found.
    bool Locate(nString& path);
    // Open with the path as given; when that fails and reading was asked,
    // the located path is opened.
    nIOHandle* OpenLocated(const char* path, bool read, bool write, bool append);

    uint32_t GetHandleCount() const;

protected:
    // Handle-list bookkeeping for implementations, under g_io_mutex.
    bool AddHandle(nIOHandle* handle);
    // False when the handle is not in this file system's list.
    bool RemoveHandle(nIOHandle* handle);
    bool HasHandle(nIOHandle* handle) const;

    nList<nIOHandle*> m_handles;
};

// ---------------------------------------------------------------------------
// Disk file system

class nIODiskFS : public nIOBaseFS {
public:
    nIODiskFS();
    ~nIODiskFS() override;

    const char* GetName() const override { return "Disc"; }
    int32_t GetTypeId() const override { return 15; }
    // Changes the process's working directory.
    bool SetCurrentDirectory(const char* path) override;
    // Empties names, then lists every entry of the pattern's folder whose
    // name matches the pattern ('*' and '?', letter case ignored), "." and
    // ".." included; false when nothing matches.
    bool ListDirectory(const char* pattern, nList<nString>& names) override;
    // Streams "rb" for reading, "wb" for writing, "a+" for appending.
    // Paths may use '\\' separators, and a name that differs from the
    // stored one only in letter case is found.
    nIOHandle* Open(const char* path, bool read, bool write, bool append) override;
    uint32_t Read(nIOHandle* handle, void* buffer, uint32_t count) override;
    uint32_t Write(nIOHandle* handle, const void* data, uint32_t count) override;
    // True when the path names a regular file that can be opened for reading.
    bool Exists(const char* path) override;
    uint32_t GetSize(nIOHandle* handle) override;
    bool Seek(nIOHandle* handle, int32_t offset, int origin) override;
    uint32_t Rewind(nIOHandle* handle) override;
    uint32_t Tell(nIOHandle* handle) override;
    bool Close(nIOHandle* handle) override;
    // fflush, then with durable fdatasync.
    bool Flush(nIOHandle* handle, bool durable) override;
    // A replaced file keeps its permissions; a link is followed to the file
    // it names. Both paths are found as Open finds them.
    bool Rename(const char* from, const char* to) override;
    bool Remove(const char* path) override;
    int DuplicateDescriptor(nIOHandle* handle) override;

    // The process's working directory (at most 511 characters).
    static bool QueryCurrentDirectory(nString& directory);

    // Forgets the remembered folder listings behind letter-case matching.
    void ForgetFolderListings();
    // How many folder listings, and names in them, are remembered; at most
    // these many (one folder may hold more names on its own).
    static constexpr size_t kMaxCachedFolders = 256;
    static constexpr size_t kMaxCachedNames = size_t{1} << 18;
    size_t GetCachedFolderCount() const;
    size_t GetCachedNameCount() const;

private:
    class NameCache;
    NameCache* m_names;
};

// ---------------------------------------------------------------------------
// Memory file system

// One file held in memory; its id is the path exactly as it was cached.
class nIOMemoryFile : public nLinkedListEntryId {
public:
    nIOMemoryFile() = default;
    ~nIOMemoryFile() override;
    nIOMemoryFile(const nIOMemoryFile&) = delete;
    nIOMemoryFile& operator=(const nIOMemoryFile&) = delete;

    // A new empty buffer of capacity bytes; false (file unchanged) when it
    // cannot be obtained.
    bool Reset(int32_t capacity);
    // Takes ownership of a buffer from std::malloc as size and capacity.
    void Adopt(int32_t size, uint8_t* buffer);
    void Free();

    const uint8_t* GetData() const { return m_data; }
    int32_t GetSize() const { return m_size; }
    int32_t GetCapacity() const { return m_capacity; }

private:
    friend class nIOMemoryFS;
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_capacity = 0;
};

class nIOMemoryFS : public nIOBaseFS {
public:
    nIOMemoryFS() = default;
    // Closes every handle, then deletes every cached file.
    ~nIOMemoryFS() override;

    const char* GetName() const override { return "Memory"; }
    int32_t GetTypeId() const override { return 15; }
    nIOHandle* Open(const char* path, bool read, bool write, bool append) override;
    uint32_t Read(nIOHandle* handle, void* buffer, uint32_t count) override;
    uint32_t Write(nIOHandle* handle, const void* data, uint32_t count) override;
    bool Exists(const char* path) override;
    uint32_t GetSize(nIOHandle* handle) override;
    bool Seek(nIOHandle* handle, int32_t offset, int origin) override;
    uint32_t Rewind(nIOHandle* handle) override;
    uint32_t Tell(nIOHandle* handle) override;
    bool Close(nIOHandle* handle) override;
    // The cached file from takes the path to, the file to held before going.
    // Refused while either is open.
    bool Rename(const char* from, const char* to) override;
    // Refused while the file is open.
    bool Remove(const char* path) override;

    // Copies a file read through the manager into the cache under path.
    bool AddFile(const char* path);
    // The sum over cached files of size + 36.
    uint32_t GetMemoryUsage() const;
    // Writes a cached file's bytes to a disk file.
    bool DumpFile(const char* cached_path, const char* disk_path);
    // The cached file of exactly this path, or null.
    const nIOMemoryFile* FindFile(const char* path) const;

private:
    nIOMemoryFile* Find(const char* path) const;
    // Whether a handle (with writing_only, a writing handle) has the file open.
    bool IsOpen(const nIOMemoryFile* file, bool writing_only) const;
    // Logs the refusal and returns true when a writer has the file open.
    bool RefuseWhileWritten(const nIOMemoryFile* file, const char* path) const;

    nLinkedListId m_files;
};

// ---------------------------------------------------------------------------
// Manager

extern nMutex g_io_mutex;
extern nList<nIOBaseFS*> g_fallback_fs_list; // not owned; tried in order
extern nList<nString> g_search_paths;
extern nIODiskFS g_disk_fs;
extern nIOMemoryFS g_memory_fs;
extern nIOBaseFS* g_current_fs; // &g_disk_fs at start

// A path starting with "disc:" is served by the disk file system with the
// prefix removed (true); any other by the current file system unchanged
// (false). out_path points into path.
bool ResolveFileSystem(const char* path, nIOBaseFS** out_fs, const char** out_path);
// The handle and, in out_fs, the file system that opened it; null when no
// file system could open the path.
nIOHandle* OpenFileHandle(const char* path, nIOBaseFS** out_fs, bool read, bool write, bool append);
// Reads a whole file into a new buffer of its size, which the caller
// releases with std::free. Returns the bytes read; 0 and a null buffer when
// the file cannot be opened, is empty or cannot be read.
uint32_t LoadFile(const char* path, uint8_t** out_buffer);
// Finds a file as reading does and, when it lies on disk, returns a system
// descriptor of its own onto it (the caller closes it) and its size in
// out_size, for a reader that takes only the parts it needs; -1 when the
// file cannot be opened or is kept elsewhere (a memory file, an archive),
// which LoadFile still reads.
int OpenFileDescriptor(const char* path, uint32_t* out_size);
// Writes a whole file as nIOFile::OpenForSave does: the path changes only
// when every byte was stored. Bytes written; 0 when the file cannot be
// opened or the save failed (the path then keeps what it held).
uint32_t SaveFile(const char* path, const void* data, uint32_t size);
uint32_t DuplicateFile(const char* source, const char* destination);
// 0 when the file cannot be opened.
uint32_t FileSize(const char* path);
// Existence on the resolved file system, then (without "disc:") on each
// fallback; neither the memory cache nor the search paths are consulted.
bool CheckFileExists(const char* path);
// True when a file system has the path; path then names the file found (a
// path cached in memory is found under its exact spelling and left as it is).
bool LocateFile(nString& path);
// Removes a leading search path (a whole folder name) from a normalised
// path; the '/' after it stays. False when none matches.
bool StripSearchPath(nString& path);
void AddSearchPath(const nString& path);
// Replaces the search paths by copies; returns their count.
uint32_t SetSearchPaths(const nList<nString>& paths);
// Null selects the disk file system; returns the previous one.
nIOBaseFS* SetCurrentFileSystem(nIOBaseFS* fs);
nIOBaseFS* GetCurrentFileSystem();
// A file system already queued stays queued once (still true).
bool AddFallbackFileSystem(nIOBaseFS* fs);
bool RemoveFallbackFileSystem(nIOBaseFS* fs);
// Copies a file into the memory cache so later reads of that exact path are
// served from memory.
bool CacheFileInMemory(const char* path);
// Waits until no other thread is inside the manager.
void SyncFileSystems();

// ---------------------------------------------------------------------------
// File object

// A file opened through the manager. byte_order 1 is native (little-endian);
// any other value swaps every 16-bit, 32-bit and float value read or
// written. One thread at a time uses a file object.
class nIOFile {
public:
    explicit nIOFile(int32_t byte_order = 1) : m_byte_order(byte_order) {}
    ~nIOFile() { Close(); }
    nIOFile(const nIOFile&) = delete;
    nIOFile& operator=(const nIOFile&) = delete;

    bool Open(const char* path, bool read, bool write, bool append = false);
    // Opens a file to be written in place of path, as every writer of
    // documents, pictures and data does: the bytes go to a temporary file
    // beside path on the same file system, and path changes only when
    // Commit succeeds. Closing the file without Commit (the destructor
    // included) removes the temporary and leaves path as it was. False
    // when path cannot be written: an existing file that cannot be opened
    // for writing, or a folder where the temporary cannot be made.
    bool OpenForSave(const char* path);
    // Finishes a save: checks that every write went through, flushes (onto
    // the storage itself when an existing file is replaced), closes and
    // renames the temporary over the path. On any failure the temporary is
    // removed, a line names the path and the step, and the result is false
    // with the path keeping what it held. False for a file not opened with
    // OpenForSave.
    bool Commit();
    // Closing a closed file succeeds.
    bool Close();
    bool IsOpen() const { return m_open; }

    int32_t GetByteOrder() const { return m_byte_order; }
    void SetByteOrder(int32_t byte_order) { m_byte_order = byte_order; }
    nIOBaseFS* GetFileSystem() const { return m_fs; }
    nIOHandle* GetHandle() const { return m_handle; }
    // The path the file was opened with, for messages about it.
    const nString& GetPath() const { return m_path; }

    // Bytes transferred; 0 for a closed file or a negative count.
    int32_t Read(void* buffer, int32_t count);
    int32_t Write(const void* data, int32_t count);
    int32_t GetSize();
    bool Seek(int32_t offset, int origin);
    int32_t Rewind();
    int32_t Tell();

    // False when fewer bytes than the value needs were read or written; a
    // value that could not be read whole is 0.
    bool ReadU8(uint8_t& value);
    bool ReadU16(uint16_t& value);
    bool ReadU32(uint32_t& value);
    bool ReadFloat(float& value);
    bool WriteU8(uint8_t value);
    bool WriteU16(uint16_t value);
    bool WriteU32(uint32_t value);

    // Swaps a 2- or 4-byte value unless the order is native.
    void SwapIfNeeded(void* value, int size) const;

    // Reads bytes up to and including a zero byte, keeping at most 1023
    // characters ("String truncated." is logged when more arrive). False
    // when the file ended before a zero byte.
    bool ReadLine(nString& text);

private:
    // Records the first failure of a save, with the errno it left (0 when
    // the file system gave none).
    void NoteSaveFailure(const char* step, int error);
    // Ends a save: removes the temporary and forgets what the save knew.
    void AbandonSave();

    int32_t m_byte_order;
    bool m_open = false;
    nString m_path;
    nIOBaseFS* m_fs = nullptr;
    nIOHandle* m_handle = nullptr;

    // A save in progress: the temporary and the path it replaces, both as
    // the file system takes them.
    bool m_saving = false;
    bool m_replaces = false;
    nString m_save_temporary;
    nString m_save_target;
    const char* m_save_failure = nullptr;
    int m_save_error = 0;
};

// ---------------------------------------------------------------------------
// Bytes and bits

// Reverses 2 or 4 bytes in place; other sizes are left alone.
void SwapBytes(int size, void* value);

// Values in memory buffers in a byte order (1 native, other values swapped).
struct nByteOrder {
    int32_t byte_order = 1;

    uint16_t ReadU16(const void* source) const;
    uint32_t ReadU32(const void* source) const;
    float ReadFloat(const void* source) const;
    void WriteU8(void* target, uint8_t value) const;
    void WriteU16(void* target, uint16_t value) const;
    void WriteU32(void* target, uint32_t value) const;
    void WriteFloat(void* target, float value) const;
};

int CountBits(uint32_t value);
// 32 for 0.
int LowestBitIndex(uint32_t value);
// ORs the count (at most 32) lowest bits of value into buffer, most
// significant first; bit position p is bit p % 8 (from the least
// significant) of byte p / 8. Existing bits are kept.
void WriteBits(uint8_t* buffer, uint32_t bit_position, int count, uint32_t value);
uint32_t ReadBits(const uint8_t* buffer, uint32_t bit_position, int count);
void WriteBits16(uint8_t* buffer, uint32_t bit_position, uint32_t value);
uint32_t ReadBits16(const uint8_t* buffer, uint32_t bit_position);
// True when the bytes differ or either pointer is null.
bool MemoryDiffers(const void* a, const void* b, uint32_t length);
void MemCopy(void* target, const void* source, uint32_t length);
void MemFill(void* target, uint8_t value, uint32_t length);
