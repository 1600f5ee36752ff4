// The real program stopped by SIGINT and SIGTERM, also while a script never
// returns: started with its output in a pipe, signalled once it shows that
// it got where the case wants it, and reaped.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iomanip>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const std::string kHangData = std::string(OV_PLAYER_TEST_DATA) + "/hang";
const std::string kBusyData = std::string(OV_PLAYER_TEST_DATA) + "/busy";
// The example's default font stands behind the busy scene.
const std::string kExample = std::string(OV_PLAYER_TEST_DATA) + "/../../../examples/bootstrap";
// Bounds on waiting for the program, so that a fault fails the test instead
// of hanging it; no run comes near them.
constexpr int kWaitMs = 60000;
// What a signal gives the program to end, in order or by its watchdog, with
// room for a loaded machine.
constexpr int kStopWaitMs = (platform::kStopWatchdogSeconds + 5) * 1000;

class Player {
public:
    ~Player() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }

    // `blocked`: the signals the program starts with blocked, as a mask
    // inherited from whoever starts it.
    bool Start(const std::vector<std::string>& arguments, const std::string& data = kHangData,
               std::initializer_list<int> blocked = {}) {
        std::vector<std::string> all = {OV_PLAYER_BINARY};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.insert(all.end(), {"-r", "none", "-m", "none", "-f", data, "-S", kExample});
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        // Whatever this process ignores or blocks, the program starts with
        // the signals at their defaults, as from a terminal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        for (int number : blocked) sigaddset(&signals, number);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int failed =
            posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(pipe_ends[1]);
        m_out = pipe_ends[0];
        if (failed) m_pid = -1;
        return !failed;
    }

    // Reads the output until it holds `text`; false at its end or the bound.
    bool WaitForOutput(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (m_output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || !ReadSome(100)) return false;
        }
        return true;
    }

    // Whether the program has a handler of its own for the signal now, as
    // the system lists it; whether its main thread blocks the signal now.
    bool Catches(int signal) const { return HasSignal("SigCgt:", signal); }
    bool Blocks(int signal) const { return HasSignal("SigBlk:", signal); }
    bool WaitUntilCatches(int signal, bool catches) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Catches(signal) != catches) {
            if (std::chrono::steady_clock::now() > end) return false;
            usleep(1000);
        }
        return true;
    }

    bool Signal(int signal) const { return kill(m_pid, signal) == 0; }

    // Reads the rest of the output and reaps the program; its wait status,
    // or -1 when it did not end within the bound.
    int Finish(int wait_ms = kWaitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (ReadSome(100)) {
            if (std::chrono::steady_clock::now() > end) return -1;
        }
        int status = 0;
        // The output may end before the program does.
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            usleep(1000);
        }
        m_pid = -1;
        return status;
    }

    const std::string& Output() const { return m_output; }

