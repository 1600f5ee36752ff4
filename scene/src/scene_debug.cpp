// The scene's tools for looking inside it: debug drawing of its items
// through the renderer's lines, the listing of its item lists and the audit
// of its objects' geometries.
#include "engine/geometry.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "scene/camera.h"
#include "scene/group.h"
#include "scene/itemkinds.h"
#include "scene/scene.h"
#include "scene/trigger.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const nVector kMarkerColour(0.75f, 0.75f, 0.75f, 1.0f);
const nVector kGreyColour(0.72f, 0.72f, 0.72f, 1.0f);
const nVector kHighlightColour(1.0f, 0.65f, 0.16f, 1.0f);
const nVector kSelectionColour(0.8f, 0.8f, 0.8f, 0.75f);
const nVector kTriggerInactiveColour(1.0f, 0.0f, 0.0f, 1.0f);
const nVector kTriggerActiveColour(0.0f, 1.0f, 0.0f, 1.0f);
const nVector kBubbleColour(0.5f, 0.5f, 0.5f, 0.7f);

enum DebugGeometry : int32_t {
    kPointLightMarker = 0,
    kSpotLightMarker = 1,
    kParallelLightMarker = 2,
    kCameraMarker = 3,
    kTriggerMarker = 5,
};

bool Holds(const nList<nMItem*>* list, nMItem* item) { return list && list->Contains(item); }

nGeometry* GeometryOf(nMItem* item) {
    nSceneObject* object = item->AsSceneObject();
    return object ? object->GetGeometry() : nullptr;
}

// The object's box (in its own space) placed by its world matrix.
nOrientedBox PlacedBox(nItem* part) {
    nMinMax box;
    part->GetWorldMinMax(&box);
    nOrientedBox placed = nOrientedBox::FromMinMax(box);
    placed.Transform(part->GetWorldMatrix());
    return placed;
}

} // namespace

bool nScene::LoadDebugGeometries(const char* const names[kDebugGeometryCount]) {
    for (int32_t i = 0; i < kDebugGeometryCount; ++i)
        m_debug_geometries[i] =
            m_engine && names && names[i] ? m_engine->LoadGeometry(names[i], 1, false) : nullptr;
    return true;
}

void nScene::DrawGeometryOutline(nRenderer* renderer, nGeometry* geometry, const nMatrix4& matrix,
                                 const nVector& colour) {
    if (!renderer || !geometry || !geometry->GetVertices() || !geometry->GetPolygons()) return;
    // Corners are read through the bindings: only when they name vertices.
    if (!geometry->GetBindings() || !geometry->ValidateBindings()) return;
    const nVector* vertices = geometry->GetVertices();
    auto corner = [&](int32_t vertex) {
        return vertices[vertex].Scale(m_visualisation_scale).ApplyMatrix(matrix);
    };
    for (uint32_t p = 0; p < geometry->GetPolygonCount(); ++p) {
        const nPolygon& polygon = geometry->GetPolygons()[p];
        if (polygon.corner_count < 2) continue;
        for (int i = 1; i < polygon.corner_count; ++i)
            renderer->DrawLine(corner(polygon.bindings[i - 1]), corner(polygon.bindings[i]), &colour);
        renderer->DrawLine(corner(polygon.bindings[polygon.corner_count - 1]),
                           corner(polygon.bindings[0]), &colour);
    }
}

