#include "foundation/filesystem.h"

#include "foundation/log.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// The globals live in one translation unit so that their order is fixed:
// the mutex and the lists are built before the file systems and destroyed
// after them, so a file system's destructor can still leave the queue.
nMutex g_io_mutex;
nList<nIOBaseFS*> g_fallback_fs_list;
nList<nString> g_search_paths;
nIODiskFS g_disk_fs;
nIOMemoryFS g_memory_fs;
nIOBaseFS* g_current_fs = &g_disk_fs;

namespace {

const char kDiscPrefix[] = "disc:";
constexpr size_t kDiscPrefixLength = sizeof(kDiscPrefix) - 1;

// How much of the target's own name a temporary keeps: with the suffix it
// stays within the 255 bytes a name may have on common file systems.
constexpr size_t kTemporaryNameKept = 200;

// A name beside path, in its folder, that no other save of this process or
// of another one running beside it picks.
nString SaveTemporaryName(const char* path) {
    static std::atomic<uint32_t> counter{0};
    std::string name(path);
    const size_t slash = name.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (name.size() - start > kTemporaryNameKept) name.resize(start + kTemporaryNameKept);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~%ld-%u.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    name += suffix;
    return nString(name.c_str());
}

} // namespace

// ---------------------------------------------------------------------------
// nIOBaseFS

nIOBaseFS::~nIOBaseFS() {
    nMutexLock lock(&g_io_mutex);
    // Handles the implementation could not close are freed with the list;
    // their contents are the implementation's and are already gone.
    for (auto* node = m_handles.GetHead(); node; node = node->next) delete node->item;
    m_handles.Clear();
    // A file system destroyed while still queued or current would leave the
    // manager pointing at freed memory.
    g_fallback_fs_list.Remove(this);
    if (g_current_fs == this) g_current_fs = &g_disk_fs;
}

bool nIOBaseFS::CloseAll() {
    nMutexLock lock(&g_io_mutex);
    while (auto* node = m_handles.GetHead()) {
        nIOHandle* handle = node->item;
        Close(handle);
        // A Close that left the handle listed must not stall the loop.
        if (m_handles.GetHead() == node) {
            m_handles.Unlink(node);
            delete node;
            delete handle;
        }
    }
    return true;
}

uint32_t nIOBaseFS::GetHandleCount() const {
    nMutexLock lock(&g_io_mutex);
    return m_handles.GetCount();
}

bool nIOBaseFS::AddHandle(nIOHandle* handle) {
    nMutexLock lock(&g_io_mutex);
    return m_handles.InsertAfter(handle, nullptr) != nullptr;
}

bool nIOBaseFS::RemoveHandle(nIOHandle* handle) {
    nMutexLock lock(&g_io_mutex);
    return handle && m_handles.Remove(handle);
}

bool nIOBaseFS::HasHandle(nIOHandle* handle) const {
    nMutexLock lock(&g_io_mutex);
    return handle && m_handles.Contains(handle);
}

bool nIOBaseFS::Locate(nString& path) {
    nMutexLock lock(&g_io_mutex);
    if (!path.NormalizePath()) return false;
    if (Exists(path.CStr())) return true;
    for (auto* node = g_search_paths.GetHead(); node; node = node->next) {
        // Built by concatenation: a fixed-size format would cut long paths
        // and could find a different file.
        nString candidate(node->item);
        candidate.AppendCStr("/");
        candidate.Append(path);
        if (!candidate.NormalizePath()) continue;
        if (Exists(candidate.CStr())) {
            path = candidate;
            return true;
        }
    }
    return false;
}

nIOHandle* nIOBaseFS::OpenLocated(const char* path, bool read, bool write, bool append) {
    nIOHandle* handle = Open(path, read, write, append);
    if (handle || !read || !path) return handle;
    nString located(path);
    if (!Locate(located)) return nullptr;
    return Open(located.CStr(), read, write, append);
}

// ---------------------------------------------------------------------------
// Manager