private:
    // Whether the signal's bit is set in the status line of that name.
    bool HasSignal(const std::string& name, int signal) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(name, 0) != 0) continue;
            const unsigned long long set = std::stoull(line.substr(name.size()), nullptr, 16);
            return (set >> (signal - 1)) & 1;
        }
        return false;
    }

    // False once the output has ended.
    bool ReadSome(int timeout_ms) {
        pollfd fd{m_out, POLLIN, 0};
        if (poll(&fd, 1, timeout_ms) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n <= 0) return false;
        m_output.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

std::string LastLine(const std::string& output) {
    const size_t end = output.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = output.rfind('\n', end);
    return output.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// One signal stops the run in order, wherever a script hangs (or none does),
// with the exit code of the signal.
TEST(PlayerSignals, OneSignalStopsTheRunInOrderWhereverAScriptHangs) {
    const struct {
        std::vector<std::string> arguments;
        const char* shown; // the program got where the case wants it
        int signal;
    } cases[] = {
        {{"hang.nms", "-Ds", "hang", "setup"}, "[S] hanging in setup", SIGTERM},
        {{"hang.nms", "-Ds", "hang", "update"}, "[S] hanging in update", SIGINT},
        {{"hang.nms", "-Ds", "hang", "catch"}, "[S] hanging in catch", SIGTERM},
        {{"hang.nms", "-Ds", "hang", "unit"}, "[S] hanging in unit", SIGINT},
        {{"hang.ngp", "-P", "-Ds", "hang", "project"}, "[S] hanging in project", SIGTERM},
        {{"hang.nms", "-I", "include.nut", "-Ds", "hang", "none"},
         "[S] hanging in include",
         SIGINT},
        // Native work that looks at no request for a second at a time, as a
        // slow frame does: the stop waits for it instead of cutting it off.
        {{"hang.nms", "-Ds", "hang", "sleep"}, "[S] hanging in sleep", SIGTERM},
        // Frames that all return: the frame loop takes the signal itself.
        {{"hang.nms", "-Ds", "hang", "none"}, "[H] Scene reset", SIGTERM},
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments[0] + " " + c.arguments.back();
        Player player;
        ASSERT_TRUE(player.Start(c.arguments)) << name;
        ASSERT_TRUE(player.WaitForOutput(c.shown)) << name << "\n" << player.Output();
        ASSERT_TRUE(player.WaitUntilCatches(c.signal, true)) << name;
        ASSERT_TRUE(player.Signal(c.signal));
        const int status = player.Finish();
        const std::string& out = player.Output();
        const bool interrupt = c.signal == SIGINT;
        ASSERT_TRUE(WIFEXITED(status)) << name << " status " << status << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), interrupt ? 130 : 143) << name << "\n" << out;
        const std::string reason = interrupt ? "interrupted (SIGINT)" : "terminated (SIGTERM)";
        EXPECT_NE(out.find("[*] Stopping the run: " + reason + ".\n"), std::string::npos)
            << name << "\n"
            << out;
        const std::string killed = "[!] Killing VM with reason 'Script stopped: " + reason + "'.\n";
        if (std::string(c.shown).rfind("[S] hanging", 0) == 0)
            EXPECT_NE(out.find(killed), std::string::npos) << name << "\n" << out;
        else
            EXPECT_EQ(out.find("Killing VM"), std::string::npos) << name << "\n" << out;
        EXPECT_EQ(out.find("did not stop in time"), std::string::npos) << name << "\n" << out;
        EXPECT_EQ(LastLine(out), "Done.") << name << "\n" << out;
    }
}

// A program started with the stop signals or its watchdog's alarm blocked
// (the mask is inherited) unblocks them: one signal stops it in order, and
// the watchdog would end it.
TEST(PlayerSignals, OneSignalStopsAProgramStartedWithTheSignalsBlocked) {
    const std::initializer_list<int> kMasks[] = {{SIGALRM}, {SIGALRM, SIGINT, SIGTERM}};
    for (const auto& blocked : kMasks) {
        const std::string name = std::to_string(blocked.size()) + " blocked";
        Player player;
        ASSERT_TRUE(player.Start({"hang.nms", "-Ds", "hang", "update"}, kHangData, blocked));
        ASSERT_TRUE(player.WaitForOutput("[S] hanging in update")) << name << "\n"
                                                                   << player.Output();
        ASSERT_TRUE(player.WaitUntilCatches(SIGTERM, true)) << name;
        for (int signal : {SIGALRM, SIGINT, SIGTERM})
            ASSERT_FALSE(player.Blocks(signal)) << name << " " << signal;
        ASSERT_TRUE(player.Signal(SIGTERM));
        const int status = player.Finish();
        const std::string& out = player.Output();
        ASSERT_TRUE(WIFEXITED(status)) << name << " status " << status << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 143) << name << "\n" << out;
        EXPECT_NE(out.find("[*] Stopping the run: terminated (SIGTERM).\n"), std::string::npos)
            << name << "\n"
            << out;
        EXPECT_EQ(LastLine(out), "Done.") << name << "\n" << out;
    }
}

