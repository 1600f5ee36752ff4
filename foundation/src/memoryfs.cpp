#include "foundation/filesystem.h"

#include "foundation/log.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kInitialCapacity = 4096;
constexpr int32_t kGrowthSlack = 8192;
// What a cached file costs beyond its bytes, as the cache reports it.
constexpr uint32_t kEntryOverhead = 36;

class nIOMemoryHandle : public nIOHandle {
public:
    nIOMemoryFile* file = nullptr;
    int32_t position = 0;
    bool writing = false;
};

nIOMemoryHandle* AsMemory(nIOHandle* handle) { return static_cast<nIOMemoryHandle*>(handle); }

} // namespace

// ---------------------------------------------------------------------------
// nIOMemoryFile

nIOMemoryFile::~nIOMemoryFile() { Free(); }

bool nIOMemoryFile::Reset(int32_t capacity) {
    if (capacity < 0) return false;
    // The new buffer is obtained first so that a failure keeps the file.
    auto* data = static_cast<uint8_t*>(std::malloc(capacity > 0 ? capacity : 1));
    if (!data) return false;
    std::free(m_data);
    m_data = data;
    m_size = 0;
    m_capacity = capacity;
    return true;
}

void nIOMemoryFile::Adopt(int32_t size, uint8_t* buffer) {
    std::free(m_data);
    m_data = buffer;
    m_size = buffer && size > 0 ? size : 0;
    m_capacity = m_size;
}

