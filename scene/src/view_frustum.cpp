#include "view_frustum.h"

#include "engine/renderer.h"

const nFrustum* ViewFrustum(nItem* view_item) {
    static nViewItemState state;
    const nViewItemHooks& hooks = GetViewItemHooks();
    if (!view_item || !hooks.get_view || !hooks.get_view(view_item, &state)) return nullptr;
    return &state.camera.frustum;
}
