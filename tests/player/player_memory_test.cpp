// The real program under a memory limit, its scripts keeping more and more
// engine objects: documents, items and pictures. Each kind is bounded, so
// that the script gets an error and the run ends with the runtime error's
// exit code 3, never the system's out-of-memory end (an abort, 134).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

const std::string kExample = std::string(OV_PLAYER_TEST_DATA) + "/../../../examples/bootstrap";
// Address space the program may take: what it needs to run with room for
// what each bound lets scripts keep, and far below what the loops would
// take without them.
constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
constexpr int kWaitMs = 300000;

struct Outcome {
    int status = -1; // wait status, -1 when the program did not end in time
    std::string output;
};

// Runs the program on the scene of folder with its address space limited
// (but with the address sanitizer, which reserves terabytes of it and
// whose allocator ends a run that asks past the limit on its own: there
// the bounds alone are tested).
Outcome RunPlayer(const std::filesystem::path& folder) {
    std::vector<std::string> all = {
        OV_PLAYER_BINARY, "grow.nms", "-r",    "none", "-m", "none", "-f",
        folder.string(),  "-S",       kExample};
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome outcome;
    int ends[2];
    if (pipe(ends) != 0) return outcome;
    const pid_t pid = fork();
    if (pid == 0) {
        if (!kAddressSanitizer) {
            const rlimit limit{kAddressSpace, kAddressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        dup2(ends[1], STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ends[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    char buffer[4096];
    for (;;) {
        pollfd ready{ends[0], POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            const ssize_t got = read(ends[0], buffer, sizeof buffer);
            if (got <= 0) break;
            outcome.output.append(buffer, static_cast<size_t>(got));
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (std::chrono::steady_clock::now() <= end) outcome.status = status;
    return outcome;
}

TEST(PlayerMemory, EngineObjectsScriptsKeepAreBounded) {
    const struct {
        const char* kind;
        // Too slow for the address sanitizer's allocator to reach the bound.
        bool slow;
        // The body of the unit's OnSetup(item), with `kept` an array.
        const char* body;
        // What the error says.
        const char* error;
    } cases[] = {
        {"documents", false,
         "local text = \"x\"; while (text.len() < 4096) text += text;\n"
         "local document = MetafileNew(); kept.append(document)\n"
         "for (local i = 0; ; ++i) MetafileAddRootWithValue(document, \"t\" + i, text)\n",
         "script memory budget of 256 MB exceeded"},
        {"tags", true,
         "local document = MetafileNew(); kept.append(document)\n"
         "local node = MetafileAddRoot(document, \"root\")\n"
         "while (true) MetatagAddChildWithValue(node, \"t\", 1)\n",
         "script memory budget of 256 MB exceeded"},
        {"items", true,
         "local scene = ItemGetScene(item)\n"
         "while (true) SceneDuplicateItem(scene, item)\n",
         "the scenes hold"},
        {"pictures", false,
         "while (true) { local p = PictureNew(); PictureAlloc(p, 2048, 2048); kept.append(p) }\n",
         "pictures kept by scripts would take more than 256 MB"},
        {"textures", false,
         "local engine = ItemGetEngine(item)\n"
         "while (true) kept.append(EngineCreateCanvasTexture(engine, 2048, 2048))\n",
         "pictures kept by scripts would take more than 256 MB"},
    };
    for (const auto& c : cases) {
        if (kAddressSanitizer && c.slow) continue;
        SCOPED_TRACE(c.kind);
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("ov_memory_" + std::to_string(getpid()) + "_" + c.kind);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "grow.nms")
            << "<NML=1.0>\n<Scene=\n"
               "\t<Items=<MObject=<MItem=<Id=\"Crate\"><UId=1><Active>\n"
               "\t\t<ScriptedObject=<ScriptUnit=<Script=\"grow.nut\"><Class=\"Grow\">>>>\n"
               "\t\t<Object=<Item>>>>\n>\n";
        std::ofstream(folder / "grow.nut")
            << "class Grow { function OnSetup(item) {\nlocal kept = []\n"
            << c.body << "} }\n";
        const Outcome outcome = RunPlayer(folder);
        std::filesystem::remove_all(folder);
        ASSERT_NE(outcome.status, -1) << outcome.output;
        ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.output;
        EXPECT_EQ(WEXITSTATUS(outcome.status), 3) << outcome.output;
        EXPECT_NE(outcome.output.find("[!] Runtime error in '"), std::string::npos)
            << outcome.output;
        EXPECT_NE(outcome.output.find(c.error), std::string::npos) << outcome.output;
    }
}

} // namespace
