// Resource archives and their read-only file system.
#include "foundation/archivefs.h"

#include "foundation/log.h"
#include "foundation/nml.h"
#include "foundation/variant.h"

#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Deflate cannot expand a byte of input into more than 1032 bytes of output,
// so an entry claiming more than this cannot be genuine; checking it before
// allocating keeps a damaged header from asking for gigabytes.
constexpr uint64_t kMaxInflateRatio = 1032;

// Seek positions are signed 32-bit numbers.
constexpr uint32_t kMaxArchiveSize = 0x7FFFFFFF;

// The archive holding the shared stream; guarded by g_io_mutex.
nArchive* g_shared_stream_owner = nullptr;

uint32_t LittleEndianU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

const char* Printable(const char* text) { return text ? text : "(null)"; }

bool InflatesWithinBound(const nArchiveEntry* entry) {
    return entry->length <= static_cast<uint64_t>(entry->compressed_length) * kMaxInflateRatio &&
           entry->length <= kMaxArchiveSize;
}

// One whole-buffer decompressor per thread, made on first use.
class Decompressor {
public:
    ~Decompressor() {
        if (m_decompressor) libdeflate_free_decompressor(m_decompressor);
    }
    libdeflate_decompressor* Get() {
        if (!m_decompressor) m_decompressor = libdeflate_alloc_decompressor();
        return m_decompressor;
    }

private:
    libdeflate_decompressor* m_decompressor = nullptr;
};

// Room for the compressed bytes of an entry, kept per thread for the next
// entry; an entry larger than what is worth keeping gets a block of its own.
class InflateSource {
public:
    ~InflateSource() { std::free(m_kept); }
    uint8_t* Get(size_t size) {
        if (size > kKept) return static_cast<uint8_t*>(std::malloc(size));
        if (size > m_capacity) {
            void* grown = std::malloc(kKept < size * 2 ? kKept : size * 2);
            if (!grown) return nullptr;
            std::free(m_kept);
            m_kept = static_cast<uint8_t*>(grown);
            m_capacity = kKept < size * 2 ? kKept : size * 2;
        }
        return m_kept;
    }
    // Frees a block Get made for one entry.
    void Done(uint8_t* block) {
        if (block != m_kept) std::free(block);
    }

private:
    static constexpr size_t kKept = size_t{1} << 20;
    uint8_t* m_kept = nullptr;
    size_t m_capacity = 0;
};

// The zlib status the inflate messages have always quoted, for libdeflate's
// result: corrupt or cut data is a data error, an output that would exceed
// the entry's length a buffer error.
int32_t ZlibStatus(libdeflate_result result) {
    switch (result) {
    case LIBDEFLATE_SUCCESS: return Z_OK;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return Z_BUF_ERROR;
    case LIBDEFLATE_SHORT_OUTPUT: return Z_OK;
    default: return Z_DATA_ERROR;
    }
}

class nIOArchiveHandle : public nIOHandle {
public:
    ~nIOArchiveHandle() override { std::free(buffer); }

    // Room for an entry of length bytes in buffer; false when memory is
    // exhausted (the buffer is then gone).
    bool Reserve(uint32_t length) {
        const uint32_t wanted = length ? length : 1;
        if (buffer && capacity >= wanted) return true;
        std::free(buffer);
        buffer = static_cast<uint8_t*>(std::malloc(wanted));
        capacity = buffer ? wanted : 0;
        return buffer != nullptr;
    }

    const nArchiveEntry* entry = nullptr;
    uint32_t position = 0;
    // The whole uncompressed entry, for compressed entries; a reused handle
    // keeps the buffer of an earlier entry and its capacity.
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
};

// A closed handle is kept for the next Open while its buffer is at most
// this large: a game opens many small entries one after another, and a
// handle and a buffer from the heap for each cost more than the copy of
// the entry.
constexpr uint32_t kSpareBufferLimit = 256u << 10;

