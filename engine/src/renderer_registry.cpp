// The renderer's registry of named settings, saved and restored as a tag.
#include "engine/renderer.h"

namespace {

// Appends deep copies of the tags from first on to parent's children;
// false when memory ran out.
bool CopyTags(const nMetaTag* first, nMetaTag* parent) {
    for (const nMetaTag* tag = first; tag; tag = tag->GetNextSibling()) {
        nMetaTag* copy = tag->Clone(true);
        if (!copy) return false;
        if (!parent->AddChild(copy)) {
            delete copy;
            return false;
        }
    }
    return true;
}

// The same, appending to a document's roots.
bool CopyTags(const nMetaTag* first, nMetaFile* document) {
    for (const nMetaTag* tag = first; tag; tag = tag->GetNextSibling()) {
        nMetaTag* copy = tag->Clone(true);
        if (!copy) return false;
        document->AddRoot(copy);
    }
    return true;
}

} // namespace

nMetaTag* nRenderer::SaveRegistry() {
    nMetaTag* root = nMetaTag::nMetaTagNamed(GetName());
    if (!root) return nullptr;
    nMetaTag* version = nMetaTag::nMetaTagString("Version", GetVersion());
    nMetaTag* registry = nMetaTag::nMetaTagNamed("Registry");
    if (!version || !registry || !root->AddChild(version)) {
        delete version;
        delete registry;
        delete root;
        return nullptr;
    }
    if (!root->AddChild(registry)) {
        delete registry;
        delete root;
        return nullptr;
    }
    if (!CopyTags(m_registry.GetFirstRoot(), registry)) {
        delete root;
        return nullptr;
    }
    return root;
}

bool nRenderer::LoadRegistry(const nMetaTag* tag) {
    if (!tag || !tag->GetName().EqualsCStr(GetName())) return false;
    // The copies are made before the registry is emptied: the tag may itself
    // live inside the registry.
    nMetaFile copies;
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (!child->GetName().EqualsCStr("Registry")) continue;
        if (!CopyTags(child->GetFirstChild(), &copies)) return false;
    }
    while (nMetaTag* old = m_registry.GetFirstRoot()) {
        m_registry.RemoveRoot(old);
        delete old;
    }
    while (nMetaTag* copy = copies.GetFirstRoot()) {
        copies.RemoveRoot(copy);
        m_registry.AddRoot(copy);
    }
    return true;
}
