// NML documents: trees of named tags in memory, the path language that
// addresses them, the text form with its two encodings of raw bytes, and the
// small lexer that other text readers of the engine share.
//
// A path lists tag names separated by ':' and ends at ';' (or at the end of
// the text): "PostProcess:Bloom:Strength;". It descends only through tags
// without a value, and among siblings of the same name the first wins.
#pragma once

#include "foundation/containers.h"
#include "foundation/strings.h"
#include "foundation/variant.h"

#include <cstdint>
#include <new>
#include <string>

class nIOFile;
class nMetaFile;
class nMetaArena;

// ---------------------------------------------------------------------------
// Tags

class nMetaTag;

// Iteration over a tag's children (or a document's roots) that also keeps
// the tag handed out last.
struct nMetaTagIterator {
    nLinkedListIterator it;
    nMetaTag* tag = nullptr;
};

// A named tag holding either child tags or one value. A tag whose value type
// is none is a pure tag (no children) or a node (children); only such a tag
// accepts children. The name is the entry id, so tags are found by name in
// their parent's list.
class nMetaTag : public nLinkedListEntryId {
public:
    nMetaTag() = default;
    explicit nMetaTag(const char* name) : nLinkedListEntryId(name) {}
    // Deletes the value and every child, however deep the tree: the subtree
    // is taken apart without recursion.
    ~nMetaTag() override;
    nMetaTag(const nMetaTag&) = delete;
    nMetaTag& operator=(const nMetaTag&) = delete;
    // Tags of a parsed document live in the document's storage; deleting
    // one hands its place back there, any other goes back to the heap.
    static void operator delete(nMetaTag* tag, std::destroying_delete_t);

    // New tags (null only when memory is exhausted).
    static nMetaTag* nMetaTagNamed(const char* name);
    static nMetaTag* nMetaTagFloat(const char* name, float value);
    static nMetaTag* nMetaTagBool(const char* name, bool value);
    static nMetaTag* nMetaTagInt(const char* name, int32_t value);
    static nMetaTag* nMetaTagString(const char* name, const char* value);
    // Copies the bytes; the tag is pure when they cannot be stored.
    static nMetaTag* nMetaTagBinary(const char* name, const void* data, int32_t length);

    const nString& GetName() const { return m_id; }
    void SetName(const char* name) { m_id.AssignCStr(name); }
    void SetName(nString&& name) { m_id = static_cast<nString&&>(name); }
    nVariant& GetValue() { return m_value; }
    const nVariant& GetValue() const { return m_value; }
    int32_t GetValueType() const { return m_value.GetType(); }
    // The list a child can be linked into (made on first use); the const
    // form of a tag that never had children is an empty list.
    nLinkedListId& GetChildren();
    const nLinkedListId& GetChildren() const {
        const Node* node = GetNode();
        return node ? node->list : NoChildren();
    }
    int32_t GetChildCount() const {
        const Node* node = GetNode();
        return node ? node->list.GetCount() : 0;
    }
    nMetaTag* GetFirstChild() const {
        const Node* node = GetNode();
        return node ? static_cast<nMetaTag*>(node->list.GetHead()) : nullptr;
    }
    // The sibling after this tag in its list, or null.
    nMetaTag* GetNextSibling() const { return static_cast<nMetaTag*>(GetNext()); }

    // Appends child (or puts it first); null for a null child. A tag with a
    // value refuses with a logged error and returns null, the child then
    // staying with the caller.
    nMetaTag* AddChild(nMetaTag* child, bool at_front = false);
    // Links child before (or after) position, a child of this tag; at the
    // end when position is null. Same refusal as AddChild.
    nMetaTag* InsertChild(nMetaTag* child, nMetaTag* position = nullptr, bool after = false);
    // Unlinks a child of this tag, deleting it when asked.
    bool RemoveChild(nMetaTag* child, bool delete_child = true);
    // Frees the value and deletes every child.
    void ClearContent();
    // Deletes the children named name (every child for null) and returns
    // how many went.
    int32_t RemoveChildrenNamed(const char* name);
    // Searches root's subtree, depth first, for the tag whose children hold
    // this tag; null when this tag is not below root. Like Clone and the
    // writer, it walks trees of any depth without recursion.
    nMetaTag* FindParent(nMetaTag* root);
    // A new unlinked tag with the name, a copy of the value (raw bytes
    // included) and, when deep, clones of every child in order.
    nMetaTag* Clone(bool deep = true) const;

