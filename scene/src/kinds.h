// What the item kinds share: their registry entries, and the reading and
// writing of a managed item's document tag (an <MItem> part and the kind's
// own children).
#pragma once

#include "doc_util.h"
#include "scene/itemkinds.h"
#include "scene/mitem.h"

#include <new>

// The handlers each kind registers by default.
nItemKindHandlers CameraKindHandlers();
nItemKindHandlers ObjectKindHandlers();
nItemKindHandlers LightKindHandlers();
nItemKindHandlers TriggerKindHandlers();
nItemKindHandlers InstanceKindHandlers();
nItemKindHandlers EmitterKindHandlers();
nItemKindHandlers TerrainKindHandlers();

struct nViewItemState;
// The renderer's view of a camera item: its inverse world matrix, its
// projection and its frustum rebuilt; false for an item that is no camera.
bool CameraView(nItem* item, nViewItemState* out);

// The registry entry of a kind class: a new item on the scene (the line
// AllocationFailure<Kind> gives when there is no memory for it), and the
// kind's LoadFromTag and SaveToTag.
template <class Kind> const char* AllocationFailure();

template <class Kind> nItemKindHandlers KindHandlers() {
    nItemKindHandlers handlers;
    handlers.create = [](nScene* scene) -> nMItem* {
        nMItem* item = new (std::nothrow) Kind(scene);
        if (!item) *g_log << "[!] " << AllocationFailure<Kind>();
        return item;
    };
    handlers.read = [](nMItem* item, nMetaFile* document, const nMetaTag* tag) {
        return static_cast<Kind*>(item)->LoadFromTag(document, tag);
    };
    handlers.write = [](nMItem* item, nMetaFile* document) {
        return static_cast<Kind*>(item)->SaveToTag(document);
    };
    return handlers;
}

namespace kinddoc {

// Reads a managed item's tag in document order: <MItem> into the item, any
// other child to read_child, which answers whether it knows the child (an
// unknown one gets "Unknown tag ... in <root>"). False for another root
// (the error line is root_error + " (" + name + ").") and when the <MItem>
// part fails; everything else is read either way.
template <class ReadChild>
bool ReadManaged(nMItem* item, nMetaFile* document, const nMetaTag* tag, const char* root,
                 const char* root_error, ReadChild read_child) {
    if (!docutil::IsRoot(tag, root, root_error)) return false;
    bool read = true;
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (docutil::Named(child, "MItem")) {
            if (!item->LoadFromTag(document, child)) read = false;
        } else if (!read_child(child)) {
            docutil::WarnUnknown(child, root);
        }
    }
    return read;
}

// A new tag named root holding the item's <MItem> part; null after the
// error line failure.
inline nMetaTag* NewManaged(const nMItem* item, nMetaFile* document, const char* root,
                            const char* failure = "Could not create managed root tag to serialize.") {
    nMetaTag* tag = docutil::NewRoot(root, failure);
    if (tag) docutil::AddChild(tag, item->SaveToTag(document));
    return tag;
}

} // namespace kinddoc
