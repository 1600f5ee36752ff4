// NML tags of vectors, matrices and quaternions.
//
// Readers take the first children in order and ignore their names, so hand
// written documents may call the components anything.
#include "foundation/matrix.h"
#include "foundation/nml.h"
#include "foundation/quaternion.h"
#include "foundation/vector.h"

namespace {

// A component value. Ints are converted by value: "<X=1>" written by hand
// means 1.0, not the float with the int's bit pattern.
float ComponentOf(const nMetaTag* tag) {
    const nVariant& value = tag->GetValue();
    float f = 0.0f;
    bool b = false;
    if (value.GetNumberAsFloat(&f)) return f;
    if (value.GetBool(&b)) return b ? 1.0f : 0.0f;
    return 0.0f;
}

// Reads up to count leading children into out; returns how many exist.
int ReadComponents(const nMetaTag* tag, float* out, int count) {
    int read = 0;
    for (const nMetaTag* child = tag ? tag->GetFirstChild() : nullptr; child && read < count;
         child = child->GetNextSibling())
        out[read++] = ComponentOf(child);
    return read;
}

nMetaTag* FloatsTag(const char* name, const char* const* names, const float* values, int count) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name);
    if (!tag) return nullptr;
    for (int i = 0; i < count; ++i) tag->AddChild(nMetaTag::nMetaTagFloat(names[i], values[i]));
    return tag;
}

constexpr const char* kComponentNames[4] = {"X", "Y", "Z", "W"};
constexpr const char* kRowNames[4] = {"R0", "R1", "R2", "R3"};

// Rows from the first children of tag; false when one is missing or short.
template <int Rows, class SetRow>
bool LoadRows(const nMetaTag* tag, nVector* rows, SetRow set_row) {
    const nMetaTag* child = tag ? tag->GetFirstChild() : nullptr;
    for (int r = 0; r < Rows; ++r, child = child->GetNextSibling())
        if (!child || !rows[r].LoadFromTag(child)) return false;
    for (int r = 0; r < Rows; ++r) set_row(r, rows[r]);
    return true;
}

} // namespace

nMetaTag* nVector::SaveToTag(const char* name, bool with_w) const {
    const float values[4] = {x, y, z, w};
    return FloatsTag(name ? name : "Vector", kComponentNames, values, with_w ? 4 : 3);
}

bool nVector::LoadFromTag(const nMetaTag* tag) {
    float values[4];
    const int count = ReadComponents(tag, values, 4);
    if (count < 3) return false;
    x = values[0];
    y = values[1];
    z = values[2];
    if (count > 3) w = values[3];
    return true;
}

nMetaTag* nVector2::SaveToTag(const char* name) const {
    const float values[2] = {x, y};
    return FloatsTag(name ? name : "Vector2", kComponentNames, values, 2);
}

bool nVector2::LoadFromTag(const nMetaTag* tag) {
    float values[2];
    if (ReadComponents(tag, values, 2) < 2) return false;
    x = values[0];
    y = values[1];
    return true;
}

nMetaTag* nMatrix3::SaveToTag(const char* name) const {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name ? name : "Mtx3");
    if (!tag) return nullptr;
    for (int r = 0; r < 3; ++r) tag->AddChild(GetRow(r).SaveToTag(kRowNames[r], false));
    return tag;
}

bool nMatrix3::LoadFromTag(const nMetaTag* tag) {
    nVector rows[3] = {GetRow(0), GetRow(1), GetRow(2)};
    return LoadRows<3>(tag, rows, [this](int r, const nVector& v) { SetRow(r, v); });
}

nMetaTag* nMatrix4::SaveToTag(const char* name) const {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name ? name : "Mtx4");
    if (!tag) return nullptr;
    for (int r = 0; r < 4; ++r) tag->AddChild(GetRow(r).SaveToTag(kRowNames[r], true));
    return tag;
}

bool nMatrix4::LoadFromTag(const nMetaTag* tag) {
    nVector rows[4] = {GetRow(0), GetRow(1), GetRow(2), GetRow(3)};
    return LoadRows<4>(tag, rows, [this](int r, const nVector& v) { SetRow(r, v); });
}

bool nTransform::LoadFromTag(const nMetaTag* tag) {
    if (!matrix.LoadFromTag(tag)) return false;
    UpdateInverse();
    return true;
}

nMetaTag* nQuaternion::SaveToTag(const char* name) const {
    const float values[4] = {x, y, z, w};
    return FloatsTag(name ? name : "Quaternion", kComponentNames, values, 4);
}

bool nQuaternion::LoadFromTag(const nMetaTag* tag) {
    float values[4];
    if (ReadComponents(tag, values, 4) < 4) return false;
    x = values[0];
    y = values[1];
    z = values[2];
    w = values[3];
    return true;
}