bool ResolveFileSystem(const char* path, nIOBaseFS** out_fs, const char** out_path) {
    if (!path || !out_fs || !out_path) {
        *g_log << "[!] "
               << "Invalid argument.\n";
        if (out_fs) *out_fs = nullptr;
        if (out_path) *out_path = nullptr;
        return false;
    }
    nMutexLock lock(&g_io_mutex);
    if (std::strncmp(path, kDiscPrefix, kDiscPrefixLength) == 0) {
        *out_fs = &g_disk_fs;
        *out_path = path + kDiscPrefixLength;
        return true;
    }
    *out_fs = g_current_fs;
    *out_path = path;
    return false;
}

nIOHandle* OpenFileHandle(const char* path, nIOBaseFS** out_fs, bool read, bool write,
                          bool append) {
    nMutexLock lock(&g_io_mutex);
    nIOBaseFS* unused = nullptr;
    nIOBaseFS** fs_slot = out_fs ? out_fs : &unused;
    *fs_slot = nullptr;
    if (!path) return nullptr;

    if (read && g_memory_fs.Exists(path)) {
        if (nIOHandle* handle = g_memory_fs.Open(path, true, false, false)) {
            *fs_slot = &g_memory_fs;
            return handle;
        }
    }

    nIOBaseFS* fs = nullptr;
    const char* resolved = nullptr;
    const bool disc = ResolveFileSystem(path, &fs, &resolved);
    if (fs) {
        if (nIOHandle* handle = fs->OpenLocated(resolved, read, write, append)) {
            *fs_slot = fs;
            return handle;
        }
    }
    if (!read || disc) return nullptr;

    for (auto* node = g_fallback_fs_list.GetHead(); node; node = node->next) {
        nIOBaseFS* fallback = node->item;
        if (!fallback) continue;
        if (nIOHandle* handle = fallback->OpenLocated(path, read, write, append)) {
            *fs_slot = fallback;
            return handle;
        }
    }
    return nullptr;
}

uint32_t LoadFile(const char* path, uint8_t** out_buffer) {
    if (!out_buffer) return 0;
    *out_buffer = nullptr;
    nMutexLock lock(&g_io_mutex);
    nIOBaseFS* fs = nullptr;
    nIOHandle* handle = OpenFileHandle(path, &fs, true, false, false);
    if (!handle) return 0;
    const uint32_t size = fs->GetSize(handle);
    uint8_t* buffer = size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    uint32_t read = 0;
    if (buffer) read = fs->Read(handle, buffer, size);
    fs->Close(handle);
    // A file that shrank while it was read reports the bytes that arrived,
    // never a tail of uninitialised memory.
    if (read == 0) {
        std::free(buffer);
        return 0;
    }
    *out_buffer = buffer;
    return read;
}

int OpenFileDescriptor(const char* path, uint32_t* out_size) {
    if (out_size) *out_size = 0;
    nMutexLock lock(&g_io_mutex);
    nIOBaseFS* fs = nullptr;
    nIOHandle* handle = OpenFileHandle(path, &fs, true, false, false);
    if (!handle) return -1;
    const uint32_t size = fs->GetSize(handle);
    const int descriptor = fs->DuplicateDescriptor(handle);
    fs->Close(handle);
    if (descriptor >= 0 && out_size) *out_size = size;
    return descriptor;
}

uint32_t SaveFile(const char* path, const void* data, uint32_t size) {
    nMutexLock lock(&g_io_mutex);
    if (!data && size) return 0;
    nIOFile file(1);
    if (!file.OpenForSave(path)) return 0;
    // The file object counts in signed 32 bits.
    constexpr uint32_t kPiece = 1u << 30;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t done = 0; done < size;) {
        const uint32_t piece = size - done < kPiece ? size - done : kPiece;
        if (file.Write(bytes + done, static_cast<int32_t>(piece)) != static_cast<int32_t>(piece))
            break;
        done += piece;
    }
    return file.Commit() ? size : 0;
}

uint32_t DuplicateFile(const char* source, const char* destination) {
    nMutexLock lock(&g_io_mutex);
    uint8_t* buffer = nullptr;
    const uint32_t size = LoadFile(source, &buffer);
    if (!size) return 0;
    const uint32_t written = SaveFile(destination, buffer, size);
    std::free(buffer);
    return written;
}