    // Path lookup among the children.
    nMetaTag* GetTag(const char* path, bool report = false) const;
    // GetTag, then null unless the value type is type.
    nMetaTag* GetTypedTag(const char* path, int32_t type, bool report = false) const;
    // Iteration step over the children; null at the end.
    nMetaTag* NextChild(nMetaTagIterator& it) const;

    // nVariant::GetBool of the value: false unless float, bool or int.
    bool GetBool() const;
    // The text of a string value; null otherwise (and for an empty string).
    const char* GetStringCStr() const;

private:
    friend class nMetaArena;

    // What a tag with children (or one that had some) carries beside
    // itself: most tags of a document are leaves and need no list.
    struct Node {
        nLinkedListId list;
        // The tag's storage (null for a heap tag), bit 0 set when this
        // record lies in that storage rather than on the heap.
        uintptr_t storage = 0;
    };
    static constexpr uintptr_t kStorageBit = 1;

    static const nLinkedListId& NoChildren();
    const Node* GetNode() const {
        return (m_extra & kStorageBit) ? nullptr : reinterpret_cast<const Node*>(m_extra);
    }
    Node* GetNode() {
        return (m_extra & kStorageBit) ? nullptr : reinterpret_cast<Node*>(m_extra);
    }
    // The storage the tag was made in, or null for a heap tag.
    nMetaArena* GetArena() const {
        const uintptr_t storage = (m_extra & kStorageBit) ? m_extra
                                  : m_extra                ? GetNode()->storage
                                                           : 0;
        return reinterpret_cast<nMetaArena*>(storage & ~kStorageBit);
    }
    void ReleaseNode();

    nVariant m_value;
    // Bit 0 set: the tag's storage, the tag having no children record;
    // otherwise its record, or null (a heap tag without one).
    uintptr_t m_extra = 0;
};

// Path lookup in a list of tags (a tag's children or a document's roots).
// With report set, failures are logged.
nMetaTag* FindMetaTag(const nLinkedListId* tags, const char* path, bool report);

// Copies a tag value, raw bytes included (nVariant::Assign leaves those out).
void CopyMetaValue(nVariant& target, const nVariant& source);

// How deep tags may nest in a document: the parser refuses deeper text, and
// CreateTag deeper paths, so that every document saved can be loaded again.
inline constexpr int32_t kMetaTagMaxDepth = 256;

// ---------------------------------------------------------------------------
// Documents

class nMetaFile {
public:
    nMetaFile() = default;
    ~nMetaFile();
    nMetaFile(const nMetaFile&) = delete;
    nMetaFile& operator=(const nMetaFile&) = delete;

    // Encodings the writer uses for raw bytes.
    static constexpr int32_t kEncodingUU = 0;
    static constexpr int32_t kEncodingY = 1;

    // Deletes every root tree and clears the file name.
    void Clear();

    nLinkedListId& GetRoots() { return m_roots; }
    const nLinkedListId& GetRoots() const { return m_roots; }
    nMetaTag* GetFirstRoot() const { return static_cast<nMetaTag*>(m_roots.GetHead()); }
    // Appends a root; null is ignored. Returns the tag.
    nMetaTag* AddRoot(nMetaTag* tag);
    // Unlinks a root without deleting it.
    bool RemoveRoot(nMetaTag* tag);
    nMetaTag* NextRoot(nMetaTagIterator& it) const;

    int32_t GetBinaryEncoding() const { return m_binary_encoding; }
    void SetBinaryEncoding(int32_t encoding) { m_binary_encoding = encoding; }
    const nString& GetFileName() const { return m_file_name; }
    void SetFileName(const char* name) { m_file_name.AssignCStr(name); }

    // A new document with the file name and deep clones of every root.
    nMetaFile* Clone() const;

    nMetaTag* GetTag(const char* path, bool report = false) const;
    // GetTag that also requires the value type.
    nMetaTag* GetTypedTag(const char* path, int32_t type, bool report = false) const;
    // The value at path when a tag of exactly that type is there, else the
    // default. GetString gives null for an empty string.
    bool GetBool(const char* path, bool fallback, bool report = false) const;
    int32_t GetInt(const char* path, int32_t fallback, bool report = false) const;
    float GetFloat(const char* path, float fallback, bool report = false) const;
    const char* GetString(const char* path, const char* fallback, bool report = false) const;
    // Quiet readers: a float only; a bool from a float, bool or int.
    float ReadFloat(const char* path, float fallback) const;
    bool ReadBool(const char* path, bool fallback) const;

