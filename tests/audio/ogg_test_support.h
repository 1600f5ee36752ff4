// What the stream tests share: the Ogg files made at build time, the decoder
// library's own samples of them as the reference, outputs that record what a
// stream gives them, and a re-paging of Ogg files into large pages.
#pragma once

#include "../support/memory_file.h"
#include "../support/stream_outputs.h"
#include "audio/stream.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace oggtest {

inline std::string DataPath(const std::string& name) { return std::string(OV_OGG_DATA) + "/" + name; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline bool PutMemoryFile(const char* path, const std::vector<uint8_t>& bytes) {
    return ::PutMemoryFile(path, bytes.data(), bytes.size());
}

// The library's pull decoder asked for two 16-bit channels: what every
// stream must give, sample for sample.
inline std::vector<int16_t> ReferencePcm(const std::vector<uint8_t>& file) {
    std::vector<int16_t> pcm;
    int error = 0;
    stb_vorbis* decoder =
        stb_vorbis_open_memory(file.data(), static_cast<int>(file.size()), &error, nullptr);
    if (!decoder) return pcm;
    int16_t buffer[8192];
    for (;;) {
        const int frames = stb_vorbis_get_samples_short_interleaved(decoder, 2, buffer, 8192);
        if (frames <= 0) break;
        pcm.insert(pcm.end(), buffer, buffer + frames * 2);
    }
    stb_vorbis_close(decoder);
    return pcm;
}

// Records the PCM a stream writes; full once it holds limit bytes (0: never).
class nRecordingAudioOutput : public kMX_AudioOutput {
public:
    void Write(const void* bytes, uint32_t count, int64_t time_stamp) override {
        const int16_t* samples = static_cast<const int16_t*>(bytes);
        pcm.insert(pcm.end(), samples, samples + count / 2);
        ++writes;
    }
    bool IsFull() override { return limit != 0 && pcm.size() * 2 >= limit; }
    bool CanWrite() override { return !IsFull(); }
    bool Commit() override {
        ++commits;
        return true;
    }
    void Reset() override {
        ++resets;
    }

    std::vector<int16_t> pcm;
    size_t limit = 0;
    int writes = 0;
    int commits = 0;
    int resets = 0;
};

using ::nRecordingVideoOutput;

inline uint32_t OggCrc(const uint8_t* data, size_t size) {
    static uint32_t table[256];
    if (table[1] == 0)
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            table[i] = r;
        }
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

struct nOggPage {
    uint8_t flags = 0;
    uint64_t granule = 0;
    std::vector<uint8_t> lacing;
    std::vector<uint8_t> body;
};

inline std::vector<nOggPage> ParsePages(const std::vector<uint8_t>& file) {
    std::vector<nOggPage> pages;
    size_t at = 0;
    while (at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0) {
        nOggPage page;
        page.flags = file[at + 5];
        for (int i = 7; i >= 0; --i) page.granule = (page.granule << 8) | file[at + 6 + i];
        const size_t segments = file[at + 26];
        page.lacing.assign(file.begin() + at + 27, file.begin() + at + 27 + segments);
        size_t body = 0;
        for (uint8_t l : page.lacing) body += l;
        const size_t start = at + 27 + segments;
        page.body.assign(file.begin() + start, file.begin() + start + body);
        pages.push_back(page);
        at = start + body;
    }
    return pages;
}

inline std::vector<uint8_t> WritePages(const std::vector<nOggPage>& pages, uint32_t serial) {
    std::vector<uint8_t> out;
    uint32_t sequence = 0;
    for (const nOggPage& page : pages) {
        std::vector<uint8_t> bytes = {'O', 'g', 'g', 'S', 0, page.flags};
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(page.granule >> (8 * i)));
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(serial >> (8 * i)));
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(sequence >> (8 * i)));
        for (int i = 0; i < 4; ++i) bytes.push_back(0);
        bytes.push_back(static_cast<uint8_t>(page.lacing.size()));
        bytes.insert(bytes.end(), page.lacing.begin(), page.lacing.end());
        bytes.insert(bytes.end(), page.body.begin(), page.body.end());
        const uint32_t crc = OggCrc(bytes.data(), bytes.size());
        for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        out.insert(out.end(), bytes.begin(), bytes.end());
        ++sequence;
    }
    return out;
}