uint32_t FileSize(const char* path) {
    nMutexLock lock(&g_io_mutex);
    nIOBaseFS* fs = nullptr;
    nIOHandle* handle = OpenFileHandle(path, &fs, true, false, false);
    if (!handle) return 0;
    const uint32_t size = fs->GetSize(handle);
    fs->Close(handle);
    return size;
}

bool CheckFileExists(const char* path) {
    nMutexLock lock(&g_io_mutex);
    nIOBaseFS* fs = nullptr;
    const char* resolved = nullptr;
    const bool disc = ResolveFileSystem(path, &fs, &resolved);
    if (!fs) return false;
    if (fs->Exists(resolved)) return true;
    if (disc) return false;
    for (auto* node = g_fallback_fs_list.GetHead(); node; node = node->next)
        if (node->item && node->item->Exists(path)) return true;
    return false;
}

bool LocateFile(nString& path) {
    nMutexLock lock(&g_io_mutex);
    if (path.IsEmpty()) return false;
    // Reads serve cached files first, so a cached path exists whatever the
    // other file systems hold; it keeps its exact spelling.
    if (g_memory_fs.Exists(path.CStr())) return true;
    nIOBaseFS* fs = nullptr;
    const char* resolved = nullptr;
    if (ResolveFileSystem(path.CStr(), &fs, &resolved)) {
        // The prefix stays so that opening the located path still selects
        // the disk.
        nString located(resolved);
        if (!fs->Locate(located)) return false;
        nString prefixed(kDiscPrefix);
        prefixed.Append(located);
        path = prefixed;
        return true;
    }
    nString located(path);
    if (fs->Locate(located)) {
        path = located;
        return true;
    }
    for (auto* node = g_fallback_fs_list.GetHead(); node; node = node->next) {
        if (!node->item) continue;
        nString candidate(path);
        if (node->item->Locate(candidate)) {
            path = candidate;
            return true;
        }
    }
    // As each Locate does: the path stays normalised.
    path = located;
    return false;
}

bool StripSearchPath(nString& path) {
    nMutexLock lock(&g_io_mutex);
    if (path.IsEmpty()) return false;
    path.NormalizePath();
    const char* text = path.CStr();
    for (auto* node = g_search_paths.GetHead(); node; node = node->next) {
        nString prefix(node->item);
        if (!prefix.NormalizePath() || prefix.IsEmpty()) continue;
        const size_t length = static_cast<size_t>(prefix.GetLength());
        if (std::strncmp(text, prefix.CStr(), length) != 0) continue;
        // Only a whole folder name counts: "data" is not a prefix of
        // "database/x".
        const char next = text[length];
        if (next != '\0' && next != '/' && prefix.CStr()[length - 1] != '/') continue;
        path = nString(text + length);
        return true;
    }
    return false;
}

void AddSearchPath(const nString& path) {
    nMutexLock lock(&g_io_mutex);
    g_search_paths.Add(path, true, true);
}

uint32_t SetSearchPaths(const nList<nString>& paths) {
    nMutexLock lock(&g_io_mutex);
    g_search_paths.Clear();
    for (auto* node = paths.GetHead(); node; node = node->next)
        g_search_paths.Add(node->item, true, true);
    return g_search_paths.GetCount();
}

nIOBaseFS* SetCurrentFileSystem(nIOBaseFS* fs) {
    nMutexLock lock(&g_io_mutex);
    nIOBaseFS* previous = g_current_fs;
    g_current_fs = fs ? fs : &g_disk_fs;
    return previous;
}

nIOBaseFS* GetCurrentFileSystem() {
    nMutexLock lock(&g_io_mutex);
    return g_current_fs;
}

bool AddFallbackFileSystem(nIOBaseFS* fs) {
    if (!fs) return false;
    nMutexLock lock(&g_io_mutex);
    if (g_fallback_fs_list.Contains(fs)) {
        *g_log << "[*] "
               << "Fallback file system already queued.\n";
        return true;
    }
    return g_fallback_fs_list.InsertAfter(fs, nullptr) != nullptr;
}

