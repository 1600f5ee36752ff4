// Loading and saving of objects stored as NML documents.
#include "foundation/log.h"
#include "foundation/metaobject.h"
#include "foundation/nml.h"

bool nMetaObject::SaveToMetaFile(nMetaFile* document) {
    if (!document) return false;
    nMetaTag* tag = Serialize(document);
    if (!tag) return false;
    document->AddRoot(tag);
    return true;
}

bool nMetaObject::SaveToFile(const char* path) {
    nMetaFile document;
    if (!SaveToMetaFile(&document)) return false;
    return SaveMetaFile(path, &document);
}

bool nMetaObject::LoadFromMetaFile(nMetaFile* document) {
    if (!document) return false;
    nMetaTag* root = document->GetFirstRoot();
    if (!root) {
        *g_log << "[!] "
               << "No root tag in '" << document->GetFileName() << "'.\n";
        return false;
    }
    return Parse(document, root);
}

bool nMetaObject::LoadFromFile(const char* path) {
    nMetaFile document;
    if (!LoadMetaFile(path, &document)) return false;
    return LoadFromMetaFile(&document);
}