void nScene::DrawSelectionBox(const nOrientedBox& box, nRenderer* renderer, const nMatrix4& matrix) {
    if (!renderer) return;
    const nMatrix4 placement = nMatrix4::Compose(box.centre, box.rotation, box.size);
    nVector corners[8];
    for (int i = 0; i < 8; ++i) {
        const nVector unit((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
        corners[i] = unit.ApplyMatrix(placement).ApplyMatrix(matrix);
    }
    // The twelve edges join corners that differ in one axis.
    for (int a = 0; a < 8; ++a)
        for (int axis = 1; axis < 8; axis <<= 1) {
            if (a & axis) continue;
            const nVector& from = corners[a];
            const nVector& to = corners[a | axis];
            const nVector step = to.Sub(from).Scale(0.2f);
            renderer->DrawLine(from, from.Add(step), &kSelectionColour);
            renderer->DrawLine(to, to.Sub(step), &kSelectionColour);
        }
}

void nScene::DrawItemMarker(nRenderer* renderer, nMItem* item, int32_t flags, const nVector* colour) {
    if (!renderer || !item || !item->GetItemPart()) return;
    const nVector& c = colour ? *colour : kMarkerColour;
    nItem* part = item->GetItemPart();
    if ((part->GetFlags() & nItem::kFlagBoneDriver) && part->GetParent()) {
        if (!(flags & kDebugDrawBones)) return;
        nItem* parent = part->GetParent();
        const nVector origin = parent->GetWorldPosition();
        const nVector d = part->GetWorldPosition().Sub(origin);
        const float l = d.Len();
        // A bone of no length has no direction: FromDirection gives the
        // identity and every point lies on the parent; nothing turns NaN.
        const nVector up = parent->GetWorldMatrix().GetRow(1);
        const nMatrix4 frame =
            nMatrix4::Compose(origin, nMatrix3::FromDirection(d, &up), {1.0f, 1.0f, 1.0f});
        const nVector points[6] = {
            nVector(0.0f, 0.0f, 0.0f).ApplyMatrix(frame),
            nVector(-0.1f * l, 0.1f * l, 0.2f * l).ApplyMatrix(frame),
            nVector(0.1f * l, 0.1f * l, 0.2f * l).ApplyMatrix(frame),
            nVector(0.1f * l, -0.1f * l, 0.2f * l).ApplyMatrix(frame),
            nVector(-0.1f * l, -0.1f * l, 0.2f * l).ApplyMatrix(frame),
            nVector(0.0f, 0.0f, l).ApplyMatrix(frame)};
        for (int i = 1; i <= 4; ++i) renderer->DrawLine(points[0], points[i], &c);
        for (int i = 1; i <= 4; ++i) renderer->DrawLine(points[i], points[5], &c);
        for (int i = 1; i <= 4; ++i) renderer->DrawLine(points[i], points[i % 4 + 1], &c);
        return;
    }
    nMatrix4 world;
    part->GetWorldMatrixWithoutPivot(&world);
    nVector position = world.GetRow(3);
    position.w = 1.0f;
    renderer->DrawCross(position, m_visualisation_scale * 0.05f, &c);
    if (item->GetKind() == kItemKindObject && (flags & kDebugDrawObjectBoxes))
        renderer->DrawOrientedBox(PlacedBox(part), nullptr);
}

void nScene::DebugDraw(nRenderer* renderer, const nList<nMItem*>* selection,
                       const nList<nMItem*>* exclusion, int32_t flags) {
    if (!renderer) return;
    auto highlight = [&](nMItem* item) {
        return !selection || Holds(selection, item) ? &kHighlightColour : &kGreyColour;
    };
    nListIterator<nMItem*> it;
    while (nMItem* light = GetKindList(kItemKindLight).GetNext(it)) {
        if (Holds(exclusion, light)) continue;
        DrawItemMarker(renderer, light, flags, nullptr);
        const nSceneLight* kind = light->AsSceneLight();
        const int32_t type = kind ? kind->GetLightType() : 0;
        const int32_t marker = type == 1   ? kPointLightMarker
                               : type == 2 ? kParallelLightMarker
                               : type == 3 ? kSpotLightMarker
                                           : -1;
        if (marker < 0) continue;
        DrawGeometryOutline(renderer, m_debug_geometries[marker].Get(),
                            light->GetItemPart()->GetWorldMatrix(),
                            Holds(selection, light) ? kHighlightColour : kGreyColour);
    }
    it = nListIterator<nMItem*>();
    while (nMItem* object = GetKindList(kItemKindObject).GetNext(it)) {
        if (Holds(exclusion, object)) continue;
        if (!selection || Holds(selection, object))
            DrawItemMarker(renderer, object, flags, &kHighlightColour);
        else if (!GeometryOf(object))
            DrawItemMarker(renderer, object, flags, &kGreyColour);
    }
    it = nListIterator<nMItem*>();
    while (nMItem* camera = GetKindList(kItemKindCamera).GetNext(it)) {
        if (Holds(exclusion, camera)) continue;
        DrawItemMarker(renderer, camera, flags, nullptr);
        DrawGeometryOutline(renderer, m_debug_geometries[kCameraMarker].Get(),
                            camera->GetItemPart()->GetWorldMatrix(), *highlight(camera));
    }
    it = nListIterator<nMItem*>();
    while (nMItem* trigger = GetKindList(kItemKindTrigger).GetNext(it)) {
        if (Holds(exclusion, trigger)) continue;
        nItem* part = trigger->GetItemPart();
        nOrientedBox volume;
        volume.centre = part->GetWorldPosition();
        volume.size = part->GetScale();
        volume.rotation = part->GetRotationMatrix();
        renderer->DrawOrientedBox(volume, trigger->IsActive() ? &kTriggerActiveColour
                                                              : &kTriggerInactiveColour);
        DrawGeometryOutline(renderer, m_debug_geometries[kTriggerMarker].Get(),
                            part->GetWorldMatrix(), *highlight(trigger));
    }
    if (!selection) return;
    it = nListIterator<nMItem*>();
    while (nMItem* item = selection->GetNext(it)) {
        if (item->GetKind() == kItemKindObject) {
            nMinMax box;
            item->GetItemPart()->GetWorldMinMax(&box);
            DrawSelectionBox(nOrientedBox::FromMinMax(box), renderer,
                             item->GetItemPart()->GetWorldMatrix());
        } else if (item->GetKind() == kItemKindInstance) {
            // The instance's copy of its template is the group it brought in.
            auto* instance = dynamic_cast<nInstance*>(item);
            nMinMax box;
            if (instance && instance->GetGroup() &&
                GetItemsMinMax(instance->GetGroup()->GetItems(), &box))
                DrawSelectionBox(nOrientedBox::FromMinMax(box), renderer, nMatrix4::Identity);
        }
    }
}

void nScene::DrawItemLabel(nRenderer* renderer, nMItem* item) {
    if (!renderer || !item || !item->GetItemPart()) return;
    // Only a camera can place the label.
    nCamera* camera = AsCamera(renderer->GetViewItem());
    if (!camera) return;
    static const char* const kPrefixes[] = {"", "Camera: ", "Object: ", "Light: ", "Trigger: "};
    const nString text = nString::Format(
        "%s%s", item->GetKind() <= kItemKindTrigger ? kPrefixes[item->GetKind()] : "",
        item->GetName().CStr() ? item->GetName().CStr() : "");
    nVector screen;
    if (!camera->ProjectPoint(item->GetItemPart()->GetWorldPosition(), &screen, true)) return;
    int vx = 0, vy = 0, vw = 0, vh = 0;
    renderer->GetViewport(&vx, &vy, &vw, &vh);
    // A viewport without a height has no place for the label.
    if (vh <= 0) return;
    const float x = screen.x, y = screen.y + 0.05f;
    const float s = 290.0f / float(vh);
    const float h = 0.075f * s;
    const float w = s * m_profiler.font.GetLineWidth(text.CStr(), nullptr) / 4.0f;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w)) return;

    auto world = [&](float sx, float sy) {
        nVector out;
        camera->UnprojectPoint(&out, sx, sy, 1.0f, -1.0f);
        return out;
    };
    auto triangle = [&](float ax, float ay, float bx, float by, float cx, float cy) {
        renderer->DrawTriangle(world(ax, ay), world(bx, by), world(cx, cy), &kBubbleColour,
                               nullptr, nullptr, 0x6000);
    };
    const float top = y - 0.2f * h, bottom = y + 0.8f * h;
    triangle(x - w, top, x + w, top, x + w, bottom);
    triangle(x - w, top, x + w, bottom, x - w, bottom);
    for (int side = -1; side <= 1; side += 2) {
        const float centre = x + float(side) * w;
        auto point = [&](int k, float* px, float* py) {
            const float angle = float(k) * 3.14159265f / 16.0f;
            *px = centre + float(side) * 0.25f * h * std::sin(angle);
            *py = y + 0.5f * h * (0.6f - std::cos(angle));
        };
        for (int k = 0; k < 16; ++k) {
            float ax, ay, bx, by;
            point(k, &ax, &ay);
            point(k + 1, &bx, &by);
            triangle(ax, ay, bx, by, centre, y);
        }
    }
    renderer->Write(&m_profiler.font, text.CStr(), x, y, s, true, kAlignMiddle, nullptr);
}

