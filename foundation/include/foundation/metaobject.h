// nMetaObject, the mix-in of engine objects stored as NML documents of their
// own (projects, scenes, 2D scenes, geometries, particle models).
#pragma once

class nMetaFile;
class nMetaTag;

// A subclass reads itself from a tag and describes itself as a new tag; the
// base loads and saves documents and files on top of that. The base
// operations call each other virtually, so a subclass that replaces one
// (say, to check the root tag's name) changes the file-level ones too.
class nMetaObject {
public:
    // Reads the object from a tag of a document.
    virtual bool Parse(nMetaFile* document, nMetaTag* tag) = 0;
    // A new unlinked tag describing the object, or null.
    virtual nMetaTag* Serialize(nMetaFile* document) = 0;
    // Appends the Serialize tag to the document's roots.
    virtual bool SaveToMetaFile(nMetaFile* document);
    // SaveToMetaFile into an empty document, then SaveMetaFile to path.
    virtual bool SaveToFile(const char* path);
    // Parse with the document's first root; further roots are ignored.
    virtual bool LoadFromMetaFile(nMetaFile* document);
    // LoadMetaFile into a temporary document, then LoadFromMetaFile.
    virtual bool LoadFromFile(const char* path);

protected:
    ~nMetaObject() = default;
};
