// NML parser and writer throughput on large documents.
#include "foundation/nml.h"
#include "foundation/vector.h"
#include "thread_clock.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <random>
#include <string>
#include <vector>

namespace {

// About 10 MB of small tags, as scenes and geometries with many items hold.
const std::string& SmallTagsText() {
    static const std::string text = [] {
        nMetaFile document;
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        // Each item writes to about 180 bytes.
        constexpr int kItems = (10 << 20) / 180;
        nMetaTag* root = nullptr;
        for (int item = 0; item < kItems; ++item) {
            if (item % 100 == 0) root = document.AddRoot(nMetaTag::nMetaTagNamed("MObject"));
            nMetaTag* tag = root->AddChild(nMetaTag::nMetaTagNamed("Item"));
            tag->AddChild(nMetaTag::nMetaTagString("Name", "object_name"));
            tag->AddChild(nMetaTag::nMetaTagInt("Id", item));
            tag->AddChild(nMetaTag::nMetaTagBool("Visible", true));
            tag->AddChild(
                nVector(coordinate(rng), coordinate(rng), coordinate(rng)).SaveToTag("Position"));
        }
        std::string out;
        FormatMetaFile(&document, out);
        return out;
    }();
    return text;
}

// Ten chunks of 1 MB of raw bytes (vertex and picture data).
std::string BinaryText(int32_t encoding) {
    nMetaFile document;
    document.SetBinaryEncoding(encoding);
    std::mt19937 rng(2);
    std::vector<uint8_t> bytes(1u << 20);
    for (int i = 0; i < 10; ++i) {
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        document.AddRoot(
            nMetaTag::nMetaTagBinary("Chunk", bytes.data(), static_cast<int32_t>(bytes.size())));
    }
    std::string out;
    FormatMetaFile(&document, out);
    return out;
}

// The same tree as JSON: a tag with children becomes an object holding its
// children as members in order (repeated names included), a pure tag null,
// values as they are; the roots are the members of one object.
void AppendJson(const nMetaTag* tag, std::string& out) {
    out += '"';
    if (tag->GetName().CStr()) out += tag->GetName().CStr();
    out += "\":";
    const nVariant& value = tag->GetValue();
    char number[64];
    float f = 0.0f;
    int32_t i = 0;
    bool b = false;
    const char* text = nullptr;
    if (value.GetType() == kVariantFloat && value.GetFloat(&f)) {
        std::snprintf(number, sizeof number, "%f", static_cast<double>(f));
        out += number;
    } else if (value.GetType() == kVariantInt && value.GetInt(&i)) {
        out += std::to_string(i);
    } else if (value.GetType() == kVariantBool && value.GetBool(&b)) {
        out += b ? "true" : "false";
    } else if (value.GetType() == kVariantString && value.GetString(&text)) {
        out += '"';
        out += text ? text : "";
        out += '"';
    } else if (tag->GetChildCount() > 0) {
        out += '{';
        for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
            AppendJson(child, out);
            if (child->GetNextSibling()) out += ',';
        }
        out += '}';
    } else {
        out += "null";
    }
}

const std::string& SmallTagsJson() {
    static const std::string json = [] {
        const std::string& text = SmallTagsText();
        nMetaFile document;
        ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document);
        std::string out = "{";
        for (const nMetaTag* root = document.GetFirstRoot(); root; root = root->GetNextSibling()) {
            AppendJson(root, out);
            if (root->GetNextSibling()) out += ',';
        }
        out += '}';
        return out;
    }();
    return json;
}

const std::string& BinaryYText() {
    static const std::string text = BinaryText(nMetaFile::kEncodingY);
    return text;
}
const std::string& BinaryUUText() {
    static const std::string text = BinaryText(nMetaFile::kEncodingUU);
    return text;
}

std::string WideText(int children) {
    std::string out = "<NML=1.0>\n<Wide=\n";
    for (int i = 0; i < children; ++i) out += "\t<C=" + std::to_string(i) + ">\n";
    out += ">\n";
    return out;
}

// What a player has done before it parses a document, untimed: it read the
// file whole into a heap buffer and freed it after the parse (LoadMetaFile
// does), which is also what moves the heap's own thresholds for returning
// memory to the system; and it has parsed documents before. The heap keeps
// its default settings otherwise: what a freed document gives back to the
// system and the next parse faults in again is part of the figures.
void WarmHeap(const std::string& text) {
    void* file = std::malloc(text.size());
    if (file) std::memcpy(file, text.data(), text.size());
    benchmark::DoNotOptimize(file);
    std::free(file);
    nMetaFile document;
    ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document);
}