nIOArchiveHandle* AsArchive(nIOHandle* handle) { return static_cast<nIOArchiveHandle*>(handle); }

} // namespace

nIOFile& GetArchiveStream() {
    // Built on first use, and therefore torn down before the manager it
    // closes its handle through.
    static nIOFile stream(1);
    return stream;
}

// Exact-name lookup that keeps the first entry of each name: an open table
// of hashes and entries side by side, so that a lookup reads one slot (or a
// few neighbours) and the one entry whose name it compares. A game mostly
// opens its files in the order the archive was built, and a slot of a
// table this large is seldom in the cache: the entry after the one found
// last is tried first, from a list in archive order that is read in
// sequence.
class nArchive::Lookup {
public:
    void Add(nArchiveEntry* entry) {
        if ((m_count + 1) * 4 > m_slots.size() * 3) Grow();
        const char* name = NameOf(entry);
        const uint32_t hash = Hash(name);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (!slot.entry) {
                slot = {hash, static_cast<uint32_t>(m_order.size()), entry};
                m_order.push_back({hash, entry});
                ++m_count;
                return;
            }
            if (slot.hash == hash && std::strcmp(NameOf(slot.entry), name) == 0) return;
        }
    }
    const nArchiveEntry* Find(const char* name) const {
        if (m_slots.empty()) return nullptr;
        const uint32_t hash = Hash(name);
        // Lookups may come from several threads: the guess is only a hint.
        const size_t next = m_next.load(std::memory_order_relaxed);
        if (next < m_order.size()) {
            const Ordered& guess = m_order[next];
            if (guess.hash == hash && std::strcmp(NameOf(guess.entry), name) == 0) {
                m_next.store(next + 1, std::memory_order_relaxed);
                return guess.entry;
            }
        }
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (!slot.entry) return nullptr;
            if (slot.hash == hash && std::strcmp(NameOf(slot.entry), name) == 0) {
                m_next.store(size_t{slot.order} + 1, std::memory_order_relaxed);
                return slot.entry;
            }
        }
    }
    void Clear() {
        std::vector<Slot>().swap(m_slots);
        std::vector<Ordered>().swap(m_order);
        m_count = 0;
        m_next.store(0, std::memory_order_relaxed);
    }

private:
    struct Slot {
        uint32_t hash;
        // The entry's place in m_order.
        uint32_t order;
        nArchiveEntry* entry;
    };
    struct Ordered {
        uint32_t hash;
        nArchiveEntry* entry;
    };
    static const char* NameOf(const nArchiveEntry* entry) {
        return entry->name.CStr() ? entry->name.CStr() : "";
    }
    // FNV-1a, its bits then mixed so that names differing in their last
    // characters do not land in neighbouring slots.
    static uint32_t Hash(const char* name) {
        uint32_t h = 2166136261u;
        for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
        return h;
    }
    void Grow() {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{0, 0, nullptr});
        m_count = 0;
        const size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.entry) continue;
            size_t i = slot.hash & mask;
            while (m_slots[i].entry) i = (i + 1) & mask;
            m_slots[i] = slot;
            ++m_count;
        }
    }

    std::vector<Slot> m_slots;
    // The entries of the table in the order they were added.
    std::vector<Ordered> m_order;
    size_t m_count = 0;
    mutable std::atomic<size_t> m_next{0};
};

// ---------------------------------------------------------------------------
// nArchive

nArchive::nArchive() : m_stream(&GetArchiveStream()), m_lookup(std::make_unique<Lookup>()) {}

nArchive::~nArchive() { Close(); }

void nArchive::Close() {
    nMutexLock io_lock(&g_io_mutex);
    nMutexLock lock(&m_stream_mutex);
    if (m_claimed_shared) {
        GetArchiveStream().Close();
        g_shared_stream_owner = nullptr;
        m_claimed_shared = false;
    }
    if (m_own_stream) {
        m_own_stream->Close();
        m_own_stream.reset();
    }
    FreeIndex();
    m_stream = &GetArchiveStream();
    m_write_mode = false;
    m_open = false;
    m_file_size = 0;
    m_stream_position = 0;
    m_window.reset();
    m_window_start = 0;
    m_window_length = 0;
    m_window_step = 0;
    m_path.Clear();
}

