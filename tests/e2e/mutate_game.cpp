// Runs the player on mutated copies of the example game: one file of the
// game or of the content it reads from the crate-yard and menu examples has
// bytes flipped, is cut short, or trades its contents with another file.
// Every run must end by itself with a documented exit code (0, 2 or 3), the
// player's last line "Done." and nothing on standard error (where the
// sanitizers report). The mutations come from a fixed seed, so a failure
// names a mutant that can be made again.
//
//   mutate_game <player> <examples folder> <work folder> <rounds> [seed]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    const size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

struct Mutant {
    std::string description;
    std::vector<std::pair<fs::path, std::string>> originals;  // restored afterwards
};

Mutant Mutate(std::mt19937& random, const std::vector<fs::path>& files) {
    Mutant mutant;
    std::uniform_int_distribution<size_t> pick(0, files.size() - 1);
    const fs::path& file = files[pick(random)];
    std::string bytes = ReadFile(file);
    mutant.originals.emplace_back(file, bytes);
    std::ostringstream text;
    switch (random() % 3) {
    case 0: {
        const size_t count = 1 + random() % 8;
        text << "flipped " << count << " byte(s) of " << file.string() << " at";
        for (size_t i = 0; i < count && !bytes.empty(); ++i) {
            const size_t at = random() % bytes.size();
            bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + random() % 255));
            text << ' ' << at;
        }
        WriteFile(file, bytes);
        break;
    }
    case 1: {
        const size_t length = bytes.empty() ? 0 : random() % bytes.size();
        text << "cut " << file.string() << " to " << length << " of " << bytes.size() << " bytes";
        WriteFile(file, bytes.substr(0, length));
        break;
    }
    default: {
        const fs::path& other = files[pick(random)];
        const std::string other_bytes = ReadFile(other);
        if (other != file) mutant.originals.emplace_back(other, other_bytes);
        text << "swapped " << file.string() << " and " << other.string();
        WriteFile(file, other_bytes);
        WriteFile(other, bytes);
        break;
    }
    }
    mutant.description = text.str();
    return mutant;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: mutate_game <player> <examples> <work> <rounds> [seed]\n");
        return 2;
    }
    const fs::path player = argv[1], examples = argv[2], work = argv[3];
    const int rounds = std::atoi(argv[4]);
    const unsigned seed = argc > 5 ? static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)) : 55u;

    // A copy of the three folders side by side, as the game reads them.
    fs::remove_all(work);
    fs::create_directories(work);
    for (const char* folder : {"game", "bootstrap", "ui"})
        fs::copy(examples / folder, work / folder, fs::copy_options::recursive);
    // The generators are not content.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(work))
        if (entry.is_regular_file() && entry.path().extension() != ".cpp" &&
            entry.path().extension() != ".h" && entry.path().extension() != ".png")
            files.push_back(fs::relative(entry.path(), work / "game"));
    std::sort(files.begin(), files.end());

    // Each round plays one of the game's documents: the project from its
    // title, or a level as a scene with the project's script functions.
    const char* const documents[] = {
        "game.ngp -P",
        "yard.nms -I scripts/say.nut -I scripts/game.nut",
        "hall.nms -I scripts/say.nut -I scripts/game.nut",
    };
    std::mt19937 random(seed);
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        fs::current_path(work / "game");
        const Mutant mutant = Mutate(random, files);
        const std::string document = documents[round % 3];
        const std::string out = (work / "out.txt").string(), err = (work / "err.txt").string();
        // A hang is ended by the time limit and counted as one.
        const std::string command = "timeout -s KILL 120 " + player.string() + " " + document +
                                    " -r none -m none -time_live 1 -S ../bootstrap -S ../ui > " +
                                    out + " 2> " + err;
        const int status = std::system(command.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string output = ReadFile(out), errors = ReadFile(err);
        const bool documented = code == 0 || code == 2 || code == 3;
        const bool ok = documented && LastLine(output) == "Done." && errors.empty();
        std::printf("round %d (%s): %s: exit %d%s\n", round, document.c_str(),
                    mutant.description.c_str(), code, ok ? "" : "  <-- FAILED");
        if (!ok) {
            ++failures;
            std::printf("last line: %s\nstandard error:\n%s\n", LastLine(output).c_str(),
                        errors.c_str());
        }
        for (const auto& [file, bytes] : mutant.originals) WriteFile(file, bytes);
    }
    std::printf("%d of %d mutant(s) failed\n", failures, rounds);
    return failures == 0 ? 0 : 1;
}
