// Shared set-up of the resource-cache tests: an engine with a recording
// renderer and a cache of its own made current on the scratch folder of
// scratch_fixture.h, and builders of small files.
#pragma once

#include "../support/scratch_fixture.h"
#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "recording_renderer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cachetest {

inline void PutU16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutU32(std::string& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// An uncompressed 32-bit TGA whose pixels are all (b, g, r, a).
inline std::string Tga(uint32_t width, uint32_t height, uint8_t b = 10, uint8_t g = 20,
                       uint8_t r = 30, uint8_t a = 255) {
    std::string out(2, '\0');
    out += '\x02';
    out += std::string(9, '\0');
    PutU16(out, width);
    PutU16(out, height);
    out += '\x20';
    out += '\x28'; // 8 alpha bits, top-left origin
    for (uint32_t i = 0; i < width * height; ++i) {
        out += static_cast<char>(b);
        out += static_cast<char>(g);
        out += static_cast<char>(r);
        out += static_cast<char>(a);
    }
    return out;
}

// A mono 16-bit 8 kHz WAV of frames silent frames.
inline std::string Wav(uint32_t frames) {
    std::string out = "RIFF";
    PutU32(out, 36 + frames * 2);
    out += "WAVEfmt ";
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, 1);
    PutU32(out, 8000);
    PutU32(out, 16000);
    PutU16(out, 2);
    PutU16(out, 16);
    out += "data";
    PutU32(out, frames * 2);
    out += std::string(frames * 2, '\0');
    return out;
}

// Every core event with the words of its record.
class EventLog : public nCoreListener {
public:
    struct Event {
        int event;
        nCoreEventRecord record;
    };
    std::vector<Event> events;
    void OnCoreEvent(int event, const nCoreEventRecord* record) override {
        events.push_back({event, *record});
    }
};

class CacheFixture : public scratchtest::ScratchFixture {
protected:
    CacheFixture() : renderer(&engine) {
        engine.SetResourceCache(&cache);
        engine.AddCoreListener(&listener);
    }
    ~CacheFixture() override {
        cache.Clear();
        engine.SetResourceCache(nullptr);
        engine.RemoveCoreListener(&listener);
    }

    nVantor engine;
    nRecordingRenderer renderer;
    nResourceCache cache;
    EventLog listener;
};

} // namespace cachetest
