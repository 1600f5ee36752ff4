#include "foundation/filesystem.h"

#include "foundation/log.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

class nIODiskHandle : public nIOHandle {
public:
    explicit nIODiskHandle(FILE* stream) : stream(stream) {}
    FILE* stream;
};

nIODiskHandle* AsDisk(nIOHandle* handle) { return static_cast<nIODiskHandle*>(handle); }

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(const std::string& name) {
    std::string folded(name);
    for (char& c : folded) c = FoldCase(c);
    return folded;
}

// Game data is authored on systems where '\\' separates folders.
std::string WithSlashes(const char* path) {
    std::string result(path);
    for (char& c : result)
        if (c == '\\') c = '/';
    return result;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What stat says of a path: 0 missing, 1 regular file, 2 folder, 3 other.
int PathKind(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
    if (S_ISREG(info.st_mode)) return 1;
    if (S_ISDIR(info.st_mode)) return 2;
    return 3;
}

} // namespace

// Finds the stored spelling of a path whose letter case differs from what
// was asked. Each folder is listed once and remembered with its change time;
// a folder whose change time moved is listed again, and so is one that
// changed so shortly before it was listed that a later change could carry
// the same time stamp. Our own writes forget the folder they wrote into.
//
// Listings are keyed by the folder's resolved path, so every spelling of a
// folder ("a/./b", "a/x/../b", a link to it) shares one listing, and the
// cache holds a bounded number of folders and names: the folder used least
// recently goes first.
class nIODiskFS::NameCache {
public:
    // The path as stored on disk (folders and, unless creating, the file),
    // or false when some part of it is not there in any letter case. When
    // creating, a missing last part keeps the spelling asked for.
    bool Resolve(const std::string& path, bool creating, std::string& out) {
        out.clear();
        size_t start = 0;
        if (!path.empty() && path[0] == '/') {
            out.push_back('/');
            start = 1;
        }
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            const std::string part = path.substr(start, end - start);
            const bool last = end == path.size();
            if (part.empty() || part == "." || part == "..") {
                if (!part.empty()) Join(out, part);
            } else {
                std::string stored;
                if (Lookup(out.empty() ? std::string(".") : out, part, stored)) {
                    Join(out, stored);
                } else if (last && creating) {
                    Join(out, part);
                } else {
                    return false;
                }
            }
            if (last) break;
            start = end + 1;
        }
        return !out.empty();
    }

    // Where path is stored on disk (as Resolve finds it when the spelling
    // asked for is not there) and what stat says of it there (PathKind).
    int Find(const char* path, bool creating, std::string& stored) {
        stored = WithSlashes(path);
        int kind = PathKind(stored);
        if (kind == 0) {
            std::string found;
            if (Resolve(stored, creating, found)) {
                stored = found;
                kind = PathKind(stored);
            }
        }
        return kind;
    }

    void Forget(const std::string& folder) {
        std::string key;
        if (!KeyOf(folder.empty() ? std::string(".") : folder, key)) return;
        nMutexLock lock(&g_io_mutex);
        Erase(m_folders.find(key));
    }

    void Clear() {
        nMutexLock lock(&g_io_mutex);
        m_folders.clear();
        m_name_count = 0;
    }

    size_t GetFolderCount() const {
        nMutexLock lock(&g_io_mutex);
        return m_folders.size();
    }

    size_t GetNameCount() const {
        nMutexLock lock(&g_io_mutex);
        return m_name_count;
    }