// Work outside the scripts that would hold the program for seconds,
// minutes or without end looks at the request as it goes, and a blob of
// 2 GB is refused at once: one signal still stops the run in order, well
// within the seconds the watchdog gives.
TEST(PlayerSignals, OneSignalStopsWorkOutsideTheScriptsInOrder) {
    const struct {
        const char* work;
        const char* stopped; // a line that shows how the work ended, or null
    } cases[] = {
        {"trace", "[*] Raytracing aborted after "},
        {"blob", "[S] refused: string too long\n"},
        {"text", nullptr},
        {"duplicate", nullptr},
    };
    for (const auto& c : cases) {
        Player player;
        ASSERT_TRUE(player.Start({"busy.nms", "-Ds", "work", c.work}, kBusyData)) << c.work;
        ASSERT_TRUE(player.WaitForOutput(std::string("[S] working on ") + c.work))
            << c.work << "\n"
            << player.Output();
        ASSERT_TRUE(player.WaitUntilCatches(SIGTERM, true)) << c.work;
        ASSERT_TRUE(player.Signal(SIGTERM));
        const int status = player.Finish(kStopWaitMs);
        const std::string& out = player.Output();
        ASSERT_TRUE(WIFEXITED(status)) << c.work << " status " << status << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 143) << c.work << "\n" << out;
        EXPECT_NE(out.find("[*] Stopping the run: terminated (SIGTERM).\n"), std::string::npos)
            << c.work << "\n"
            << out;
        if (c.stopped) {
            EXPECT_NE(out.find(c.stopped), std::string::npos) << c.work << "\n" << out;
        }
        EXPECT_EQ(out.find("did not stop in time"), std::string::npos) << c.work << "\n" << out;
        EXPECT_EQ(LastLine(out), "Done.") << c.work << "\n" << out;
    }
}

// The first interrupt asks for an orderly stop; the second one does not
// wait for it.
TEST(PlayerSignals, ASecondInterruptEndsTheProgramAtOnce) {
    for (int signal : {SIGINT, SIGTERM}) {
        Player player;
        ASSERT_TRUE(player.Start({"hang.nms", "-Ds", "hang", "update"}));
        ASSERT_TRUE(player.WaitForOutput("[S] hanging in update")) << player.Output();
        ASSERT_TRUE(player.WaitUntilCatches(signal, true));
        ASSERT_TRUE(player.Signal(signal));
        // Taken: the next one is the system's to handle. The script is not
        // stopped before a grace has passed, so the program still runs.
        ASSERT_TRUE(player.WaitUntilCatches(signal, false));
        ASSERT_TRUE(player.Signal(signal));
        const int status = player.Finish();
        ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << player.Output();
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(player.Output().find("Stopping the run"), std::string::npos) << player.Output();
    }
}