void nScene::PrintItemList() {
    nLog& log = *g_log;
    log << "[|] "
        << "Dumping scene content\n\n";
    struct Listing {
        const char* heading;
        uint32_t kind;
    };
    const Listing kListings[] = {{"Camera list follows (", kItemKindCamera},
                                 {"Object list follows (", kItemKindObject},
                                 {"Light list follows (", kItemKindLight}};
    for (const Listing& listing : kListings) {
        const nList<nMItem*>& items = GetKindList(listing.kind);
        log << "[|] " << listing.heading << items.GetCount() << " entries) :\n";
        nListIterator<nMItem*> it;
        while (nMItem* item = items.GetNext(it)) log << "[|] " << "  - " << item->GetName() << "\n";
        log << "[|] " << "\n";
    }
    log << "[|] " << "Group list follows (" << m_groups.GetCount() << " entries) :\n";
    nListIterator<nGroup*> groups;
    while (nGroup* group = m_groups.GetNext(groups))
        log << "[|] " << "  - " << group->GetName() << "\n";
    log << "[|] " << "\n";
    log << "[|] " << "-------------------\n\n";
    log << "[|] " << "-------------------\n\n";
    log << "[|] " << "Global item list follows (" << m_active.GetCount() << " entries) :\n";
    nListIterator<nMItem*> it;
    while (nMItem* item = m_active.GetNext(it)) {
        log << "[|] " << "  - " << item->GetName() << " ";
        nItem* part = item->GetItemPart();
        nMItem* parent = part && part->GetParent() ? part->GetParent()->GetManagedItem() : nullptr;
        if (parent) {
            log << "[|] " << "(Linked to '" << parent->GetName()
                << "'), (Active: " << (item->IsActive() ? "yes" : "no")
                << ", Invisible: " << ((part->GetFlags() & nItem::kFlagInvisible) ? "yes" : "no")
                << ")\n";
        } else {
            log << "[|] " << "\n";
        }
    }
    log << "[|] " << "\n";
}

