// Triggers and instances, two managed kinds whose item part is a plain
// item. A trigger (kind 4) is the unit cube around its origin: once a
// frame it finds the active items that ask to be detected and are inside,
// and raises enter, stay and leave events on both sides. An instance
// (kind 6) brings the items of another scene document (its template) into
// the scene as a group rooted at itself, with the template's scene scripts
// on the instance.
#pragma once

#include "foundation/containers.h"
#include "foundation/strings.h"
#include "scene/itemkinds.h"
#include "scene/mitem.h"

#include <cstdint>

class nGroup;
class nMetaFile;
class nMetaTag;
class nScene;

// An item inside a trigger; present when found in the current pass.
struct nTriggerItem {
    bool present = false;
    nMItem* item = nullptr;
};

class nTrigger : public nMItem, public nSceneTrigger {
public:
    explicit nTrigger(nScene* scene);
    ~nTrigger() override;

    void FrameUpdate() override {}
    void PostUpdate() override {}
    nSceneTrigger* AsSceneTrigger() override { return this; }

    // nSceneTrigger. A point on a face of the cube is outside.
    void BeginDetection() override;
    bool IsInside(const nVector& position) override;
    void DetectItem(nMItem* item) override;
    void EndDetection() override;
    void RemoveItem(nMItem* item) override;

    // The items inside, in order of entry.
    const nList<nTriggerItem*>& GetItems() const { return m_items; }

    // <Trigger>.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

private:
    // The leave events; the record is gone before they run.
    void Leave(nMItem* item);

    nManagedPart<nItem> m_part;
    nList<nTriggerItem*> m_items;
};

class nInstance : public nMItem, public nSceneInstance {
public:
    // Templates nest at most this deep.
    static constexpr uint32_t kMaxNesting = 16;

    explicit nInstance(nScene* scene);

    void FrameUpdate() override {}
    void PostUpdate() override {}
    nSceneInstance* AsSceneInstance() override { return this; }

    // Forgets the group (which stays in the scene).
    void SetTemplate(const char* file);
    const nString& GetTemplate() const { return m_template; }
    nGroup* GetGroup() const { return m_group; }

    // nSceneInstance. Instantiation loads the template into a new group
    // rooted at the instance, once; an inactive instance, tool mode 1, an
    // empty template and a template already being brought in by an
    // enclosing instance (or nested too deep) bring in nothing.
    void Instantiate() override;
    bool HasGroup() const override { return m_group != nullptr; }
    nMItem* FindGroupItem(const char* name) override;
    void ForgetGroup(const nGroup* group) override;

    // The templates of the instances this one was brought in by, outermost
    // first; an instance read from a scene's own document has none.
    const nList<nString>& GetEnclosingTemplates() const { return m_enclosing; }

    // <Instance>.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

private:
    nManagedPart<nItem> m_part;
    nString m_template;
    nGroup* m_group = nullptr;
    nList<nString> m_enclosing;
};
