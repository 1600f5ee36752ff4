#include "foundation/matrix.h"

#include <cmath>

#include "foundation/log.h"
#include "foundation/quaternion.h"

// --- nMatrix3 ---------------------------------------------------------------------------------

bool nMatrix3::Inverse(nMatrix3* out) const {
    // a(r, c) is row r, column c; cof(r, c) its cofactor.
    auto a = [this](int r, int c) { return m[r + 3 * c]; };
    float cof[3][3];
    for (int r = 0; r < 3; ++r) {
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
        for (int c = 0; c < 3; ++c) {
            const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            // The cyclic index order already carries the cofactor's sign.
            cof[r][c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
        }
    }
    const float det = a(0, 0) * cof[0][0] + a(1, 0) * cof[1][0] + a(2, 0) * cof[2][0];
    const float scale = det != 0.0f ? 1.0f / det : 1.0f;
    // The inverse is the transposed cofactor matrix over the determinant.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out->m[r + 3 * c] = cof[c][r] * scale;
    return det != 0.0f;
}

void nMatrix3::TransformVectors(nVector* out, const nVector* in, int count) const {
    for (int i = 0; i < count; ++i) out[i] = in[i].ApplyRotationMatrix(*this);
}

nMatrix3 nMatrix3::RotationX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {1, 0, 0, 0, c, s, 0, -s, c};
}

nMatrix3 nMatrix3::RotationY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {c, 0, -s, 0, 1, 0, s, 0, c};
}

nMatrix3 nMatrix3::RotationZ(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {c, s, 0, -s, c, 0, 0, 0, 1};
}

// Product in reading order: the result applies first, then second.
static nMatrix3 Then(const nMatrix3& first, const nMatrix3& second) { return second.Mul(first); }

nMatrix3 nMatrix3::FromEuler(float x, float y, float z, int order) {
    const nMatrix3 rx = RotationX(x), ry = RotationY(y), rz = RotationZ(z);
    switch (order) {
    case RotationOrderZYX: return Then(Then(rx, ry), rz);
    case RotationOrderYZX: return Then(Then(rx, rz), ry);
    case RotationOrderZXY: return Then(Then(ry, rx), rz);
    case RotationOrderXZY: return Then(Then(ry, rz), rx);
    case RotationOrderYXZ: return Then(Then(rz, rx), ry);
    case RotationOrderXYZ: return Then(Then(rz, ry), rx);
    case RotationOrderXY: return Then(ry, rx);
    default: return nMatrix3();
    }
}

nVector nMatrix3::AsEuler(int order) const {
    switch (order) {
    case RotationOrderZYX: return {std::atan2(m[7], m[8]), SafeAsin(-m[6]), std::atan2(m[3], m[0])};
    case RotationOrderYZX:
        return {std::atan2(-m[5], m[4]), std::atan2(-m[6], m[0]), SafeAsin(m[3])};
    case RotationOrderZXY:
        return {SafeAsin(m[7]), std::atan2(-m[6], m[8]), std::atan2(-m[1], m[4])};
    case RotationOrderXZY: return {std::atan2(m[7], m[4]), std::atan2(m[2], m[0]), SafeAsin(-m[1])};
    case RotationOrderXYZ:
        return {std::atan2(-m[5], m[8]), SafeAsin(m[2]), std::atan2(-m[1], m[0])};
    case RotationOrderXY:
        // Y then X leaves (sin, cos) pairs of both angles in the matrix, so their signs survive
        // (reading them back through acos would fold negative angles onto positive ones).
        return {std::atan2(m[7], m[4]), std::atan2(m[2], m[0]), 0.0f};
    default: return {SafeAsin(-m[5]), std::atan2(m[2], m[8]), std::atan2(m[3], m[4])};
    }
}

// Rotation whose rows are the given X axis and the direction n as Z.
static nMatrix3 BasisFromXAndZ(const nVector& x, const nVector& n) {
    return nMatrix3::FromRows(x, n.Cross(x), n);
}

nMatrix3 nMatrix3::FromDirection(const nVector& direction, const nVector* up) {
    const nVector n = direction.Normalize();
    if (n.LenSq() == 0.0f) return nMatrix3();
    if (up) {
        // Building X from the normalised up vector and Y as n x X keeps the basis orthonormal
        // when up is not perpendicular to the direction (taking Y = up would shear it). An up
        // vector along the direction says nothing about the roll, so it is ignored.
        const nVector x = up->Normalize().Cross(n).Normalize();
        if (x.LenSq() > 0.0f) return BasisFromXAndZ(x, n);
    }
    if (std::fabs(n.x) > 1e-6f || std::fabs(n.z) > 1e-6f)
        return BasisFromXAndZ(nVector(n.z, 0.0f, -n.x).Normalize(), n);
    return BasisFromXAndZ(nVector(-1.0f, 0.0f, 0.0f), n);
}

void nMatrix3::Orthonormalize() {
    const nVector x = GetRow(0).Normalize();
    const nVector z = x.Cross(GetRow(1)).Normalize();
    const nVector y = z.Cross(x).Normalize();
    *this = FromRows(x, y, z);
}

void nMatrix3::Dump(const char* name) const {
    nLog& log = *g_log;
    if (name) log << "** Dumping matrix '" << name << "' content:\n";
    for (int r = 0; r < 3; ++r)
        log << "** |" << m[r] << "," << m[r + 3] << "," << m[r + 6] << (r == 2 ? "|\n\n" : "|\n");
}

