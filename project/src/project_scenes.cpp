// Loading scene documents into project instances.
#include "project/project.h"

#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "scene/scene.h"
#include "ui/scene2d.h"

#include <cstddef>
#include <new>
#include <vector>

namespace {

bool HasRoot(const nMetaFile& document, const char* name) {
    for (nMetaTag* root = document.GetFirstRoot(); root; root = root->GetNextSibling())
        if (root->GetName().EqualsCStr(name)) return true;
    return false;
}

nProjectSceneInstance* NewInstance(int32_t kind, void* scene) {
    auto* instance = new (std::nothrow) nProjectSceneInstance{true, kind, scene};
    if (!instance)
        *g_log << "[!] "
               << "Failed to allocate project scene instance.\n";
    return instance;
}

// Watches a scene made for the scripts; the dead ones go whenever the list
// has doubled since they last went.
template <class Scene>
Scene* Watch(std::vector<nWeakPtr<Scene>>& made, Scene* scene, const char* failure) {
    if (!scene) {
        *g_log << "[!] " << failure;
        return nullptr;
    }
    if (made.size() == made.capacity())
        std::erase_if(made, [](const nWeakPtr<Scene>& watched) { return !watched.IsAlive(); });
    made.emplace_back(scene);
    return scene;
}

// Deletes each scene of the list that lives.
template <class Scene> void DeleteWatched(std::vector<nWeakPtr<Scene>>& made) {
    // By index: the deletions' scripts run meanwhile.
    for (size_t i = 0; i < made.size(); ++i)
        if (Scene* scene = made[i].Get()) nScene::DeleteWhenIdle(scene);
    made.clear();
}

void RefuseLoad(const char* path) {
    *g_log << "[!] "
           << "Could not instantiate scene '" << path << "', it does not load.\n";
}

} // namespace

// What closing deletes must not be made again meanwhile.
bool nProject::CheckNotClosing() const {
    if (!m_closing) return true;
    *g_log << "[!] "
           << "Cannot make a scene while the project is closing.\n";
    return false;
}

nScene* nProject::NewScene() {
    if (!CheckNotClosing()) return nullptr;
    return Watch(m_made_scenes, new (std::nothrow) nScene(m_engine, &m_machine),
                 "Failed to allocate scene object.\n");
}

nScene2D* nProject::NewScene2D() {
    if (!CheckNotClosing()) return nullptr;
    return Watch(m_made_scenes_2d, new (std::nothrow) nScene2D(m_engine, &m_machine),
                 "Failed to allocate scene 2D object.\n");
}

void nProject::DeleteMadeScenes() {
    DeleteWatched(m_made_scenes);
    DeleteWatched(m_made_scenes_2d);
}

nProjectSceneInstance* nProject::Instantiate(const char* path) {
    if (!CheckNotBusy("nProject::Instantiate")) return nullptr;
    if (!path) path = "";
    // A path is loaded once.
    if (nProjectSceneInstance* found = FindScene(path)) return found;
    // Scripts the set-up runs could otherwise ask for the same document
    // again before it is listed, and so on without end.
    if (m_closing || m_loading.Find(nString(path)) || m_loading.GetCount() >= kMaxLoadingDepth) {
        *g_log << "[!] "
               << "Could not instantiate scene '" << path
               << "' while the project is closing or loading it.\n";
        return nullptr;
    }
    nMetaFile document;
    if (!LoadMetaFile(path, &document)) {
        // A document that is there but does not parse is no missing file.
        if (FileSize(path) > 0)
            RefuseLoad(path);
        else
            *g_log << "[!] "
                   << "Could not instantiate scene '" << path << "', file not found.\n";
        return nullptr;
    }
    nListNode<nString>* loading = m_loading.InsertAfter(nString(path));
    nProjectSceneInstance* instance = nullptr;
    if (HasRoot(document, "Scene"))
        instance = InstantiateScene3D(&document, path);
    else if (HasRoot(document, "Scene2d"))
        instance = InstantiateScene2D(&document, path);
    else
        *g_log << "[!] "
               << "Could not instantiate scene '" << path
               << "', it holds no <Scene> or <Scene2d> tag.\n";
    if (loading) {
        m_loading.RemoveNode(loading);
    }
    return instance;
}

nProjectSceneInstance* nProject::ListInstance(nProjectSceneInstance* instance) {
    if (m_instances.InsertAfter(instance)) return instance;
    *g_log << "[!] "
           << "Failed to allocate project scene instance.\n";
    ReleaseSceneInstance(instance);
    delete instance;
    return nullptr;
}

nProjectSceneInstance* nProject::InstantiateScene3D(nMetaFile* document, const char* path) {
    auto* scene = new (std::nothrow) nScene(m_engine, &m_machine);
    if (!scene) {
        *g_log << "[!] "
               << "Failed to allocate scene object.\n";
        return nullptr;
    }
    nProjectSceneInstance* instance = NewInstance(kProjectScene3D, scene);
    if (!instance) {
        delete scene;
        return nullptr;
    }
    // A scene without a physics world still plays.
    scene->CreatePhysicWorld();
    scene->SetScriptGlobals(nullptr);
    // A document whose first root is another tag loads nothing: no instance
    // is made of it (it would never be found by its path again, and each
    // retry would add a scene).
    if (!scene->Parse(document, document->GetFirstRoot())) {
        RefuseLoad(path);
        delete scene;
        delete instance;
        return nullptr;
    }
    scene->Setup(true, kOctreeBudget);
    scene->Reset();
    return ListInstance(instance);
}

nProjectSceneInstance* nProject::InstantiateScene2D(nMetaFile* document, const char* path) {
    auto* scene = new (std::nothrow) nScene2D(m_engine, &m_machine);
    if (!scene) {
        *g_log << "[!] "
               << "Failed to allocate scene 2D object.\n";
        return nullptr;
    }
    nProjectSceneInstance* instance = NewInstance(kProjectScene2D, scene);
    if (!instance) {
        delete scene;
        return nullptr;
    }
    if (!scene->LoadFromMetaFile(document)) {
        RefuseLoad(path);
        delete scene;
        delete instance;
        return nullptr;
    }
    scene->Setup();
    scene->Reset();
    return ListInstance(instance);
}
