// Writes the seed files of the program-stream and media-stream fuzz targets:
// small program streams of both MPEG generations with every kind of header
// the parser knows, and MPEG audio files with and without a tag.
//
//   make_mpeg_seeds <folder>            writes <folder>/ps_parse and
//                                       <folder>/media_stream
//   make_mpeg_seeds <folder> <corpus>   also checks that the seeds under
//                                       <corpus> are exactly these
#include "../../examples/content_check.h"
#include "../support/mpeg_writer.h"
#include "fuzz_options.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using mpegwriter::Bytes;
using mpegwriter::kAudioId;
using mpegwriter::kVideoId;

struct Seed {
    const char* target;
    const char* name;
    std::vector<uint8_t> bytes;
};

// The marker and option bytes in front of a file.
std::vector<uint8_t> WithOptions(const std::vector<uint8_t>& options, const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out(std::begin(fuzzoptions::kMarker), std::end(fuzzoptions::kMarker));
    out.insert(out.end(), options.begin(), options.end());
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

std::vector<Seed> Seeds() {
    mpegwriter::Stream mpeg2;
    mpeg2.Pack2(2).Other(0xBB, 12).Pes2(kVideoId, Bytes(300, 1), 90000, 81000);
    mpeg2.Pes2(kAudioId, Bytes(120, 2), 45000).Other(0xBE, 600).Pes2(kVideoId, Bytes(40, 3), -1, -1, 250);
    mpeg2.Pack2().Pes2(kVideoId, Bytes(60, 4), 93600, -1, 0, 3).Pes2(kAudioId, Bytes(20, 5), 0x1FFFFFFF0LL);
    mpeg2.End();

    mpegwriter::Stream mpeg1;
    mpeg1.Pack1().Pes1(kVideoId, Bytes(200, 6), 9000, 4500, 3, true).Pes1(kAudioId, Bytes(80, 7), 2700);
    mpeg1.Pes1(kAudioId, Bytes(10, 8), -1, -1, 16).Code(0xB3).Pes1(0xE1, Bytes(30, 9)).End();

    mpegwriter::Stream odd;
    odd.Code(0xBA).bytes.push_back(0x00);
    odd.Pes2(kVideoId, Bytes(30, 10), 900).Pes2(kAudioId, Bytes(20, 11), 900, 800, 0, 7);
    odd.Code(kVideoId).bytes.insert(odd.bytes.end(), {0x01, 0x00});
    odd.bytes.insert(odd.bytes.end(), 40, 0xFF);

    mpegwriter::Stream long_stream;
    for (int i = 0; i < 24; ++i) {
        if (i % 4 == 0) long_stream.Pack2(i % 8);
        long_stream.Pes2(i % 3 ? kVideoId : kAudioId, Bytes(500, static_cast<uint8_t>(i)), 9000 * i);
    }
    long_stream.End();

    // Chunk sizes for the parser; steps and seeks for the stream.
    const std::vector<uint8_t> chunks = {1, 2, 3, 0xF8, 0xF9, 5, 0, 7, 13, 0x80, 4, 9, 11, 0xFF, 6, 8};
    const std::vector<uint8_t> plays = {4, 0, 1, 3, 1, 0, 4, 1, 1, 200, 2, 20, 3, 0, 1, 100};
    return {
        {"ps_parse", "mpeg2.mpg", mpeg2.bytes},
        {"ps_parse", "mpeg1.mpg", mpeg1.bytes},
        {"ps_parse", "odd_headers.mpg", odd.bytes},
        {"ps_parse", "mpeg2_chunked", WithOptions(chunks, mpeg2.bytes)},
        {"ps_parse", "mpeg1_chunked", WithOptions(chunks, mpeg1.bytes)},
        {"media_stream", "program.mpg", long_stream.bytes},
        {"media_stream", "program_played", WithOptions(plays, long_stream.bytes)},
        {"media_stream", "tagged.mp2", mpegwriter::MpegAudio(1500, 0xFD, 300)},
        {"media_stream", "mpeg2_audio.mp2", mpegwriter::MpegAudio(700, 0xF3)},
        {"media_stream", "audio_played", WithOptions(plays, mpegwriter::MpegAudio(2100, 0xFB, 20))},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_mpeg_seeds <folder> [<corpus>]\n");
        return 2;
    }
    bool same = true;
    for (const Seed& seed : Seeds()) {
        const std::string folder = std::string(argv[1]) + "/" + seed.target;
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + seed.name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), out) != seed.bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            if (out) std::fclose(out);
            return 1;
        }
        std::fclose(out);
        const std::string corpus = argc > 2 ? std::string(argv[2]) + "/" + seed.target : std::string();
        same = MatchesExample(folder, argc > 2 ? corpus.c_str() : nullptr, seed.name,
                              "make_mpeg_seeds") && same;
    }
    return same ? 0 : 1;
}
