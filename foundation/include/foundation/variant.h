// nVariant, the tagged value of tags, script parameters and definitions.
#pragma once

#include "foundation/containers.h"
#include "foundation/strings.h"

#include <cstdint>

enum nVariantType : int32_t {
    kVariantNone = 0,
    kVariantFloat = 1,
    kVariantBool = 2,
    kVariantInt = 3,
    kVariantString = 4,
    kVariantList = 5,
    kVariantBinary = 6,
};

class nVariant {
public:
    nVariant() = default;
    explicit nVariant(float value) { SetFloat(value); }
    // Named values: the name is copied, then the value set.
    nVariant(const char* name, const char* value);
    nVariant(const char* name, int32_t value);
    nVariant(const char* name, float value);
    nVariant(const char* name, bool value);
    ~nVariant();
    // Values are copied explicitly with Assign (which leaves the name).
    nVariant(const nVariant&) = delete;
    nVariant& operator=(const nVariant&) = delete;

    int32_t GetType() const { return m_type; }
    const nString& GetName() const { return m_name ? *m_name : NoText(); }
    void SetName(const char* name);

    // Frees the payload and makes the value none; the name stays.
    void Reset();
    // Makes the value none without freeing a binary value's bytes (the
    // caller has taken them); a string value's text goes.
    void ClearType();

    void SetFloat(float value);
    void SetBool(bool value);
    void SetInt(int32_t value);
    // "" stores a string value without text.
    void SetString(const char* text);
    // A string value over text[0, length) that the caller keeps alive for
    // as long as this value holds it (nString::BorrowText); length 0 stores
    // a string value without text.
    void SetStringBorrowed(char* text, int32_t length);
    // Copies the bytes; false (the value then none) when they cannot be
    // stored.
    bool SetBinary(const void* data, int32_t length);
    // Makes the value length bytes to be written in place, for a reader
    // that decodes straight into it; the bytes hold nothing defined until
    // written. Null (the value then none) when they cannot be stored.
    uint8_t* AllocateBinary(int32_t length);
    // Copies a float, bool, int or string value; any other kind resets this
    // value to none. The name is not copied.
    void Assign(const nVariant& other);

    // The getters read only their own kind (GetBool also reads float and int)
    // and leave the output alone otherwise.
    bool GetFloat(float* out) const;
    bool GetInt(int32_t* out) const;
    bool GetString(const char** out) const;
    bool GetBool(bool* out) const;
    // A number taken for its value whichever of int and float the writer
    // used: hand-written and old documents mix them, and the other kind's
    // bit pattern would be nonsense. The int reader refuses floats outside
    // the int range.
    bool GetNumberAsFloat(float* out) const;
    bool GetNumberAsInt(int32_t* out) const;
    // A new copy of the bytes (release with delete[]) and its length.
    bool GetBinary(uint8_t** out, int32_t* length) const;
    // The stored bytes without a copy; null unless binary.
    const uint8_t* PeekBinary() const {
        return m_type == kVariantBinary ? m_value.binary : nullptr;
    }
    int32_t GetBinaryLength() const { return m_type == kVariantBinary ? m_length : 0; }
    // The text of a string value; the empty string for any other kind.
    const nString& GetStringValue() const {
        return m_type == kVariantString ? m_value.string : NoText();
    }
    // Whether the value has memory of its own to free: text that is not
    // borrowed, bytes or a name.
    bool OwnsMemory() const {
        return m_name || m_type == kVariantBinary ||
               (m_type == kVariantString && m_value.string.CStr() && !m_value.string.IsBorrowed());
    }
    // The elements of a list value. No operation makes one (the type is
    // kept for the numbering), so every value's list is this empty one and
    // values do not carry a list of their own: every document tag holds a
    // value.
    const nList<nVariant*>& GetList() const;

    // Floats compare with ints by truncating toward zero, either way round.
    bool Equals(const nVariant& other) const;
    bool Differs(const nVariant& other) const { return !Equals(other); }
    bool Less(const nVariant& other) const;
    bool NotLess(const nVariant& other) const { return !Less(other); }

private:
    static const nString& NoText();

    // Every document tag holds a value, so a value is kept small: the
    // string shares the payload with the other kinds, and the name, which
    // only script parameters and definitions use, lives apart.
    union Payload {
        float f;
        bool b;
        int32_t i;
        uint8_t* binary;
        nString string;
        Payload() : binary(nullptr) {}
        ~Payload() {}
    };

    int32_t m_type = kVariantNone;
    // Beside the type rather than after the payload: no padding.
    int32_t m_length = 0;
    Payload m_value;
    nString* m_name = nullptr;
};