private:
    struct Folder {
        timespec changed{};
        timespec listed{};
        uint64_t used = 0;
        // Folded name -> stored names with that folding, the
        // alphabetically first one being used.
        std::unordered_map<std::string, std::string> names;
    };
    using Folders = std::unordered_map<std::string, Folder>;

    static void Join(std::string& out, const std::string& part) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }

    // The folder's resolved absolute path; false when it cannot be resolved.
    static bool KeyOf(const std::string& folder_path, std::string& key) {
        char* resolved = realpath(folder_path.c_str(), nullptr);
        if (!resolved) return false;
        key = resolved;
        std::free(resolved);
        return true;
    }

    // A change this close to the listing may share its time stamp with a
    // later change that the listing did not see.
    static bool RecentlyChanged(const Folder& folder) {
        const int64_t listed =
            static_cast<int64_t>(folder.listed.tv_sec) * 1000000000 + folder.listed.tv_nsec;
        const int64_t changed =
            static_cast<int64_t>(folder.changed.tv_sec) * 1000000000 + folder.changed.tv_nsec;
        return listed - changed < 2000000000;
    }

    // Lists the folder into the entry; the name count follows.
    bool List(const std::string& path, const timespec& changed, Folder& folder) {
        DIR* dir = opendir(path.c_str());
        if (!dir) return false;
        m_name_count -= folder.names.size();
        folder.names.clear();
        folder.changed = changed;
        clock_gettime(CLOCK_REALTIME, &folder.listed);
        while (const dirent* entry = readdir(dir)) {
            const std::string name(entry->d_name);
            if (name == "." || name == "..") continue;
            auto [it, added] = folder.names.emplace(Folded(name), name);
            if (!added && name < it->second) it->second = name;
        }
        closedir(dir);
        m_name_count += folder.names.size();
        return true;
    }

    void Erase(Folders::iterator it) {
        if (it == m_folders.end()) return;
        m_name_count -= it->second.names.size();
        m_folders.erase(it);
    }

    // Drops the folders used least recently until the cache is within its
    // bounds again; the folder in use stays.
    void Trim(const std::string& keep) {
        while (m_folders.size() > 1 &&
               (m_folders.size() > kMaxCachedFolders || m_name_count > kMaxCachedNames)) {
            auto oldest = m_folders.end();
            for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
                if (it->first == keep) continue;
                if (oldest == m_folders.end() || it->second.used < oldest->second.used)
                    oldest = it;
            }
            Erase(oldest);
        }
    }

    bool Lookup(const std::string& folder_path, const std::string& name, std::string& stored) {
        // The exact spelling wins when it is there.
        std::string exact = name;
        if (folder_path != ".")
            exact = folder_path.back() == '/' ? folder_path + name : folder_path + "/" + name;
        struct stat exact_info;
        if (lstat(exact.c_str(), &exact_info) == 0) {
            stored = name;
            return true;
        }
        struct stat info;
        std::string key;
        if (stat(folder_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            !KeyOf(folder_path, key))
            return false;
        nMutexLock lock(&g_io_mutex);
        auto it = m_folders.find(key);
        bool fresh = false;
        if (it == m_folders.end() || !SameTime(it->second.changed, info.st_mtim)) {
            if (it == m_folders.end()) it = m_folders.emplace(key, Folder()).first;
            if (!List(folder_path, info.st_mtim, it->second)) {
                Erase(it);
                return false;
            }
            fresh = true;
        }
        it->second.used = ++m_clock;
        const std::string folded = Folded(name);
        auto found = it->second.names.find(folded);
        if (found == it->second.names.end() && !fresh && RecentlyChanged(it->second)) {
            if (!List(folder_path, info.st_mtim, it->second)) {
                Erase(it);
                return false;
            }
            found = it->second.names.find(folded);
        }
        const bool known = found != it->second.names.end();
        if (known) stored = found->second;
        if (fresh) Trim(key);
        return known;
    }

    Folders m_folders;
    size_t m_name_count = 0;
    uint64_t m_clock = 0;
};

namespace {

// The folder part of a resolved path, as the name cache keys it.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

nIODiskFS::nIODiskFS() : m_names(new NameCache) {}

nIODiskFS::~nIODiskFS() {
    CloseAll();
    delete m_names;
    m_names = nullptr;
}

void nIODiskFS::ForgetFolderListings() {
    if (m_names) m_names->Clear();
}

size_t nIODiskFS::GetCachedFolderCount() const { return m_names ? m_names->GetFolderCount() : 0; }

size_t nIODiskFS::GetCachedNameCount() const { return m_names ? m_names->GetNameCount() : 0; }

bool nIODiskFS::SetCurrentDirectory(const char* path) {
    if (!path) return false;
    const std::string slashed = WithSlashes(path);
    std::string stored;
    if (!m_names->Resolve(slashed, false, stored)) stored = slashed;
    return chdir(stored.c_str()) == 0;
}

bool nIODiskFS::QueryCurrentDirectory(nString& directory) {
    char buffer[512];
    if (!getcwd(buffer, sizeof buffer)) return false;
    directory = nString(buffer);
    return true;
}

bool nIODiskFS::ListDirectory(const char* pattern, nList<nString>& names) {
    names.Clear();
    if (!pattern || !*pattern) return false;
    const std::string slashed = WithSlashes(pattern);
    const size_t slash = slashed.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slashed.substr(0, slash + 1);
    std::string name_pattern = slash == std::string::npos ? slashed : slashed.substr(slash + 1);
    // "*.*" matches every name, dotted or not, where patterns come from.
    if (name_pattern == "*.*") name_pattern = "*";
    std::string stored;
    if (m_names->Resolve(folder, false, stored)) folder = stored;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        if (fnmatch(name_pattern.c_str(), entry->d_name, FNM_CASEFOLD) == 0)
            names.Add(nString(entry->d_name), true, true);
    }
    closedir(dir);
    return names.GetCount() > 0;
}