bool RemoveFallbackFileSystem(nIOBaseFS* fs) {
    nMutexLock lock(&g_io_mutex);
    return fs && g_fallback_fs_list.Remove(fs);
}

bool CacheFileInMemory(const char* path) {
    nMutexLock lock(&g_io_mutex);
    const bool cached = g_memory_fs.AddFile(path);
    *g_log << "[|] "
           << "Caching file " << (path ? path : "")
           << ", memory consumption = " << g_memory_fs.GetMemoryUsage() << "...\n";
    return cached;
}

void SyncFileSystems() {
    g_io_mutex.Lock();
    g_io_mutex.Unlock();
}

// ---------------------------------------------------------------------------
// nIOFile

bool nIOFile::Open(const char* path, bool read, bool write, bool append) {
    nMutexLock lock(&g_io_mutex);
    Close();
    nIOBaseFS* fs = nullptr;
    nIOHandle* handle = OpenFileHandle(path, &fs, read, write, append);
    if (!handle) return false;
    m_fs = fs;
    m_handle = handle;
    m_open = true;
    m_path.AssignCStr(path);
    return true;
}

bool nIOFile::OpenForSave(const char* path) {
    nMutexLock lock(&g_io_mutex);
    Close();
    nIOBaseFS* fs = nullptr;
    const char* resolved = nullptr;
    if (!path) return false;
    ResolveFileSystem(path, &fs, &resolved);
    // A path without a file name would have its temporary made in a folder
    // it can never replace.
    const size_t length = fs ? std::strlen(resolved) : 0;
    if (!length || resolved[length - 1] == '/' || resolved[length - 1] == '\\') return false;
    // The name is this process's alone; one a crashed save left behind under
    // the same process number is its debris, and may go.
    const nString temporary = SaveTemporaryName(resolved);
    nIOHandle* handle = fs->Open(temporary.CStr(), false, true, false);
    if (!handle) return false;
    // A file that is there must take writes as it stands, as it had to when
    // it was written in place: opening it to append tells so without
    // changing a byte of it.
    const bool replaces = fs->Exists(resolved);
    nIOHandle* probe = replaces ? fs->Open(resolved, false, false, true) : nullptr;
    if (replaces && !probe) {
        fs->Close(handle);
        fs->Remove(temporary.CStr());
        return false;
    }
    if (probe) fs->Close(probe);
    m_fs = fs;
    m_handle = handle;
    m_open = true;
    m_path.AssignCStr(path);
    m_saving = true;
    m_replaces = replaces;
    m_save_temporary = temporary;
    m_save_target.AssignCStr(resolved);
    m_save_failure = nullptr;
    m_save_error = 0;
    return true;
}

void nIOFile::NoteSaveFailure(const char* step, int error) {
    if (!m_saving || m_save_failure) return;
    m_save_failure = step;
    m_save_error = error;
}

void nIOFile::AbandonSave() {
    if (!m_saving) return;
    if (m_save_failure) {
        nString line("[!] Could not save '");
        line.Append(m_path);
        line.AppendCStr("': ");
        line.AppendCStr(m_save_failure);
        if (m_save_error) {
            line.AppendCStr(" (");
            line.AppendCStr(std::strerror(m_save_error));
            line.AppendCStr(")");
        }
        line.AppendCStr("; the file was not changed.\n");
        *g_log << line;
    }
    if (m_fs && !m_save_temporary.IsEmpty()) m_fs->Remove(m_save_temporary.CStr());
    m_saving = false;
    m_replaces = false;
    m_save_temporary.Clear();
    m_save_target.Clear();
    m_save_failure = nullptr;
    m_save_error = 0;
}

