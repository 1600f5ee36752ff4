// Preloaded into a player run (or the bare window program) by
// game_bench.py: ends the process right after a chosen presented frame and
// times the frames before it, so that a start or a frame is measured the
// same way for every program, without an option in the player for it.
// Frames are counted at each presentation of the GL window.
//
//   OV_FRAME_CLOCK_FRAMES=N  the process ends (exit code 0, no teardown)
//                            once the Nth frame has been presented
//   OV_FRAME_CLOCK_TIMED=C   the last C of those frames are timed, each
//                            from the end of the previous presentation to
//                            the end of its own, after glFinish so that a
//                            deferred driver cannot carry work over; the
//                            figures go to standard error as one line:
//                            "frame_clock: C frames mean M median D best B ms"
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

long EnvNumber(const char* name) {
    const char* text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 10) : 0;
}

struct Clock {
    long frames = EnvNumber("OV_FRAME_CLOCK_FRAMES");
    // The first timed frame starts where the one before it ended.
    long timed = std::min(EnvNumber("OV_FRAME_CLOCK_TIMED"), frames - 1);
    long presented = 0;
    std::chrono::steady_clock::time_point last;
    std::vector<double> milliseconds;
};

Clock& State() {
    static Clock clock;
    return clock;
}

void Report(std::vector<double> times) {
    if (times.empty()) return;
    double sum = 0.0;
    for (double t : times) sum += t;
    std::sort(times.begin(), times.end());
    char line[160];
    const int n = std::snprintf(
        line, sizeof line, "frame_clock: %zu frames mean %.3f median %.3f best %.3f ms\n",
        times.size(), sum / double(times.size()), times[times.size() / 2], times.front());
    // Nothing is left to do when standard error is gone.
    if (n > 0 && write(STDERR_FILENO, line, size_t(n)) < 0) return;
}

} // namespace

extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
    using Swap = void (*)(SDL_Window*);
    static const Swap swap = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    Clock& clock = State();
    const bool timing = clock.timed > 0 && clock.presented >= clock.frames - clock.timed - 1;
    if (timing) {
        using Finish = void (*)();
        static const auto finish = reinterpret_cast<Finish>(SDL_GL_GetProcAddress("glFinish"));
        if (finish) finish();
    }
    if (swap) swap(window);
    const auto now = std::chrono::steady_clock::now();
    ++clock.presented;
    if (timing && clock.presented > clock.frames - clock.timed)
        clock.milliseconds.push_back(
            std::chrono::duration<double, std::milli>(now - clock.last).count());
    clock.last = now;
    if (clock.frames > 0 && clock.presented >= clock.frames) {
        Report(clock.milliseconds);
        std::_Exit(0);
    }
}
