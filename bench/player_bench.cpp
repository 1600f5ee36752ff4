// The player's start, side by side in one run:
//  - BM_StartToFirstFrame: ovframework runs the example project headless
//    (-r none -m none); the time from starting the process to the first
//    frame, which the project script marks by the line it prints when the
//    first layer is drawn. The process is then stopped.
//  - BM_RefusedOption: ovframework refusing an unknown option: the process,
//    its banner and its exit, the part of any start the player cannot skip.
// Reported in milliseconds per start; the two alternate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Starts the player in the folder with the arguments and reads its output
// until marker appears (or until it ends, for an empty marker). Returns the
// seconds that took; -1 when the marker never came.
double StartAndWait(const std::vector<std::string>& arguments, const char* folder,
                    const char* marker) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1.0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(OV_PLAYER_PATH));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, OV_PLAYER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        return -1.0;
    }
    std::string seen;
    char buffer[4096];
    bool found = !*marker;
    while (!found) {
        const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, size_t(n));
        found = seen.find(marker) != std::string::npos;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (*marker) {
        kill(pid, SIGKILL);
    }
    // Drain what is left so that the player never blocks on a full pipe.
    while (read(pipe_ends[0], buffer, sizeof buffer) > 0) {
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!*marker) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return found ? seconds : -1.0;
}

void Report(benchmark::State& state, const std::vector<std::string>& arguments,
            const char* folder, const char* marker) {
    for (auto _ : state) {
        const double seconds = StartAndWait(arguments, folder, marker);
        if (seconds < 0.0) {
            state.SkipWithError("the player did not get there");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_StartToFirstFrame(benchmark::State& state) {
    Report(state, {"game.ngp", "-P", "-r", "none", "-m", "none", "-C", "engine.cfg"},
           OV_EXAMPLE_DIR, "Drawing layer 3");
}

void BM_RefusedOption(benchmark::State& state) {
    Report(state, {"game.ngp", "-unknown"}, OV_EXAMPLE_DIR, "");
}

void Setup() {
    // Headless, as scripts/run.sh runs the example without a display.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

[[maybe_unused]] const bool g_environment = (Setup(), true);

BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RefusedOption)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RefusedOption)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