// The same stream with its audio pages merged into pages of up to 255
// segments; largest_page receives the size of the largest page written.
inline std::vector<uint8_t> Repage(const std::vector<uint8_t>& file, size_t* largest_page) {
    const std::vector<nOggPage> pages = ParsePages(file);
    uint32_t serial = 0;
    std::memcpy(&serial, &file[14], 4);
    std::vector<nOggPage> merged;
    for (const nOggPage& page : pages) {
        const bool header = page.granule == 0;
        nOggPage* last = merged.empty() ? nullptr : &merged.back();
        if (!header && last && last->granule != 0 && last->lacing.size() + page.lacing.size() <= 255) {
            last->lacing.insert(last->lacing.end(), page.lacing.begin(), page.lacing.end());
            last->body.insert(last->body.end(), page.body.begin(), page.body.end());
            last->granule = page.granule;
            last->flags = static_cast<uint8_t>((last->flags & 1) | (page.flags & 4));
        } else {
            merged.push_back(page);
        }
    }
    *largest_page = 0;
    for (const nOggPage& page : merged) {
        const size_t size = 27 + page.lacing.size() + page.body.size();
        if (size > *largest_page) *largest_page = size;
    }
    return WritePages(merged, serial);
}

// The same stream with its audio laid into pages of the given number of
// segments, wherever its packets end: packets of more than one segment then
// run on from one page to the next. A page keeps the position of the page
// it took its last packet end from when that end was the last of the old
// page; the others carry none (all ones).
inline std::vector<uint8_t> SpreadPackets(const std::vector<uint8_t>& file, size_t segments) {
    const std::vector<nOggPage> pages = ParsePages(file);
    uint32_t serial = 0;
    std::memcpy(&serial, &file[14], 4);
    std::vector<nOggPage> out;
    nOggPage page;
    bool open = false; // the page before ended inside a packet
    const auto flush = [&](uint8_t flags) {
        if (page.lacing.empty()) return;
        page.flags = static_cast<uint8_t>(flags | (open ? 1 : 0));
        open = page.lacing.back() == 255;
        out.push_back(page);
        page = nOggPage();
        page.granule = ~uint64_t{0};
    };
    page.granule = ~uint64_t{0};
    for (const nOggPage& old : pages) {
        if (old.granule == 0) {
            out.push_back(old);
            continue;
        }
        size_t at = 0;
        for (size_t s = 0; s < old.lacing.size(); ++s) {
            const uint8_t lace = old.lacing[s];
            page.lacing.push_back(lace);
            page.body.insert(page.body.end(), old.body.begin() + at, old.body.begin() + at + lace);
            at += lace;
            if (lace < 255) page.granule = s + 1 == old.lacing.size() ? old.granule : ~uint64_t{0};
            if (page.lacing.size() == segments) flush(0);
        }
        if (old.flags & 4) flush(4);
    }
    flush(4);
    return WritePages(out, serial);
}

// Where WithEmptyPackets puts its packets of no bytes.
enum class nEmptyPackets {
    kAfterHeaders,  // pages of them between the header pages and the audio
    kBetweenPages,  // a page of them after each audio page
    kInsidePages,   // one after each packet of the audio pages
};

// The same stream with packets of no bytes put in: legal Ogg, and audio
// the same as the file's.
inline std::vector<uint8_t> WithEmptyPackets(const std::vector<uint8_t>& file, nEmptyPackets where) {
    std::vector<nOggPage> pages = ParsePages(file);
    uint32_t serial = 0;
    std::memcpy(&serial, &file[14], 4);
    nOggPage empty;
    empty.lacing.assign(40, 0);
    std::vector<nOggPage> out;
    bool headers = true;
    for (const nOggPage& page : pages) {
        const bool audio = page.granule != 0;
        if (headers && audio && where == nEmptyPackets::kAfterHeaders)
            for (int i = 0; i < 3; ++i) out.push_back(empty);
        headers = headers && !audio;
        if (!audio || where != nEmptyPackets::kInsidePages) {
            out.push_back(page);
        } else {
            nOggPage spread = page;
            spread.lacing.clear();
            for (uint8_t lace : page.lacing) {
                spread.lacing.push_back(lace);
                if (lace < 255 && spread.lacing.size() < 254) spread.lacing.push_back(0);
            }
            out.push_back(spread);
        }
        if (audio && where == nEmptyPackets::kBetweenPages && !(page.flags & 4)) {
            empty.granule = page.granule;
            out.push_back(empty);
        }
    }
    return WritePages(out, serial);
}

} // namespace oggtest
