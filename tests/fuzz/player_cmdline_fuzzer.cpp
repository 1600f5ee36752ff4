// The player's command-line parser on untrusted argument vectors. The input
// is split at zero bytes into arguments 1, 2, ...; argument 0 is the program.
#include "../support/log_capture.h"
#include "player/player.h"

#include "foundation/log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool Bounded(const nString& text) { return text.GetLength() <= nStandalonePlayer::kMaxValueLength; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    std::vector<std::string> arguments{"ovframework"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    nStandalonePlayer player;
    const bool accepted = player.ParseCommandLine(static_cast<int>(arguments.size()), argv.data());
    if (accepted) {
        // Whatever was accepted stays within the limit (values are taken as
        // they stand, empty ones included).
        if (!Bounded(player.GetInputPath()) || !Bounded(player.GetRootPath())) __builtin_trap();
        if (!Bounded(player.GetRendererId()) || !Bounded(player.GetMixerId())) __builtin_trap();
        nList<nVariant*>::Iterator it;
        while (const nVariant* define = player.GetDefines().GetNext(it)) {
            if (!Bounded(define->GetName())) __builtin_trap();
        }
    }
    g_log->SetLevelMask(kLogAll);
    g_log->ClearLine();
    return 0;
}
