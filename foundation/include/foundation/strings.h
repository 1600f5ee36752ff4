// nString, the text type of the engine, and helpers on zero-terminated text.
//
// Text is 8-bit bytes without character-set conversion. A string caches the
// hash of its text so that name lookups compare hashes before characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <class T> class nList;

class nString {
public:
    // Empty: no text.
    nString() noexcept : m_text(nullptr), m_hash(0), m_bits(0) {}
    // Copy of a zero-terminated text; a null text gives the empty string.
    nString(const char* text);
    // Copy of [begin, end); a null end means up to the terminator.
    nString(const char* begin, const char* end);
    nString(const nString& other);
    nString(nString&& other) noexcept;
    nString& operator=(const nString& other);
    nString& operator=(nString&& other) noexcept;
    nString& operator=(const char* text);
    ~nString();

    // Frees the text; the string is empty (no text) afterwards.
    void Clear();

    // Stores a copy of text; null leaves the string without text, "" stores a
    // zero-length text.
    void AssignCStr(const char* text);
    // As AssignCStr, but a text of length 0 leaves the string without text.
    void SetText(const char* text);
    // Stores [begin, end) (null end: up to the terminator); an empty or
    // reversed range leaves the string without text.
    void AssignRange(const char* begin, const char* end);
    // Copies another string; self-assignment does nothing.
    void Assign(const nString& other);
    nString Copy() const { return *this; }

    // May be null.
    const char* CStr() const { return m_text; }
    // Writable characters for in-place edits; call UpdateLength afterwards.
    char* Buffer() { return m_text; }
    // Points the string at text[0, length) (terminated at text[length])
    // without copying: the caller keeps the text alive, unmoved, for as long
    // as this string holds it, and the string never frees it. Copies and
    // moves of such a string get text of their own; assigning new text
    // lets go of the borrowed one. Documents use this for the names and
    // strings they keep in their own storage.
    void BorrowText(char* text, int32_t length) {
        if (m_text) ReleaseText();
        m_hash = 0;
        m_text = text;
        // A zero byte inside the range ends the text, as it does for every
        // string. Names and short values are looked through inline: a call
        // per tag would cost more than the search.
        if (text && length > 0 && length < 16) {
            for (int32_t i = 0; i < length; ++i) {
                if (text[i] == '\0') {
                    length = i;
                    break;
                }
            }
        } else if (text && length > 0) {
            if (const void* zero = std::memchr(text, 0, static_cast<size_t>(length)))
                length = static_cast<int32_t>(static_cast<const char*>(zero) - text);
        }
        m_bits = text ? (static_cast<uint32_t>(length) & kLengthMask) | kBorrowedBit : 0;
    }
    bool IsBorrowed() const { return (m_bits & kBorrowedBit) != 0; }
    int32_t GetLength() const { return static_cast<int32_t>(m_bits & kLengthMask); }
    // Computed and cached on first use; never 0.
    uint32_t GetHash() const;
    bool IsEmpty() const { return !m_text || GetLength() == 0; }
    // Recomputes the length from the terminator and forgets the hash.
    void UpdateLength();
    // True for "x:..." with more than two characters.
    bool HasDrive() const;

    // Empty strings of either form are equal; hashes are compared first.
    bool Equals(const nString& other) const;
    bool Differs(const nString& other) const { return !Equals(other); }
    bool EqualsNoHash(const nString& other) const;
    bool DiffersNoHash(const nString& other) const { return !EqualsNoHash(other); }
    // A null text equals either empty form; a string without text differs
    // from every non-null text, "" included.
    bool EqualsCStr(const char* text) const;
    bool DiffersCStr(const char* text) const { return !EqualsCStr(text); }
    // As EqualsCStr, after comparing a known hash (0: unknown).
    bool EqualsCStrHashed(const char* text, uint32_t hash) const;
    // The test of variant comparison: an empty string is the same only as a
    // null text (not as ""); otherwise the characters decide.
    bool IsSameCStr(const char* text) const;
    bool IsNotSameCStr(const char* text) const { return !IsSameCStr(text); }

    bool operator==(const nString& other) const { return Equals(other); }
    bool operator!=(const nString& other) const { return !Equals(other); }

