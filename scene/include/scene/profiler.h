// The scene's on-screen profiler: a report of the frame rate, the time of
// each stage of the scene's frame and its item counts, written over the
// picture with a raster font, and graphs of the stages' recent times in a
// window of the scene's 2D layer.
#pragma once

#include "engine/font.h"
#include "foundation/shared.h"

#include <cstdint>

class nWindow;
class nCanvasWidget;
class nTextWidget;

// A ring of integer samples (microseconds), oldest first from the write
// index.
class nProfilerHistory {
public:
    // More samples than a graph could show is a mistake, not a request for
    // memory.
    static constexpr int32_t kMaxSize = 1 << 20;

    nProfilerHistory() = default;
    ~nProfilerHistory();
    nProfilerHistory(const nProfilerHistory&) = delete;
    nProfilerHistory& operator=(const nProfilerHistory&) = delete;

    // n samples of the fill value, write index 0; n of 0 or less leaves the
    // history empty (true). False, empty, when the samples cannot be had.
    bool Resize(int32_t n, int32_t fill);
    // False for an empty history.
    bool Push(int32_t value);
    // The largest sample; 0 for an empty history.
    int32_t GetMax() const;
    // The k-th oldest sample (k taken modulo the size); false when empty.
    bool Get(int32_t k, int32_t* out) const;
    int32_t GetSize() const { return m_size; }
    int32_t GetWriteIndex() const { return m_write; }

private:
    int32_t* m_samples = nullptr;
    int32_t m_write = 0;
    int32_t m_size = 0;
};

// What the scene keeps for its profiler.
struct nSceneProfiler {
    // The histories: 0 update, 1 scripts, 2 unused, 3 physics, 4 sending to
    // the renderer, 5 the 2D layer.
    static constexpr int32_t kHistoryCount = 6;
    static constexpr int32_t kHistorySize = 128;

    explicit nSceneProfiler(nVantor* engine) : font(engine) {}

    nRasterFont font;
    nProfilerHistory histories[kHistoryCount];
    float graph_scale = 4000.0f;
    uint32_t last_sample_clock = 0;
    // The graph window lives in the 2D layer, which owns it and may delete
    // it (scripts can): it is found again by pointer and id before use.
    nWindow* window = nullptr;
    int32_t window_id = -1;
    nWindow* scale_window = nullptr;
    int32_t scale_window_id = -1;
    nWeakPtr<nCanvasWidget> canvas;
    nWeakPtr<nTextWidget> scale_text;
};