void nScene::Audit() {
    nLog& log = *g_log;
    log << "\n"
        << "Running scene audit:\n"
        << "--------------------\n\n"
        << "(1/2) Geometry usage:\n\n";
    std::vector<nGeometry*> geometries;
    nListIterator<nMItem*> it;
    while (nMItem* item = m_all.GetNext(it)) {
        if (item->GetKind() != kItemKindObject) continue;
        nGeometry* geometry = GeometryOf(item);
        if (geometry && std::find(geometries.begin(), geometries.end(), geometry) == geometries.end())
            geometries.push_back(geometry);
    }
    const nList<nMItem*>& objects = GetKindList(kItemKindObject);
    for (nGeometry* geometry : geometries) {
        uint32_t users = 0;
        it = nListIterator<nMItem*>();
        while (nMItem* object = objects.GetNext(it)) users += GeometryOf(object) == geometry ? 1 : 0;
        log << "'" << geometry->GetName() << "' used by " << users << " object(s).\n";
        it = nListIterator<nMItem*>();
        while (nMItem* object = objects.GetNext(it))
            if (GeometryOf(object) == geometry) log << " - Object '" << object->GetName() << "'\n";
    }
    log << "\n"
        << "(2/2) Check for duplicate geometries:\n\n";
    it = nListIterator<nMItem*>();
    while (nMItem* a = objects.GetNext(it)) {
        nGeometry* geometry = GeometryOf(a);
        if (!geometry) continue;
        nListIterator<nMItem*> inner;
        while (nMItem* b = objects.GetNext(inner)) {
            if (b == a || GeometryOf(b) != geometry) continue;
            const nItem* pa = a->GetItemPart();
            const nItem* pb = b->GetItemPart();
            if (pa->GetPosition().Differs(pb->GetPosition()) ||
                pa->GetRotation().Differs(pb->GetRotation()))
                continue;
            log << "[*] "
                << " - Object '" << a->GetName() << "' and '" << b->GetName()
                << "' might be duplicates.\n";
        }
    }
    log << "\n"
        << "Audit complete.\n\n";
}
