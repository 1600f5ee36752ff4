// The <Curve> tag: knots as a little-endian block or as text, and the
// curve's loop mode.
//
// Every count is checked against what the tag really holds before anything
// is allocated: a block shorter than its count gives the knots it holds, a
// text container with fewer entries than its count is refused.
#include "scene/curve.h"

#include "doc_util.h"
#include "foundation/log.h"

#include <cstring>
#include <vector>

using docutil::Named;

namespace {

constexpr uint32_t kLinearRecord = 9; // kind, time, value
constexpr uint32_t kFullRecord = 37;  // and tension, continuity, bias, in x/y, out x/y
constexpr int32_t kKnotExFields = 10;

uint32_t RecordSize(uint8_t kind) {
    return kind == nCurvePoint::kLinear ? kLinearRecord : kFullRecord;
}

// Knot kinds by the codes of "KnotEx" texts.
int32_t KindFromCode(int32_t code) {
    switch (code) {
    case 1: return nCurvePoint::kLinear;
    case 2: return nCurvePoint::kHermite2;
    case 3: return nCurvePoint::kBezier;
    case 4: return nCurvePoint::kHermite;
    case 5: return nCurvePoint::kTCB;
    case 6: return nCurvePoint::kStep;
    default: return nCurvePoint::kNone;
    }
}

const struct {
    const char* name;
    int32_t mode;
} kPostBehaviors[] = {{"Reset", kLoopReset},
                      {"Constant", kLoopConstant},
                      {"Repeat", kLoopRepeat},
                      {"Oscillate", kLoopOscillate},
                      {"OffsetRepeat", kLoopOffsetRepeat}};

// "time:value", either number with '.' or ',' as its decimal point.
void ParseKnot(const char* text, nCurvePoint* knot) {
    const char* colon = std::strchr(text, ':');
    const float time = StringToFloat(text, colon, true);
    knot->Set(time, colon ? StringToFloat(colon + 1, nullptr, true) : 0.0f, nCurvePoint::kLinear);
}

// "time:code:value:tension:continuity:bias:inx:iny:outx:outy"; a missing
// code gives kind 0, every missing float -1.
void ParseKnotEx(const char* text, nCurvePoint* knot) {
    const char* begin[kKnotExFields];
    const char* end[kKnotExFields];
    int32_t fields = 0;
    for (const char* p = text; fields < kKnotExFields; ++fields) {
        begin[fields] = p;
        end[fields] = FindChar(p, ':');
        if (!*end[fields]) {
            ++fields;
            break;
        }
        p = end[fields] + 1;
    }
    const auto number = [&](int32_t i) {
        return i < fields ? StringToFloat(begin[i], end[i], true) : -1.0f;
    };
    knot->time = number(0);
    knot->kind = fields > 1 ? KindFromCode(StringToInt(begin[1])) : nCurvePoint::kNone;
    float* const floats[] = {&knot->value, &knot->tension, &knot->continuity, &knot->bias,
                             &knot->in_x,  &knot->in_y,    &knot->out_x,      &knot->out_y};
    for (int32_t i = 0; i < 8; ++i) *floats[i] = number(i + 2);
}

} // namespace

