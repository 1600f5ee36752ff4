// NML documents from untrusted bytes: parse, write in both encodings,
// re-parse and compare. Also drives the shared lexer and the raw-byte
// decoders on the same bytes.
#include "../support/log_capture.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Includes resolve in the memory file system only, which holds one small
// document that the seeds name.
bool Setup() {
    static nQuietLog quiet;
    SetCurrentFileSystem(&g_memory_fs);
    nIOFile file;
    static const char kIncluded[] = "<NML=1.0>\n<I=1><S=\"s\"><N=<B==3:3@\nabc>>";
    if (file.Open("inc.nml", false, true)) file.Write(kIncluded, sizeof kIncluded - 1);
    return true;
}

bool SameTag(const nMetaTag* a, const nMetaTag* b) {
    if (!a->GetName().Equals(b->GetName())) return false;
    const nVariant& va = a->GetValue();
    const nVariant& vb = b->GetValue();
    if (va.GetType() != vb.GetType()) return false;
    switch (va.GetType()) {
    case kVariantBinary:
        if (va.GetBinaryLength() != vb.GetBinaryLength()) return false;
        if (std::memcmp(va.PeekBinary(), vb.PeekBinary(),
                        static_cast<size_t>(va.GetBinaryLength())))
            return false;
        break;
    case kVariantFloat: {
        float fa = 0, fb = 0;
        va.GetFloat(&fa);
        vb.GetFloat(&fb);
        if (std::memcmp(&fa, &fb, sizeof fa) != 0) return false;
        break;
    }
    case kVariantNone: break;
    default:
        if (!va.Equals(vb)) return false;
        if (va.GetType() == kVariantString &&
            !va.GetStringValue().EqualsNoHash(vb.GetStringValue()))
            return false;
        break;
    }
    // A tag with a value is written without its children.
    if (va.GetType() != kVariantNone) return true;
    const nMetaTag* ca = a->GetFirstChild();
    const nMetaTag* cb = b->GetFirstChild();
    for (; ca && cb; ca = ca->GetNextSibling(), cb = cb->GetNextSibling())
        if (!SameTag(ca, cb)) return false;
    return !ca && !cb;
}

bool SameDocument(const nMetaFile& a, const nMetaFile& b) {
    const nMetaTag* ra = a.GetFirstRoot();
    const nMetaTag* rb = b.GetFirstRoot();
    for (; ra && rb; ra = ra->GetNextSibling(), rb = rb->GetNextSibling())
        if (!SameTag(ra, rb)) return false;
    return !ra && !rb;
}

std::string Write(nMetaFile& document, int32_t encoding) {
    document.SetBinaryEncoding(encoding);
    std::string text;
    if (!FormatMetaFile(&document, text)) std::abort();
    return text;
}

bool Parse(const std::string& text, nMetaFile& document) {
    return ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size > (1u << 20)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // "disc:" would reach the real disk through #include.
    if (input.find("disc:") != std::string::npos) return 0;
    const char* begin = input.data();
    const char* end = begin + input.size();

    FindArgumentEnd(begin, end);
    FindUnbracketedChar(begin, end, '>');
    FindMatchingBracket(begin, end);
    NextToken(begin, end, size & 1);
    std::vector<uint8_t> bytes(size);
    YDecode(begin, static_cast<int32_t>(size), bytes.data(), static_cast<int32_t>(size));
    UUDecode(begin, static_cast<int32_t>(size), bytes.data(), static_cast<int32_t>(size));

    // A failed parse keeps what it read before the fault; that part must
    // write and read back like any other tree.
    nMetaFile first;
    Parse(input, first);
    // The first write settles what text cannot hold as it was (names, NaN,
    // unescaped quotes); from then on write and parse must be exact inverses.
    nMetaFile second;
    if (!Parse(Write(first, nMetaFile::kEncodingY), second)) std::abort();
    for (int32_t encoding : {nMetaFile::kEncodingY, nMetaFile::kEncodingUU}) {
        const std::string text = Write(second, encoding);
        nMetaFile third;
        if (!Parse(text, third)) std::abort();
        if (!SameDocument(second, third)) std::abort();
        if (Write(third, encoding) != text) std::abort();
    }

    nMetaFile* clone = second.Clone();
    if (!clone || !SameDocument(second, *clone)) std::abort();
    delete clone;
    return 0;
}