void ParseText(benchmark::State& state, const std::string& text) {
    WarmHeap(text);
    for (auto _ : state) {
        nMetaFile document;
        if (!ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.GetFirstRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void WriteText(benchmark::State& state, const std::string& text, int32_t encoding) {
    WarmHeap(text);
    nMetaFile document;
    ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document);
    document.SetBinaryEncoding(encoding);
    size_t written = 0;
    for (auto _ : state) {
        std::string out;
        out.reserve(text.size());
        FormatMetaFile(&document, out);
        written = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(written));
}

void BM_ParseSmallTags(benchmark::State& state) { ParseText(state, SmallTagsText()); }
void BM_ParseBinaryYEnc(benchmark::State& state) { ParseText(state, BinaryYText()); }

// The counters of a side-by-side run: each side's MB/s over its own text
// and milliseconds a round, in processor time of the thread, and
// "tree_ratio", RapidJSON's time over ours for the same tree (1.0: as fast).
void ReportAgainstRapidJson(benchmark::State& state, double ours_s, double peer_s,
                            size_t ours_bytes, size_t peer_bytes) {
    const double n = static_cast<double>(state.iterations());
    state.counters["nml_MBps"] = n * static_cast<double>(ours_bytes) / ours_s / 1e6;
    state.counters["json_MBps"] = n * static_cast<double>(peer_bytes) / peer_s / 1e6;
    state.counters["nml_ms"] = 1000.0 * ours_s / n;
    state.counters["json_ms"] = 1000.0 * peer_s / n;
    state.counters["tree_ratio"] = peer_s / ours_s;
}

// The small-tag document parsed and freed, alternating with the same tree as
// JSON parsed into RapidJSON's DOM and freed, in one run. "tree_ratio" is
// RapidJSON's time over ours for the same tree (1.0: as fast); the MB/s
// counters are each over its own text, in processor time of the thread.
void BM_ParseSmallTagsVsRapidJson(benchmark::State& state) {
    const std::string& text = SmallTagsText();
    const std::string& json = SmallTagsJson();
    WarmHeap(text);
    double ours_s = 0.0, peer_s = 0.0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        {
            nMetaFile document;
            if (!ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document))
                state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(document.GetFirstRoot());
        }
        const double t1 = ThreadSeconds();
        {
            rapidjson::Document dom;
            dom.Parse(json.data(), json.size());
            if (dom.HasParseError()) state.SkipWithError("JSON parse failed");
            benchmark::DoNotOptimize(dom.MemberCount());
        }
        const double t2 = ThreadSeconds();
        ours_s += t1 - t0;
        peer_s += t2 - t1;
    }
    ReportAgainstRapidJson(state, ours_s, peer_s, text.size(), json.size());
}
// Documents a player keeps loaded while it parses another: the freed
// document's memory is then not at the top of the heap. Each side keeps
// three documents of its own alive (parsed before the timing starts); every
// round parses one more, which takes the place of the oldest, freed in the
// same round.
void BM_ParseSmallTagsVsRapidJsonOthersAlive(benchmark::State& state) {
    const std::string& text = SmallTagsText();
    const std::string& json = SmallTagsJson();
    constexpr size_t kAlive = 3;
    auto parse_ours = [&] {
        auto document = std::make_unique<nMetaFile>();
        if (!ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), document.get()))
            state.SkipWithError("parse failed");
        return document;
    };
    auto parse_peer = [&] {
        auto dom = std::make_unique<rapidjson::Document>();
        dom->Parse(json.data(), json.size());
        if (dom->HasParseError()) state.SkipWithError("JSON parse failed");
        return dom;
    };
    WarmHeap(text);
    std::vector<std::unique_ptr<nMetaFile>> ours_alive;
    std::vector<std::unique_ptr<rapidjson::Document>> peers_alive;
    for (size_t i = 0; i < kAlive; ++i) {
        ours_alive.push_back(parse_ours());
        peers_alive.push_back(parse_peer());
    }
    double ours_s = 0.0, peer_s = 0.0;
    size_t oldest = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        {
            auto document = parse_ours();
            benchmark::DoNotOptimize(document->GetFirstRoot());
            ours_alive[oldest] = std::move(document);
        }
        const double t1 = ThreadSeconds();
        {
            auto dom = parse_peer();
            benchmark::DoNotOptimize(dom->MemberCount());
            peers_alive[oldest] = std::move(dom);
        }
        const double t2 = ThreadSeconds();
        ours_s += t1 - t0;
        peer_s += t2 - t1;
        oldest = (oldest + 1) % kAlive;
    }
    ReportAgainstRapidJson(state, ours_s, peer_s, text.size(), json.size());
}