nIOHandle* nIODiskFS::Open(const char* path, bool read, bool write, bool append) {
    if (!path) return nullptr;
    const char* mode = nullptr;
    if (append)
        mode = "a+";
    else if (write && read)
        mode = "r+b";
    else if (write)
        mode = "wb";
    else if (read)
        mode = "rb";
    else
        return nullptr;
    const bool creating = write || append;

    std::string stored;
    const int kind = m_names->Find(path, creating, stored);
    // Folders, pipes and devices are not files: opening a pipe for reading
    // would wait for a writer, and a folder reads as nothing.
    if (kind >= 2) return nullptr;
    if (kind == 0 && !creating) return nullptr;
    if (kind == 0 && read && write && !append) mode = "w+b";

    FILE* stream = std::fopen(stored.c_str(), mode);
    if (!stream) return nullptr;
    if (kind == 0) m_names->Forget(FolderOf(stored));

    nIODiskHandle* handle = new (std::nothrow) nIODiskHandle(stream);
    if (!handle || !AddHandle(handle)) {
        delete handle;
        std::fclose(stream);
        *g_log << "[!] "
               << "Failed to a create new handle.\n";
        return nullptr;
    }
    return handle;
}

uint32_t nIODiskFS::Read(nIOHandle* handle, void* buffer, uint32_t count) {
    if (!handle || !buffer || !count) return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, count, AsDisk(handle)->stream));
}

uint32_t nIODiskFS::Write(nIOHandle* handle, const void* data, uint32_t count) {
    if (!handle || !data || !count) return 0;
    return static_cast<uint32_t>(std::fwrite(data, 1, count, AsDisk(handle)->stream));
}

bool nIODiskFS::Exists(const char* path) {
    if (!path) return false;
    std::string stored;
    if (m_names->Find(path, false, stored) != 1) return false;
    FILE* stream = std::fopen(stored.c_str(), "r");
    if (!stream) return false;
    std::fclose(stream);
    return true;
}

int nIODiskFS::DuplicateDescriptor(nIOHandle* handle) {
    if (!handle) return -1;
    const int descriptor = fileno(AsDisk(handle)->stream);
    return descriptor < 0 ? -1 : fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

uint32_t nIODiskFS::GetSize(nIOHandle* handle) {
    if (!handle) return 0;
    FILE* stream = AsDisk(handle)->stream;
    const long position = std::ftell(stream);
    if (position < 0 || std::fseek(stream, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(stream);
    std::fseek(stream, position, SEEK_SET);
    if (size < 0) return 0;
    return size > static_cast<long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(size);
}

bool nIODiskFS::Seek(nIOHandle* handle, int32_t offset, int origin) {
    if (!handle) return false;
    const int whence = origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : SEEK_SET;
    return std::fseek(AsDisk(handle)->stream, offset, whence) == 0;
}

uint32_t nIODiskFS::Rewind(nIOHandle* handle) {
    if (!handle) return 0;
    std::fseek(AsDisk(handle)->stream, 0, SEEK_SET);
    return Tell(handle);
}

uint32_t nIODiskFS::Tell(nIOHandle* handle) {
    if (!handle) return 0;
    const long position = std::ftell(AsDisk(handle)->stream);
    if (position < 0) return 0;
    return position > static_cast<long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(position);
}

bool nIODiskFS::Close(nIOHandle* handle) {
    if (!handle) return false;
    // A handle of another file system, or one already closed, is not
    // touched: closing it here would free what its owner still uses.
    if (!RemoveHandle(handle)) {
        *g_log << "[!] "
               << "Trying to close a disk handle ("
               << static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle))
               << ") that was not opened on this file system.\n";
        return false;
    }
    FILE* stream = AsDisk(handle)->stream;
    delete handle;
    return std::fclose(stream) == 0;
}

bool nIODiskFS::Flush(nIOHandle* handle, bool durable) {
    if (!handle) return false;
    FILE* stream = AsDisk(handle)->stream;
    // A write that failed earlier leaves the stream's error flag even when
    // the buffer flushes cleanly now.
    if (std::fflush(stream) != 0 || std::ferror(stream)) return false;
    return !durable || fdatasync(fileno(stream)) == 0;
}

bool nIODiskFS::Rename(const char* from, const char* to) {
    if (!from || !to) return false;
    std::string source;
    std::string target;
    if (m_names->Find(from, false, source) != 1) return false;
    // An existing file under another letter case is the one replaced, as
    // opening the path for writing would have written it.
    const int kind = m_names->Find(to, true, target);
    if (kind >= 2) return false;
    struct stat info;
    // Writing through a link wrote the file it names: that file is the one
    // replaced, and the link stays.
    if (kind == 1 && lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* linked = realpath(target.c_str(), nullptr);
        if (!linked) return false;
        target = linked;
        std::free(linked);
    }
    if (kind == 1 && stat(target.c_str(), &info) == 0)
        chmod(source.c_str(), info.st_mode & 0777);
    if (std::rename(source.c_str(), target.c_str()) != 0) return false;
    m_names->Forget(FolderOf(source));
    m_names->Forget(FolderOf(target));
    return true;
}

bool nIODiskFS::Remove(const char* path) {
    std::string stored;
    if (!path || m_names->Find(path, false, stored) != 1) return false;
    if (std::remove(stored.c_str()) != 0) return false;
    m_names->Forget(FolderOf(stored));
    return true;
}