// --- nMatrix4 ---------------------------------------------------------------------------------

void nMatrix4::TransformPoints(nVector* out, const nVector* in, int count) const {
    for (int i = 0; i < count; ++i) {
        const nVector p = in[i];
        out[i] = {p.x * m[0] + p.y * m[1] + p.z * m[2] + p.w * m[3],
                  p.x * m[4] + p.y * m[5] + p.z * m[6] + p.w * m[7],
                  p.x * m[8] + p.y * m[9] + p.z * m[10] + p.w * m[11],
                  p.x * m[12] + p.y * m[13] + p.z * m[14] + p.w * m[15]};
    }
}

void nMatrix4::RotateVectors(nVector* out, const nVector* in, int count) const {
    for (int i = 0; i < count; ++i) {
        const nVector p = in[i];
        out[i] = {p.x * m[0] + p.y * m[1] + p.z * m[2], p.x * m[4] + p.y * m[5] + p.z * m[6],
                  p.x * m[8] + p.y * m[9] + p.z * m[10]};
    }
}

nMatrix4 nMatrix4::Compose(const nVector& translation, const nMatrix3& rotation,
                           const nVector& scale, const nVector* offset) {
    // Written out: the 3x3 part is the scale followed by the rotation (row r of the rotation
    // times scale r), the translation is the offset pushed through that part plus translation.
    const float s[3] = {scale.x, scale.y, scale.z};
    nMatrix4 out;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out.m[r + 4 * c] = s[r] * rotation.m[r + 3 * c];
    const float t[3] = {translation.x, translation.y, translation.z};
    for (int c = 0; c < 3; ++c) {
        float v = t[c];
        if (offset)
            v += offset->x * out.m[4 * c] + offset->y * out.m[4 * c + 1] +
                 offset->z * out.m[4 * c + 2];
        out.m[4 * c + 3] = v;
    }
    return out;
}

nMatrix4 nMatrix4::ComposeEuler(const nVector& position, const nVector& euler, const nVector& scale,
                                const nVector* offset) {
    return Compose(position, nMatrix3::FromEulerVector(euler, RotationOrderYXZ), scale, offset);
}

void nMatrix4::Decompose(nVector* translation, nVector* scale, nMatrix3* rotation) const {
    if (translation) *translation = {m[3], m[7], m[11]};
    if (!scale && !rotation) return;
    const nVector rows[3] = {GetRow(0), GetRow(1), GetRow(2)};
    float s[3] = {rows[0].Len(), rows[1].Len(), rows[2].Len()};
    if (rows[0].Dot(rows[1].Cross(rows[2])) < 0.0f) s[0] = -s[0];
    if (scale) *scale = {s[0], s[1], s[2]};
    if (rotation) {
        static const nVector kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int r = 0; r < 3; ++r)
            rotation->SetRow(r, s[r] != 0.0f ? rows[r].Scale(1.0f / s[r]) : kAxes[r]);
    }
}

void nMatrix4::DecomposeEuler(nVector* translation, nVector* scale, nVector* euler, int order,
                              nMatrix3* rotation) const {
    nMatrix3 r;
    Decompose(translation, scale, &r);
    if (euler) *euler = r.AsEuler(order);
    if (rotation) *rotation = r;
}

nMatrix4 nMatrix4::Inverse() const {
    // Rows are s_i u_i with unit u_i; the inverse of the 3x3 part has the columns r_i / s_i^2.
    // A zero-length row (an item scaled to 0) gets a zero column instead of infinities.
    nMatrix4 out;
    for (int i = 0; i < 3; ++i) {
        const float lenSq = m[i] * m[i] + m[i + 4] * m[i + 4] + m[i + 8] * m[i + 8];
        const float k = lenSq > 0.0f ? 1.0f / lenSq : 0.0f;
        for (int a = 0; a < 3; ++a) out.m[a + 4 * i] = m[i + 4 * a] * k;
    }
    for (int c = 0; c < 3; ++c)
        out.m[3 + 4 * c] =
            -(m[3] * out.m[4 * c] + m[7] * out.m[4 * c + 1] + m[11] * out.m[4 * c + 2]);
    return out;
}

nMatrix4 nMatrix4::Lerp(const nMatrix4& a, const nMatrix4& b, float t, bool componentWise) {
    if (componentWise) {
        nMatrix4 out;
        for (int i = 0; i < 16; ++i) out.m[i] = a.m[i] + t * (b.m[i] - a.m[i]);
        return out;
    }
    nVector ta, sa, tb, sb;
    nMatrix3 ra, rb;
    a.Decompose(&ta, &sa, &ra);
    b.Decompose(&tb, &sb, &rb);
    const nQuaternion q =
        nQuaternion::Slerp(t, nQuaternion::FromMatrix3(ra), nQuaternion::FromMatrix3(rb));
    const nVector translation = ta.Add(tb.Sub(ta).Scale(t));
    const nVector scale = sa.Add(sb.Sub(sa).Scale(t));
    return Compose(translation, q.ToMatrix3(), scale);
}

nMatrix4 nMatrix4::GetOrthonormalized() const {
    nMatrix3 r = AsMatrix3();
    r.Orthonormalize();
    nMatrix4 out = *this;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i) out.m[i + 4 * c] = r.m[i + 3 * c];
    return out;
}

bool nMatrix4::Differs(const nMatrix4& o) const {
    for (int i = 0; i < 16; ++i)
        if (std::fabs(m[i] - o.m[i]) >= 1e-6f) return true;
    return false;
}