void nArchive::FreeIndex() {
    m_lookup->Clear();
    for (auto* node = m_index.GetHead(); node; node = node->next) delete node->item;
    m_index.Clear();
}

bool nArchive::OpenStream(const char* path, nIOFile* stream) {
    if (stream) {
        if (!stream->IsOpen()) {
            *g_log << "[!] "
                   << "Cannot open archive for reading, user stream is not open.\n";
            return false;
        }
        stream->Rewind();
        m_stream = stream;
    } else {
        if (!path) {
            *g_log << "[!] "
                   << "No archive to open.\n";
            return false;
        }
        // A second archive must not take the shared stream from under the
        // first one, whose reads would then return the other file's bytes.
        nIOFile* chosen = nullptr;
        if (!g_shared_stream_owner) {
            chosen = &GetArchiveStream();
        } else {
            m_own_stream.reset(new (std::nothrow) nIOFile(1));
            chosen = m_own_stream.get();
        }
        if (!chosen || !chosen->Open(path, true, false, false)) {
            *g_log << "[!] "
                   << "Failed to open archive '" << path << "'.\n";
            m_own_stream.reset();
            return false;
        }
        if (chosen == &GetArchiveStream()) {
            g_shared_stream_owner = this;
            m_claimed_shared = true;
        }
        m_stream = chosen;
    }
    m_stream_position = 0;
    const uint32_t size = m_stream->GetFileSystem()->GetSize(m_stream->GetHandle());
    if (size > kMaxArchiveSize) {
        *g_log << "[!] "
               << "Archive '" << Printable(path) << "' is too large.\n";
        return false;
    }
    m_file_size = size;
    return true;
}

bool nArchive::ReadAt(uint64_t position, void* buffer, uint32_t count) {
    if (position > m_file_size || count > m_file_size - position) return false;
    // The scan skips over entries: a window would read what it skips.
    return count == 0 || ReadFromStreamDirect(position, buffer, count) == count;
}

uint32_t nArchive::ReadFromStream(uint64_t position, void* buffer, uint32_t count) {
    // Entries of a game are mostly small and often read in archive order: a
    // read of the system per entry (or per stream buffer) would cost more
    // than inflating many of them. The window grows while reads follow one
    // another and shrinks back when one jumps, so that a lone small entry
    // does not read a large block.
    constexpr uint32_t kWindow = 256u << 10;
    constexpr uint32_t kFirstWindow = 16u << 10;
    const uint64_t window_end = m_window_start + m_window_length;
    if (position >= m_window_start && position <= window_end && count <= window_end - position) {
        if (count) std::memcpy(buffer, m_window.get() + (position - m_window_start), count);
        return count;
    }
    if (count >= kWindow || position >= m_file_size)
        return ReadFromStreamDirect(position, buffer, count);
    if (!m_window) {
        m_window.reset(new (std::nothrow) uint8_t[kWindow]);
        if (!m_window) return ReadFromStreamDirect(position, buffer, count);
    }
    const bool follows = m_window_length && position >= window_end &&
                         position - window_end <= m_window_step;
    m_window_step = !follows                ? kFirstWindow
                    : m_window_step < kWindow ? m_window_step * 2
                                              : kWindow;
    const uint64_t left = m_file_size - position;
    const uint32_t step = count > m_window_step ? kWindow : m_window_step;
    const auto want = static_cast<uint32_t>(left < step ? left : step);
    m_window_length = 0;
    const uint32_t got = ReadFromStreamDirect(position, m_window.get(), want);
    m_window_start = position;
    m_window_length = got;
    const uint32_t served = got < count ? got : count;
    if (served) std::memcpy(buffer, m_window.get(), served);
    return served;
}

