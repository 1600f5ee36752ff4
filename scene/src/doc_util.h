// Small helpers of the scene graph's document readers and writers.
#pragma once

#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/nml.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace docutil {

inline bool Named(const nMetaTag* tag, const char* name) { return tag->GetName().EqualsCStr(name); }

// A root of the expected name; anything else gets the error line
// failure + " (" + its name + ")." and false.
inline bool IsRoot(const nMetaTag* tag, const char* name, const char* failure) {
    if (tag && Named(tag, name)) return true;
    *g_log << "[!] " << failure << " (" << (tag ? tag->GetName().CStr() : "") << ").\n";
    return false;
}

// A new tag to write into; null after the error line when it cannot be made.
inline nMetaTag* NewRoot(const char* name, const char* failure) {
    nMetaTag* root = nMetaTag::nMetaTagNamed(name);
    if (!root) *g_log << "[!] " << failure << "\n";
    return root;
}

// Key times read from documents: NaN has no place on a time line and is
// read as 0 (noted, so that one warning can say so).
inline float KeyTime(float time, bool* replaced) {
    if (time == time) return time;
    *replaced = true;
    return 0.0f;
}

// The warnings of a read: NaN times replaced, keys out of time order (kept
// as read, in document order). what names the keys: "Curve knot".
template <class TimeAt>
void WarnAboutTimes(const char* what, bool replaced, uint32_t count, TimeAt time_at) {
    if (replaced) *g_log << "[*] " << what << " time that is not a number read as 0.\n";
    for (uint32_t i = 1; i < count; ++i)
        if (time_at(i) < time_at(i - 1)) {
            *g_log << "[*] " << what << "s are out of time order.\n";
            return;
        }
}

// The first child of a name, or null.
inline const nMetaTag* FindChild(const nMetaTag* tag, const char* name) {
    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it))
        if (Named(child, name)) return child;
    return nullptr;
}

// A tag's text; "" for an empty or missing one.
inline const char* TextOf(const nMetaTag* tag) {
    const char* text = tag->GetStringCStr();
    return text ? text : "";
}

// A child the parent refuses (or null) is not linked anywhere: delete it.
inline bool AddChild(nMetaTag* parent, nMetaTag* child) {
    if (!child) return false;
    if (parent->AddChild(child)) return true;
    delete child;
    return false;
}

// A <ScriptedObject> tag (or null) and, after it, a copy of its first unit
// as the single <ScriptUnit> that older readers take.
inline void AddScriptTags(nMetaTag* parent, nMetaTag* scripts) {
    if (!AddChild(parent, scripts)) return;
    if (const nMetaTag* first = scripts->GetFirstChild()) AddChild(parent, first->Clone(true));
}

// Little-endian records of raw-byte values.
inline float GetF32(const uint8_t* p) {
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint8_t* PutF32(uint8_t* p, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    p[0] = static_cast<uint8_t>(bits);
    p[1] = static_cast<uint8_t>(bits >> 8);
    p[2] = static_cast<uint8_t>(bits >> 16);
    p[3] = static_cast<uint8_t>(bits >> 24);
    return p + 4;
}

// A block of records: an int "Count" and a raw-byte "Data" child. False
// when either is missing; count is the declared number, at least 0.
struct Block {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t count = 0;
};

inline bool ReadBlock(const nMetaTag* tag, Block* block) {
    const nMetaTag* count = FindChild(tag, "Count");
    const nMetaTag* data = FindChild(tag, "Data");
    if (!count || !data || !count->GetValue().GetNumberAsInt(&block->count)) return false;
    block->data = data->GetValue().PeekBinary();
    if (!block->data) return false;
    block->length = static_cast<uint32_t>(data->GetValue().GetBinaryLength());
    if (block->count < 0) block->count = 0;
    return true;
}

// A new tag holding "Count" and "Data"; null when it cannot be made.
inline nMetaTag* NewBlockTag(const char* name, int32_t count, const uint8_t* data, int32_t length) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name);
    if (!tag) return nullptr;
    AddChild(tag, nMetaTag::nMetaTagInt("Count", count));
    AddChild(tag, nMetaTag::nMetaTagBinary("Data", data, length));
    return tag;
}

// --- Values of item and scene documents --------------------------------------------
// A value that is not a finite number would spread through every matrix,
// bound and frustum test it reaches: such values are left out with a
// warning that names the tag and where it stands, and the field keeps what
// it had.

inline void WarnNotFinite(const nMetaTag* tag, const char* where) {
    *g_log << "[*] "
           << "Value of <" << tag->GetName() << "> in <" << where
           << "> is not a finite number, ignored.\n";
}

// A float or int value; false when it is neither or not finite (warned).
inline bool ReadFloat(const nMetaTag* tag, float* out, const char* where) {
    float value = 0.0f;
    if (!tag->GetValue().GetNumberAsFloat(&value)) return false;
    if (!std::isfinite(value)) {
        WarnNotFinite(tag, where);
        return false;
    }
    *out = value;
    return true;
}

inline bool IsFinite(const nVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

inline bool IsFinite(const nMatrix4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// A vector or matrix tag (nVector::LoadFromTag, nMatrix4::LoadFromTag);
// false when it is incomplete or a value is not finite (warned).
template <class Value> bool ReadFinite(const nMetaTag* tag, Value* out, const char* where) {
    Value value = *out;
    if (!value.LoadFromTag(tag)) return false;
    if (!IsFinite(value)) {
        WarnNotFinite(tag, where);
        return false;
    }
    *out = value;
    return true;
}
inline bool ReadVector(const nMetaTag* tag, nVector* out, const char* where) {
    return ReadFinite(tag, out, where);
}
inline bool ReadMatrix(const nMetaTag* tag, nMatrix4* out, const char* where) {
    return ReadFinite(tag, out, where);
}

// The warning of a reader that skips a child it does not know.
inline void WarnUnknown(const nMetaTag* child, const char* where) {
    *g_log << "[*] "
           << "Unknown tag '" << child->GetName() << "' in <" << where << ">.\n";
}

} // namespace docutil
