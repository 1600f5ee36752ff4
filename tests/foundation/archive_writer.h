// A small writer of resource archives and their NML indexes, for tests,
// fuzz seeds and benchmarks. The engine only reads archives; this builds
// them byte by byte so readers can be checked against known layouts,
// including damaged ones.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace archivetest {

struct Entry {
    std::string name;
    std::string data;
    bool compressed = false;
};

// Where an entry ended up, as an index describes it.
struct Placed {
    std::string name;
    bool compressed = false;
    uint32_t length = 0;
    uint32_t compressed_length = 0;
    uint32_t offset = 0;
};

struct Layout {
    bool old_format = false; // "CRAN": no alignment, no padding field
    uint32_t alignment = 0;
    uint32_t padding = 0;
    bool end_marker = true;
};

constexpr uint32_t kMagic = 0x4E415244;
constexpr uint32_t kMagicOld = 0x4E415243;

class Writer {
public:
    explicit Writer(const Layout& layout = Layout()) : m_layout(layout) {
        if (layout.old_format) {
            m_layout.alignment = 0;
            U32(kMagicOld);
        } else {
            U32(kMagic);
            U32(m_layout.alignment);
            Pad();
            U32(m_layout.padding);
        }
    }

    // Appends an entry, compressing it with compress2 when asked.
    Writer& Add(const Entry& entry) {
        std::string stored = entry.data;
        if (entry.compressed) stored = Compress(entry.data, m_level);
        return AddRaw(entry.name, entry.compressed ? 1 : 0,
                      static_cast<uint32_t>(entry.data.size()), stored);
    }

    // Appends an entry whose header says what the caller wants, whatever
    // the data is.
    Writer& AddRaw(const std::string& name, uint8_t method, uint32_t length,
                   const std::string& stored) {
        return AddClaimed(name, static_cast<uint32_t>(name.size()), method, length,
                          static_cast<uint32_t>(stored.size()), stored);
    }

    Writer& AddClaimed(const std::string& name, uint32_t name_length, uint8_t method,
                       uint32_t length, uint32_t compressed_length, const std::string& stored) {
        Pad();
        U32(name_length);
        m_bytes += name;
        Pad();
        m_bytes += static_cast<char>(method);
        Pad();
        U32(length);
        if (method & 1) {
            Pad();
            U32(compressed_length);
        }
        Pad();
        Placed placed;
        placed.name = name;
        placed.compressed = (method & 1) != 0;
        placed.length = length;
        placed.compressed_length = (method & 1) ? compressed_length : length;
        placed.offset = static_cast<uint32_t>(m_bytes.size());
        m_placed.push_back(placed);
        m_bytes += stored;
        return *this;
    }

    // The archive; the end marker is written once.
    const std::string& Finish() {
        if (m_layout.end_marker && !m_finished) {
            Pad();
            U32(0xFFFFFFFFu);
        }
        m_finished = true;
        return m_bytes;
    }

    std::string& Bytes() { return m_bytes; }
    void SetLevel(int level) { m_level = level; }
    const std::vector<Placed>& Entries() const { return m_placed; }

    static std::string Compress(const std::string& data, int level = 9) {
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  level);
        out.resize(size);
        return out;
    }

private:
    void U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) m_bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    void Pad() {
        const uint32_t a = m_layout.alignment;
        while (a && m_bytes.size() % a) m_bytes += '\0';
    }

    Layout m_layout;
    std::string m_bytes;
    std::vector<Placed> m_placed;
    bool m_finished = false;
    int m_level = 9;
};

// The NML index of placed entries.
inline std::string IndexText(const std::vector<Placed>& entries) {
    std::string text = "<NML=1.0>\n<Index=\n";
    for (const Placed& e : entries) {
        text += "\t<Entry=<ID=\"" + e.name + "\"><CompLen=" + std::to_string(e.compressed_length) +
                "><Len=" + std::to_string(e.length) + "><Offset=" + std::to_string(e.offset) +
                "><Method=\"" + (e.compressed ? "Zlib" : "Raw") + "\">>\n";
    }
    text += ">\n";
    return text;
}

// Text that compresses about as well as game data: words with some noise.
inline std::string CompressibleText(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "vertex", "normal", "texture", "material", "<Scene=",  "position", "0.0000", "1.0000",
        "script", "Item",   "\n",      "\t",       "rotation", "sound",    "camera"};
    std::string out;
    out.reserve(size + 16);
    uint32_t state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        const uint32_t pick = state >> 16;
        if ((pick & 7) == 0) {
            out += std::to_string(pick % 1000);
        } else {
            out += kWords[pick % (sizeof(kWords) / sizeof(kWords[0]))];
        }
        out += ' ';
    }
    out.resize(size);
    return out;
}

} // namespace archivetest
