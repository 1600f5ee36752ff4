#include "foundation/quaternion.h"

#include "foundation/log.h"

nQuaternion nQuaternion::FromAxisAngle(float angle, float ax, float ay, float az) {
    // The axis is made unit first: normalising only the finished quaternion would keep the
    // axis but change the angle of a longer or shorter one.
    const float lenSq = ax * ax + ay * ay + az * az;
    if (!(lenSq > 0.0f)) return {};
    const float s = std::sin(angle * 0.5f) / std::sqrt(lenSq);
    return nQuaternion(ax * s, ay * s, az * s, std::cos(angle * 0.5f)).Normalize();
}

nQuaternion nQuaternion::FromEuler(float ex, float ey, float ez, int order) {
    const nQuaternion qx = FromAxisAngle(ex, 1, 0, 0);
    const nQuaternion qy = FromAxisAngle(ey, 0, 1, 0);
    const nQuaternion qz = FromAxisAngle(ez, 0, 0, 1);
    nQuaternion q;
    switch (order) {
    case RotationOrderZYX: q = qz.Mul(qy).Mul(qx); break;
    case RotationOrderYZX: q = qy.Mul(qz).Mul(qx); break;
    case RotationOrderZXY: q = qz.Mul(qx).Mul(qy); break;
    case RotationOrderXZY: q = qx.Mul(qz).Mul(qy); break;
    case RotationOrderXYZ: q = qx.Mul(qy).Mul(qz); break;
    case RotationOrderXY: q = qx.Mul(qy); break;
    default: q = qy.Mul(qx).Mul(qz); break;
    }
    return q.Normalize();
}

nQuaternion nQuaternion::FromMatrix3(const nMatrix3& mat) {
    const float* m = mat.m;
    nQuaternion q;
    // t is 4 w^2. The trace form divides differences such as m7 - m5 by 4 |w|, so once |w|
    // drops below 1/2 their rounding grows with 1/|w|; near a half turn t is a rounding residue
    // and the quaternion comes out as some other rotation. The diagonal forms divide by 4 |x|,
    // 4 |y| or 4 |z| of the largest diagonal element, which is then at least 2.
    const float t = m[0] + m[4] + m[8] + 1.0f;
    if (t > 1.0f) {
        const float s = 2.0f * std::sqrt(t);
        q = {(m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s, s / 4.0f};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const float s = 2.0f * std::sqrt(1.0f + m[0] - m[4] - m[8]);
        q = {s / 4.0f, (m[1] + m[3]) / s, (m[2] + m[6]) / s, (m[7] - m[5]) / s};
    } else if (m[4] > m[8]) {
        const float s = 2.0f * std::sqrt(1.0f + m[4] - m[0] - m[8]);
        q = {(m[1] + m[3]) / s, s / 4.0f, (m[5] + m[7]) / s, (m[2] - m[6]) / s};
    } else {
        const float s = 2.0f * std::sqrt(1.0f + m[8] - m[0] - m[4]);
        q = {(m[2] + m[6]) / s, (m[5] + m[7]) / s, s / 4.0f, (m[3] - m[1]) / s};
    }
    // Wherever t is positive the result has always had w >= 0; animation keys and
    // interpolation see the same sign as before.
    if (t > 0.0f && q.w < 0.0f) q = q.Scale(-1.0f);
    return q.Normalize();
}

nMatrix3 nQuaternion::ToMatrix3() const {
    return {1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z,     2 * x * z - 2 * w * y,
            2 * x * y - 2 * w * z,     1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x,
            2 * x * z + 2 * w * y,     2 * y * z - 2 * w * x,     1 - 2 * x * x - 2 * y * y};
}

nQuaternion nQuaternion::Slerp(float t, const nQuaternion& a, const nQuaternion& b) {
    nQuaternion to = b;
    float d = a.Dot(b);
    if (d < 0.0f) {
        d = -d;
        to = to.Scale(-1.0f);
    }
    float ka = 1.0f - t, kb = t;
    if (1.0f - d >= 0.05f) {
        const float theta = std::acos(d);
        const float s = std::sin(theta);
        ka = std::sin((1.0f - t) * theta) / s;
        kb = std::sin(t * theta) / s;
    }
    return nQuaternion(ka * a.x + kb * to.x, ka * a.y + kb * to.y, ka * a.z + kb * to.z,
                       ka * a.w + kb * to.w)
        .Normalize();
}

void nQuaternion::Dump(const char* name) const {
    nLog& log = *g_log;
    if (name) log << "Dumping quaternion '" << name << "' content:\n";
    log << "{" << x << "," << y << "," << z << "," << w << "}\n\n";
}