void nIOMemoryFile::Free() {
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

// ---------------------------------------------------------------------------
// nIOMemoryFS

nIOMemoryFS::~nIOMemoryFS() {
    CloseAll();
    nMutexLock lock(&g_io_mutex);
    m_files.Clear(true);
}

nIOMemoryFile* nIOMemoryFS::Find(const char* path) const {
    if (!path) return nullptr;
    nMutexLock lock(&g_io_mutex);
    return static_cast<nIOMemoryFile*>(m_files.FindCStr(path));
}

const nIOMemoryFile* nIOMemoryFS::FindFile(const char* path) const { return Find(path); }

bool nIOMemoryFS::IsOpen(const nIOMemoryFile* file, bool writing_only) const {
    nMutexLock lock(&g_io_mutex);
    for (auto* node = m_handles.GetHead(); node; node = node->next) {
        const nIOMemoryHandle* handle = AsMemory(node->item);
        if (handle->file == file && (handle->writing || !writing_only)) return true;
    }
    return false;
}

bool nIOMemoryFS::RefuseWhileWritten(const nIOMemoryFile* file, const char* path) const {
    // A writer grows the buffer without a lock, so a reader on another
    // thread could be copying from memory the writer has just freed: the
    // file is read only once nobody writes it.
    if (!IsOpen(file, true)) return false;
    *g_log << "[!] "
           << "Cannot read file '" << path << "' while it is being written.\n";
    return true;
}

bool nIOMemoryFS::Exists(const char* path) { return Find(path) != nullptr; }

nIOHandle* nIOMemoryFS::Open(const char* path, bool read, bool write, bool append) {
    if (!path) return nullptr;
    // Appending writes, as it does on disk.
    if (append) write = true;
    nMutexLock lock(&g_io_mutex);
    nIOMemoryFile* file = Find(path);
    if (read && !file) {
        *g_log << "[!] "
               << "File '" << path << "' does not exist.\n";
        return nullptr;
    }
    if (write && file && IsOpen(file, false)) {
        *g_log << "[!] "
               << "Cannot write to file '" << path << "', exclusive access required.\n";
        return nullptr;
    }
    if (read && !write && RefuseWhileWritten(file, path)) return nullptr;
    if (!read && !write) return nullptr;

    nIOMemoryHandle* handle = new (std::nothrow) nIOMemoryHandle;
    if (!handle) {
        *g_log << "[!] "
               << "Failed to create a new handle.\n";
        return nullptr;
    }
    // Every failure leaves the table and the handle list as they were.
    auto refuse = [handle](nIOMemoryFile* unused) -> nIOHandle* {
        delete unused;
        delete handle;
        *g_log << "[!] "
               << "Failed to create a new handle.\n";
        return nullptr;
    };
    nIOMemoryFile* created = nullptr;
    if (write && !file) {
        created = new (std::nothrow) nIOMemoryFile;
        if (!created || !created->Reset(kInitialCapacity)) return refuse(created);
        created->SetId(path);
        file = created;
    }
    if (!AddHandle(handle)) return refuse(created);
    if (write && !append && !created && !file->Reset(kInitialCapacity)) {
        RemoveHandle(handle);
        return refuse(nullptr);
    }
    if (created) m_files.Add(created);
    handle->file = file;
    handle->writing = write;
    handle->position = write ? file->m_size : 0;
    return handle;
}

uint32_t nIOMemoryFS::Read(nIOHandle* handle, void* buffer, uint32_t count) {
    if (!handle || !buffer) return 0;
    nIOMemoryHandle* memory = AsMemory(handle);
    const nIOMemoryFile* file = memory->file;
    if (!file || memory->position >= file->m_size) return 0;
    const uint32_t left = static_cast<uint32_t>(file->m_size - memory->position);
    const uint32_t n = count < left ? count : left;
    if (n) std::memcpy(buffer, file->m_data + memory->position, n);
    memory->position += static_cast<int32_t>(n);
    return n;
}

uint32_t nIOMemoryFS::Write(nIOHandle* handle, const void* data, uint32_t count) {
    if (!handle || !data || !count) return 0;
    nIOMemoryHandle* memory = AsMemory(handle);
    nIOMemoryFile* file = memory->file;
    // A reading handle shares the cached bytes with every other reader.
    if (!file || !memory->writing) return 0;
    const int64_t end = static_cast<int64_t>(memory->position) + count;
    if (end > INT32_MAX) return 0;
    if (end > file->m_capacity) {
        const int64_t grown = end + kGrowthSlack;
        const int32_t capacity = grown > INT32_MAX ? INT32_MAX : static_cast<int32_t>(grown);
        auto* data_grown = static_cast<uint8_t*>(std::realloc(file->m_data, capacity));
        if (!data_grown) return 0;
        file->m_data = data_grown;
        file->m_capacity = capacity;
    }
    std::memcpy(file->m_data + memory->position, data, count);
    memory->position = static_cast<int32_t>(end);
    if (memory->position > file->m_size) file->m_size = memory->position;
    return count;
}

uint32_t nIOMemoryFS::GetSize(nIOHandle* handle) {
    if (!handle || !AsMemory(handle)->file) return 0;
    return static_cast<uint32_t>(AsMemory(handle)->file->m_size);
}

bool nIOMemoryFS::Seek(nIOHandle* handle, int32_t offset, int origin) {
    if (!handle || !AsMemory(handle)->file) return false;
    nIOMemoryHandle* memory = AsMemory(handle);
    const int64_t size = memory->file->m_size;
    int64_t position = memory->position;
    if (origin == kSeekSet)
        position = offset;
    else if (origin == kSeekCurrent)
        position += offset;
    else if (origin == kSeekEnd)
        position = size + offset;
    if (position < 0 || position > size) {
        *g_log << "[!] "
               << "Cannot seek outside of file boundaries.\n";
        return false;
    }
    memory->position = static_cast<int32_t>(position);
    return true;
}

uint32_t nIOMemoryFS::Rewind(nIOHandle* handle) {
    if (handle) AsMemory(handle)->position = 0;
    return 0;
}

uint32_t nIOMemoryFS::Tell(nIOHandle* handle) {
    return handle ? static_cast<uint32_t>(AsMemory(handle)->position) : 0;
}

bool nIOMemoryFS::Close(nIOHandle* handle) {
    if (!handle) return false;
    if (!RemoveHandle(handle)) {
        *g_log << "[!] "
               << "Trying to close a memory handle that was not opened on this file "
                  "system.\n";
        return false;
    }
    delete handle;
    return true;
}

bool nIOMemoryFS::Rename(const char* from, const char* to) {
    if (!from || !to) return false;
    nMutexLock lock(&g_io_mutex);
    nIOMemoryFile* source = Find(from);
    if (!source || IsOpen(source, false)) return false;
    nIOMemoryFile* target = Find(to);
    if (target == source) return true;
    // A handle still on the replaced file would read freed memory.
    if (target && IsOpen(target, false)) {
        *g_log << "[!] "
               << "Cannot write to file '" << to << "', exclusive access required.\n";
        return false;
    }
    if (target) m_files.RemoveAndDelete(target);
    source->SetId(to);
    return true;
}

bool nIOMemoryFS::Remove(const char* path) {
    nMutexLock lock(&g_io_mutex);
    nIOMemoryFile* file = Find(path);
    if (!file || IsOpen(file, false)) return false;
    m_files.RemoveAndDelete(file);
    return true;
}

bool nIOMemoryFS::AddFile(const char* path) {
    if (!path) return false;
    nMutexLock lock(&g_io_mutex);
    if (Find(path)) {
        *g_log << "[!] "
               << "File '" << path << "' already exists.\n";
        return false;
    }
    // One load serves the usual case; only a failed one asks again, to tell
    // a missing or empty source from one that could not be read.
    uint8_t* buffer = nullptr;
    const uint32_t size = LoadFile(path, &buffer);
    if (!buffer && FileSize(path) == 0) {
        *g_log << "[!] "
               << "File source '" << path << "' not found.\n";
        return false;
    }
    // Sizes are kept as signed 32-bit numbers; a larger file cannot be held.
    if (!buffer || size > static_cast<uint32_t>(INT32_MAX)) {
        std::free(buffer);
        *g_log << "[!] "
               << "Failed to load '" << path << "' from current file system.\n";
        return false;
    }
    nIOMemoryFile* file = new (std::nothrow) nIOMemoryFile;
    if (!file) {
        std::free(buffer);
        *g_log << "[!] "
               << "Failed to create a new toc entry.\n";
        return false;
    }
    file->Adopt(static_cast<int32_t>(size), buffer);
    file->SetId(path);
    m_files.Add(file);
    return true;
}

uint32_t nIOMemoryFS::GetMemoryUsage() const {
    nMutexLock lock(&g_io_mutex);
    uint64_t total = 0;
    for (auto* entry = m_files.GetHead(); entry; entry = entry->GetNext())
        total += static_cast<uint64_t>(static_cast<const nIOMemoryFile*>(entry)->m_size) +
                 kEntryOverhead;
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

bool nIOMemoryFS::DumpFile(const char* cached_path, const char* disk_path) {
    if (!disk_path) return false;
    nMutexLock lock(&g_io_mutex);
    const nIOMemoryFile* file = Find(cached_path);
    if (!file || RefuseWhileWritten(file, cached_path)) return false;
    // Whatever the current file system, the copy goes to the disk, and it
    // replaces a file there only once it is whole.
    nString target("disc:");
    target.AppendCStr(disk_path);
    nIOFile out(1);
    if (!out.OpenForSave(target.CStr())) return false;
    if (file->m_size) out.Write(file->m_data, file->m_size);
    return out.Commit();
}