bool nCurve::LoadFromTag(nMetaFile* /*document*/, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Curve", "Could not parse curve. Root tag id is incorrect"))
        return false;
    Clear();
    m_post_behavior = kLoopConstant;
    bool nan_times = false;

    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        if (Named(child, "BinaryKnot")) {
            docutil::Block block;
            if (!docutil::ReadBlock(child, &block)) continue;
            // Only the complete records present are knots: a count beyond
            // them would make knots out of nothing (and memory out of a
            // number).
            uint32_t present = 0;
            uint32_t offset = 0;
            while (present < static_cast<uint32_t>(block.count) && offset < block.length &&
                   block.length - offset >= RecordSize(block.data[offset])) {
                offset += RecordSize(block.data[offset]);
                ++present;
            }
            if (present < static_cast<uint32_t>(block.count))
                *g_log << "[*] "
                       << "Curve knot block holds " << present << " of " << block.count
                       << " knots.\n";
            if (!SetKnotCount(present)) continue;
            const uint8_t* p = block.data;
            for (uint32_t i = 0; i < present; ++i) {
                nCurvePoint* knot = m_knots.At(i);
                knot->kind = p[0];
                knot->time = docutil::KeyTime(docutil::GetF32(p + 1), &nan_times);
                knot->value = docutil::GetF32(p + 5);
                if (knot->kind != nCurvePoint::kLinear) {
                    float* const floats[] = {&knot->tension, &knot->continuity, &knot->bias,
                                             &knot->in_x,    &knot->in_y,       &knot->out_x,
                                             &knot->out_y};
                    for (int32_t k = 0; k < 7; ++k) *floats[k] = docutil::GetF32(p + 9 + 4 * k);
                }
                p += RecordSize(p[0]);
            }
        } else if (Named(child, "Knot")) {
            const nMetaTag* count_tag = child->GetFirstChild();
            int32_t count = 0;
            if (!count_tag || !Named(count_tag, "Count") ||
                !count_tag->GetValue().GetNumberAsInt(&count)) {
                *g_log << "[!] "
                       << "First sub-tag in <Curve> must be the knot <Count> tag.\n";
                return false;
            }
            if (count < 0) count = 0;
            // A count beyond the entries present discards the curve below;
            // it must not allocate knots first.
            uint32_t entries = 0;
            for (const nMetaTag* k = count_tag->GetNextSibling(); k; k = k->GetNextSibling())
                entries += Named(k, "Knot") || Named(k, "KnotEx");
            const uint32_t wanted = static_cast<uint32_t>(count);
            SetKnotCount(wanted < entries ? wanted : entries);
            uint32_t filled = 0;
            for (const nMetaTag* k = count_tag->GetNextSibling(); k; k = k->GetNextSibling()) {
                const bool plain = Named(k, "Knot");
                if (!plain && !Named(k, "KnotEx")) {
                    *g_log << "[*] "
                           << "Unsupported knot tag '" << k->GetName() << "'.\n";
                    continue;
                }
                if (filled == wanted) {
                    if (plain)
                        *g_log << "[!] "
                               << "Too many knot in <Curve>, " << count << " expected.\n";
                    else
                        *g_log << "[!] "
                               << "Too many knot in <Knot>, " << count << " specified.\n";
                    break;
                }
                const char* text = k->GetStringCStr();
                if (!text) {
                    *g_log << "[*] "
                           << (plain ? "Invalid knot tag while parsing curve.\n"
                                     : "Invalid extended knot tag while parsing curve.\n");
                    continue;
                }
                nCurvePoint* knot = m_knots.At(filled++);
                if (plain)
                    ParseKnot(text, knot);
                else
                    ParseKnotEx(text, knot);
            }
            if (filled < wanted) {
                Clear();
                *g_log << "[!] "
                       << "<Curve> is corrupted, discarding.\n";
                return false;
            }
        } else if (Named(child, "PostBehavior")) {
            const char* text = docutil::TextOf(child);
            bool known = false;
            for (const auto& behavior : kPostBehaviors)
                if (std::strcmp(text, behavior.name) == 0) {
                    m_post_behavior = behavior.mode;
                    known = true;
                }
            if (!known)
                *g_log << "[*] "
                       << "Unknown loop mode '" << text << "'.\n";
        } else if (!Named(child, "PreBehavior")) {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <Curve>.\n";
        }
    }

    docutil::WarnAboutTimes("Curve knot", nan_times, m_knots.GetCount(),
                            [this](uint32_t i) { return m_knots.At(i)->time; });
    return true;
}

nMetaTag* nCurve::SaveToTag(nMetaFile* /*document*/) const {
    nMetaTag* root = docutil::NewRoot("Curve", "Could not create curve root tag to serialize.");
    const uint32_t count = m_knots.GetCount();
    if (!root || !count) return root;
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(count) * kFullRecord);
    for (uint32_t i = 0; i < count; ++i) {
        const nCurvePoint& knot = *m_knots.At(i);
        const uint8_t kind = static_cast<uint8_t>(knot.kind);
        const size_t at = data.size();
        data.resize(at + RecordSize(kind));
        uint8_t* p = data.data() + at;
        *p++ = kind;
        p = docutil::PutF32(p, knot.time);
        p = docutil::PutF32(p, knot.value);
        if (kind != nCurvePoint::kLinear)
            for (float v : {knot.tension, knot.continuity, knot.bias, knot.in_x, knot.in_y,
                            knot.out_x, knot.out_y})
                p = docutil::PutF32(p, v);
    }
    docutil::AddChild(root, docutil::NewBlockTag("BinaryKnot", static_cast<int32_t>(count),
                                                 data.data(), static_cast<int32_t>(data.size())));
    return root;
}
