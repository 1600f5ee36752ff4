// Untrusted resource archives, scanned or described by an untrusted index:
// opening must never crash, hang or ask for unbounded memory, and every
// entry that opens must read back exactly its stated length.
//
// Input: an archive as it stands; or the options marker (fuzz_options.h), a
// flags byte and, with bit 0 set, a 16-bit little-endian length and that many
// bytes of index text, then the archive. Bit 1 of the flags is the connection's
// last argument.
#include "../support/log_capture.h"
#include "foundation/archivefs.h"
#include "foundation/filesystem.h"
#include "fuzz_options.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Entries longer than this are only checked by Exists; the archive's own
// bound already keeps a claim within 1032 times the compressed bytes.
constexpr uint32_t kMaxEntryBytes = 64u << 20;

void PutFile(const char* path, const uint8_t* data, size_t size) {
    nIOHandle* handle = g_memory_fs.Open(path, false, true, false);
    if (!handle) return;
    if (size) g_memory_fs.Write(handle, data, static_cast<uint32_t>(size));
    g_memory_fs.Close(handle);
}

void ReadEveryEntry(nIOArchiveFS& fs) {
    std::vector<uint8_t> chunk(4096);
    const nList<nArchiveEntry*>& index = fs.GetArchive().GetIndex();
    for (auto* node = index.GetHead(); node; node = node->next) {
        const nArchiveEntry* entry = node->item;
        const char* name = entry->name.CStr() ? entry->name.CStr() : "";
        if (!fs.Exists(name)) __builtin_trap();
        if (entry->length > kMaxEntryBytes) continue;
        // A later entry of the same name is shadowed by the first.
        if (fs.GetArchive().FindEntry(name) != entry) continue;
        nIOHandle* handle = fs.Open(name, true, false, false);
        if (!handle) continue;
        if (fs.GetSize(handle) != entry->length) __builtin_trap();
        uint64_t total = 0;
        uint32_t got = 0;
        while ((got = fs.Read(handle, chunk.data(), static_cast<uint32_t>(chunk.size()))) > 0)
            total += got;
        if (total != entry->length) __builtin_trap();
        fs.Seek(handle, -1, kSeekEnd);
        fs.Seek(handle, static_cast<int32_t>(entry->length / 2), kSeekSet);
        fs.Read(handle, chunk.data(), 16);
        fs.Close(handle);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    uint8_t flags = 0;
    fuzzoptions::Take(data, size, &flags, 1);
    const char* index_path = nullptr;
    if (flags & 1) {
        if (size < 2) return 0;
        size_t length = data[0] | static_cast<size_t>(data[1]) << 8;
        data += 2;
        size -= 2;
        if (length > size) length = size;
        PutFile("fuzz.idx", data, length);
        index_path = "fuzz.idx";
        data += length;
        size -= length;
    }
    PutFile("fuzz.ova", data, size);

    nIOArchiveFS fs;
    fs.Connect("fuzz.ova", index_path, false, nullptr, (flags & 2) != 0);
    ReadEveryEntry(fs);
    return 0;
}
