// Shared fixtures of the file-system tests: a scratch folder, a file system
// that records what it is asked, and a guard that puts the manager's globals
// back; their log capture is the one all the tests share.
#pragma once

#include "../support/log_capture.h"
#include "foundation/filesystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fstest {

// A folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/ov_fs_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) m_path = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    // Writes a file (making its folders).
    std::string Put(const std::string& relative, const std::string& content) const {
        const std::string full = *this / relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string m_path;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Saves the search paths, the fallback queue and the current file system,
// and restores them afterwards.
class ManagerGuard {
public:
    ManagerGuard() {
        for (auto* node = g_search_paths.GetHead(); node; node = node->next)
            m_paths.push_back(node->item);
        for (auto* node = g_fallback_fs_list.GetHead(); node; node = node->next)
            m_fallbacks.push_back(node->item);
        m_current = GetCurrentFileSystem();
        nList<nString> none;
        SetSearchPaths(none);
        g_fallback_fs_list.Clear();
        SetCurrentFileSystem(nullptr);
    }
    ~ManagerGuard() {
        nList<nString> paths;
        for (const nString& path : m_paths) paths.Add(path, true, true);
        SetSearchPaths(paths);
        g_fallback_fs_list.Clear();
        for (nIOBaseFS* fs : m_fallbacks) AddFallbackFileSystem(fs);
        SetCurrentFileSystem(m_current);
    }
    ManagerGuard(const ManagerGuard&) = delete;
    ManagerGuard& operator=(const ManagerGuard&) = delete;

private:
    std::vector<nString> m_paths;
    std::vector<nIOBaseFS*> m_fallbacks;
    nIOBaseFS* m_current = nullptr;
};

// A file system of given files that records every Open and Exists it is
// asked, as "open <path>" / "exists <path>" (writes as "write <path>", a
// rename as "replace <target>"), into a shared journal.
class RecordingFS : public nIOBaseFS {
public:
    RecordingFS(std::string label, std::vector<std::string>* journal)
        : m_label(std::move(label)), m_journal(journal) {}
    ~RecordingFS() override { CloseAll(); }

    void Put(const std::string& path, const std::string& content) { m_files[path] = content; }

    const char* GetName() const override { return "Recording"; }
    int32_t GetTypeId() const override { return 99; }

    nIOHandle* Open(const char* path, bool read, bool write, bool append) override {
        Note(write ? "write " : "open ", path);
        if (!path) return nullptr;
        auto it = m_files.find(path);
        if (write) {
            m_files[path].clear();
            it = m_files.find(path);
        } else if (it == m_files.end()) {
            return nullptr;
        }
        auto* handle = new Handle;
        handle->content = &it->second;
        handle->SetName(path);
        AddHandle(handle);
        return handle;
    }
    uint32_t Read(nIOHandle* handle, void* buffer, uint32_t count) override {
        if (!handle) return 0;
        Handle* h = static_cast<Handle*>(handle);
        const size_t left = h->content->size() - h->position;
        const size_t n = count < left ? count : left;
        std::memcpy(buffer, h->content->data() + h->position, n);
        h->position += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t Write(nIOHandle* handle, const void* data, uint32_t count) override {
        if (!handle) return 0;
        static_cast<Handle*>(handle)->content->append(static_cast<const char*>(data), count);
        return count;
    }
    bool Exists(const char* path) override {
        Note("exists ", path);
        return path && m_files.count(path) != 0;
    }
    uint32_t GetSize(nIOHandle* handle) override {
        return handle ? static_cast<uint32_t>(static_cast<Handle*>(handle)->content->size()) : 0;
    }
    bool Seek(nIOHandle*, int32_t, int) override { return false; }
    uint32_t Rewind(nIOHandle* handle) override {
        if (handle) static_cast<Handle*>(handle)->position = 0;
        return 0;
    }
    uint32_t Tell(nIOHandle* handle) override {
        return handle ? static_cast<uint32_t>(static_cast<Handle*>(handle)->position) : 0;
    }
    bool Close(nIOHandle* handle) override {
        if (!RemoveHandle(handle)) return false;
        delete handle;
        return true;
    }
    bool Rename(const char* from, const char* to) override {
        Note("replace ", to);
        auto it = from && to ? m_files.find(from) : m_files.end();
        if (it == m_files.end()) return false;
        std::string content = std::move(it->second);
        m_files.erase(it);
        m_files[to] = std::move(content);
        return true;
    }
    bool Remove(const char* path) override { return path && m_files.erase(path) != 0; }
    // The content under path, or null.
    const std::string* Find(const std::string& path) const {
        auto it = m_files.find(path);
        return it == m_files.end() ? nullptr : &it->second;
    }
    size_t GetFileCount() const { return m_files.size(); }

private:
    struct Handle : nIOHandle {
        std::string* content = nullptr;
        size_t position = 0;
    };

    void Note(const char* what, const char* path) {
        if (m_journal) m_journal->push_back(m_label + ": " + what + (path ? path : "(null)"));
    }

    std::string m_label;
    std::vector<std::string>* m_journal;
    std::map<std::string, std::string> m_files;
};

} // namespace fstest