uint32_t nArchive::ReadFromStreamDirect(uint64_t position, void* buffer, uint32_t count) {
    // Sequential reads skip the seek, which would drop the stream's buffer.
    // So does a read a short way ahead (the next entry, past its header):
    // the bytes between are read through the buffer and dropped, where a
    // seek would cost a call on the system and a refill per entry.
    constexpr uint64_t kReadPastLimit = 1024;
    if (position > m_stream_position && position - m_stream_position <= kReadPastLimit) {
        uint8_t skipped[kReadPastLimit];
        const auto gap = static_cast<int32_t>(position - m_stream_position);
        if (m_stream->Read(skipped, gap) == gap)
            m_stream_position = position;
        else
            m_stream_position = UINT64_MAX;
    }
    if (position != m_stream_position) {
        if (!m_stream->Seek(static_cast<int32_t>(position), kSeekSet)) {
            m_stream_position = UINT64_MAX;
            return 0;
        }
        m_stream_position = position;
    }
    const int32_t got = m_stream->Read(buffer, static_cast<int32_t>(count));
    if (got <= 0) {
        m_stream_position = UINT64_MAX;
        return 0;
    }
    m_stream_position = position + static_cast<uint32_t>(got);
    return static_cast<uint32_t>(got);
}

bool nArchive::ReadHeader(const char* path) {
    uint8_t word[4];
    uint32_t magic = 0;
    if (ReadAt(0, word, 4)) magic = LittleEndianU32(word);
    bool valid = false;
    if (magic == kMagic) {
        if (ReadAt(4, word, 4)) {
            m_alignment = LittleEndianU32(word);
            uint64_t position = 8;
            if (m_alignment && position % m_alignment)
                position += m_alignment - position % m_alignment;
            if (ReadAt(position, word, 4)) {
                m_padding = LittleEndianU32(word);
                m_version = 1;
                m_header_end = position + 4;
                valid = true;
            }
        }
    } else if (magic == kMagicOld) {
        m_alignment = 0;
        m_padding = 0;
        m_version = 0;
        m_header_end = 4;
        valid = true;
    }
    if (!valid)
        *g_log << "[!] "
               << "Invalid archive type '" << Printable(path) << "'.\n";
    return valid;
}

bool nArchive::OpenRead(const char* path, const char* index_path, nIOFile* stream) {
    nMutexLock io_lock(&g_io_mutex);
    Close();
    nMutexLock lock(&m_stream_mutex);
    m_path.AssignCStr(path ? path : "");
    if (!OpenStream(path, stream) || !ReadHeader(path)) {
        Close();
        return false;
    }
    m_open = true;
    if (index_path) {
        ReadIndex(index_path);
        if (m_verbose)
            for (auto* node = m_index.GetHead(); node; node = node->next) LogEntry(node->item);
        return true;
    }
    if (m_verbose) *g_log << "No index provided, please wait while scanning archive...\n";
    // An archive cut inside its very first entry holds nothing readable: it
    // is refused rather than connected empty.
    if (!ScanEntries()) {
        Close();
        return false;
    }
    if (m_verbose) *g_log << "Done, index table built.\n\n";
    return true;
}