// The small-tag tree written as text, alternating with RapidJSON's Writer
// writing the same tree from its DOM; each into a buffer that grows as the
// writer goes (nothing reserved). "tree_ratio" is RapidJSON's time over ours.
void BM_WriteSmallTagsVsRapidJson(benchmark::State& state) {
    const std::string& text = SmallTagsText();
    const std::string& json = SmallTagsJson();
    WarmHeap(text);
    nMetaFile document;
    ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document);
    rapidjson::Document dom;
    dom.Parse(json.data(), json.size());
    double ours_s = 0.0, peer_s = 0.0;
    size_t ours_bytes = 0, peer_bytes = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        {
            std::string out;
            FormatMetaFile(&document, out);
            ours_bytes = out.size();
            benchmark::DoNotOptimize(out.data());
        }
        const double t1 = ThreadSeconds();
        {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            dom.Accept(writer);
            peer_bytes = buffer.GetSize();
            benchmark::DoNotOptimize(buffer.GetString());
        }
        const double t2 = ThreadSeconds();
        ours_s += t1 - t0;
        peer_s += t2 - t1;
    }
    ReportAgainstRapidJson(state, ours_s, peer_s, ours_bytes, peer_bytes);
}

// Heap bytes in use, whatever size the blocks.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

int64_t CountTags(const nMetaTag* first) {
    int64_t count = 0;
    std::vector<const nMetaTag*> pending;
    for (const nMetaTag* tag = first; tag; tag = tag->GetNextSibling()) pending.push_back(tag);
    while (!pending.empty()) {
        const nMetaTag* tag = pending.back();
        pending.pop_back();
        ++count;
        for (const nMetaTag* c = tag->GetFirstChild(); c; c = c->GetNextSibling())
            pending.push_back(c);
    }
    return count;
}

// Memory of a parsed small-tag tree against RapidJSON's DOM of the same
// tree: heap bytes a document adds while earlier ones stay alive (so that
// nothing freed before is reused), per tag. "memory_ratio" is ours over
// RapidJSON's.
void BM_MemoryPerTagVsRapidJson(benchmark::State& state) {
    const std::string& text = SmallTagsText();
    const std::string& json = SmallTagsJson();
    double ours = 0.0, peer = 0.0;
    int64_t tags = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<nMetaFile>> documents;
        std::vector<std::unique_ptr<rapidjson::Document>> doms;
        for (int i = 0; i < 3; ++i) {
            const size_t before = HeapInUse();
            auto document = std::make_unique<nMetaFile>();
            ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), document.get());
            ours = static_cast<double>(HeapInUse() - before);
            tags = CountTags(document->GetFirstRoot());
            documents.push_back(std::move(document));
        }
        for (int i = 0; i < 3; ++i) {
            const size_t before = HeapInUse();
            auto dom = std::make_unique<rapidjson::Document>();
            dom->Parse(json.data(), json.size());
            peer = static_cast<double>(HeapInUse() - before);
            doms.push_back(std::move(dom));
        }
    }
    state.counters["tags"] = static_cast<double>(tags);
    state.counters["nml_bytes_per_tag"] = ours / static_cast<double>(tags);
    state.counters["json_bytes_per_tag"] = peer / static_cast<double>(tags);
    state.counters["memory_ratio"] = ours / peer;
}

void BM_ParseBinaryUU(benchmark::State& state) { ParseText(state, BinaryUUText()); }
void BM_WriteSmallTags(benchmark::State& state) {
    WriteText(state, SmallTagsText(), nMetaFile::kEncodingY);
}
void BM_WriteBinaryYEnc(benchmark::State& state) {
    WriteText(state, BinaryYText(), nMetaFile::kEncodingY);
}
void BM_WriteBinaryUU(benchmark::State& state) {
    WriteText(state, BinaryUUText(), nMetaFile::kEncodingUU);
}

// One tag with many children: time per child must stay flat as the count
// grows, through 100k children and on to 1M.
void BM_ParseWideTag(benchmark::State& state) {
    const std::string text = WideText(static_cast<int>(state.range(0)));
    ParseText(state, text);
    state.SetComplexityN(state.range(0));
}
void BM_WriteWideTag(benchmark::State& state) {
    const std::string text = WideText(static_cast<int>(state.range(0)));
    WriteText(state, text, nMetaFile::kEncodingY);
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_ParseSmallTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSmallTagsVsRapidJson)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ParseSmallTagsVsRapidJsonOthersAlive)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_WriteSmallTagsVsRapidJson)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_MemoryPerTagVsRapidJson)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ParseBinaryYEnc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBinaryUU)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSmallTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBinaryYEnc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBinaryUU)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWideTag)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWideTag)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