bool nIOFile::Commit() {
    nMutexLock lock(&g_io_mutex);
    if (!m_saving || !m_open) return false;
    // Syncing protects the bytes a replaced file held against a crash just
    // after the rename; a new file has none to lose.
    errno = 0;
    if (!m_save_failure && !m_fs->Flush(m_handle, m_replaces))
        NoteSaveFailure("flushing it failed", errno);
    errno = 0;
    const bool closed = m_fs->Close(m_handle);
    const int close_error = errno;
    m_handle = nullptr;
    m_open = false;
    if (!closed) {
        *g_log << "[!] "
               << "File system failed to close handle.\n";
        NoteSaveFailure("closing it failed", close_error);
    }
    errno = 0;
    if (!m_save_failure &&
        !m_fs->Rename(m_save_temporary.CStr(), m_save_target.CStr()))
        NoteSaveFailure("putting it in place failed", errno);
    const bool saved = !m_save_failure;
    if (saved) m_save_temporary.Clear();
    AbandonSave();
    m_path.Clear();
    return saved;
}

bool nIOFile::Close() {
    nMutexLock lock(&g_io_mutex);
    if (!m_open || !m_handle || !m_fs) {
        AbandonSave();
        m_path.Clear();
        m_open = false;
        m_handle = nullptr;
        return true;
    }
    const bool closed = m_fs->Close(m_handle);
    if (!closed)
        *g_log << "[!] "
               << "File system failed to close handle.\n";
    m_handle = nullptr;
    m_open = false;
    // A save closed without Commit was given up: what it wrote goes.
    AbandonSave();
    m_path.Clear();
    return closed;
}

int32_t nIOFile::Read(void* buffer, int32_t count) {
    if (!m_open || !buffer || count <= 0) return 0;
    return static_cast<int32_t>(m_fs->Read(m_handle, buffer, static_cast<uint32_t>(count)));
}

int32_t nIOFile::Write(const void* data, int32_t count) {
    if (!m_open || !data || count <= 0) return 0;
    if (m_saving) errno = 0;
    const auto written =
        static_cast<int32_t>(m_fs->Write(m_handle, data, static_cast<uint32_t>(count)));
    // A save remembers the first short write, so that Commit refuses to put
    // a cut file in place even when the writer did not look.
    if (written != count) NoteSaveFailure("writing it failed", errno);
    return written;
}

int32_t nIOFile::GetSize() { return m_open ? static_cast<int32_t>(m_fs->GetSize(m_handle)) : 0; }

bool nIOFile::Seek(int32_t offset, int origin) {
    if (!m_open) return false;
    if (m_saving) errno = 0;
    const bool moved = m_fs->Seek(m_handle, offset, origin);
    // What a save writes after a failed seek lands in the wrong place.
    if (!moved) NoteSaveFailure("seeking in it failed", errno);
    return moved;
}

int32_t nIOFile::Rewind() { return m_open ? static_cast<int32_t>(m_fs->Rewind(m_handle)) : 0; }

int32_t nIOFile::Tell() { return m_open ? static_cast<int32_t>(m_fs->Tell(m_handle)) : 0; }

void nIOFile::SwapIfNeeded(void* value, int size) const {
    if (m_byte_order != 1) SwapBytes(size, value);
}

bool nIOFile::ReadU8(uint8_t& value) {
    value = 0;
    return Read(&value, 1) == 1;
}

bool nIOFile::ReadU16(uint16_t& value) {
    // A short read must not hand back a half-filled value as if it were data.
    if (Read(&value, 2) != 2) {
        value = 0;
        return false;
    }
    SwapIfNeeded(&value, 2);
    return true;
}

bool nIOFile::ReadU32(uint32_t& value) {
    if (Read(&value, 4) != 4) {
        value = 0;
        return false;
    }
    SwapIfNeeded(&value, 4);
    return true;
}

bool nIOFile::ReadFloat(float& value) {
    uint32_t bits = 0;
    const bool complete = ReadU32(bits);
    std::memcpy(&value, &bits, sizeof value);
    return complete;
}

bool nIOFile::WriteU8(uint8_t value) { return Write(&value, 1) == 1; }

bool nIOFile::WriteU16(uint16_t value) {
    SwapIfNeeded(&value, 2);
    return Write(&value, 2) == 2;
}

bool nIOFile::WriteU32(uint32_t value) {
    SwapIfNeeded(&value, 4);
    return Write(&value, 4) == 4;
}