bool nArchive::ScanEntries() {
    const uint64_t alignment = m_alignment;
    uint64_t position = m_header_end;
    auto pad = [alignment](uint64_t at) {
        return alignment && at % alignment ? at + alignment - at % alignment : at;
    };
    // The headers are read in large blocks and parsed from memory: a read
    // (and a seek) per field costs more than the scan. A block starts at
    // the field wanted; after a large entry, whose data would only be
    // skipped, a small block is enough for the next header.
    constexpr uint32_t kBlock = 64u << 10;
    constexpr uint32_t kSmallBlock = 4u << 10;
    static_assert(kSmallBlock > kMaxNameLength, "a name fits one small block");
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlock]);
    uint64_t block_start = 0;
    uint32_t block_size = 0;
    auto read_at = [&](uint64_t at, void* out, uint32_t count) {
        if (at > m_file_size || count > m_file_size - at) return false;
        if (!block) return ReadAt(at, out, count);
        if (at < block_start || at - block_start > block_size ||
            count > block_size - (at - block_start)) {
            const uint64_t block_end = block_start + block_size;
            uint64_t size = at >= block_end && at - block_end < kBlock ? kBlock : kSmallBlock;
            if (size < count) size = count;
            if (size > m_file_size - at) size = m_file_size - at;
            if (!ReadAt(at, block.get(), static_cast<uint32_t>(size))) {
                block_size = 0;
                return false;
            }
            block_start = at;
            block_size = static_cast<uint32_t>(size);
        }
        std::memcpy(out, block.get() + (at - block_start), count);
        return true;
    };
    uint8_t word[4];
    auto read_u32 = [&](uint32_t& value) {
        position = pad(position);
        if (!read_at(position, word, 4)) return false;
        value = LittleEndianU32(word);
        position += 4;
        return true;
    };
    char name[kMaxNameLength + 1];
    while (pad(position) < m_file_size) {
        const uint64_t start = pad(position);
        uint32_t name_length = 0;
        uint8_t method = 0;
        uint32_t length = 0;
        uint32_t compressed_length = 0;
        bool complete = read_u32(name_length);
        if (complete && name_length > kMaxNameLength) break;
        complete = complete && read_at(position, name, name_length);
        position += name_length;
        if (complete) {
            position = pad(position);
            complete = read_at(position, &method, 1);
            position += 1;
        }
        complete = complete && read_u32(length);
        const bool compressed = (method & 1) != 0;
        if (compressed)
            complete = complete && read_u32(compressed_length);
        else
            compressed_length = length;
        position = pad(position);
        if (!complete || position > m_file_size || compressed_length > m_file_size - position) {
            *g_log << "[!] "
                   << "Archive '" << m_path << "' is truncated at offset "
                   << static_cast<unsigned long>(start) << ".\n";
            return start != pad(m_header_end);
        }
        nArchiveEntry* entry = new (std::nothrow) nArchiveEntry;
        if (!entry) {
            *g_log << "[!] "
                   << "Could not allocate new index entry.\n";
        } else {
            entry->name.AssignRange(name, name + name_length);
            entry->method = compressed ? nArchiveEntry::kMethodZlib : nArchiveEntry::kMethodStored;
            entry->length = length;
            entry->compressed_length = compressed_length;
            entry->offset = static_cast<uint32_t>(position);
            if (AppendEntry(entry) && m_verbose) LogEntry(entry);
        }
        position += compressed_length;
    }
    return true;
}

bool nArchive::AppendEntry(nArchiveEntry* entry) {
    const bool compressed = entry->method == nArchiveEntry::kMethodZlib;
    const uint32_t stored = compressed ? entry->compressed_length : entry->length;
    if (static_cast<uint64_t>(entry->offset) + stored > m_file_size) {
        *g_log << "[!] "
               << "Entry '" << entry->name << "' lies outside archive '" << m_path << "'.\n";
        delete entry;
        return false;
    }
    if (compressed && !InflatesWithinBound(entry)) {
        LogInflateBound(entry);
        delete entry;
        return false;
    }
    if (!m_index.InsertAfter(entry)) {
        *g_log << "[!] "
               << "Could not allocate new index entry.\n";
        delete entry;
        return false;
    }
    m_lookup->Add(entry);
    return true;
}

void nArchive::LogInflateBound(const nArchiveEntry* entry) const {
    *g_log << "[!] "
           << "Entry '" << entry->name << "' of archive '" << m_path << "' cannot inflate to "
           << entry->length << " bytes.\n";
}

void nArchive::LogEntry(const nArchiveEntry* entry) const {
    *g_log << "New entry: '" << entry->name << "'\n";
    *g_log << "[method = " << entry->method << ", len = " << entry->length
           << ", clen = " << entry->compressed_length << ", offset = " << entry->offset << "].\n";
}

