#include "player/player.h"

#include "bootstrap_archive.h"

#include "foundation/nml.h"

bool nStandalonePlayer::LoadBootstrap() {
    // The disk file system is current at this point, so this reads the
    // working folder.
    nMetaFile document;
    if (LoadBootstrapDocument(kBootstrapName, &document)) {
        m_data_source = kDataSourceDisk;
    } else {
        // A failed load leaves the document empty.
        if (!LoadBootstrapFromArchive(kBootstrapArchiveName, kBootstrapName, &document))
            return false;
        m_root_path.AssignCStr(kBootstrapArchiveName);
        m_data_source = kDataSourceArchive;
    }
    ReadBootstrapKeys(document);
    return true;
}

void nStandalonePlayer::ReadBootstrapKeys(const nMetaFile& document) {
    // A key holding another type of value counts as absent.
    const nMetaTag* view_mode = document.GetTypedTag("ViewMode;", kVariantString);
    if (view_mode) {
        m_mode = view_mode->GetValue().GetStringValue().EqualsCStr("Scene") ? kPlayerModeScene
                                                                            : kPlayerModeProject;
    } else {
        m_mode = kPlayerModeScene;
    }
    const nMetaTag* input = document.GetTypedTag("Input;", kVariantString);
    m_input_path.AssignCStr(input ? input->GetValue().GetStringValue().CStr() : "scene.nms");
    if (document.GetTag("ViewScene;")) m_mode = kPlayerModeScene;
    m_ignore_escape = document.GetBool("IgnoreEsc;", false);
    m_ignore_missing = document.GetBool("IgnoreMissingResource;", false);
}
