#include "foundation/variant.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The float truncated toward zero, compared with an int without the undefined
// conversion of out-of-range or NaN floats: -1, 0 or +1, or 2 for NaN.
int CompareTruncated(float f, int32_t i) {
    if (std::isnan(f)) return 2;
    const double t = std::trunc(static_cast<double>(f));
    const double d = static_cast<double>(i);
    return t < d ? -1 : (t > d ? 1 : 0);
}

} // namespace

nVariant::nVariant(const char* name, const char* value) {
    SetName(name);
    SetString(value);
}
nVariant::nVariant(const char* name, int32_t value) {
    SetName(name);
    SetInt(value);
}
nVariant::nVariant(const char* name, float value) {
    SetName(name);
    SetFloat(value);
}
nVariant::nVariant(const char* name, bool value) {
    SetName(name);
    SetBool(value);
}

nVariant::~nVariant() {
    Reset();
    delete m_name;
}

const nString& nVariant::NoText() {
    static const nString kNoText;
    return kNoText;
}

void nVariant::SetName(const char* name) {
    if (!m_name) {
        if (!name) return;
        m_name = new nString();
    }
    m_name->AssignCStr(name);
}

void nVariant::ClearType() {
    if (m_type == kVariantString) m_value.string.~nString();
    m_value.binary = nullptr;
    m_length = 0;
    m_type = kVariantNone;
}

const nList<nVariant*>& nVariant::GetList() const {
    static const nList<nVariant*> kNoElements;
    return kNoElements;
}

void nVariant::Reset() {
    switch (m_type) {
    case kVariantString:
        m_value.string.~nString();
        m_value.binary = nullptr;
        break;
    case kVariantBinary:
        delete[] m_value.binary;
        m_value.binary = nullptr;
        m_length = 0;
        break;
    default: break;
    }
    m_type = kVariantNone;
}

void nVariant::SetFloat(float value) {
    Reset();
    m_value.f = value;
    m_type = kVariantFloat;
}

void nVariant::SetBool(bool value) {
    Reset();
    m_value.b = value;
    m_type = kVariantBool;
}

void nVariant::SetInt(int32_t value) {
    Reset();
    m_value.i = value;
    m_type = kVariantInt;
}

void nVariant::SetString(const char* text) {
    // text may be this value's own string; copy before freeing it.
    nString copy;
    copy.SetText(text);
    Reset();
    ::new (static_cast<void*>(&m_value.string)) nString(static_cast<nString&&>(copy));
    m_type = kVariantString;
}

void nVariant::SetStringBorrowed(char* text, int32_t length) {
    Reset();
    ::new (static_cast<void*>(&m_value.string)) nString();
    if (length > 0) m_value.string.BorrowText(text, length);
    m_type = kVariantString;
}

uint8_t* nVariant::AllocateBinary(int32_t length) {
    Reset();
    if (length < 0) return nullptr;
    auto* buffer = new (std::nothrow) uint8_t[length > 0 ? length : 1];
    if (!buffer) return nullptr;
    m_value.binary = buffer;
    m_length = length;
    m_type = kVariantBinary;
    return buffer;
}

bool nVariant::SetBinary(const void* data, int32_t length) {
    if (length < 0 || (length > 0 && !data)) {
        Reset();
        return false;
    }
    // At least one byte, so that an empty value still has a buffer. The copy
    // is taken before the old buffer goes: data may point into it.
    auto* buffer = new (std::nothrow) uint8_t[length > 0 ? length : 1];
    if (buffer && length > 0) std::memcpy(buffer, data, static_cast<size_t>(length));
    Reset();
    if (!buffer) return false;
    m_value.binary = buffer;
    m_length = length;
    m_type = kVariantBinary;
    return true;
}

void nVariant::Assign(const nVariant& other) {
    if (this == &other) return;
    switch (other.m_type) {
    case kVariantFloat: SetFloat(other.m_value.f); break;
    case kVariantBool: SetBool(other.m_value.b); break;
    case kVariantInt: SetInt(other.m_value.i); break;
    case kVariantString: SetString(other.m_value.string.CStr()); break;
    default: Reset(); break;
    }
}

bool nVariant::GetFloat(float* out) const {
    if (m_type != kVariantFloat || !out) return false;
    *out = m_value.f;
    return true;
}

bool nVariant::GetNumberAsFloat(float* out) const {
    if (!out) return false;
    if (m_type == kVariantFloat)
        *out = m_value.f;
    else if (m_type == kVariantInt)
        *out = static_cast<float>(m_value.i);
    else
        return false;
    return true;
}

bool nVariant::GetNumberAsInt(int32_t* out) const {
    if (!out) return false;
    if (m_type == kVariantInt) {
        *out = m_value.i;
        return true;
    }
    // Out-of-range floats would be undefined to convert.
    if (m_type != kVariantFloat || !(m_value.f > -2147483648.0f && m_value.f < 2147483648.0f))
        return false;
    *out = static_cast<int32_t>(m_value.f);
    return true;
}

bool nVariant::GetInt(int32_t* out) const {
    if (m_type != kVariantInt || !out) return false;
    *out = m_value.i;
    return true;
}

bool nVariant::GetString(const char** out) const {
    if (m_type != kVariantString || !out) return false;
    *out = m_value.string.CStr();
    return true;
}

bool nVariant::GetBool(bool* out) const {
    if (!out) return false;
    switch (m_type) {
    case kVariantFloat: *out = m_value.f != 0.0f; return true;
    case kVariantBool: *out = m_value.b; return true;
    case kVariantInt: *out = m_value.i != 0; return true;
    default: return false;
    }
}

bool nVariant::GetBinary(uint8_t** out, int32_t* length) const {
    if (m_type != kVariantBinary || !out) return false;
    auto* copy = new (std::nothrow) uint8_t[m_length > 0 ? m_length : 1];
    if (!copy) {
        *out = nullptr;
        return false;
    }
    if (m_length > 0) std::memcpy(copy, m_value.binary, static_cast<size_t>(m_length));
    *out = copy;
    if (length) *length = m_length;
    return true;
}

bool nVariant::Equals(const nVariant& other) const {
    switch (m_type) {
    case kVariantFloat:
        if (other.m_type == kVariantFloat) return m_value.f == other.m_value.f;
        if (other.m_type == kVariantInt) return CompareTruncated(m_value.f, other.m_value.i) == 0;
        return false;
    case kVariantBool: return other.m_type == kVariantBool && m_value.b == other.m_value.b;
    case kVariantInt:
        if (other.m_type == kVariantInt) return m_value.i == other.m_value.i;
        if (other.m_type == kVariantFloat) return CompareTruncated(other.m_value.f, m_value.i) == 0;
        return false;
    case kVariantString:
        return other.m_type == kVariantString && m_value.string.IsSameCStr(other.m_value.string.CStr());
    default: return false;
    }
}

bool nVariant::Less(const nVariant& other) const {
    switch (m_type) {
    case kVariantFloat:
        if (other.m_type == kVariantFloat) return m_value.f < other.m_value.f;
        if (other.m_type == kVariantInt) return CompareTruncated(m_value.f, other.m_value.i) == -1;
        return false;
    case kVariantBool: return other.m_type == kVariantBool && !m_value.b && other.m_value.b;
    case kVariantInt:
        if (other.m_type == kVariantInt) return m_value.i < other.m_value.i;
        if (other.m_type == kVariantFloat) return CompareTruncated(other.m_value.f, m_value.i) == 1;
        return false;
    default: return false;
    }
}
