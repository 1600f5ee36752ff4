// Command-list text from untrusted bytes: compiled with the 2D vocabulary
// (and a command of three parameters) into a recording executor, which then
// runs a bounded number of frames of varied lengths. A list that compiled
// must start; one that failed must never run.
#include "../support/log_capture.h"
#include "../ui/recording_unit.h"
#include "ui/ace.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    static nACEManager* manager = [] {
        auto* m = new nACEManager();
        DefineACE2DCommands(m);
        m->DefineCommand("tooffset", 100, 3);
        return m;
    }();
    if (size > 1 << 14) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    nRecordingUnit unit;
    const int32_t entries = manager->LoadCommandList(text.c_str(), &unit);
    if (entries < 0) {
        Check(unit.IsDone());
        nACEUnit::Update(&unit, 1.0f);
        Check(unit.calls.empty());
        return 0;
    }
    Check(static_cast<uint32_t>(entries) == unit.GetCommandList().GetCount());
    Check(unit.IsDone() == (entries == 0));
    const float frames[] = {0.016f, 0.1f, 0.0f, 1.0f, 0.25f, -1.0f, 0.0005f, 1e9f};
    for (int frame = 0; frame < 256 && !unit.IsDone(); ++frame)
        nACEUnit::Update(&unit, frames[frame % 8]);
    unit.DumpCommandList();
    unit.ResetCommandList();
    Check(unit.IsDone());
    return 0;
}