    // Finds or creates the tags along path (';' ignored, ':' separates) and
    // returns the last; with a value, copies it into that tag. Null for an
    // empty path, a path of more than kMetaTagMaxDepth names, or when a tag
    // on the way holds a value.
    nMetaTag* CreateTag(const char* path, const nVariant* value = nullptr);
    nMetaTag* SetTagValue(const char* path, const nVariant& value) {
        return CreateTag(path, &value);
    }
    // Deletes the tag at path with its subtree; false when it is missing.
    bool DeleteTag(const char* path);

private:
    friend class nMetaArena;

    nLinkedListId m_roots;
    int32_t m_binary_encoding = kEncodingY;
    nString m_file_name;
    // The storage of the last parse into this document, or null.
    nMetaArena* m_arena = nullptr;
};

// ---------------------------------------------------------------------------
// Text form

// Loads a file whole through the file-system manager and parses it. On
// success the name becomes the document's file name. A file that cannot be
// read leaves the document as it was; one that fails to parse keeps what
// was parsed before the failure, with an empty file name. #include
// nesting, the number and size of included files and the text joined by
// #append are bounded per load.
bool LoadMetaFile(const char* name, nMetaFile* document);
// A new document loaded from a file; null on failure.
nMetaFile* NewMetaFileFromFile(const char* name);
// Empties the document, then parses the header and every root from text. A
// document that fails to parse keeps the roots parsed before the failure
// (the one being parsed included, as far as it got); the reason is logged.
bool ParseMetaFile(const char* text, int32_t length, nMetaFile* document);
// Parses one tag with its subtree into tag; on success *next (when given)
// is the position after the tag, on failure the tag is emptied. Tags nest
// at most kMetaTagMaxDepth deep.
bool ParseMetaTag(nMetaTag* tag, nMetaFile* document, const char* cursor, const char* end,
                  const char** next);

// Writes the document as text to path; does not change its file name.
bool SaveMetaFile(const char* path, nMetaFile* document);
// Writes one tag and its subtree, indented by depth tabs.
bool WriteMetaTag(nIOFile* file, const nMetaFile* document, const nMetaTag* tag, int depth);
// The text SaveMetaFile writes, appended to out.
bool FormatMetaFile(const nMetaFile* document, std::string& out);
// One tag's text appended to out.
bool FormatMetaTag(const nMetaFile* document, const nMetaTag* tag, int depth, std::string& out);

// Raw-byte encodings. With a null output only the encoded length is
// computed; otherwise at most capacity characters are written. Both return
// the encoded length.
int32_t UUEncode(const uint8_t* data, int32_t count, char* output, int32_t capacity);
int32_t YEncode(const uint8_t* data, int32_t count, char* output, int32_t capacity,
                int32_t line_length = 64);
// Decode at most capacity bytes; return the number produced. The bytes of
// output past that number, up to capacity, may have been written over.
int32_t UUDecode(const char* text, int32_t length, uint8_t* output, int32_t capacity);
int32_t YDecode(const char* text, int32_t length, uint8_t* output, int32_t capacity);

// ---------------------------------------------------------------------------
// Lexer shared by the engine's text readers. Each function takes a position
// and the end of the text and never reads at or past the end.

const char* SkipSpaceAndComments(const char* p, const char* end);
// From "//": the position of the line break that ends the comment (or end).
const char* SkipLineComment(const char* p, const char* end);
// From "/*": the position after the closing "*/", or end.
const char* SkipBlockComment(const char* p, const char* end);
// The first token-ending character, or end. '-' ends a token unless
// allow_dash.
const char* FindTokenEnd(const char* p, const char* end, bool allow_dash = false);
const char* NextToken(const char* p, const char* end, bool allow_dash = false);
// From after an opening '"': the closing '"' (a backslash skips the next
// character), or end.
const char* SkipQuotedString(const char* p, const char* end);
// Whether the number token at p (a leading '-' skipped) holds '.' or 'f'.
bool IsFloatToken(const char* p, const char* end);
// The first c outside parentheses; null when absent or a parenthesis is
// unbalanced.
const char* FindUnbracketedChar(const char* p, const char* end, char c);
// From an opening bracket: its matching closing bracket, or null.
const char* FindMatchingBracket(const char* p, const char* end);
// The next ',' or ';' outside quotes and parentheses, or end.
const char* FindArgumentEnd(const char* p, const char* end);