    // printf-style formatting into 1024 bytes; longer output keeps its first
    // 1023 characters.
    static nString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    nString ConcatCStr(const char* text) const;
    nString Concat(const nString& other) const;
    nString StripChar(char c) const;
    nString GetUpper() const;
    nString GetLower() const;
    // '_' becomes a blank, a blank becomes '_' unless keep_blanks, and a
    // lower-case letter at the start or after a resulting blank is raised.
    nString ToTitle(bool keep_blanks = false) const;
    nString GetNormalizedPath() const;
    nString GetDirectory() const;
    nString GetFileName() const;
    nString GetWithoutExtension() const;
    nString GetBaseName() const;
    nString GetExtension() const;
    nString GetWithExtension(const char* extension) const;

    // Ignores null; on a string without text acts as AssignCStr.
    void AppendCStr(const char* text);
    void Append(const nString& other);
    void AppendInt(int32_t value);

    // The canonical form of paths handed to the file systems: drive letter in
    // lower case, '/' separators, runs of '/' collapsed, characters other
    // than letters, digits, blank and "!+-./_" replaced by '_' (except the
    // drive's ':'). False only when there is no text.
    bool NormalizePath();
    // Keeps everything up to and including the last '/', '\\' or ':'.
    void CutFileName();
    // Keeps everything after the last '/' or '\\'.
    void CutPath();
    // Cuts at the last '.'.
    void CutExtension();
    void CutPathAndExtension();
    // CutExtension, then appends extension (which brings its own dot).
    void ReplaceExtension(const char* extension);

    // Appends the pieces between occurrences of separator to out (empty
    // pieces kept, no empty last piece after a trailing separator). Returns
    // out's count afterwards, or 0 when there is no text. An empty separator
    // occurs nowhere: the whole text becomes one piece.
    int Split(const char* separator, nList<nString>& out) const;

private:
    void Adopt(char* text);
    // As Adopt, with the length known.
    void Adopt(char* text, std::size_t length);
    template <class Edit> nString EditedCopy(Edit edit) const {
        nString copy(*this);
        edit(copy);
        return copy;
    }

    // The length, and in the top bit whether the text is borrowed.
    static constexpr uint32_t kBorrowedBit = 0x80000000u;
    static constexpr uint32_t kLengthMask = 0x7FFFFFFFu;
    // Frees the text unless it is borrowed.
    void ReleaseText();
    void SetLength(std::size_t length) { m_bits = static_cast<uint32_t>(length) & kLengthMask; }

    char* m_text;
    mutable uint32_t m_hash;
    uint32_t m_bits;
};

// h = h * 37 + c over the bytes taken as signed, then h | 1; 1 for null.
uint32_t HashString(const char* text);

// Optional '-' then decimal digits up to the first other character; wraps at
// 32 bits.
int32_t StringToInt(const char* text);

// Decimal number with an optional '-', fraction and 'e' exponent (whose sign
// character is mandatory: "1e5" reads as 1). end bounds the text (null: up
// to the terminator); allow_comma lets ',' act as the decimal point.
float StringToFloat(const char* text, const char* end = nullptr, bool allow_comma = false);

// Hexadecimal value of the first 8 characters; digits start after the first
// 'x' or 'h' among them.
uint32_t HexToInt(const char* text);

// First occurrence of c, or the terminator (or end) when absent; null for a
// null text.
const char* FindChar(const char* text, char c, const char* end = nullptr);

// True at the first differing character while both texts have characters.
bool PrefixDiffers(const char* a, const char* b);

// 0 when equal; +1 when a sorts before b, -1 after (bytes signed, a prefix
// first); null sorts as: both null 0, exactly one null +1.
int CompareStrings(const char* a, const char* b);
inline int CompareStrings(const nString& a, const nString& b) {
    return CompareStrings(a.CStr(), b.CStr());
}

// In-place path edits on zero-terminated text (null is ignored).
// Keeps up to and including the last '/', '\\' or ':'; returns its index, or
// -1 when there is none (the text becomes empty).
int StripFileName(char* path);
void StripDirectory(char* path);
void StripExtension(char* path);
void StripDirectoryAndExtension(char* path);
// The text after the last '.'; empty when there is none.
nString GetExtension(const char* path);

// The first length bytes of text as they may go to a terminal: control
// characters (below 0x20, and 0x7F) become "\xNN"; everything else stays.
nString EscapeControlCharacters(const char* text, size_t length);
// One byte of a log line as it may go to a terminal: written to out as
// "\xNN" (4 characters) when it is a control character other than the
// newline, else as itself (1); returns how many were written.
size_t EscapeControlByte(unsigned char c, char out[4]);
