// The project document: an <Environment> tag with the project's name and
// credits, its script unit, the scripts it includes and its search paths.
#include "project/project.h"

#include "foundation/log.h"
#include "foundation/nml.h"

namespace {

const char* StringOf(const nMetaTag* tag) {
    const char* text = tag->GetValueType() == kVariantString ? tag->GetStringCStr() : nullptr;
    return text ? text : "";
}

void AddStrings(nMetaTag* parent, const char* child_name, const nList<nString>& values) {
    for (nListNode<nString>* node = values.GetHead(); node; node = node->next)
        parent->AddChild(nMetaTag::nMetaTagString(child_name, node->item.CStr()));
}

} // namespace

bool nProject::Parse(nMetaFile* document, nMetaTag* tag) {
    if (!tag) return false;
    // The document's name, copied: the parse changes the project's path.
    const nString file(document ? document->GetFileName() : nString());
    const nLogDocument named("project", file.CStr());
    if (!tag->GetName().EqualsCStr("Environment")) {
        *g_log << "[!] "
               << "Could not parse environment. Root tag id is incorrect (" << tag->GetName()
               << ").\n";
        return named.Finish(false);
    }
    // The credits keep their values until the document sets them.
    m_name.Clear();
    m_search_paths.Clear();
    SetScriptPath("");
    SetClassName("");
    m_includes.Clear();
    *g_log << "Parsing NML environment...\n";
    for (nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        const nString& name = child->GetName();
        if (name.EqualsCStr("Name")) {
            m_name.AssignCStr(StringOf(child));
        } else if (name.EqualsCStr("Authors")) {
            m_authors.AssignCStr(StringOf(child));
        } else if (name.EqualsCStr("Description")) {
            m_description.AssignCStr(StringOf(child));
        } else if (name.EqualsCStr("Copyright")) {
            m_copyright.AssignCStr(StringOf(child));
        } else if (name.EqualsCStr("Include")) {
            for (nMetaTag* uri = child->GetFirstChild(); uri; uri = uri->GetNextSibling())
                if (uri->GetName().EqualsCStr("URI")) m_includes.Add(nString(StringOf(uri)), true, true);
        } else if (name.EqualsCStr("SearchPaths")) {
            for (nMetaTag* path = child->GetFirstChild(); path; path = path->GetNextSibling())
                if (path->GetValueType() == kVariantString)
                    m_search_paths.Add(nString(StringOf(path)), true, true);
        } else if (name.EqualsCStr("ScriptUnit")) {
            LoadFromTag(document, child);
        }
    }
    m_path.AssignCStr(file.CStr());
    return named.Finish(true);
}

nMetaTag* nProject::Serialize(nMetaFile* document) {
    nMetaTag* root = nMetaTag::nMetaTagNamed("Environment");
    if (!root) {
        *g_log << "[!] "
               << "Could not create environment root tag to serialize.\n";
        return nullptr;
    }
    root->AddChild(nMetaTag::nMetaTagString("Name", m_name.CStr()));
    root->AddChild(nMetaTag::nMetaTagString("Authors", m_authors.CStr()));
    root->AddChild(nMetaTag::nMetaTagString("Description", m_description.CStr()));
    root->AddChild(nMetaTag::nMetaTagString("Copyright", m_copyright.CStr()));
    // A unit with nothing to store gives no tag.
    root->AddChild(SaveToTag(document));
    if (nMetaTag* include = root->AddChild(nMetaTag::nMetaTagNamed("Include")))
        AddStrings(include, "URI", m_includes);
    if (nMetaTag* paths = root->AddChild(nMetaTag::nMetaTagNamed("SearchPaths")))
        AddStrings(paths, "Path", m_search_paths);
    return root;
}