bool nArchive::ReadIndex(const char* index_path) {
    nMutexLock io_lock(&g_io_mutex);
    FreeIndex();
    *g_log << "[|] "
           << "Loading archive index '" << Printable(index_path) << "'...\n";
    nMetaFile document;
    if (!index_path || !LoadMetaFile(index_path, &document)) return false;
    const nMetaTag* root = document.GetTag("Index;");
    if (!root) {
        *g_log << "[!] "
               << "No archive index tag found in '" << index_path << "'.\n";
        return false;
    }
    for (const nMetaTag* tag = root->GetFirstChild(); tag; tag = tag->GetNextSibling()) {
        if (!tag->GetName().EqualsCStr("Entry")) {
            *g_log << "[*] "
                   << "Unexpected tag <" << tag->GetName() << "> in <Index>.\n";
            continue;
        }
        const nMetaTag* id = tag->GetTypedTag("ID;", kVariantString);
        const nMetaTag* compressed_length = tag->GetTypedTag("CompLen;", kVariantInt);
        const nMetaTag* length = tag->GetTypedTag("Len;", kVariantInt);
        const nMetaTag* method = tag->GetTypedTag("Method;", kVariantString);
        const nMetaTag* offset = tag->GetTypedTag("Offset;", kVariantInt);
        if (!id || !compressed_length || !length || !method || !offset) {
            *g_log << "[!] "
                   << "Incomplete index entry.\n";
            continue;
        }
        const nString& name = id->GetValue().GetStringValue();
        const nString& method_name = method->GetValue().GetStringValue();
        uint8_t method_value = 0;
        if (method_name.EqualsCStr("Raw")) {
            method_value = nArchiveEntry::kMethodStored;
        } else if (method_name.EqualsCStr("Zlib")) {
            method_value = nArchiveEntry::kMethodZlib;
        } else {
            // Nothing could read such an entry; leaving it out lets the
            // manager look for the file elsewhere.
            *g_log << "[!] "
                   << "Unknown method '" << method_name << "' of index entry '" << name << "'.\n";
            continue;
        }
        int32_t values[3] = {0, 0, 0};
        compressed_length->GetValue().GetInt(&values[0]);
        length->GetValue().GetInt(&values[1]);
        offset->GetValue().GetInt(&values[2]);
        if (values[0] < 0 || values[1] < 0 || values[2] < 0) {
            *g_log << "[!] "
                   << "Entry '" << name << "' lies outside archive '" << m_path << "'.\n";
            continue;
        }
        nArchiveEntry* entry = new (std::nothrow) nArchiveEntry;
        if (!entry) {
            *g_log << "[!] "
                   << "Failed to allocate new archive index entry.\n";
            continue;
        }
        entry->name = name;
        entry->method = method_value;
        entry->compressed_length = static_cast<uint32_t>(values[0]);
        entry->length = static_cast<uint32_t>(values[1]);
        entry->offset = static_cast<uint32_t>(values[2]);
        AppendEntry(entry);
    }
    *g_log << "[|] "
           << "Done, found " << m_index.GetCount() << " entries.\n";
    return true;
}

const nArchiveEntry* nArchive::FindEntry(const char* name) const {
    if (!name) return nullptr;
    return m_lookup->Find(name);
}

uint32_t nArchive::ReadStored(uint32_t position, void* buffer, uint32_t count) {
    if (!buffer || !count) return 0;
    nMutexLock lock(&m_stream_mutex);
    if (!m_open || position >= m_file_size) return 0;
    if (count > m_file_size - position) count = m_file_size - position;
    return ReadFromStream(position, buffer, count);
}

bool nArchive::LoadEntry(const char* name, void* buffer) {
    const nArchiveEntry* entry = FindEntry(name);
    if (!entry) {
        *g_log << "[!] "
               << "Could not find '" << Printable(name) << "'.\n";
        return false;
    }
    return LoadEntry(entry, buffer);
}