// The mesh and the hull that mesh.nms and hulls.nms find by search path: a
// grid of 160 x 160 quads (51 200 triangles) over two metres, all of it
// under each ball, and 50 000 points on a sphere. Written once for the
// test run, into a folder of its own.
class WorkGeometry {
public:
    static const std::string& Folder() {
        static const WorkGeometry written;
        return written.m_folder;
    }

private:
    WorkGeometry()
        : m_folder(::testing::TempDir() + "player_work_geometry_" + std::to_string(getpid())) {
        std::filesystem::create_directories(m_folder);
        constexpr int kCells = 160;
        std::ofstream grid(m_folder + "/grid.nml");
        // Documents take no exponents.
        grid << std::fixed << std::setprecision(6);
        grid << "<NML=1.0>\n<Geometry=<AVertex=<Count=" << (kCells + 1) * (kCells + 1)
             << "><Data=\n";
        for (int z = 0; z <= kCells; ++z) {
            for (int x = 0; x <= kCells; ++x)
                grid << "<V=<X=" << 2.0 * x / kCells - 1.0 << "><Y=0><Z=" << 2.0 * z / kCells - 1.0
                     << ">>";
            grid << "\n";
        }
        grid << ">>\n<APolygon=<Count=" << kCells * kCells << "><BindingCount=" << 4 * kCells * kCells
             << "><Data=\n";
        for (int z = 0; z < kCells; ++z) {
            for (int x = 0; x < kCells; ++x) {
                const int at = z * (kCells + 1) + x;
                grid << "<P=<Count=4><Material=0><Index=" << at << "><Index=" << at + kCells + 1
                     << "><Index=" << at + kCells + 2 << "><Index=" << at + 1 << ">>";
            }
            grid << "\n";
        }
        grid << ">>>\n";
        constexpr int kPoints = 50000;
        std::ofstream hull(m_folder + "/hull.nml");
        hull << std::fixed << std::setprecision(6);
        hull << "<NML=1.0>\n<Geometry=<AVertex=<Count=" << kPoints << "><Data=\n";
        // Spread evenly: every point is a corner of the hull.
        const double turn = M_PI * (3.0 - std::sqrt(5.0));
        for (int i = 0; i < kPoints; ++i) {
            const double y = 1.0 - 2.0 * (i + 0.5) / kPoints;
            const double r = std::sqrt(1.0 - y * y);
            hull << "<V=<X=" << 0.8 * r * std::cos(turn * i) << "><Y=" << 0.8 * y
                 << "><Z=" << 0.8 * r * std::sin(turn * i) << ">>\n";
        }
        hull << ">>\n<APolygon=<Count=1><BindingCount=3><Data=<P=<Count=3><Material=0>"
                "<Index=0><Index=1><Index=2>>>>>\n";
    }
    ~WorkGeometry() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string m_folder;
};

// Native work that would go on for minutes, calling a script's comparator
// or callback millions of times or stepping the physics world over huge
// shapes, looks at the run time as it goes: the run ends in order soon
// after its time is up.
TEST(PlayerRunTime, NativeWorkEndsSoonAfterTheRunTime) {
    // Set-up, which loads the shapes, fits in it.
    constexpr int kRunSeconds = 2;
    // Past the run time: a script's stop grace, the shutdown, a loaded machine.
    constexpr int kSoonMs = 6000;
    const struct {
        const char* scene;
        const char* work;
        bool script_stopped; // the work runs in a script, which is stopped
    } cases[] = {
        {"busy.nms", "sort", true},
        {"busy.nms", "reduce", true},
        {"mesh.nms", "mesh", false},
        {"hulls.nms", "hulls", false},
    };
    for (const auto& c : cases) {
        Player player;
        ASSERT_TRUE(player.Start({c.scene, "-Ds", "work", c.work, "-time_live",
                                  std::to_string(kRunSeconds), "-S", WorkGeometry::Folder()},
                                 kBusyData))
            << c.work;
        ASSERT_TRUE(player.WaitForOutput(std::string("[S] working on ") + c.work))
            << c.work << "\n"
            << player.Output();
        const auto working = std::chrono::steady_clock::now();
        const int status = player.Finish();
        const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - working)
                               .count();
        const std::string& out = player.Output();
        ASSERT_TRUE(WIFEXITED(status)) << c.work << " status " << status << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.work << "\n" << out;
        EXPECT_LT(taken, kRunSeconds * 1000 + kSoonMs) << c.work << "\n" << out;
        const char* const killed =
            "[!] Killing VM with reason 'Script stopped: run time elapsed'.\n";
        EXPECT_EQ(out.find(killed) != std::string::npos, c.script_stopped) << c.work << "\n"
                                                                          << out;
        EXPECT_EQ(out.find("[!] Failed"), std::string::npos) << c.work << "\n" << out;
        EXPECT_EQ(LastLine(out), "Done.") << c.work << "\n" << out;
    }
}

} // namespace