bool nIOFile::ReadLine(nString& text) {
    constexpr int kBufferSize = 1024;
    char buffer[kBufferSize];
    int length = 0;
    bool terminated = false;
    bool truncated = false;
    char c = 0;
    // The whole string is consumed even when it is cut, so the next read
    // starts after its terminator.
    while (Read(&c, 1) == 1) {
        if (c == '\0') {
            terminated = true;
            break;
        }
        if (length < kBufferSize - 1)
            buffer[length++] = c;
        else
            truncated = true;
    }
    buffer[length] = '\0';
    if (truncated)
        *g_log << "[*] "
               << "String truncated.\n";
    text = nString(buffer, buffer + length);
    return terminated;
}

// ---------------------------------------------------------------------------
// Bytes and bits

void SwapBytes(int size, void* value) {
    if (!value) return;
    auto* bytes = static_cast<uint8_t*>(value);
    if (size == 2) {
        const uint8_t b0 = bytes[0];
        bytes[0] = bytes[1];
        bytes[1] = b0;
    } else if (size == 4) {
        const uint8_t b0 = bytes[0];
        const uint8_t b1 = bytes[1];
        bytes[0] = bytes[3];
        bytes[1] = bytes[2];
        bytes[2] = b1;
        bytes[3] = b0;
    }
}

uint16_t nByteOrder::ReadU16(const void* source) const {
    uint16_t value;
    std::memcpy(&value, source, sizeof value);
    if (byte_order != 1) SwapBytes(2, &value);
    return value;
}

uint32_t nByteOrder::ReadU32(const void* source) const {
    uint32_t value;
    std::memcpy(&value, source, sizeof value);
    if (byte_order != 1) SwapBytes(4, &value);
    return value;
}

float nByteOrder::ReadFloat(const void* source) const {
    const uint32_t bits = ReadU32(source);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void nByteOrder::WriteU8(void* target, uint8_t value) const {
    std::memcpy(target, &value, sizeof value);
}

void nByteOrder::WriteU16(void* target, uint16_t value) const {
    if (byte_order != 1) SwapBytes(2, &value);
    std::memcpy(target, &value, sizeof value);
}

void nByteOrder::WriteU32(void* target, uint32_t value) const {
    if (byte_order != 1) SwapBytes(4, &value);
    std::memcpy(target, &value, sizeof value);
}

void nByteOrder::WriteFloat(void* target, float value) const {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteU32(target, bits);
}

int CountBits(uint32_t value) { return std::popcount(value); }

int LowestBitIndex(uint32_t value) { return std::countr_zero(value); }

void WriteBits(uint8_t* buffer, uint32_t bit_position, int count, uint32_t value) {
    if (!buffer || count <= 0) return;
    if (count > 32) count = 32;
    for (int i = 0; i < count; ++i) {
        const uint32_t bit = (value >> (count - 1 - i)) & 1u;
        const uint32_t p = bit_position + static_cast<uint32_t>(i);
        if (bit) buffer[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
    }
}

uint32_t ReadBits(const uint8_t* buffer, uint32_t bit_position, int count) {
    if (!buffer || count <= 0) return 0;
    if (count > 32) count = 32;
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t p = bit_position + static_cast<uint32_t>(i);
        value = (value << 1) | ((buffer[p / 8] >> (p % 8)) & 1u);
    }
    return value;
}

void WriteBits16(uint8_t* buffer, uint32_t bit_position, uint32_t value) {
    WriteBits(buffer, bit_position, 16, value);
}

uint32_t ReadBits16(const uint8_t* buffer, uint32_t bit_position) {
    return ReadBits(buffer, bit_position, 16);
}

bool MemoryDiffers(const void* a, const void* b, uint32_t length) {
    if (!a || !b) return true;
    return length && std::memcmp(a, b, length) != 0;
}

void MemCopy(void* target, const void* source, uint32_t length) {
    if (target && source && length) std::memmove(target, source, length);
}

void MemFill(void* target, uint8_t value, uint32_t length) {
    if (target && length) std::memset(target, value, length);
}