bool nArchive::LoadEntry(const nArchiveEntry* entry, void* buffer) {
    if (!entry || (!buffer && entry->length)) return false;
    if (entry->method == nArchiveEntry::kMethodStored) {
        if (ReadStored(entry->offset, buffer, entry->length) != entry->length) {
            *g_log << "[!] "
                   << "Failed to load raw source.\n";
            return false;
        }
        return true;
    }
    if (entry->method != nArchiveEntry::kMethodZlib) return false;
    // Entries of the index passed this when they were added; one made by a
    // caller is held to it here, before anything is allocated for it.
    if (!InflatesWithinBound(entry)) {
        LogInflateBound(entry);
        return false;
    }

    static thread_local InflateSource sources;
    uint8_t* source = sources.Get(static_cast<size_t>(entry->compressed_length) + 16);
    if (!source) {
        *g_log << "[!] "
               << "Failed to allocated compressed memory support.\n";
        return false;
    }
    if (ReadStored(entry->offset, source, entry->compressed_length) != entry->compressed_length) {
        sources.Done(source);
        *g_log << "[!] "
               << "Failed to load compressed source.\n";
        return false;
    }
    // The whole entry in one call, Adler-32 checked; the output capacity is
    // the entry's length, which the bound above admitted.
    static thread_local Decompressor decompressor;
    libdeflate_decompressor* inflater = decompressor.Get();
    if (!inflater) {
        sources.Done(source);
        *g_log << "[!] "
               << "Failed to allocated compressed memory support.\n";
        return false;
    }
    uint8_t spare = 0;
    size_t inflated = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress(inflater, source, entry->compressed_length,
                                   buffer ? buffer : &spare, entry->length, &inflated);
    sources.Done(source);
    if (ZlibStatus(result) != Z_OK) {
        *g_log << "[!] "
               << "Failed to inflate '" << entry->name << "' (zlib error " << ZlibStatus(result)
               << ").\n";
        return false;
    }
    if (inflated != entry->length) {
        *g_log << "[!] "
               << "Entry '" << entry->name << "' inflated to "
               << static_cast<unsigned long>(inflated) << " bytes instead of " << entry->length
               << ".\n";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// nIOArchiveFS

nIOArchiveFS::~nIOArchiveFS() {
    // Handles point into the index, so they go first.
    CloseAll();
    delete m_spare;
    m_archive.Close();
}

bool nIOArchiveFS::Connect(const char* path, const char* index_path, bool write, nIOFile* stream,
                           bool verbose) {
    nMutexLock lock(&g_io_mutex);
    CloseAll();
    m_archive.Close();
    *g_log << "[H] "
           << "Filesystem connecting to archive '" << Printable(path) << "'...\n";
    m_archive.SetVerbose(verbose);
    m_write = write;
    return m_archive.OpenRead(path, index_path, stream);
}

nIOHandle* nIOArchiveFS::Open(const char* path, bool read, bool write, bool append) {
    nMutexLock lock(&g_io_mutex);
    if (!m_write) {
        if (write) {
            *g_log << "[!] "
                   << "Cannot create write handle (r/w mode error).\n";
            return nullptr;
        }
    } else if (read) {
        *g_log << "[!] "
               << "Cannot create read handle (r/w mode error).\n";
        return nullptr;
    }
    if (append) {
        *g_log << "[!] "
               << "Append mode is not supported.\n";
        return nullptr;
    }
    // Archives are only read: a handle without an entry could do nothing.
    if (!read || !path) return nullptr;
    const nArchiveEntry* entry = m_archive.FindEntry(path);
    if (!entry) return nullptr;

    nIOArchiveHandle* handle = AsArchive(m_spare);
    m_spare = nullptr;
    if (!handle) handle = new (std::nothrow) nIOArchiveHandle;
    if (!handle) {
        *g_log << "[!] "
               << "Failed to create new archive handle.\n";
        return nullptr;
    }
    handle->SetName(path);
    handle->entry = entry;
    handle->position = 0;
    if (entry->method == nArchiveEntry::kMethodZlib) {
        if (!handle->Reserve(entry->length)) {
            delete handle;
            *g_log << "[!] "
                   << "Failed to allocate stream buffer (size = " << entry->length << ").\n";
            return nullptr;
        }
        // The load has logged why; this line says which file of which
        // archive could not be opened.
        if (!m_archive.LoadEntry(entry, handle->buffer)) {
            delete handle;
            *g_log << "[!] "
                   << "Could not read '" << path << "' from archive '" << m_archive.GetPath()
                   << "'.\n";
            return nullptr;
        }
    }
    if (!AddHandle(handle)) {
        delete handle;
        *g_log << "[!] "
               << "Failed to create new archive handle.\n";
        return nullptr;
    }
    return handle;
}

uint32_t nIOArchiveFS::Read(nIOHandle* handle, void* buffer, uint32_t count) {
    if (!handle || !buffer) return 0;
    nIOArchiveHandle* archive = AsArchive(handle);
    const nArchiveEntry* entry = archive->entry;
    if (!entry || archive->position >= entry->length) return 0;
    if (count > entry->length - archive->position) count = entry->length - archive->position;
    uint32_t got = 0;
    if (entry->method == nArchiveEntry::kMethodStored) {
        got = m_archive.ReadStored(entry->offset + archive->position, buffer, count);
    } else if (entry->method == nArchiveEntry::kMethodZlib && archive->buffer) {
        std::memcpy(buffer, archive->buffer + archive->position, count);
        got = count;
    }
    archive->position += got;
    return got;
}

uint32_t nIOArchiveFS::Write(nIOHandle* handle, const void*, uint32_t) {
    if (!handle) return 0;
    *g_log << "[!] "
           << "Cannot perform subsequent write to file, this file system does not support "
              "streaming.\n";
    return 0;
}

bool nIOArchiveFS::Exists(const char* path) {
    nMutexLock lock(&g_io_mutex);
    return m_archive.FindEntry(path) != nullptr;
}

uint32_t nIOArchiveFS::GetSize(nIOHandle* handle) {
    if (!handle || !AsArchive(handle)->entry) return 0;
    return AsArchive(handle)->entry->length;
}

bool nIOArchiveFS::Seek(nIOHandle* handle, int32_t offset, int origin) {
    if (!handle) return false;
    nIOArchiveHandle* archive = AsArchive(handle);
    const int64_t length = archive->entry ? archive->entry->length : 0;
    int64_t target = 0;
    switch (origin) {
    case kSeekSet: target = offset; break;
    case kSeekCurrent: target = static_cast<int64_t>(archive->position) + offset; break;
    case kSeekEnd: target = length + offset; break;
    default: return true;
    }
    if (target < 0 || target > length) return false;
    archive->position = static_cast<uint32_t>(target);
    return true;
}

uint32_t nIOArchiveFS::Rewind(nIOHandle* handle) {
    if (handle) AsArchive(handle)->position = 0;
    return 0;
}

uint32_t nIOArchiveFS::Tell(nIOHandle* handle) { return handle ? AsArchive(handle)->position : 0; }

bool nIOArchiveFS::Close(nIOHandle* handle) {
    if (!handle) return false;
    // Deleting a handle this file system does not own would free what its
    // owner still uses.
    if (!RemoveHandle(handle)) {
        *g_log << "[!] "
               << "Trying to close a handle (" << handle->GetName()
               << ") that was not opened on this file system.\n";
        return false;
    }
    nMutexLock lock(&g_io_mutex);
    nIOArchiveHandle* archive = AsArchive(handle);
    if (!m_spare && archive->capacity <= kSpareBufferLimit) {
        // Kept without its entry: the index it points into may go before
        // the next Open.
        archive->entry = nullptr;
        archive->position = 0;
        m_spare = archive;
        return true;
    }
    delete handle;
    return true;
}
