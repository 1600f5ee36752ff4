// Ogg files opened through the stream and played with steps, seeks and
// rewinds in the order the option bytes give. The demuxer checks the sizes
// the decoder library would trust; its writes are whole stereo frames.
//
// The demuxer drops every page whose checksum fails, and a mutated page
// fails it: the checksum of every whole page in the input is set before
// the run, so that mutated headers and packets reach the decoder. Bit 0 of
// the option byte after the steps leaves the checksums as they are.
#include "../support/log_capture.h"
#include "../support/memory_file.h"
#include "../support/stream_outputs.h"
#include "audio/stream.h"
#include "foundation/filesystem.h"
#include "fuzz_options.h"
#include "ogg_pages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr const char* kPath = "fuzz/in.ogg";
constexpr size_t kSteps = 16;

// Sets the checksum of each whole page, pages found as the demuxer finds
// them: from one capture pattern to the next.
void SetChecksums(std::vector<uint8_t>* bytes) {
    uint8_t* const begin = bytes->data();
    uint8_t* const end = begin + bytes->size();
    const uint8_t* at = begin;
    while ((at = oggpages::FindCapture(at, end)) != nullptr) {
        uint8_t* page = begin + (at - begin);
        const int32_t size = oggpages::PageSize(page, static_cast<int32_t>(end - page));
        if (size <= 0) {
            ++at;
            continue;
        }
        oggpages::SetPageCrc(page, size);
        at += size;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    uint8_t options[kSteps + 1] = {1, 1, 1, 1};
    fuzzoptions::Take(data, size, options, sizeof options);
    const uint8_t* ops = options;
    if (size > (size_t{1} << 22)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    if (!(options[kSteps] & 1)) SetChecksums(&bytes);
    if (!PutMemoryFile(kPath, bytes.data(), bytes.size())) return 0;
    nDroppingAudioOutput output;
    kMX_Stream stream(nullptr, &output);
    if (stream.Open(kPath, false)) {
        // Only the Ogg demuxer sets a format: a file the MPEG demuxers take
        // (nothing decodes it) leaves it empty.
        const kMX_AudioFormat& format = stream.GetAudioFormat();
        if (format.bits != 0 && (format.bits != 16 || format.rate <= 0)) __builtin_trap();
        for (size_t i = 0; i < kSteps; i += 2) {
            output.held = 0;
            const int32_t value = (ops[i + 1] << 8) | ops[(i + 2) % kSteps];
            switch (ops[i] % 4) {
            case 0: break;
            case 1: stream.DecodeStep(value % 2000 - 500); break;
            case 2: stream.Seek(value * 16 - 100000); break;
            case 3: stream.Rewind(); break;
            }
        }
    }
    stream.StreamClose();
    g_memory_fs.Remove(kPath);
    return 0;
}
