// The real program stopped by SIGINT and SIGTERM, also while a script never
// returns: started with its output in a pipe, signalled once it shows that
// it got where the case wants it, and reaped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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
// What a signal gives the program to end, in order or by its watchdog after
// a second, with room for a loaded machine.
constexpr int kStopWaitMs = 3000;

class Player {
public:
    ~Player() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }

    bool Start(const std::vector<std::string>& arguments, const std::string& data = kHangData) {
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
        posix_spawnattr_setsigmask(&attributes, &signals);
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
    // the system lists it.
    bool Catches(int signal) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            return (caught >> (signal - 1)) & 1;
        }
        return false;
    }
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
        EXPECT_EQ(LastLine(out), "Done.") << name << "\n" << out;
    }
}

// Work outside the scripts that would hold the program for seconds,
// minutes or without end looks at the request as it goes, and a blob of
// 2 GB is refused at once: one signal still stops the run in order, well
// within the second the watchdog gives.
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

} // namespace
